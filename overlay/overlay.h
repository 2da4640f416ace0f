/* Native overlay tier: what the core calls. */
#ifndef CORVANE_OVERLAY_OVERLAY_H
#define CORVANE_OVERLAY_OVERLAY_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_overlay_note_ram_write(uint32_t p, uint32_t width);

/* Registers of a run, taken before it for its fingerprint. */
typedef struct OverlayFpInput {
    uint32_t gpr[32];
    uint32_t hi;
    uint32_t lo;
} OverlayFpInput;

/* Nonzero: native overlay code ran for address and left the continuation in
 * ctx->pc. Always 0 below g_psx_overlay_base. */
int32_t psx_overlay_dispatch(CpuContext *ctx, uint32_t address);
/* Nonzero when a native candidate is registered for the physical address. */
int32_t psx_overlay_has_candidate(uint32_t phys);
void psx_overlay_fp_snapshot(OverlayFpInput *in, const CpuContext *ctx);
void psx_overlay_fp_record(uint32_t address, const OverlayFpInput *in, const CpuContext *ctx, int32_t native);
/* An interpreted JAL or JALR: 1 when native code ran (ctx->pc then holds the
 * continuation, or 0 when the callee completed), else 0. */
int32_t psx_overlay_try_native_call(CpuContext *ctx, uint32_t address);
/* Sets the context's four hook slots for the native overlay tier. */
void psx_overlay_install_ctx_hooks(CpuContext *ctx);
/* Every finished CD-ROM DMA block below physical 0x1C0000, with its RAM bytes. */
void psx_overlay_capture_record(uint32_t address, uint32_t size, const uint8_t *source);

/* Writes the overlay capture file at the end of the run; stand-in. */
void psx_overlay_capture_write(void);
/* Stops the compile worker; stand-in. */
void psx_jit_worker_stop(void);

/* A backend of the native tier: the outside compiler or the JIT. */
typedef struct OverlayCompileOutput OverlayCompileOutput;
typedef struct OverlayBackendOps {
    const char *name;
    int (*available)(void);
    int (*kick)(void);
    int (*running)(void);
    int (*poll)(void);
    int (*compile)(uint32_t address, const uint8_t *memory, uint32_t length, uint32_t base,
                   OverlayCompileOutput *out);
} OverlayBackendOps;

/* The active backend; stand-in: an outside compiler with nothing to do. */
const OverlayBackendOps *psx_overlay_backend_ops(void);
/* Once per host frame from the frame callback; stand-in. */
void psx_overlay_autocompile_tick(void);

#ifdef __cplusplus
}
#endif

#endif
