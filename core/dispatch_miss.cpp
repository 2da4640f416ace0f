// Dispatch-miss handling: the overlay floor.
#include "core/dispatch.h"

uint32_t g_psx_overlay_base = 0x98000;
