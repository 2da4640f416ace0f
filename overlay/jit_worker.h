// The JIT's compile worker and shard files: the dispatcher queues a function's
// window, a thread translates a private copy and writes a shard; the
// emulation thread reloads shards, translates their records again and
// registers the code. Also the synchronous paths (the dispatcher's direct
// write, the debug port's compile) and the getters the debug port reads.
#pragma once

#include <cstdint>

#include "overlay/jit.h"

// One finished worker compile, as the debug port lists it.
struct JitCompileRecord {
    uint32_t vaddr, phys, crc;
    uint32_t covered_start, covered_len;  // 0 when not ok
    uint32_t ms;
    uint8_t ok;
};

extern "C" {
/* Compiles over the whole RAM now; code that results is registered (its CRC
 * taken now) and its shard written directly. res keeps the code, covered
 * range and instruction count; its record is freed. */
void psx_jit_try_compile(uint32_t vaddr, JitCompileResult *res);
/* The worker's writer: header and record to a temporary file renamed over
 * the shard, then the ready flag. */
void psx_jit_shard_persist_atomic(uint32_t phys, uint32_t start, uint32_t len, uint32_t crc, const void *blob,
                                  uint32_t blob_len);
/* Translates a shard's record again; the code or null. */
OverlayFuncFn psx_jit_deserialize(const void *blob, uint32_t length);
/* "<root>/<game>/sljit/linux-x64/cg4_<hash>" into buf; 0 when it does not fit
 * or the tier has no root yet. */
int psx_jit_shard_dir(char *buf, int size);

void psx_jit_worker_counters(uint64_t *enqueued, uint64_t *compiled, uint64_t *failed, uint32_t *queued_now);
int psx_jit_worker_running(void);
void psx_jit_worker_compile_ms(uint32_t *last, uint32_t *max);
/* The newest min(n, 64, compiles) records, oldest first; the number copied. */
int psx_jit_worker_recent(JitCompileRecord *records, int n);
int psx_jit_async_enabled(void);
int psx_jit_tier_enabled(void);
int psx_jit_persist_enabled(void);
/* The direct writer's last outcome: 1 persistence off, 2 no record, 3 empty
 * or outside RAM, 4 no RAM, 5 not written, 6 written. */
int psx_jit_persist_last_result(void);
uint32_t psx_jit_stat_persist_calls(void);
uint32_t psx_jit_stat_persist_writes(void);
uint32_t psx_jit_stat_reload_seen(void);
uint32_t psx_jit_stat_reload_hdrbad(void);
uint32_t psx_jit_stat_reload_deserfail(void);
uint32_t psx_jit_stat_reloaded(void);
uint32_t psx_jit_stat_shards_registered(void);
uint32_t psx_jit_stat_obsoleted(void);
}
