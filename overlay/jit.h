// The in-process JIT: a translator from one leaf guest function to host code
// (asmjit, x86-64), its statistics and policy, and the entry points the
// dispatcher, the compile worker and the shard files call.
#pragma once

#include <atomic>
#include <cstdint>

#include "overlay/overlay.h"

struct OverlayCompileOutput {
    OverlayFuncFn code;
    uint32_t covered_start;
    uint32_t covered_len;
    void *blob; /* malloc'd; the caller frees it */
    uint32_t blob_len;
    uint32_t insn_count;
};

// One compile's outcome; every field is zero when the function is declined.
struct JitCompileResult {
    OverlayFuncFn code;     /* null when declined or when not installed */
    uint32_t covered_start; /* physical address of the function */
    uint32_t covered_len;   /* insn_count * 4 */
    uint32_t insn_count;
    void *blob;             /* translation record (malloc'd, caller frees) */
    uint32_t blob_len;
};

// The translation record kept in shard files: "JREC", the guest address as
// dispatched, N, flags, then the N instruction words (all little-endian).
constexpr uint32_t kJitRecordHeaderBytes = 16;
constexpr uint32_t kJitRecordFlagContinuation = 1;
constexpr uint32_t kJitMaxInsns = 2048;

extern "C" {
extern uint32_t g_psx_jit_tier_enabled;
extern uint32_t g_psx_jit_async;
extern uint32_t g_psx_jit_live;
extern uint32_t g_psx_jit_persist;
const OverlayBackendOps *psx_jit_ops_if_available(void);
/* 1 unless PSX_NO_SLJIT is set; read once. */
int psx_jit_available(void);
/* Compiles one function into out; returns the blob length, 0 when nothing. */
int psx_jit_ops_compile(uint32_t address, const uint8_t *memory, uint32_t length, uint32_t base,
                        OverlayCompileOutput *out);

/* Translates the function at guest address vaddr; memory holds the guest
 * bytes from physical address base on, len bytes long. Returns 1 with code
 * installed in the process's code runtime, 0 when declined. Thread-safe: any
 * number of compiles may run at once. */
int psx_jit_compile(uint32_t vaddr, const uint8_t *memory, uint32_t len, uint32_t base, JitCompileResult *res);
/* The same translation without installing anything: decides whether the
 * function translates and its covered range, and hands out the record
 * (res->code stays null). Used by the compile worker. */
int psx_jit_translate_only(uint32_t vaddr, const uint8_t *memory, uint32_t len, uint32_t base,
                           JitCompileResult *res);
void psx_jit_free_blob(void *blob);
/* Once per process; 1 when generated code ran and returned the right sum. */
int psx_jit_selftest(void);
/* Each pointer optional. selftest: -1 not run, 0 failed, 1 passed. */
void psx_jit_get_stats(int *available, int *selftest, uint64_t *compiles, uint64_t *declines, uint64_t *bytes);
/* Bounded print into the JIT's own message buffer (locked). */
void psx_jit_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Copies the last JIT message into buf; returns its length. */
int psx_jit_last_message(char *buf, int size);
/* Decides g_psx_jit_live from the backend, availability, the tier switch and
 * PSX_OVERLAY_SLJIT_LIVE. */
void psx_jit_apply_live_policy(void);
int psx_jit_set_live(int on);
int psx_jit_get_live(void);

void psx_jit_enqueue(uint32_t vaddr, uint32_t phys, const uint8_t *bytes, uint32_t size, uint32_t crc);
void psx_jit_shard_reload_all(void);
void psx_jit_shard_persist(uint32_t phys, uint32_t start, uint32_t len, const void *blob, uint32_t blob_len);
void psx_jit_worker_start(void);
}

// Set by the compile worker when shard files wait; taken with one exchange.
extern std::atomic<uint32_t> g_psx_jit_shards_ready;
