// Native overlay tier: the parts not built yet (context hooks, capture,
// autocompile). Dispatch, the loader and the shadow diff live beside it.
#include "overlay/overlay.h"

// No overlay library is loaded yet: the hook slots stay empty.
void psx_overlay_install_ctx_hooks(CpuContext *) {}

// Overlay capture is off until the overlay tier records blocks.
void psx_overlay_capture_record(uint32_t, uint32_t, const uint8_t *) {}

void psx_overlay_capture_write(void) {}
void psx_jit_worker_stop(void) {}

// Capture and the autocompile trigger: nothing is captured or compiled yet.
void psx_overlay_capture_set_dir(const char *) {}
void psx_overlay_capture_enable(int32_t) {}
void psx_overlay_autocompile_enable(int32_t) {}
void psx_jit_apply_live_policy(void) {}
// No outside compiler is configured yet: the table has no operations.
const OverlayBackendOps *psx_overlay_backend_ops(void) {
    static const OverlayBackendOps kGcc = {"gcc", nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kGcc;
}
void psx_overlay_autocompile_tick(void) {}
