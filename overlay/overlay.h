/* Native overlay tier: what the core calls. */
#ifndef CORVANE_OVERLAY_OVERLAY_H
#define CORVANE_OVERLAY_OVERLAY_H

#include <stdint.h>

#include "core/psx_core.h"
#include "overlay/overlay_abi.h"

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
/* The hooks it installs: LWL/LWR/SWL/SWR, the COP2 moves and commands with
 * LWC2/SWC2 (both through the context's read32/write32, untimed), and
 * indirect jumps and calls (1: return to the dispatcher, the continuation in
 * ctx pc; 0: continue after the call). */
void psx_overlay_ctx_unaligned_hook(CpuContext *ctx, uint32_t insn);
void psx_overlay_ctx_cop2_hook(CpuContext *ctx, uint32_t insn);
int32_t psx_overlay_ctx_jump_hook(CpuContext *ctx, uint32_t target, uint32_t return_address, int32_t is_call);
/* Every finished CD-ROM DMA block below physical 0x1C0000, with its RAM bytes. */
void psx_overlay_capture_record(uint32_t address, uint32_t size, const uint8_t *source);

/* ---- Candidates and native dispatch ---- */

#define PSX_OVERLAY_MAX_CANDIDATES 16384u
#define PSX_OVERLAY_HASH_SLOTS 32768u
#define PSX_OVERLAY_MAX_RANGES 16

/* One natively runnable guest function. state: 0 valid, 1 stale (bytes
 * differ), 2 dead (never runs again). dll: the library it came from, -1 for
 * JIT code. chain: the older candidate of the same address, -1 when none. */
typedef struct OverlayCandidate {
    uint32_t address;
    OverlayFuncFn code;
    uint32_t range_start[PSX_OVERLAY_MAX_RANGES];
    uint32_t range_len[PSX_OVERLAY_MAX_RANGES];
    int32_t range_count;
    uint32_t crc;
    uint32_t val_gen;
    int32_t state;
    int32_t dll;
    int32_t chain;
    uint32_t diff_passes;
    uint32_t device;
} OverlayCandidate;

typedef struct OverlayCandidateSlot {
    uint32_t address;
    int32_t index;
} OverlayCandidateSlot;

extern OverlayCandidate g_psx_overlay_candidates[PSX_OVERLAY_MAX_CANDIDATES];
extern uint32_t g_psx_overlay_candidate_count;
extern OverlayCandidateSlot g_psx_overlay_cand_hash[PSX_OVERLAY_HASH_SLOTS];
extern uint32_t g_psx_overlay_native_exec;
extern uint32_t g_psx_overlay_fallback;
extern OverlayAbiTable g_psx_overlay_abi_table;
extern char g_psx_overlay_cache_root[512];

/* A candidate's index for the physical address, -1 when none. */
int32_t psx_overlay_lookup(uint32_t phys);
/* Registers JIT code over one range (crc 0: computed now); returns p. */
uint32_t psx_overlay_register_jit_candidate(uint32_t p, OverlayFuncFn code, uint32_t start, uint32_t length,
                                            uint32_t crc);
int32_t psx_overlay_set_native_exec(int32_t on);
int32_t psx_overlay_get_native_exec(void);
void psx_overlay_native_block_clear(void);
int32_t psx_overlay_native_block_list(uint32_t *out, int32_t n);
uint64_t psx_overlay_native_block_hits(void);
void psx_overlay_cps_probe_arm(uint32_t address);
void psx_overlay_cps_probe_get(uint32_t *address, uint64_t *count, uint32_t *chosen, int32_t *ci,
                               int32_t *range_count, int32_t *crc_matched, int32_t *outcome, int32_t *in_range);
int32_t psx_overlay_irq_set_suppress(int32_t on, uint32_t n);
void psx_overlay_irq_get_suppress(int32_t *on, uint32_t *n, uint64_t *skipped);
uint32_t psx_overlay_get_in_progress(void);
int32_t psx_overlay_valid_count(void);
uint64_t psx_overlay_stat_gen_fastpath(void);
int32_t psx_overlay_native_ring_json(char *buf, int32_t size);
int32_t psx_overlay_candidates_json(char *buf, int32_t size);
int32_t psx_overlay_active(void);

/* Counters of dispatch, in one record for tests and the debug port. */
typedef struct OverlayDispatchStats {
    uint64_t interp_fallbacks, native_dispatches, calls, would_run, block_hits, gen_fastpath, stale_blocked;
    uint32_t crc_checks, last_crc, crc_misses, invalidations, revalidations;
    int32_t valid;
} OverlayDispatchStats;
void psx_overlay_get_dispatch_stats(OverlayDispatchStats *out);

/* The interrupt gate's post-call pump and cycle budget, and its CD-ROM
 * switches (set-up sets them from the environment). */
void psx_overlay_irq_set_gate(uint32_t budget, int32_t cdrom_only_skip, int32_t cdrom_defer, int32_t post_pump);

/* The ABI table's wrappers. */
void psx_overlay_abi_call(CpuContext *ctx, uint32_t target, uint32_t return_address);
void psx_overlay_abi_irq_check(CpuContext *ctx);
void psx_overlay_abi_irq_poll(CpuContext *ctx, uint32_t pc);
void psx_overlay_abi_fallback(CpuContext *ctx, uint32_t a, uint32_t b);
void psx_overlay_get_fallback_info(uint32_t *a, uint32_t *b, uint64_t *calls);

/* A long jump back to a landing point (the scheduler loop, an interrupt
 * handler's jump point) abandons native frames: the landing saves the tier's
 * stacks before it can be reached and puts them back when it is. */
typedef struct OverlayLanding {
    uint32_t depth;
    uint32_t in_progress;
    uint32_t in_shadow;
} OverlayLanding;
void psx_overlay_landing_save(OverlayLanding *out);
void psx_overlay_landing_restore(const OverlayLanding *saved);

/* ---- Library cache and loader ---- */

/* One "F" entry of a manifest with its "R" ranges. */
typedef struct OverlayManifestFunc {
    uint32_t address;
    uint32_t crc;
    int32_t crc_given;
    uint32_t range_start[PSX_OVERLAY_MAX_RANGES];
    uint32_t range_len[PSX_OVERLAY_MAX_RANGES];
    int32_t range_count;
} OverlayManifestFunc;

typedef struct OverlayManifest {
    OverlayManifestFunc *funcs; /* malloc'd; psx_overlay_manifest_free */
    int32_t count;
    int32_t capacity;
    int32_t has_size;  /* an "S <size> <crc32>" line was read */
    uint32_t size;
    uint32_t file_crc;
} OverlayManifest;

/* Parses manifest text (any bytes). Returns the number of functions. */
int32_t psx_overlay_manifest_parse(const char *text, size_t length, OverlayManifest *out);
void psx_overlay_manifest_free(OverlayManifest *m);

/* The defined global functions of an ELF64 shared object's dynamic symbol
 * table, in table order: calls fn(name, user) for each. Returns the number
 * of names, -1 when the image has no dynamic symbol table. Every offset is
 * checked against the image. */
int32_t psx_overlay_elf_exports(const uint8_t *image, size_t size, void (*fn)(const char *name, void *user),
                                void *user);

int32_t psx_overlay_cache_scan(void);
void psx_overlay_cache_index_dir(const char *dir);
void psx_overlay_abi_preflight(const char *dir);
void psx_overlay_cache_check_hash(const char *compiler);
int32_t psx_overlay_rescan(void);
void psx_overlay_load_dll(const char *path);
int32_t psx_overlay_cache_has_dll(uint32_t address, uint32_t crc);
int32_t psx_overlay_cache_index_count(void);
const char *psx_overlay_cache_index_path(int32_t i);
uint32_t psx_overlay_cache_index_address(int32_t i);
/* "cg4_<hash>": the code generation this build reads. */
const char *psx_overlay_cg_dir_name(void);
const char *psx_overlay_platform_tag(void);
void psx_overlay_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
const char *psx_overlay_last_message(void);
void psx_overlay_get_loader_status(int32_t *active, int32_t *valid, int32_t *checked_count, char *root,
                                   size_t root_size, char *game, size_t game_size, uint32_t *pages, int32_t n,
                                   uint32_t *last_crc, int32_t *file_found);
void psx_overlay_get_loader_counters(int32_t *libraries, uint32_t *invalidations, uint32_t *unregistered,
                                     uint64_t *native_dispatches, uint64_t *interp_fallbacks,
                                     uint64_t *stale_blocked, uint32_t *selfmod_pc, uint32_t *selfmod_addr,
                                     uint32_t *selfmod_size, int32_t *libraries_again, uint32_t *revalidations);
uint32_t psx_overlay_obsoleted_count(void);

/* ---- Write hook, shadow diff and fingerprints ---- */

typedef struct OverlayShadowRecord {
    uint64_t seq;
    uint32_t addr;
    int32_t reg;
    uint32_t reg_native;
    uint32_t reg_interp;
    uint32_t hi;
    uint32_t lo;
    int64_t ram_off;
    uint32_t ram_native;
    uint32_t ram_interp;
} OverlayShadowRecord;

void psx_overlay_shadow_diff(CpuContext *ctx, OverlayCandidate *cand, uint32_t address);
int32_t psx_overlay_set_diff_mode(int32_t on);
int32_t psx_overlay_get_diff_mode(void);
int32_t psx_overlay_in_shadow(void);
int32_t psx_overlay_shadow_detail_json(char *buf, int32_t size);
int32_t psx_overlay_shadow_dump_json(char *buf, int32_t size);
/* Shadow runs, divergences, skipped runs and the records kept. */
void psx_overlay_shadow_stats(uint64_t *calls, uint64_t *divergences, uint64_t *skipped, uint32_t *records);
const OverlayShadowRecord *psx_overlay_shadow_record(uint32_t i);
uint32_t psx_overlay_ctx_fingerprint(const CpuContext *ctx);
int32_t psx_overlay_fp_dump_json(const char *path);
/* The same text in memory (malloc'd, the caller frees it); the entry count
 * or -1. */
int32_t psx_overlay_fp_format_json(char **text, size_t *length);
uint64_t psx_overlay_fp_count(void);
void psx_overlay_get_validation_counters(int32_t *valid, uint32_t *blacklisted, uint32_t *candidates,
                                         int32_t *libraries, uint32_t *last_crc, uint32_t *crc_checks,
                                         uint32_t *crc_misses, uint32_t *last_crc_again);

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

/* Writes "overlay_captures.json" in the capture folder (replaced whole):
 * 0 when nothing was written (not armed) or it was written, else the errno
 * of the failed step. */
int32_t psx_overlay_capture_write(void);
uint32_t psx_overlay_capture_count(void);
/* CRC-32 of [a, a + size) assembled from the captured blocks (zeros
 * elsewhere); 0 for a size of 0 or above 2 MiB. */
uint32_t psx_overlay_capture_crc(uint32_t a, uint32_t size);
void psx_overlay_autocompile_trigger_state(uint32_t *enabled, uint32_t *triggers, uint64_t *last_pressure);
/* Stops the JIT's compile worker; the jobs it holds are compiled first. */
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

/* The active backend ("gcc" until a selection makes "sljit" active). */
const OverlayBackendOps *psx_overlay_backend_ops(void);
/* The effective kind of the last resolution (1, 2 or 3). */
int32_t psx_overlay_backend_kind(void);
void psx_overlay_backend_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Once per host frame from the frame callback: the autocompile trigger. */
void psx_overlay_autocompile_tick(void);

/* The outside compiler's runner: one child at a time, its output's newest
 * 8192 bytes kept by a reader thread; the next poll after it ends rescans
 * the cache when it exited 0. */
int32_t psx_overlay_autocompile_running(void);
int32_t psx_overlay_autocompile_kick(void);
int32_t psx_overlay_autocompile_poll(void);
int32_t psx_overlay_autocompile_status_json(char *buf, int32_t size);
/* Runs, failures, rescans and the last exit code (-1 after a signal). */
void psx_overlay_autocompile_counters(uint32_t *runs, uint32_t *fails, uint32_t *rescans, int32_t *last_exit);
/* The kept output tail (for tests and the debug port); returns its length. */
int32_t psx_overlay_autocompile_tail(char *buf, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
