/* Trace hooks the core calls at fixed points, the probes the reports and the
 * debug port read, and the published CPU context. */
#ifndef CORVANE_DIAGNOSTICS_TRACE_H
#define CORVANE_DIAGNOSTICS_TRACE_H

#include <stddef.h>
#include <stdint.h>
#include "core/psx_core.h"
#ifdef __cplusplus
extern "C" {
#endif

extern CpuContext *g_psx_cpu_ctx;
void psx_trace_set_cpu(CpuContext *ctx);
uint32_t psx_trace_cpu_ra(void);
uint32_t psx_trace_cpu_sp(void);

extern CpuContext *g_psx_debug_cpu_ctx;

/* Nonzero while the write hooks and the dispatch hook are wanted (the trace
 * rings are mapped): the store paths and the dispatcher test it inline. */
extern int32_t g_psx_trace_hooks_on;

/* Hooks of the RAM store paths; they record nothing. */
void psx_trace_write_hook(uint32_t address, uint32_t new_value, uint32_t old_value, uint32_t size);
void psx_trace_write_all_hook(uint32_t address, uint32_t value, uint32_t size);

/* Frame read list: guest reads of one chosen frame (the record frame; -1 =
 * off). Kinds: 0 "ramw", 1 "spw", 2 "mmiow", 3 "mmior", 4 "ramr". */
#define PSX_RECORD_ENTRIES 400000u

typedef struct FrameReadEntry {
    uint8_t kind;
    uint32_t addr;
    uint32_t value;
    uint32_t store_pc;
    uint32_t ra;
    uint64_t cycles;
} FrameReadEntry;

extern FrameReadEntry g_psx_record_entries[PSX_RECORD_ENTRIES];
extern uint32_t g_psx_record_count;
extern uint32_t g_psx_record_overflow;
extern int64_t g_psx_record_frame;
extern uint32_t g_psx_read_watch_lo;
extern uint32_t g_psx_read_watch_hi;
const char *psx_trace_frame_read_kind_name(uint32_t kind);

/* Frame fingerprints: per frame, hashes and counts of its writes, pcs, I/O
 * accesses and stack, and its cycles. Nothing computes them yet; the debug
 * port lists the ring. */
#define PSX_FRAME_FP_RING 32768u
typedef struct FrameFingerprint {
    uint32_t frame;
    uint64_t wr, pc, wc, mmio, mc, sp, sc, cyc;
} FrameFingerprint;
extern FrameFingerprint g_psx_frame_fp_ring[PSX_FRAME_FP_RING];
extern uint64_t g_psx_frame_fp_total;
extern uint32_t g_psx_frame_fp_index; /* next slot */

/* I/O reads (while the record frame is set or a read-trace range covers
 * the word) and RAM word reads (while g_psx_read_watch_on); each records in
 * the frame read list only during the record frame, and in the debug port's
 * read trace when a range holds the address. */
void psx_trace_mmio_read(uint32_t address, uint32_t value, uint32_t bytes);
void psx_trace_ram_read(uint32_t address, uint32_t value);

/* The read trace's ranges as the bus sees them: one byte per I/O word of
 * 0x1F801000-0x1F803FFF that a range touches, tested inline on every I/O
 * read (a hit is then checked exactly); a RAM range keeps the RAM read
 * watch on. Rebuilt by psx_rtrace_ranges_changed after the ranges change. */
#define PSX_RTRACE_IO_BASE 0x1F801000u
#define PSX_RTRACE_IO_WORDS 3072u
extern int32_t g_psx_rtrace_io_on;
extern uint8_t g_psx_rtrace_io_map[PSX_RTRACE_IO_WORDS];
static inline int psx_trace_rtrace_io_hit(uint32_t p) {
    const uint32_t o = p - PSX_RTRACE_IO_BASE;
    return o < PSX_RTRACE_IO_WORDS * 4u && g_psx_rtrace_io_map[o >> 2];
}
void psx_rtrace_ranges_changed(void);

/* Memory-card traces: a summary of the first 32 sector reads (until a reset),
 * and, once armed by an RX read of card data, the first guest RAM store of
 * that byte (where the game copies card data to). */
#define PSX_CARD_READ_MAX 32u
#define PSX_CARD_WRITE_RING 4096u

typedef struct CardReadSummary {
    uint64_t seq;
    uint64_t cycles;
    uint32_t func;
    uint32_t pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;
    uint32_t dest_ram; /* 0 until set */
    uint8_t data[16];
} CardReadSummary;

typedef struct CardDataWrite {
    uint64_t seq;
    uint64_t cycles;
    uint32_t addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t mc_state;
    uint8_t mc_idx;
    uint8_t width;
    uint8_t slot;
} CardDataWrite;

/* Nonzero while a card-write trace waits for its store (tested inline by the
 * store paths). */
extern int32_t g_psx_card_write_armed;

/* The end of a card sector read (data16: its first 16 data bytes, or null). */
void psx_trace_card_read(uint32_t slot, uint32_t cmd, uint32_t sector, uint32_t checksum, uint32_t index,
                         const uint8_t *data16);
void psx_trace_card_read_set_dest(uint32_t dest_ram);
/* *out points at the records; returns their count. */
uint32_t psx_trace_card_read_get(const CardReadSummary **out);
void psx_trace_card_read_reset(void);
/* An RX read of card data (protocol states 10-12): the next store of rx. */
void psx_trace_card_write_arm(uint32_t rx, uint32_t state, uint32_t index, uint32_t slot);
/* A RAM store (physical address, width 1, 2 or 4): 1 when it was recorded. */
int32_t psx_trace_card_write(uint32_t address, uint32_t value, uint32_t width);
/* *out points at the ring; returns min(total, ring). */
uint32_t psx_trace_card_write_get(const CardDataWrite **out, uint64_t *total, uint32_t *write_pos);
void psx_trace_card_write_reset(void);
void psx_trace_sio_reg_hook(uint32_t address, uint32_t value, uint32_t bytes);

/* Called by translated code: at every function entry with the function's
 * guest address (a guard against runaway native recursion), and at fixed
 * BIOS block starts with their ROM address (an empty hook). */
void psx_trace_stack_guard(uint32_t guest_address);
/* The guard's common case, inline at translated function entries: the call
 * goes into the ring of recent entries, and while the frame and the stack
 * bounds are those the key was made for, an sp above its floor has nothing
 * else to do (no deeper use to note, no limit near). Anything else goes on
 * in psx_trace_stack_guard_rest with the sp psx_trace_stack_guard would have
 * read and the call's number; it makes the key again. */
extern uint32_t g_psx_stack_guard_calls;
extern uint32_t g_psx_stack_guard_ring[64];
typedef struct PsxStackGuardKey {
    uintptr_t floor, low, high;
    uint32_t frame;
} PsxStackGuardKey;
extern PsxStackGuardKey g_psx_stack_guard_key;
extern uint64_t g_psx_frame_count;
extern __thread uintptr_t g_psx_stack_low;
extern __thread uintptr_t g_psx_stack_high;
void psx_trace_stack_guard_rest(uint32_t fn, uintptr_t sp, uint32_t n);
/* Returns 1 when it took no more than its common path. */
static inline __attribute__((always_inline)) int psx_trace_stack_guard_inline(uint32_t fn) {
    const uint32_t n = g_psx_stack_guard_calls;
    g_psx_stack_guard_ring[n & 63] = fn;
    g_psx_stack_guard_calls = n + 1;
    uintptr_t sp;
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
    sp -= sizeof(void *);  // where a call's return address would sit
    const PsxStackGuardKey *k = &g_psx_stack_guard_key;
    if (__builtin_expect(((k->frame ^ (uint32_t)g_psx_frame_count) | (k->high ^ g_psx_stack_high) |
                          (k->low ^ g_psx_stack_low)) == 0 &&
                             sp > k->floor,
                         1))
        return 1;
    psx_trace_stack_guard_rest(fn, sp, n);
    return 0;
}
/* The guard's per-frame stack profile as JSON into buf; returns its length. */
int32_t psx_trace_ce_profile_json(char *buf, size_t cap);
/* The guard's newest min(total, 64) entered functions, oldest first, into
 * out; *total is its call count. Returns how many were copied. */
int32_t psx_trace_stack_guard_recent(uint32_t out[64], uint32_t *total);
/* The function the guard tripped in; 0 before a trip. */
uint32_t psx_trace_stack_guard_trip_fn(void);
void psx_trace_bios_hook(uint32_t bios_pc, CpuContext *ctx);
/* A guest exception handler is left by an unwind: kind 1 handler return,
 * 2 abort. */
void psx_trace_restore_hook(uint32_t kind, uint32_t pc, uint32_t n);
/* Thread switches and the thread SYSCALLs (kinds as the thread trace names
 * them); records nothing. */
void psx_trace_thread_hook(uint32_t kind, uint32_t tcb, uint32_t a, uint32_t b);

/* Dispatch-miss log: one record per target the miss handler could not
 * resolve; record n lives at slot n & (PSX_DISPATCH_MISS_RING - 1). */
#define PSX_DISPATCH_MISS_RING 65536u

typedef struct DispatchMissEntry {
    uint64_t seq;
    uint32_t addr;  /* guest target */
    uint32_t phys;  /* its physical key */
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame; /* low 32 bits of g_psx_frame_count */
} DispatchMissEntry;

/* Distinct missed keys: 1024 slots probed linearly from (phys >> 2). */
#define PSX_DISPATCH_MISS_SLOTS 1024u

typedef struct DispatchMissSlot {
    uint32_t phys; /* 0 = empty */
    uint64_t count;
} DispatchMissSlot;

extern uint64_t g_psx_dispatch_miss_total;
extern int32_t g_psx_dispatch_miss_unique;
extern DispatchMissSlot g_psx_dispatch_miss_slots[PSX_DISPATCH_MISS_SLOTS];

void psx_trace_dispatch_miss(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t psx_trace_dispatch_miss_total(void);
/* Copies record seq (slot seq & (PSX_DISPATCH_MISS_RING - 1)) into *out. */
void psx_trace_dispatch_miss_get(uint64_t seq, DispatchMissEntry *out);

/* Hook of the dispatcher for every target it steps to (while
 * g_psx_trace_hooks_on); records nothing. */
void psx_trace_dispatch_hook(uint32_t target);

/* Dispatch probe of the block runner: the cycle watch stamps dispatches of an
 * anchor address (stamp mode) or measures anchor-to-end spans (span mode,
 * end set); the break latch takes the first target in [lo, hi) once. The
 * runner calls it only while either is armed. */
#define PSX_CYC_WATCH_MAX 1024u

typedef struct CycWatchHit {
    uint32_t index;
    uint32_t phys;
    uint64_t value; /* cycle (stamp mode) or span length */
} CycWatchHit;

extern int32_t g_psx_cyc_watch_armed;
extern uint32_t g_psx_cyc_watch_anchor_phys;
extern uint32_t g_psx_cyc_watch_end_phys; /* 0 = stamp mode */
extern int32_t g_psx_cyc_watch_in_region;
extern uint64_t g_psx_cyc_watch_region_start;
extern uint32_t g_psx_cyc_watch_max; /* capacity, 1..1024 */
extern uint32_t g_psx_cyc_watch_count;
extern uint32_t g_psx_cyc_watch_last_target;
extern uint64_t g_psx_cyc_watch_last_cycle;
extern CycWatchHit g_psx_cyc_watch_hits[PSX_CYC_WATCH_MAX];

extern int32_t g_psx_dirty_break_armed;
extern uint32_t g_psx_dirty_break_lo;
extern uint32_t g_psx_dirty_break_hi; /* exclusive */
extern uint64_t g_psx_dirty_break_hits;
extern uint32_t g_psx_dirty_break_target, g_psx_dirty_break_ra, g_psx_dirty_break_a0, g_psx_dirty_break_a1,
    g_psx_dirty_break_a2, g_psx_dirty_break_a3, g_psx_dirty_break_sp, g_psx_dirty_break_frame;

/* Returns 1 when the break latch fired. */
int32_t psx_trace_dispatch_probe(uint32_t target, CpuContext *ctx);
void psx_trace_interp_hook(void);

/* A native overlay run in the interpreter's instruction log: before it (flag
 * 0, pc the dispatched address) and after it (flag 1, pc the library entry
 * that ran); value is the run's sequence number. */
void psx_trace_insn_native(uint32_t pc, uint32_t value, uint32_t flag);

/* The interpreter's per-PC profiles as JSON lines; returns the length (0
 * for a null buffer). */
int32_t psx_trace_pc_profiles_json(char *buf, size_t cap);
typedef struct PcProfile PcProfile;
int32_t psx_trace_pc_profile_json(char *buf, size_t cap, const char *name, const PcProfile *profile);
/* The dispatch tail has no recorder: total 0, every entry 0. */
uint64_t psx_trace_dispatch_tail_total(void);
uint32_t psx_trace_dispatch_tail_get(uint16_t index);

#ifdef __cplusplus
}
#endif

#endif
