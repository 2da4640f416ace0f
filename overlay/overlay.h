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

/* Start-up's set-up of the tier (stand-ins until the tier lands). The
 * capture folder and switch, the tier's cache root and game id, the native
 * blocklist, the autocompile trigger, and the in-process compiler's policy. */
void psx_overlay_capture_set_dir(const char *directory);
void psx_overlay_capture_enable(int32_t on);
void psx_overlay_init(const char *cache_root, const char *game_id);
int32_t psx_overlay_native_block_add(uint32_t address);
void psx_overlay_autocompile_enable(int32_t on);
void psx_jit_apply_live_policy(void);

/* Backend kinds: 0 auto, 1 gcc, 2 sljit, 3 tcc, 4 auto-no-gcc. */
/* 1 when a C compiler (gcc, cc or clang) is on PATH; searched once. */
int32_t psx_overlay_detect_gcc_toolchain(void);
/* The effective kind (1, 2 or 3) for the configured name (null: auto), with
 * PSX_OVERLAY_BACKEND over it. */
int32_t psx_overlay_backend_resolve(const char *configured, int32_t gcc_on_path);
const char *psx_overlay_backend_name(int32_t kind);
void psx_overlay_backend_select(const char *configured, int32_t gcc_on_path);

/* The outside compiler's run: an argument vector (argv[0] found on PATH,
 * null-terminated) started without a shell, in working_dir (null or empty:
 * inherited). A null or empty vector configures nothing. */
void psx_overlay_autocompile_configure(const char *const *argv, const char *working_dir);
void psx_overlay_autocompile_set_paths(const char *cache_dir, const char *captures_path);
int32_t psx_overlay_autocompile_configured(void);
/* The configured vector (null-terminated; a lone null when none) and folder. */
const char *const *psx_overlay_autocompile_argv(void);
const char *psx_overlay_autocompile_working_dir(void);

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
