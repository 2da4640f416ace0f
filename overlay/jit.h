// The in-process JIT's entry points the dispatcher calls. The JIT itself is
// not built yet: the tier stays off, no backend table is available and the
// shard calls do nothing.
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

extern "C" {
extern uint32_t g_psx_jit_tier_enabled;
extern uint32_t g_psx_jit_async;
extern uint32_t g_psx_jit_live;
extern uint32_t g_psx_jit_persist;
const OverlayBackendOps *psx_jit_ops_if_available(void);
/* Whether the JIT can compile here; 0 until it is built. */
int psx_jit_available(void);
/* Compiles one function into out; returns the blob length, 0 when nothing. */
int psx_jit_ops_compile(uint32_t address, const uint8_t *memory, uint32_t length, uint32_t base,
                        OverlayCompileOutput *out);
void psx_jit_enqueue(uint32_t vaddr, uint32_t phys, const uint8_t *bytes, uint32_t size, uint32_t crc);
void psx_jit_shard_reload_all(void);
void psx_jit_shard_persist(uint32_t phys, uint32_t start, uint32_t len, const void *blob, uint32_t blob_len);
void psx_jit_worker_start(void);
}

// Set by the compile worker when shard files wait; taken with one exchange.
extern std::atomic<uint32_t> g_psx_jit_shards_ready;
