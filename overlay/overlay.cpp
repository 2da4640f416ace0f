// Native overlay tier. No native code is loaded yet: no candidate exists, no
// watched store matters and nothing runs natively.
#include "overlay/overlay.h"

void psx_overlay_note_ram_write(uint32_t, uint32_t) {}

int32_t psx_overlay_dispatch(CpuContext *, uint32_t) { return 0; }
int32_t psx_overlay_has_candidate(uint32_t) { return 0; }

void psx_overlay_fp_snapshot(OverlayFpInput *in, const CpuContext *ctx) {
    if (!in || !ctx) return;
    for (int i = 0; i < 32; i++) in->gpr[i] = ctx->gpr[i];
    in->hi = ctx->hi;
    in->lo = ctx->lo;
}

void psx_overlay_fp_record(uint32_t, const OverlayFpInput *, const CpuContext *, int32_t) {}
int32_t psx_overlay_try_native_call(CpuContext *, uint32_t) { return 0; }
// No overlay library is loaded yet: the hook slots stay empty.
void psx_overlay_install_ctx_hooks(CpuContext *) {}

// Overlay capture is off until the overlay tier records blocks.
void psx_overlay_capture_record(uint32_t, uint32_t, const uint8_t *) {}

void psx_overlay_capture_write(void) {}
void psx_jit_worker_stop(void) {}

// The tier's set-up: nothing is captured, cached or compiled yet.
void psx_overlay_capture_set_dir(const char *) {}
void psx_overlay_capture_enable(int32_t) {}
void psx_overlay_init(const char *, const char *) {}
int32_t psx_overlay_native_block_add(uint32_t) { return 0; }
void psx_overlay_autocompile_enable(int32_t) {}
void psx_jit_apply_live_policy(void) {}
// No outside compiler is configured yet: the table has no operations.
const OverlayBackendOps *psx_overlay_backend_ops(void) {
    static const OverlayBackendOps kGcc = {"gcc", nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kGcc;
}
void psx_overlay_autocompile_tick(void) {}
