// Trace hooks and probes: the dispatch-miss log, the frame read list, the
// block runner's dispatch probe, the memory-card traces and the published
// CPU context. Every probe runs on the emulation thread; the hooks that
// record nothing stay empty by design.
#include "diagnostics/trace.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/sched.h"
#include "diagnostics/crash.h"
#include "diagnostics/crash_format.h"
#include "diagnostics/trace_rings.h"
#include "devices/dma.h"
#include "frontend/frame.h"
#include "platform/stack.h"

// Records guest activity into fixed-size rings and tables: ranged writes and reads, one frame's
// read list, memory-card transfers, dispatch misses and watched dispatch targets. The probes stamp
// their records from shared state such as the published CPU context, the last function address,
// the last store pc and the frame count, so that state has to be current before a probe runs. The
// write and read hooks filter through maps derived from the range tables, so the matching
// ranges_changed call must follow an edit of a table. Card-write capture and the dispatch break
// are one-shot: a hit disarms them. The stack guard keeps its own state, measures native stack use
// per frame and ends the process when a limit is reached. The JSON writers at the end turn the
// guard's records and the per-PC profiles into text for reports.
CpuContext *g_psx_cpu_ctx = nullptr;
CpuContext *g_psx_debug_cpu_ctx = nullptr;
int32_t g_psx_trace_hooks_on = 0;

// Both pointers name the same context. Null is allowed: the ra and sp getters then return 0, and
// the trace records carry zeros for the CPU fields.
void psx_trace_set_cpu(CpuContext *ctx) {
    g_psx_cpu_ctx = ctx;
    g_psx_debug_cpu_ctx = ctx;
}
uint32_t psx_trace_cpu_ra(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_RA] : 0; }
uint32_t psx_trace_cpu_sp(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_SP] : 0; }

// ---- ranged write trace -------------------------------------------------------

WriteTraceRecord *g_psx_wtrace_ring = nullptr;
// The total counts records ever made and doubles as the next sequence number, while the index is
// the next slot and stays wrapped within the ring. The two advance together, so a reader can tell
// a full ring from a partly filled one.
uint64_t g_psx_wtrace_total = 0;
uint32_t g_psx_wtrace_index = 0;
WtraceRange g_psx_wtrace_ranges[PSX_WTRACE_MAX_RANGES];
int32_t g_psx_wtrace_range_count = 0;
ReadTraceRecord *g_psx_rtrace_ring = nullptr;
uint64_t g_psx_rtrace_total = 0;
uint32_t g_psx_rtrace_index = 0;
WtraceRange g_psx_rtrace_ranges[PSX_RTRACE_MAX_RANGES];
int32_t g_psx_rtrace_range_count = 0;

namespace {

// RAM pages some write-trace range touches: the hook's first test.
uint32_t g_wtrace_pages[PSX_PAGE_BITMAP_WORDS];

// Fills the next ring slot without testing the ring pointer. That holds because
// psx_wtrace_ranges_changed leaves the page bitmap empty while there is no ring, so the hook
// returns before it gets here.
void record_write(uint32_t address, uint32_t new_value, uint32_t old_value, uint32_t size) {
    WriteTraceRecord *ring = g_psx_wtrace_ring;
    const uint32_t slot = g_psx_wtrace_index & (PSX_WTRACE_RING - 1);
    WriteTraceRecord &r = ring[slot];
    const CpuContext *ctx = g_psx_cpu_ctx;
    r.seq = g_psx_wtrace_total;
    r.addr = address;
    r.old = old_value;
    r.new_value = new_value;
    r.func = g_psx_last_func_addr;
    r.pc = g_psx_last_store_pc;
    if (ctx) {
        r.ra = ctx->gpr[PSX_CPU_REG_RA];
        r.cpu_pc = ctx->pc;
        r.sp = ctx->gpr[PSX_CPU_REG_SP];
        r.v0 = ctx->gpr[2];
        r.v1 = ctx->gpr[3];
        r.a0 = ctx->gpr[4];
        r.a1 = ctx->gpr[5];
        r.a2 = ctx->gpr[6];
        r.a3 = ctx->gpr[7];
        r.t0 = ctx->gpr[8];
        r.t1 = ctx->gpr[9];
    } else {
        // The slot may still hold a record from an earlier lap, so the CPU fields are zeroed
        // explicitly when no context is published.
        r.ra = r.cpu_pc = r.sp = r.v0 = r.v1 = r.a0 = r.a1 = r.a2 = r.a3 = r.t0 = r.t1 = 0;
    }
    r.frame = (uint32_t)g_psx_frame_count;
    r.w = (uint8_t)size;
    // The channel variable is used only while a DMA is active; -1 marks a write made outside any
    // transfer.
    r.dma_ch = (int8_t)(g_psx_dma_active_depth > 0 ? g_psx_dma_active_channel : -1);
    g_psx_wtrace_index = (slot + 1) & (PSX_WTRACE_RING - 1);
    g_psx_wtrace_total++;
}

}  // namespace

// Rebuilds the page bitmap from the range table. It must run after a change to the ranges, their
// count or the ring pointer, since the write hook rejects addresses by this bitmap before it looks
// at the ranges.
void psx_wtrace_ranges_changed(void) {
    uint32_t pages[PSX_PAGE_BITMAP_WORDS] = {};
    int32_t n = g_psx_wtrace_range_count;
    if (n < 0) n = 0;
    if (n > PSX_WTRACE_MAX_RANGES) n = PSX_WTRACE_MAX_RANGES;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t lo = g_psx_wtrace_ranges[i].lo, hi = g_psx_wtrace_ranges[i].hi;
        // Empty or inverted ranges and ranges that start past the end of RAM mark nothing. The
        // test also guarantees hi is at least 1, so the subtraction below cannot wrap.
        if (lo >= hi || lo >= PSX_RAM_SIZE) continue;
        const uint32_t last = (hi > PSX_RAM_SIZE ? PSX_RAM_SIZE : hi) - 1;
        // Pages are 4 KB, one bit each, and last is the final byte inside the range. For lo 0x1FFE
        // and hi 0x2001, last is 0x2000, so pages 1 and 2 are marked in word 0.
        for (uint32_t page = lo >> 12; page <= last >> 12; page++) pages[page >> 5] |= 1u << (page & 31);
    }
    // Without the ring nothing records: no page pays for the hook.
    if (!g_psx_wtrace_ring || !n) std::memset(pages, 0, sizeof pages);
    // The hook and the memory code get the same bitmap, so a page that is sent to the hook is also
    // one the hook accepts.
    std::memcpy(g_wtrace_pages, pages, sizeof pages);
    psx_mem_store_trace_pages(pages);
}

void psx_trace_write_hook(uint32_t address, uint32_t new_value, uint32_t old_value, uint32_t size) {
    // The RAM bound comes first because it keeps the bitmap index in range. Shifting by 17 gives
    // the word (32 pages of 4 KB), and bits 12 to 16 give the bit within it.
    if (address >= PSX_RAM_SIZE || !((g_wtrace_pages[address >> 17] >> ((address >> 12) & 31)) & 1u)) return;
    const WtraceRange *r = g_psx_wtrace_ranges;
    const int32_t n = g_psx_wtrace_range_count;
    const uint32_t end = address + size;
    for (int32_t i = 0; i < n; i++) {
        // Overlap of two half-open intervals: a 4-byte store at 0x1000 hits the range 0x1002 to
        // 0x1004, because 0x1000 is below 0x1004 and 0x1004 is above 0x1002. The return after the
        // first match keeps a store inside two ranges from being recorded twice.
        if (address < r[i].hi && end > r[i].lo) {
            record_write(address, new_value, old_value, size);
            return;
        }
    }
}
void psx_trace_write_all_hook(uint32_t, uint32_t, uint32_t) {}
void psx_trace_sio_reg_hook(uint32_t, uint32_t, uint32_t) {}
void psx_trace_thread_hook(uint32_t, uint32_t, uint32_t, uint32_t) {}

// ---- frame read list ----------------------------------------------------------

FrameReadEntry g_psx_record_entries[PSX_RECORD_ENTRIES];
uint32_t g_psx_record_count = 0;
uint32_t g_psx_record_overflow = 0;
// The frame number whose reads are listed; a negative value turns the list off.
int64_t g_psx_record_frame = -1;
uint32_t g_psx_read_watch_lo = 0;
uint32_t g_psx_read_watch_hi = 0;
FrameFingerprint g_psx_frame_fp_ring[PSX_FRAME_FP_RING];
uint64_t g_psx_frame_fp_total = 0;
uint32_t g_psx_frame_fp_index = 0;

const char *psx_trace_frame_read_kind_name(uint32_t kind) {
    static const char *const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? kNames[kind] : "?";
}

namespace {

inline bool recording_frame() {
    // The sign test has to come first: cast to unsigned, -1 would become a huge frame number
    // instead of meaning off.
    return g_psx_record_frame >= 0 && (uint64_t)g_psx_record_frame == g_psx_frame_count;
}

void record_read(uint8_t kind, uint32_t addr, uint32_t value, uint32_t store_pc, uint32_t ra) {
    // The list is not a ring. When it is full the earliest entries stay, and later ones are only
    // counted in the overflow, so a reader can see how many are missing.
    if (g_psx_record_count >= PSX_RECORD_ENTRIES) {
        g_psx_record_overflow++;
        return;
    }
    g_psx_record_entries[g_psx_record_count++] = FrameReadEntry{kind, addr, value, store_pc, ra, psx_sched_now()};
}

}  // namespace

// ---- read trace -----------------------------------------------------------------

int32_t g_psx_rtrace_io_on = 0;
uint8_t g_psx_rtrace_io_map[PSX_RTRACE_IO_WORDS];

namespace {

// Number of non-empty read-trace ranges that start in RAM. Only zero or nonzero matters: it spares
// RAM reads the range search when no range can match.
uint32_t g_rtrace_ram_count = 0;

// A read inside one of the ranges, with the CPU's context around it.
void read_trace(uint32_t address, uint32_t value, uint32_t bytes) {
    ReadTraceRecord *ring = g_psx_rtrace_ring;
    if (!ring) return;
    // The count is bounded by the table size, so an oversized value cannot lead the search past
    // the last range.
    const int32_t n = g_psx_rtrace_range_count < PSX_RTRACE_MAX_RANGES ? g_psx_rtrace_range_count : PSX_RTRACE_MAX_RANGES;
    int32_t i = 0;
    while (i < n && !(address < g_psx_rtrace_ranges[i].hi && address + bytes > g_psx_rtrace_ranges[i].lo)) i++;
    if (i == n) return;
    ReadTraceRecord &r = ring[g_psx_rtrace_index & (PSX_RTRACE_RING - 1)];
    // Clearing the slot first removes the previous lap's data, so the CPU fields read 0 when no
    // context is published.
    r = ReadTraceRecord{};
    r.seq = g_psx_rtrace_total;
    r.addr = address;
    r.val = value;
    r.func = g_psx_last_func_addr;
    r.pc = g_psx_last_store_pc;
    if (const CpuContext *c = g_psx_cpu_ctx) {
        r.cpu_pc = c->pc;
        r.ra = c->gpr[31];
        r.sp = c->gpr[29];
        r.a0 = c->gpr[4];
        r.a1 = c->gpr[5];
        r.a2 = c->gpr[6];
        r.a3 = c->gpr[7];
        r.sr = c->cop0[12];
        r.epc = c->cop0[14];
    }
    r.i_stat = g_psx_i_stat;
    r.i_mask = g_psx_i_mask;
    r.frame = (uint32_t)g_psx_frame_count;
    r.w = (uint8_t)bytes;
    g_psx_rtrace_index = (g_psx_rtrace_index + 1) & (PSX_RTRACE_RING - 1);
    g_psx_rtrace_total++;
}

}  // namespace

// Derives the fast filters from the read ranges: a byte map with one entry per I/O word, the count
// of RAM ranges and the two on flags. It must run after the range table or its count changes,
// because the read hooks consult these and not the raw table first.
void psx_rtrace_ranges_changed(void) {
    memset(g_psx_rtrace_io_map, 0, sizeof g_psx_rtrace_io_map);
    g_rtrace_ram_count = 0;
    const int32_t n = g_psx_rtrace_range_count < PSX_RTRACE_MAX_RANGES ? g_psx_rtrace_range_count : PSX_RTRACE_MAX_RANGES;
    const uint64_t io_end = PSX_RTRACE_IO_BASE + PSX_RTRACE_IO_WORDS * 4u;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t lo = g_psx_rtrace_ranges[i].lo, hi = g_psx_rtrace_ranges[i].hi;
        if (lo >= hi) continue;
        if (lo < PSX_RAM_SIZE) g_rtrace_ram_count++;
        // The range is clipped to the I/O window in 64 bits. A range entirely outside the window
        // gives a start at or past its end, so the loop below does not run.
        const uint64_t a = lo > PSX_RTRACE_IO_BASE ? lo : PSX_RTRACE_IO_BASE;
        const uint64_t b = hi < io_end ? hi : io_end;
        // Rounding the start down marks a word that is only partly covered. With a word-aligned
        // base, a range from base + 2 to base + 5 marks entries 0 and 1; read_trace later applies
        // the exact byte bounds.
        for (uint64_t w = a & ~3ull; w < b; w += 4) g_psx_rtrace_io_map[(w - PSX_RTRACE_IO_BASE) >> 2] = 1;
    }
    g_psx_rtrace_io_on = memchr(g_psx_rtrace_io_map, 1, sizeof g_psx_rtrace_io_map) != nullptr;
    // PSX_READ_WATCH's range keeps the RAM read watch on as well.
    g_psx_read_watch_on = g_rtrace_ram_count > 0 || g_psx_read_watch_lo < g_psx_read_watch_hi;
    // Gated RAM reads skip the watch while the gate for reads stands.
    psx_block_limit_drop();
}

// Feeds two independent consumers. The ranged trace takes the read in any frame, while the frame
// read list wants both the watch window and the chosen frame. The list entry has kind 4 (ramr) and
// zeros for the store pc and ra.
void psx_trace_ram_read(uint32_t address, uint32_t value) {
    if (g_rtrace_ram_count) read_trace(address, value, 4);
    if (address < g_psx_read_watch_lo || address >= g_psx_read_watch_hi || !recording_frame()) return;
    record_read(4, address, value, 0, 0);
}

// The I/O map decides whether the ranged trace is tried, and the frame list is then filled
// regardless of that result. Kind 3 is mmior in the name table.
void psx_trace_mmio_read(uint32_t address, uint32_t value, uint32_t bytes) {
    if (psx_trace_rtrace_io_hit(address)) read_trace(address, value, bytes);
    if (!recording_frame()) return;
    record_read(3, address, value, g_psx_last_store_pc, g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_RA] : 0);
}

// ---- memory-card traces -------------------------------------------------------------

int32_t g_psx_card_write_armed = 0;

namespace {

CardReadSummary g_card_reads[PSX_CARD_READ_MAX];
uint32_t g_card_read_count = 0;
uint64_t g_card_read_seq = 0;

CardDataWrite g_card_writes[PSX_CARD_WRITE_RING];
uint64_t g_card_write_total = 0;
uint32_t g_card_write_pos = 0;
// What an armed capture waits for and copies into its record: the byte value to match, plus the
// card state, index and slot at the time of arming.
struct CardArm {
    uint8_t byte;
    uint16_t state;
    uint8_t index;
    uint8_t slot;
} g_card_arm{};

void card_write_set_armed(bool on) {
    // Acts only on a change of state, so arming twice or disarming when already off does not
    // repeat the call that switches the store paths. The flag and that switch are changed nowhere
    // else in this code, which keeps them in step.
    if ((g_psx_card_write_armed != 0) == on) return;
    g_psx_card_write_armed = on ? 1 : 0;
    psx_mem_store_slow_all(on ? 1 : 0);
}

}  // namespace

// Stores one summary per call until the table is full, then ignores further reads until a reset,
// so the table holds the first reads and not the newest. When data16 is given it must point to at
// least as many bytes as the record's data array; null leaves that array zero.
void psx_trace_card_read(uint32_t slot, uint32_t cmd, uint32_t sector, uint32_t checksum, uint32_t index,
                         const uint8_t *data16) {
    if (g_card_read_count >= PSX_CARD_READ_MAX) return;
    CardReadSummary &r = g_card_reads[g_card_read_count++];
    r = CardReadSummary{};
    r.seq = g_card_read_seq++;
    r.cycles = psx_sched_now();
    r.func = g_psx_last_func_addr;
    r.pc = g_psx_last_store_pc;
    r.sector = (uint16_t)sector;
    r.slot = (uint8_t)slot;
    r.cmd = (uint8_t)cmd;
    r.checksum = (uint8_t)checksum;
    r.data_idx = (uint8_t)index;
    if (data16) std::memcpy(r.data, data16, sizeof r.data);
}

void psx_trace_card_read_set_dest(uint32_t dest_ram) {
    // The destination becomes known after the summary is made, so it is patched into the newest
    // stored one. Call this before the next card read is stored, or the address lands on the wrong
    // summary.
    if (g_card_read_count) g_card_reads[g_card_read_count - 1].dest_ram = dest_ram;
}

// Hands out the live table, not a copy: later reads append to it and a reset clears it under the
// caller's pointer.
uint32_t psx_trace_card_read_get(const CardReadSummary **out) {
    if (out) *out = g_card_reads;
    return g_card_read_count;
}

void psx_trace_card_read_reset(void) {
    std::memset(g_card_reads, 0, sizeof g_card_reads);
    g_card_read_count = 0;
    g_card_read_seq = 0;
}

// Waits for the store that puts the received byte into memory. A second arm before a match simply
// replaces the awaited byte and its card state.
void psx_trace_card_write_arm(uint32_t rx, uint32_t state, uint32_t index, uint32_t slot) {
    g_card_arm = CardArm{(uint8_t)rx, (uint16_t)state, (uint8_t)index, (uint8_t)slot};
    card_write_set_armed(true);
}

int32_t psx_trace_card_write(uint32_t address, uint32_t value, uint32_t width) {
    // Only the low byte is compared, so with 0x5A armed a word store of 0x1234565A matches as well
    // as a byte store. A store that does not match returns 0 and leaves the capture armed.
    if (!g_psx_card_write_armed || (value & 0xFFu) != g_card_arm.byte) return 0;
    CardDataWrite &w = g_card_writes[g_card_write_pos];
    w.seq = g_card_write_total++;
    w.cycles = psx_sched_now();
    w.addr = address;
    w.store_pc = g_psx_last_store_pc;
    w.func = g_psx_last_func_addr;
    w.value = value;
    w.mc_state = g_card_arm.state;
    w.mc_idx = g_card_arm.index;
    w.width = (uint8_t)width;
    w.slot = g_card_arm.slot;
    g_card_write_pos = (g_card_write_pos + 1) & (PSX_CARD_WRITE_RING - 1);
    // One arm yields at most one record: the first matching store ends the capture and takes the
    // stores off the slow path again.
    card_write_set_armed(false);
    return 1;
}

// Returns how many slots hold records. Until the ring has wrapped they start at slot 0; afterwards
// the oldest record is at write_pos, the slot that will be overwritten next.
uint32_t psx_trace_card_write_get(const CardDataWrite **out, uint64_t *total, uint32_t *write_pos) {
    if (out) *out = g_card_writes;
    if (total) *total = g_card_write_total;
    if (write_pos) *write_pos = g_card_write_pos;
    return g_card_write_total < PSX_CARD_WRITE_RING ? (uint32_t)g_card_write_total : PSX_CARD_WRITE_RING;
}

void psx_trace_card_write_reset(void) {
    std::memset(g_card_writes, 0, sizeof g_card_writes);
    g_card_write_total = 0;
    g_card_write_pos = 0;
    g_card_arm = CardArm{};
    card_write_set_armed(false);
}

namespace {

// Native stack guard. Only threads that run guest code call it, one at a
// time, so its state has no lock.
struct StackGuardFrame {
    // The counts for one frame: guard calls, deepest native stack use in whole KB, and the
    // function whose call reached that depth.
    uint32_t frame, entries, max_kb, max_fn;
};

struct GuardTrip {
    uint32_t fn;
    // The dealloc field holds the stack's low bound that was passed to guard_trip, and base holds
    // its high end.
    uint64_t base, dealloc, sp;
    uint32_t kb, frame;
};

constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
// Differs from -1 so that the environment is read once: an unset variable becomes -1 and is not
// looked up again.
constexpr int64_t kBudgetUnread = -2;

// The current frame; its entries are the calls since g_cur_first (a count
// kept apart costs a read-modify-write per call).
StackGuardFrame g_cur{kNoFrame, 0, 0, 0};
// Call number at which the current frame began. Entries are a difference from it: a frame that
// starts at call 100 and is closed by call 140 had 40 entries.
uint32_t g_cur_first = 0;
StackGuardFrame g_frames[512];
uint64_t g_frames_pushed = 0;
int64_t g_budget_kb = kBudgetUnread;  // -1 unset or empty; <= 0 no budget
uint64_t g_budget_bytes = UINT64_MAX;  // a use above it trips
GuardTrip g_trip{};

constexpr const char *kEarlyTrip =
    "PSX_STACK_GUARD_KB early trip \xE2\x80\x94 capture the leak structure (see native_stack run-length cycle + "
    "ce_profile + xprobe)";
constexpr const char *kHardTrip =
    "native stack guard tripped \xE2\x80\x94 runaway guest recursion (direct func_X dispatch; g_psx_dispatch_depth "
    "is blind to it \xE2\x80\x94 see recursion_func + recent_fn ring + the dirty_block cycle)";

StackGuardFrame current_record() {
    StackGuardFrame r = g_cur;
    // The entries field of g_cur itself stays 0 while the frame runs, so readers must go through
    // this copy to get the real count.
    if (r.frame != kNoFrame) r.entries = g_psx_stack_guard_calls - g_cur_first;
    return r;
}

// A use of at least this many bytes raises the frame's max_kb.
uint64_t g_cur_next_bytes = 1024;

// Call number n (already counted) starts a frame.
void guard_new_frame(uint32_t frame, uint32_t n) {
    if (g_cur.frame != kNoFrame) {
        StackGuardFrame done = g_cur;
        done.entries = n - g_cur_first;
        // Finished frames go into a ring of 512, and the pushed count keeps growing so that
        // readers can find the newest window.
        g_frames[g_frames_pushed++ & 511] = done;
    }
    g_cur = StackGuardFrame{frame, 0, 0, 0};
    g_cur_first = n;
    g_cur_next_bytes = 1024;
}

void guard_read_budget() {
    const char *v = std::getenv("PSX_STACK_GUARD_KB");
    // atol's value, kept in 64 bits so that a huge budget stays huge.
    g_budget_kb = (!v || !*v) ? -1 : (int64_t)std::atol(v);
    // Only a positive budget that survives the shift to bytes is applied: 1024 gives 1048576
    // bytes. Otherwise the byte budget stays at its maximum, which no stack use can exceed.
    if (g_budget_kb > 0 && (uint64_t)g_budget_kb <= (UINT64_MAX >> 10)) g_budget_bytes = (uint64_t)g_budget_kb << 10;
}

__attribute__((noinline, cold, noreturn)) void guard_trip(uint32_t fn, uintptr_t base, uintptr_t limit, uintptr_t sp,
                                                          uint32_t kb, const char *why) {
    // The details are saved before the exit so that reports written on the way out can include
    // them.
    g_trip = GuardTrip{fn, base, limit, sp, kb, g_cur.frame};
    psx_crash_exit(why);
}

// The bounds the fast path last saw and, for them, the highest sp at which
// either limit may trip (0: none can). ~0 bounds match no stack, so a
// thread's first call takes the slow path.
__thread uintptr_t t_seen_low = ~(uintptr_t)0;
__thread uintptr_t t_seen_high = ~(uintptr_t)0;
__thread uintptr_t t_trip_floor = 0;

uintptr_t trip_floor(uintptr_t limit, uintptr_t base) {
    uintptr_t floor = 0;
    // Skipped when the budget is at least as large as the base address, where the subtraction
    // would wrap. The floor is slightly generous, as it includes a use exactly equal to the
    // budget; guard_check then applies the strict comparison.
    if (base != 0 && g_budget_bytes < base) floor = base - g_budget_bytes;  // used > budget
    if (limit < base) {
        const uint64_t reserve = base - limit;
        // Stacks below 512 KB keep a fixed 128 KB margin and larger ones a quarter of their size;
        // the rules meet at 512 KB, where a quarter is 128 KB. For an 8 MB stack the margin is 2
        // MB. The same formula stands in guard_check, and the two must change together or the fast
        // path could skip a trip.
        const uint64_t margin = reserve <= 0x7FFFFu ? 0x20000u : reserve / 4;
        if (limit + margin > floor) floor = limit + margin;
    }
    return floor;
}

__attribute__((noinline, cold)) void guard_raise_max(uint32_t fn, uintptr_t sp, uintptr_t base) {
    // An sp at or above the top has no measurable use, and the subtraction below would wrap to a
    // huge depth.
    if (sp >= base) return;
    const uint32_t kb = (uint32_t)((base - sp) >> 10);
    if (kb > g_cur.max_kb) {
        g_cur.max_kb = kb;
        g_cur.max_fn = fn;
        // The next depth worth noting is one whole KB more: a use of 5000 bytes records 4 KB and
        // sets the threshold to 5120, so calls at similar depth stay on the fast path.
        g_cur_next_bytes = ((uint64_t)kb + 1) << 10;
    }
}

// The exact rules, for an sp at or below the floor: the budget on the use
// above sp, then the hard margin below it.
__attribute__((noinline, cold)) void guard_check(uint32_t fn, uintptr_t sp, uintptr_t limit, uintptr_t base) {
    uint32_t kb = 0;
    if (sp < base) {
        const uint64_t used = base - sp;
        kb = (uint32_t)(used >> 10);
        if (g_budget_kb > 0 && used > g_budget_bytes) guard_trip(fn, base, limit, sp, kb, kEarlyTrip);
    }
    if (limit < base) {
        const uint64_t reserve = base - limit;
        const uint64_t margin = reserve <= 0x7FFFFu ? 0x20000u : reserve / 4;
        // Testing that sp is above the limit first keeps the difference from wrapping.
        if (limit < sp && sp - limit < margin) guard_trip(fn, base, limit, sp, kb, kHardTrip);
    }
}

// A use above the frame's maximum so far: the new maximum, then the limits.
__attribute__((noinline, cold)) void guard_deeper(uint32_t fn, uintptr_t sp, uintptr_t limit, uintptr_t base) {
    // The maximum is raised before the limits are checked, because a trip does not return and the
    // frame's record should already name this call as the deepest.
    guard_raise_max(fn, sp, base);
    if (sp <= t_trip_floor) guard_check(fn, sp, limit, base);
}

void guard_key_make();

// guard_deeper from the out-of-line entry: the floor moved.
__attribute__((noinline, cold)) void guard_deeper_keyed(uint32_t fn, uintptr_t sp, uintptr_t limit, uintptr_t base) {
    guard_deeper(fn, sp, limit, base);
    guard_key_make();
}

// The first call (the budget), a new frame, and a stack the fast path has
// not seen: bounds read where needed and the floor computed for them.
__attribute__((noinline, cold)) void guard_slow(uint32_t fn, uintptr_t sp, uint32_t frame, uint32_t n) {
    // The budget must be known before the trip floor is computed from it.
    if (g_budget_kb == kBudgetUnread) guard_read_budget();
    uintptr_t limit = g_psx_stack_low, base = g_psx_stack_high;
    if (base == 0) psx_stack_bounds(&limit, &base);
    if (limit != t_seen_low || base != t_seen_high) {
        // The remembered bounds come from the globals and not from the local values, since the
        // fast path compares against the globals; anything else would send later calls back here.
        t_seen_low = g_psx_stack_low;
        t_seen_high = g_psx_stack_high;
        t_trip_floor = trip_floor(t_seen_low, t_seen_high);
    }
    // The frame switch comes before the depth is noted, so this call's depth counts for the new
    // frame and not for the one just closed.
    if (g_cur.frame != frame) guard_new_frame(frame, n);
    guard_raise_max(fn, sp, base);
    guard_check(fn, sp, limit, base);
}

// The key of the inline common case, made after every call that took the
// rest: the floor is the highest sp at which the fast path below would not
// return (a use of g_cur_next_bytes or more, or the trip floor); an sp above
// the top of the stack notes nothing there either.
void guard_key_make() {
    // Until a frame has started, the floor is the largest address, and no sp lies above it, so the
    // inline case cannot be taken.
    PsxStackGuardKey k{UINTPTR_MAX, t_seen_low, t_seen_high, g_cur.frame};
    if (g_cur.frame != kNoFrame) {
        // With the top at 0x800000 and a threshold of 5120 bytes this gives 0x7FEC00. The higher
        // of this and the trip floor wins, so whichever event comes first as the stack grows down
        // leaves the inline path.
        const uintptr_t deeper = t_seen_high >= g_cur_next_bytes ? t_seen_high - g_cur_next_bytes : 0;
        k.floor = deeper > t_trip_floor ? deeper : t_trip_floor;
    }
    g_psx_stack_guard_key = k;
}

}  // namespace

uint32_t g_psx_stack_guard_calls = 0;
uint32_t g_psx_stack_guard_ring[64];
PsxStackGuardKey g_psx_stack_guard_key = {UINTPTR_MAX, 0, 0, kNoFrame};

// Every translated function's first call. The common path reads two thread
// words, compares, and calls nothing: it stays a leaf, so it leaves no return
// address behind for the stack scans to find.
void psx_trace_stack_guard(uint32_t fn) {
    const uint32_t n = g_psx_stack_guard_calls;
    // The function is logged before anything can trip, so the ring's newest entry names the
    // function that ended the run.
    g_psx_stack_guard_ring[n & 63] = fn;
    g_psx_stack_guard_calls = n + 1;
    uintptr_t sp;
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
    const uint32_t frame = (uint32_t)g_psx_frame_count;
    const uintptr_t limit = g_psx_stack_low, base = g_psx_stack_high;
    if (__builtin_expect(g_cur.frame != frame || base != t_seen_high || limit != t_seen_low, 0)) {
        guard_slow(fn, sp, frame, n);
        return guard_key_make();
    }
    // The rare paths are tail calls: the common one needs no frame of its own.
    if (__builtin_expect(base - sp >= g_cur_next_bytes, 0)) return guard_deeper_keyed(fn, sp, limit, base);
    // Reached only when the depth is no new maximum, as guard_deeper makes this test itself.
    // guard_check changes nothing the key is built from, so the key is left alone here.
    if (__builtin_expect(sp <= t_trip_floor, 0)) return guard_check(fn, sp, limit, base);
}

// The same after the inline common case (the call already counted).
void psx_trace_stack_guard_rest(uint32_t fn, uintptr_t sp, uint32_t n) {
    const uint32_t frame = (uint32_t)g_psx_frame_count;
    const uintptr_t limit = g_psx_stack_low, base = g_psx_stack_high;
    if (g_cur.frame != frame || base != t_seen_high || limit != t_seen_low) {
        guard_slow(fn, sp, frame, n);
    } else {
        if (base - sp >= g_cur_next_bytes) guard_deeper(fn, sp, limit, base);
        else if (sp <= t_trip_floor) guard_check(fn, sp, limit, base);
    }
    // The inline key is rebuilt after each of the branches, since a new frame, new bounds or a new
    // maximum would make the old one stale.
    guard_key_make();
}

// Writes the running frame, the last trip and up to 512 frame records, oldest first, and returns
// the text length. A missing or zero-sized buffer gives 0.
int32_t psx_trace_ce_profile_json(char *buf, size_t cap) {
    uint64_t off = 0;
    if (!buf || !cap) return 0;
    buf[0] = '\0';
    const bool cur = g_cur.frame != kNoFrame;
    // The unfinished frame goes where its record will be pushed.
    const StackGuardFrame now = current_record();
    // The push count is not advanced, so the running frame borrows its future slot and is
    // overwritten when it really ends. In a full ring this replaces the oldest record, and the
    // window below starts one later to match.
    if (cur) g_frames[g_frames_pushed & 511] = now;
    psx_crash_report_printf(buf, cap, &off,
                            "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                            "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
                            now.frame, now.entries, now.max_kb, g_trip.frame, g_trip.kb,
                            (unsigned long long)g_trip.base, (unsigned long long)g_trip.dealloc,
                            (unsigned long long)g_trip.sp);
    const uint64_t end = g_frames_pushed + (cur ? 1 : 0);
    const uint64_t n = end < 512 ? end : 512;
    // A record takes at most 67 characters, so stopping when fewer than 96 bytes remain leaves
    // space for the closing brackets.
    for (uint64_t i = end - n; i < end && cap - off >= 96; i++) {
        const StackGuardFrame &r = g_frames[i & 511];
        psx_crash_report_printf(buf, cap, &off, "%s{\"f\":%u,\"e\":%u,\"mkb\":%u,\"mf\":\"0x%08X\"}",
                                i == end - n ? "" : ",", r.frame, r.entries, r.max_kb, r.max_fn);
    }
    psx_crash_report_printf(buf, cap, &off, "]}");
    return (int32_t)off;
}

int32_t psx_trace_stack_guard_recent(uint32_t out[64], uint32_t *total) {
    const uint32_t calls = g_psx_stack_guard_calls;
    const uint32_t n = calls < 64 ? calls : 64;
    // Oldest first: after 70 calls the copy starts at call 6 in slot 6 and ends with call 69 in
    // slot 5.
    for (uint32_t i = 0; i < n; i++) out[i] = g_psx_stack_guard_ring[(calls - n + i) & 63];
    if (total) *total = calls;
    return (int32_t)n;
}

uint32_t psx_trace_stack_guard_trip_fn(void) { return g_trip.fn; }
void psx_trace_bios_hook(uint32_t, CpuContext *) {}
void psx_trace_restore_hook(uint32_t, uint32_t, uint32_t) {}

// ---- dispatch misses --------------------------------------------------------------

uint64_t g_psx_dispatch_miss_total = 0;
int32_t g_psx_dispatch_miss_unique = 0;
DispatchMissSlot g_psx_dispatch_miss_slots[PSX_DISPATCH_MISS_SLOTS];

namespace {
DispatchMissEntry g_miss_ring[PSX_DISPATCH_MISS_RING];

// Open addressing with linear probing, starting from the word number of the address. Slots are not
// freed one by one here, so the first empty slot proves the address is absent and can be claimed
// for it.
void count_unique(uint32_t phys) {
    const uint32_t start = phys >> 2;
    for (uint32_t i = 0; i < PSX_DISPATCH_MISS_SLOTS; i++) {
        DispatchMissSlot &s = g_psx_dispatch_miss_slots[(start + i) & (PSX_DISPATCH_MISS_SLOTS - 1)];
        if (s.phys == phys && phys != 0) {
            s.count++;
            return;
        }
        if (s.phys == 0) {
            s.phys = phys;
            s.count = 1;
            g_psx_dispatch_miss_unique++;
            return;
        }
    }
    // A full table counts nothing; the ring still has the entry.
}
}  // namespace

void psx_trace_dispatch_miss(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint64_t seq = g_psx_dispatch_miss_total;
    DispatchMissEntry &e = g_miss_ring[seq & (PSX_DISPATCH_MISS_RING - 1)];
    e.seq = seq;
    e.addr = addr;
    e.phys = phys;
    e.ra = ra;
    e.a0 = a0;
    e.a1 = a1;
    e.frame = (uint32_t)g_psx_frame_count;
    g_psx_dispatch_miss_total = seq + 1;
    // Physical address 0 marks an empty slot: a miss there stays in the ring only.
    if (phys != 0) count_unique(phys);
}

uint64_t psx_trace_dispatch_miss_total(void) { return g_psx_dispatch_miss_total; }

void psx_trace_dispatch_miss_get(uint64_t seq, DispatchMissEntry *out) {
    // The slot is copied whatever it holds. An older sequence number may have been overwritten by
    // a later lap, so the caller should compare the seq in the copy with the one it asked for.
    if (out) *out = g_miss_ring[seq & (PSX_DISPATCH_MISS_RING - 1)];
}

void psx_trace_dispatch_hook(uint32_t) {}
void psx_trace_interp_hook(void) {}

// ---- dispatch probe ---------------------------------------------------------------

int32_t g_psx_cyc_watch_armed = 0;
uint32_t g_psx_cyc_watch_anchor_phys = 0;
uint32_t g_psx_cyc_watch_end_phys = 0;
int32_t g_psx_cyc_watch_in_region = 0;
uint64_t g_psx_cyc_watch_region_start = 0;
uint32_t g_psx_cyc_watch_max = 16;
uint32_t g_psx_cyc_watch_count = 0;
uint32_t g_psx_cyc_watch_last_target = 0xFFFFFFFFu;
uint64_t g_psx_cyc_watch_last_cycle = ~0ull;
CycWatchHit g_psx_cyc_watch_hits[PSX_CYC_WATCH_MAX];

int32_t g_psx_dirty_break_armed = 0;
uint32_t g_psx_dirty_break_lo = 0;
uint32_t g_psx_dirty_break_hi = 0;
uint64_t g_psx_dirty_break_hits = 0;
uint32_t g_psx_dirty_break_target = 0, g_psx_dirty_break_ra = 0, g_psx_dirty_break_a0 = 0, g_psx_dirty_break_a1 = 0,
         g_psx_dirty_break_a2 = 0, g_psx_dirty_break_a3 = 0, g_psx_dirty_break_sp = 0, g_psx_dirty_break_frame = 0;

namespace {

// The entry refresh must follow the change of the flag, so that function entry is set up again for
// the probes that are still armed.
void cyc_watch_disarm() {
    g_psx_cyc_watch_armed = 0;
    psx_function_entry_refresh();
}

// Works in two modes. With an end address it measures the cycles from anchor to end, so an anchor
// at 1000 and an end at 1450 record 450. Without one it records the absolute cycle of each anchor
// dispatch. The anchor and end must be physical addresses, because the target is masked to one
// before comparing.
void cyc_watch_step(uint32_t target) {
    const uint64_t now = psx_sched_now();
    const uint32_t p = target & 0x1FFFFFFFu;
    // The same target at the same cycle is one dispatch reported twice, and it is counted once.
    if (p == g_psx_cyc_watch_last_target && now == g_psx_cyc_watch_last_cycle) return;
    g_psx_cyc_watch_last_target = p;
    g_psx_cyc_watch_last_cycle = now;
    // The capacity is a debug-port value: the table bounds it.
    const uint32_t cap = g_psx_cyc_watch_max < PSX_CYC_WATCH_MAX ? g_psx_cyc_watch_max : PSX_CYC_WATCH_MAX;
    if (g_psx_cyc_watch_end_phys != 0) {
        if (!g_psx_cyc_watch_in_region) {
            if (p == g_psx_cyc_watch_anchor_phys) {
                g_psx_cyc_watch_in_region = 1;
                g_psx_cyc_watch_region_start = now;
            }
            return;
        }
        // While inside a region another pass over the anchor is ignored, so the measurement runs
        // from the first anchor to the next end.
        if (p != g_psx_cyc_watch_end_phys) return;
        if (g_psx_cyc_watch_count < cap) {
            const uint32_t i = g_psx_cyc_watch_count;
            g_psx_cyc_watch_hits[i] = CycWatchHit{i, p, now - g_psx_cyc_watch_region_start};
            g_psx_cyc_watch_count = i + 1;
        }
        g_psx_cyc_watch_in_region = 0;
        // Reaching the capacity disarms the watch but keeps the hits for reading. A capacity of 0
        // disarms at the first completed region without storing anything.
        if (g_psx_cyc_watch_count >= cap) cyc_watch_disarm();
        return;
    }
    if (p != g_psx_cyc_watch_anchor_phys) return;
    if (g_psx_cyc_watch_count < cap) {
        const uint32_t i = g_psx_cyc_watch_count;
        g_psx_cyc_watch_hits[i] = CycWatchHit{i, p, now};
        g_psx_cyc_watch_count = i + 1;
    }
    if (g_psx_cyc_watch_count >= cap) cyc_watch_disarm();
}

}  // namespace

// Returns 1 only when the dirty break fires. The cycle watch runs first and does not affect the
// result.
int32_t psx_trace_dispatch_probe(uint32_t target, CpuContext *ctx) {
    if (g_psx_cyc_watch_armed) cyc_watch_step(target);
    // The break compares the target as dispatched, without the physical mask of the cycle watch,
    // so its bounds must be in the same address form as the targets. The upper bound is exclusive.
    if (!g_psx_dirty_break_armed || target < g_psx_dirty_break_lo || target >= g_psx_dirty_break_hi) return 0;
    g_psx_dirty_break_hits++;
    // One hit disarms the break, so the registers saved below stay those of the first match until
    // someone arms it again.
    g_psx_dirty_break_armed = 0;
    g_psx_dirty_break_target = target;
    g_psx_dirty_break_ra = ctx ? ctx->gpr[31] : 0;
    g_psx_dirty_break_a0 = ctx ? ctx->gpr[4] : 0;
    g_psx_dirty_break_a1 = ctx ? ctx->gpr[5] : 0;
    g_psx_dirty_break_a2 = ctx ? ctx->gpr[6] : 0;
    g_psx_dirty_break_a3 = ctx ? ctx->gpr[7] : 0;
    g_psx_dirty_break_sp = ctx ? ctx->gpr[29] : 0;
    g_psx_dirty_break_frame = (uint32_t)g_psx_frame_count;
    psx_function_entry_refresh();
    return 1;
}

// ---- native overlay runs in the instruction log -----------------------------------------

void psx_trace_insn_native(uint32_t pc, uint32_t value, uint32_t flag) {
    if (g_psx_trace_frozen) return;
    const uint64_t seq = g_psx_insn_log_seq;
    InsnLogEntry &e = g_psx_insn_ring[seq & (PSX_INSN_RING - 1)];
    std::memset(&e, 0, sizeof e);
    e.seq = seq;
    e.pc = pc;
    e.insn = value;
    // Values from 200 up mark entries made by native runs. The flag must not exceed 55, or the sum
    // would no longer fit in the byte.
    e.transferred = (uint8_t)(200u + flag);
    e.frame = (uint32_t)g_psx_frame_count;
    g_psx_insn_log_seq = seq + 1;
}

// ---- per-PC profiles ------------------------------------------------------------------

namespace {

// Appends whole or not at all, through the crash core's formatter: the
// last-run report calls these from the crash handlers too.
bool safe_add(char *buf, size_t cap, size_t *off, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool safe_add(char *buf, size_t cap, size_t *off, const char *fmt, ...) {
    if (*off >= cap) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = psx_crash_vformat(buf + *off, cap - *off, fmt, ap);
    va_end(ap);
    // A result equal to the space left has no room for the terminator and counts as not fitting.
    // The terminator is put back at the old end, so a partial piece never shows and the offset
    // stays valid.
    if (n < 0 || (size_t)n >= cap - *off) {
        buf[*off] = '\0';
        return false;
    }
    *off += (size_t)n;
    return true;
}

}  // namespace

// Writes one named member of a larger JSON object, with its trailing comma, and returns its
// length, or 0 with an empty buffer when the frame of the object does not fit.
int32_t psx_trace_pc_profile_json(char *buf, size_t cap, const char *name, const PcProfile *p) {
    if (!buf || cap == 0 || !p) return 0;
    // Keeps the length within the range of the 32-bit return value.
    if (cap > 0x7FFFFFFFu) cap = 0x7FFFFFFFu;
    size_t off = 0;
    buf[0] = '\0';
    if (!safe_add(buf, cap, &off, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[",
                  name ? name : "", p->max_per_frame, p->cur_frame, p->cur_count))
        return 0;
    // The history is a ring of 32 entries: with a count of 40 the loop covers entries 8 to 39,
    // starting at slot 8.
    const uint64_t n = p->count < 32 ? p->count : 32;
    bool first = true;
    for (uint64_t k = p->count - n; k < p->count && cap - off > 96; k++) {
        const PcProfileHistory &h = p->history[k & 31];
        if (safe_add(buf, cap, &off, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", first ? "" : ",", h.f, h.n,
                     (unsigned long long)h.cyc))
            first = false;
    }
    // An object that cannot be closed is dropped entirely, because a truncated one would break the
    // JSON around it.
    if (!safe_add(buf, cap, &off, "]},\n")) {
        buf[0] = '\0';
        return 0;
    }
    return (int32_t)off;
}

int32_t psx_trace_pc_profiles_json(char *buf, size_t cap) {
    if (!buf || cap == 0) return 0;
    buf[0] = '\0';
    size_t off = 0;
    const struct {
        const char *name;
        const PcProfile *p;
    } kProfiles[] = {{"reentry_interp_8001A954", &g_psx_prof_reentry_interp_8001a954},
                     {"dispatch_8001A954", &g_psx_prof_dispatch_8001a954},
                     {"dispatch_80046264", &g_psx_prof_dispatch_80046264}};
    // A profile that does not fit adds 0, so the next one is tried at the same place. The offset
    // stays below the capacity because the terminator must fit too. The text is a run of members,
    // and the caller supplies the enclosing braces.
    for (const auto &pr : kProfiles) off += (size_t)psx_trace_pc_profile_json(buf + off, cap - off, pr.name, pr.p);
    return (int32_t)off;
}

uint64_t psx_trace_dispatch_tail_total(void) { return 0; }
uint32_t psx_trace_dispatch_tail_get(uint16_t) { return 0; }

