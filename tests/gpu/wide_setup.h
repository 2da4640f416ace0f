// Native-wide mode at 16:9 with widescreen kept on (full_2d: the scenes run
// no GTE), tags cleared and stretching on at the canvas ratio; shared by the
// tests that draw wide canvases through GP0.
#pragma once

#include <cstring>

#include "frontend/frame.h"
#include "gpu/soft_raster.h"
#include "gpu/widescreen.h"

namespace wide_setup {

inline void native_wide_16_9() {
    g_psx_frame_count = 100;
    std::memset(g_psx_ws_tags, 0, sizeof(g_psx_ws_tags));
    psx_ws_configure(16, 9, 0x80001000, 0, 2);
    psx_ws_set_full_2d(1);
    g_psx_ws_stretch_on = 1;
    g_psx_ws_stretch_pct = 0;
}

inline void widescreen_off() {
    psx_ws_configure(4, 3, 0, 0, 0);
    psx_ws_set_full_2d(0);
}

}  // namespace wide_setup
