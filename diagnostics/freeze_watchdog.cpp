// The freeze watchdog: a thread samples the emulation's progress counters
// without locks, keeps the last 64 samples, rewrites the heartbeat file every
// tick and writes one freeze dump when a window of 20 samples shows a wedge.
// The fatal path writes the same dump with kind "fatal". Everything here is
// plain static data: exit() runs while the thread ticks.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/threads.h"
#include "core/timers.h"
#include "devices/sio.h"
#include "diagnostics/crash.h"
#include "diagnostics/crash_format.h"
#include "diagnostics/dump_writer.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_dump.h"
#include "diagnostics/watchdog.h"
#include "diagnostics/watchdog_standins.h"
#include "frontend/frame.h"

namespace {

constexpr size_t kHeartbeatBytes = 65536;
constexpr size_t kCpuBytes = 4096;
// Serves both as the limit passed to the dirty_block section and as the figure reported under
// "caps".
constexpr uint32_t kDirtyBlockCap = 262144;

// The ring and its position belong to the watchdog thread, but the fatal
// path prints them from the emulation thread: they move as relaxed atomics.
HeartbeatSample g_ring[PSX_WATCHDOG_RING];
// g_pos is the slot the next sample goes to, from 0 to 63; g_count grows to 64 and stays there.
uint32_t g_pos = 0;
uint32_t g_count = 0;
// Nonzero while a wedge may trigger a dump. The tick clears it when it starts one and sets it
// again once the verdict is unknown or the window is not yet full.
std::atomic<uint32_t> g_armed{1};
char g_name[32] = "psx-runtime";
std::atomic<int> g_started{0};
std::atomic<int> g_fatal_done{0};
// Taken by the first dump and kept for the rest of the run, so one process leaves at most one
// dump. It is given back only when the temporary file cannot be opened.
std::atomic<uint32_t> g_latch{0};
std::atomic<uint32_t> g_tick_ms{100};
// Pause after each of the eight stack samples in a dump.
std::atomic<uint32_t> g_spacing_ms{2};
char g_heartbeat[kHeartbeatBytes];
// The tick and the dump have a buffer each, since the fatal path can format registers while the
// watchdog thread is writing a heartbeat.
char g_cpu_tick[kCpuBytes];
char g_cpu_dump[kCpuBytes];
PsxDumpWriter g_dump;
char g_dump_name[128];
// Eight bytes longer than the final name, enough for the ".tmp" suffix. The exit handler reads it
// too, to remove an unfinished file.
char g_dump_tmp[136];
// A dump is being written: the exit waits for it a bounded time.
std::atomic<int> g_writing{0};
constexpr uint32_t kExitWaitMs = 5000;

char g_esc_fatal[PSX_CRASH_ESCAPE_MAX + 1];

// Indexed by the wedge kind, so the order must follow the PSX_WEDGE_ values, and a new kind also
// needs the bound in psx_watchdog_wedge_name raised.
const char *const kWedgeNames[6] = {"unknown", "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze"};

// A relaxed load gives a whole value but no order between variables: two counters read in a row
// may belong to slightly different moments.
template <typename T>
T rd(const T &v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <typename T>
void wr(T &v, T x) {
    __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}

// Both the store and the load of a sample expand this list. A field added to HeartbeatSample has
// to be named here as well as in to_sample, or it will not reach the ring.
#define SAMPLE_FIELDS(X) \
    X(frame) X(cyc) X(exc_re) X(dirty_insns) X(cur_fn) X(store_pc) X(i_stat) X(sio_stat) X(sio_ctrl) X(in_exc) \
        X(mc_max) X(wall) X(tcp_ms) X(t1_count) X(t1_irq_fired) X(main_progress)

void store_sample(HeartbeatSample *dst, const HeartbeatSample &src) {
#define STORE_FIELD(f) wr(dst->f, src.f);
    SAMPLE_FIELDS(STORE_FIELD)
#undef STORE_FIELD
}

// Each field is copied whole, but the sample is not: if the watchdog thread overwrites the slot
// meanwhile, the copy can mix fields of two ticks.
HeartbeatSample load_sample(const HeartbeatSample &src) {
    HeartbeatSample h;
#define LOAD_FIELD(f) h.f = rd(src.f);
    SAMPLE_FIELDS(LOAD_FIELD)
#undef LOAD_FIELD
    return h;
}

void sleep_ms(uint32_t ms) {
    // Splits the time into seconds and nanoseconds, as nanosleep rejects a nanosecond part of a
    // full second or more: 1500 ms becomes 1 s and 500000000 ns.
    struct timespec ts = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    // The remaining time is written back into ts, so a sleep cut off by a signal goes on with what
    // is left instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// At exit: a dump in progress gets up to kExitWaitMs to be renamed into
// place; one that takes longer is dropped, never left cut short.
void wait_for_dump_at_exit() {
    // Polls every 10 ms, so the limit of 5000 ms amounts to 500 rounds.
    for (uint32_t waited = 0; g_writing.load() && waited < kExitWaitMs; waited += 10) sleep_ms(10);
    // With the temporary name gone, a rename that the writer still attempts fails, and no dump
    // appears under the final name.
    if (g_writing.load()) unlink(g_dump_tmp);
}

// Collects the counters one after another while the emulation keeps running, so they are close in
// time but not a single instant. The clearing leaves kind at 0, which is "unknown", until a caller
// sets it.
void take_snapshot(PsxWatchdogSnapshot *s) {
    memset(s, 0, sizeof *s);
    s->wall = (int64_t)time(nullptr);
    s->cyc = psx_sched_now();
    s->frame = rd(g_psx_frame_count);
    s->cur_fn = rd(g_psx_last_func_addr);
    s->store_pc = rd(g_psx_last_store_pc);
    psx_irq_stats(&s->total_checks, &s->dispatch_count, &s->in_exc, &s->cooldown, &s->exc_entries, &s->exc_re);
    psx_sio_get_irq_state(&s->sio_irq_pending, &s->sio_irq_countdown, &s->sio_stat, &s->sio_ctrl, &s->card_active);
    s->mc_max = psx_sio_mc_max_state();
    s->tx_writes = psx_sio_tx_writes();
    s->i_stat = rd(g_psx_i_stat);
    s->i_mask = rd(g_psx_i_mask);
    s->dirty_insns = rd(g_psx_dirty_insns);
    s->main_progress = rd(g_psx_main_progress);
    s->tcp_ms = psx_trace_tcp_stall_ms();
    psx_timer_peek(1, &s->t1_count, nullptr, nullptr, &s->t1_irq_fired);
}

// Keeps the part of a snapshot that goes into the ring. in_exc and mc_max are narrowed to their
// low 8 bits.
void to_sample(const PsxWatchdogSnapshot *s, HeartbeatSample *h) {
    h->frame = s->frame;
    h->cyc = s->cyc;
    h->exc_re = s->exc_re;
    h->dirty_insns = s->dirty_insns;
    h->cur_fn = s->cur_fn;
    h->store_pc = s->store_pc;
    h->i_stat = s->i_stat;
    h->sio_stat = s->sio_stat;
    h->sio_ctrl = s->sio_ctrl;
    h->in_exc = (uint8_t)s->in_exc;
    h->mc_max = (uint8_t)s->mc_max;
    h->wall = s->wall;
    h->tcp_ms = s->tcp_ms;
    h->t1_count = s->t1_count;
    h->t1_irq_fired = s->t1_irq_fired;
    h->main_progress = s->main_progress;
}

// The order of the conversions must match SAMPLE_ARGS exactly. The heartbeat and the freeze dump
// share both macros, so their ring entries look alike. main_progress takes part in the verdict but
// is not printed.
#define SAMPLE_FMT                                                                                              \
    "{\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","    \
    "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u," \
    "\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}"
// The casts fit each argument to its conversion, since a variadic call does not convert 64-bit
// fields to the long long that the format expects. The argument h is evaluated many times, so pass
// a plain variable.
#define SAMPLE_ARGS(h)                                                                                             \
    (long long)(h).wall, (unsigned long long)(h).frame, (unsigned long long)(h).cyc,                               \
        (unsigned long long)(h).exc_re, (unsigned long long)(h).dirty_insns, (h).cur_fn, (h).store_pc, (h).i_stat, \
        (unsigned)(h).sio_stat, (unsigned)(h).sio_ctrl, (unsigned)(h).in_exc, (unsigned)(h).mc_max,               \
        (unsigned)(h).t1_count, (unsigned long long)(h).t1_irq_fired, (unsigned long long)(h).tcp_ms

// The ring's slot of its i-th oldest sample, of count samples written up to pos.
uint32_t oldest_slot(uint32_t i, uint32_t pos, uint32_t count) {
    // Until the ring is full the oldest sample is in slot 0. After that it is in the slot about to
    // be overwritten: with pos 5 and count 64, i = 0 gives slot 5 and i = 63 gives slot 4, the
    // newest.
    const uint32_t first = count < PSX_WATCHDOG_RING ? 0 : pos;
    return (first + i) & (PSX_WATCHDOG_RING - 1);
}

// Builds the whole text in g_heartbeat first and touches the disk afterwards. Any failure before
// the swap leaves the previous heartbeat file in place, and the next tick tries again.
void write_heartbeat(const PsxWatchdogSnapshot *s) {
    char *b = g_heartbeat;
    uint64_t off = 0;
    uint16_t t1_value = 0, t1_target = 0;
    // Printed as its low 16 bits and also taken apart: bits 8 and 9 become t1_clock_src and bit 4
    // becomes t1_irq_on_target. A mode of 0x0158 gives 1 for both.
    uint32_t t1_mode = 0;
    uint64_t t1_irq = 0;
    // Peeked again because the snapshot does not carry the target and the mode; the count printed
    // here can therefore differ from the one in this tick's sample.
    psx_timer_peek(1, &t1_value, &t1_target, &t1_mode, &t1_irq);
    uint32_t hp_fn = 0, hp_target = 0, hp_sp = 0, hp_ra = 0, hp_keys = 0;
    uint64_t hp_count = 0;
    psx_thread_hot_pair_top(&hp_fn, &hp_target, &hp_sp, &hp_ra, &hp_count, &hp_keys);
    const char *fatal = psx_crash_reason();
    // The reason goes inside a JSON string and has to be escaped. Without a fatal error the field
    // is a bare null, which is why its quotes are passed as separate arguments.
    if (fatal) psx_crash_json_escape(fatal, g_esc_fatal);
    // Both calls append at off, and the second is skipped when the first fails.
    const int ok = psx_crash_report_printf(
        b, kHeartbeatBytes, &off,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n"
        "  \"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n"
        "  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n"
        "  \"post_exception_cooldown\":%d,\n  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n"
        "  \"sio_irq_pending\":%d,\n  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n"
        "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n"
        "  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
        "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"t1_count\":%u,\n"
        "  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n"
        "  \"t1_irq_fired\":%llu,\n",
        g_name, (long long)s->wall, (unsigned long long)s->frame, (unsigned long long)s->cyc, s->cur_fn,
        s->store_pc, (unsigned long long)s->total_checks, (unsigned)s->dispatch_count, (int)s->in_exc,
        (int)s->cooldown, (unsigned long long)s->exc_entries, (unsigned long long)s->exc_re, s->sio_irq_pending,
        s->sio_irq_countdown, (unsigned)s->sio_stat, (unsigned)s->sio_ctrl, s->card_active, s->i_stat, s->i_mask,
        s->mc_max, s->tx_writes, (unsigned long long)rd(g_psx_dirty_blocks),
        (unsigned long long)rd(g_psx_dirty_insns), (unsigned long long)rd(g_psx_dirty_pump_max_gap),
        (unsigned long long)rd(g_psx_dirty_pump_count), (unsigned)t1_value, (unsigned)t1_target,
        (unsigned)(t1_mode & 0xFFFFu), (unsigned)((t1_mode >> 8) & 3u), (unsigned)((t1_mode >> 4) & 1u),
        (unsigned long long)t1_irq) &&
                   psx_crash_report_printf(
                       b, kHeartbeatBytes, &off,
                       "  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n"
                       "  \"bail_top_site_sp\":\"0x%08X\",\n  \"bail_top_guest_sp\":\"0x%08X\",\n"
                       "  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n  \"bail_first_site_ra\":\"0x%08X\",\n"
                       "  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n  \"bail_first_in_exc\":%u,\n"
                       "  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n"
                       "  \"ra_tw_prev_ra\":\"0x%08X\",\n  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n"
                       "  \"ra_tw_sp\":\"0x%08X\",\n  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n"
                       "  \"vblank_ack_count\":%llu,\n  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
                       "  \"tcp_clients_dropped\":%u,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n"
                       "  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n  \"fatal\":%s%s%s,\n  \"ring\":[\n",
                       hp_fn, hp_target, hp_sp, hp_ra, (unsigned long long)hp_count, hp_keys,
                       rd(g_psx_bail_first_site_ra), rd(g_psx_bail_first_wild_pc), rd(g_psx_bail_first_frame),
                       rd(g_psx_bail_first_in_exc), rd(g_psx_ra_tw_latched), rd(g_psx_ra_tw_site), rd(g_psx_ra_tw_pc),
                       rd(g_psx_ra_tw_prev_ra), rd(g_psx_ra_tw_frame), rd(g_psx_ra_tw_in_exc), rd(g_psx_ra_tw_sp),
                       (unsigned long long)rd(g_psx_vblank_raise_count),
                       (unsigned long long)rd(g_psx_vblank_deliver_count),
                       (unsigned long long)rd(g_psx_vblank_ack_count), (unsigned long long)rd(g_psx_irq_deliver_count),
                       (unsigned long long)psx_trace_tcp_stall_ms(), psx_trace_tcp_clients_dropped(),
                       (unsigned long long)rd(g_psx_bail_first_count), (unsigned long long)rd(g_psx_bail_resolved_count),
                       (unsigned long long)rd(g_psx_bail_flattened_count), (unsigned long long)rd(g_psx_bail_anomaly_count), fatal ? "\"" : "",
                       fatal ? g_esc_fatal : "null", fatal ? "\"" : "");
    if (!ok) return;
    // Room is kept for the closing lines; a sample that would not fit ends the list.
    const uint64_t keep = 64 + kCpuBytes;
    // Plain reads are enough here, as this runs on the thread that writes the ring.
    for (uint32_t i = 0; i < g_count; ++i) {
        const HeartbeatSample &h = g_ring[oldest_slot(i, g_pos, g_count)];
        // The sample is printed at a trial offset. If it does not fit, off still marks the end of
        // the last complete one, and the closing lines overwrite the partial text.
        uint64_t o = off;
        if (!psx_crash_report_printf(b, kHeartbeatBytes - keep, &o, "    " SAMPLE_FMT "%s\n", SAMPLE_ARGS(h),
                                     i + 1 < g_count ? "," : ""))
            break;
        off = o;
    }
    psx_crash_report_printf(b, kHeartbeatBytes, &off, "  ],\n");
    if (kHeartbeatBytes - off >= 64) {
        // Samples stop 4160 bytes before the end of the buffer. That covers the 5 bytes closing
        // the list, up to 4095 of register text and the 3 closing the object.
        psx_watchdog_cpu_json(g_cpu_tick, sizeof g_cpu_tick);
        psx_crash_report_printf(b, kHeartbeatBytes, &off, "%s", g_cpu_tick);
    }
    psx_crash_report_printf(b, kHeartbeatBytes, &off, "\n}\n");

    // The new file is swapped in whole, so a reader never sees half a file,
    // and the old one removed; ten times a second, so no fsync. An exchange,
    // not a rename over the old file: that rename makes ext4 allocate and
    // start writing the new file's blocks at once, about 2 ms of the tick.
    static const char kTmp[] = "psx_freeze_heartbeat.json.tmp";
    // Both names are relative, so the heartbeat lands in the current working directory of the
    // process.
    static const char kName[] = "psx_freeze_heartbeat.json";
    const int fd = open(kTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    bool good = true;
    // A write may accept fewer bytes than asked, so the loop carries on from done.
    while (done < off) {
        const ssize_t n = write(fd, b + done, off - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too, or the loop could spin without progress.
        if (n <= 0) {
            good = false;
            break;
        }
        done += (size_t)n;
    }
    // Some file systems report a write error only at close. The temporary file may stay behind
    // after a failure; the next tick truncates and reuses it.
    if (close(fd) != 0) good = false;
    if (!good) return;
    // A plain rename for the first file, or where the file system cannot
    // exchange.
    if (renameat2(AT_FDCWD, kTmp, AT_FDCWD, kName, RENAME_EXCHANGE) == 0)
        unlink(kTmp);
    else
        rename(kTmp, kName);
}

// Writes the keys and commas, while each trace function supplies the value for its key. The limits
// are repeated as literals in the "caps" object of psx_watchdog_write_freeze_dump, so change both
// together. The trailing comma relies on "main_stack" coming next.
void dump_sections(PsxDumpWriter *w) {
    psx_dump_printf(w, "  \"wtrace_all\":");
    psx_trace_dump_wtrace_all(w, 262144);
    psx_dump_printf(w, ",\n  \"wtrace\":");
    psx_trace_dump_wtrace(w, 65536);
    psx_dump_printf(w, ",\n  \"frame_history\":");
    psx_trace_dump_frame_history(w, 3600);
    psx_dump_printf(w, ",\n  \"sio_pc_trace\":");
    psx_trace_dump_sio_pc(w, 65536);
    psx_dump_printf(w, ",\n  \"thread_trace\":");
    psx_trace_dump_thread_trace(w, 65536);
    psx_dump_printf(w, ",\n  \"restore_trace\":");
    psx_trace_dump_restore_trace(w, 65536);
    psx_dump_printf(w, ",\n  \"fn_entry\":");
    psx_trace_dump_fn_entry(w, 65536);
    psx_dump_printf(w, ",\n  \"dirty_block\":");
    psx_trace_dump_dirty_block(w, kDirtyBlockCap);
    psx_dump_printf(w, ",\n");
}

}  // namespace

const char *psx_watchdog_wedge_name(uint32_t kind) { return kind <= 5 ? kWedgeNames[kind] : "unknown"; }

const char *psx_watchdog_name(void) { return g_name; }

// The thread loads the tick length before each sleep, so a new value applies from the next sleep
// on and does not shorten one already running.
void psx_watchdog_set_timing(uint32_t tick_ms, uint32_t spacing_ms) {
    g_tick_ms.store(tick_ms, std::memory_order_relaxed);
    g_spacing_ms.store(spacing_ms, std::memory_order_relaxed);
}

// Compares the newest sample with the oldest of the window; the first matching test decides. The
// frame test must come first because it keeps df above zero for the division below. A frame
// counter that went backwards also counts as a hard freeze.
uint32_t psx_watchdog_verdict(const HeartbeatSample *cur, const HeartbeatSample *back) {
    if (cur->frame <= back->frame) return PSX_WEDGE_HARD_FREEZE;
    const uint64_t df = cur->frame - back->frame;
    // The first comparison guards against a counter that was reset, where the unsigned difference
    // would wrap to a huge number. Growth of 410000 over 20 frames is 20500 per frame and a storm;
    // 400000 gives exactly 20000 and is not.
    if (cur->exc_re >= back->exc_re && (cur->exc_re - back->exc_re) / df > 20000) return PSX_WEDGE_REENTRY_STORM;
    // Twenty samples span 19 ticks, about 1.9 s at the default 100 ms, so 9 frames means fewer
    // than 5 per second.
    if (df <= 9) return PSX_WEDGE_SLOW_FRAMES;
    // Translated code moves no interpreted count, and a program that waits
    // for the VBlank is found in its wait at nearly every tick: the main
    // line's progress tells that wait from a spin.
    if (cur->cur_fn == back->cur_fn && cur->store_pc == back->store_pc && cur->dirty_insns == back->dirty_insns &&
        cur->main_progress == back->main_progress)
        return PSX_WEDGE_SPIN_FREEZE;
    // Stands for "no wedge found" here, and the tick takes it as the sign to arm again.
    return PSX_WEDGE_UNKNOWN;
}

// One round: sample, judge, dump if needed, then the heartbeat. All of it runs on one thread, so
// the heartbeat file does not change while a dump is being written.
void psx_watchdog_tick(void) {
    PsxWatchdogSnapshot s;
    take_snapshot(&s);
    HeartbeatSample h;
    to_sample(&s, &h);
    store_sample(&g_ring[g_pos], h);
    // The mask wraps slot 63 back to 0 and needs a ring size that is a power of two.
    wr(g_pos, (g_pos + 1) & (PSX_WATCHDOG_RING - 1));
    if (g_count < PSX_WATCHDOG_RING) wr(g_count, g_count + 1);
    if (g_count < PSX_WATCHDOG_WINDOW) {
        g_armed.store(1, std::memory_order_relaxed);
    } else {
        // g_pos has already moved on, so the newest sample is one slot behind it and the window
        // starts 20 behind. With g_pos at 3 these are slots 2 and 47. Adding the ring size first
        // keeps the subtraction from going below zero.
        const HeartbeatSample &cur = g_ring[(g_pos + PSX_WATCHDOG_RING - 1) & (PSX_WATCHDOG_RING - 1)];
        const HeartbeatSample &back =
            g_ring[(g_pos + PSX_WATCHDOG_RING - PSX_WATCHDOG_WINDOW) & (PSX_WATCHDOG_RING - 1)];
        const uint32_t kind = psx_watchdog_verdict(&cur, &back);
        if (kind == PSX_WEDGE_UNKNOWN) {
            g_armed.store(1, std::memory_order_relaxed);
        } else if (g_armed.load(std::memory_order_relaxed)) {
            // Disarmed before the attempt, so a lasting wedge does not start one on every tick. If
            // the file could not be opened, the next attempt from here waits until a tick finds no
            // wedge.
            g_armed.store(0, std::memory_order_relaxed);
            s.kind = kind;
            psx_watchdog_write_freeze_dump(&s);
        }
    }
    // Written on wedged ticks as well, so a fresh wall time in the file shows that the process and
    // this thread are still running.
    write_heartbeat(&s);
}

// Produces two object members without surrounding braces, for the caller to place inside its own
// object. Returns the number of characters written, without the NUL; a buffer too small for the
// registers ends the text early.
size_t psx_watchdog_cpu_json(char *buf, size_t cap) {
    if (!buf || cap == 0) return 0;
    buf[0] = '\0';
    uint64_t off = 0;
    // Read plainly: a torn register is acceptable in a diagnostic.
    const CpuContext *ctx = g_psx_cpu_ctx;
    // Without a CPU context the same keys appear with zeros, so readers need no special case.
    if (!psx_crash_report_printf(buf, cap, &off, "  \"cpu\":{\"pc\":\"0x%08X\",\"gpr\":[", ctx ? ctx->pc : 0u))
        return (size_t)off;
    for (int i = 0; i < 32; ++i)
        if (!psx_crash_report_printf(buf, cap, &off, "%s\"0x%08X\"", i ? "," : "", ctx ? ctx->gpr[i] : 0u))
            return (size_t)off;
    if (!psx_crash_report_printf(buf, cap, &off, "]},\n  \"scratchpad\":\"")) return (size_t)off;
    const uint8_t *sp = psx_mem_scratchpad();
    static const char kHex[] = "0123456789abcdef";
    // Turns the 1024 scratchpad bytes into 2048 hex digits, high half first: 0x3F becomes "3f". A
    // null scratchpad gives an empty string.
    for (int i = 0; sp && i < 1024 && cap - off >= 4; ++i) {
        buf[off++] = kHex[sp[i] >> 4];
        buf[off++] = kHex[sp[i] & 15];
    }
    if (cap - off >= 3) buf[off++] = '"';
    // Keeps the terminator inside the buffer whatever off has reached.
    buf[off < cap ? off : cap - 1] = '\0';
    return (size_t)off;
}

// Called from the watchdog thread on a wedge and from the fatal path. It uses static buffers
// without a lock, and the latch is what keeps two callers from filling them at once.
void psx_watchdog_write_freeze_dump(const PsxWatchdogSnapshot *s) {
    uint32_t expect = 0;
    // The loser returns at once without waiting. A fatal error that follows a completed freeze
    // dump therefore leaves no dump of its own.
    if (!g_latch.compare_exchange_strong(expect, 1)) return;
    // Written under a temporary name and renamed when whole, so a reader (or
    // a run that ends meanwhile) never sees half a dump.
    psx_crash_format(g_dump_name, sizeof g_dump_name, "psx_freeze_dump_%s_%lld.json", g_name, (long long)s->wall);
    psx_crash_format(g_dump_tmp, sizeof g_dump_tmp, "%s.tmp", g_dump_name);
    // Raised only after the temporary name is complete, since the exit handler may unlink that
    // name as soon as it sees the flag.
    g_writing.store(1);
    const int fd = open(g_dump_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        g_writing.store(0);
        // Nothing was written, so the latch is released and a later wedge or the fatal path can
        // still get its dump.
        g_latch.store(0);
        return;
    }
    PsxDumpWriter *w = &g_dump;
    psx_dump_writer_init(w, fd);
    psx_dump_printf(
        w,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
        "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"exception_entries\":%llu,\n"
        "  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
        "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n"
        "  \"tx_writes\":%d,\n",
        g_name, (long long)s->wall, (unsigned long long)s->frame, (unsigned long long)s->cyc, s->cur_fn, s->store_pc,
        (unsigned long long)s->total_checks, (unsigned)s->dispatch_count, (int)s->in_exc,
        (unsigned long long)s->exc_entries, (unsigned long long)s->exc_re, (unsigned)s->sio_stat,
        (unsigned)s->sio_ctrl, s->card_active, s->i_stat, s->i_mask, s->mc_max, s->tx_writes);
    psx_dump_printf(
        w,
        "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n"
        "  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n"
        "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n"
        "  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n"
        "  \"wedge_kind_name\":\"%s\",\n"
        "  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,"
        "\"fn_entry\":%u,\"dirty_block\":%u},\n  \"heartbeat_ring\":[\n",
        (unsigned long long)rd(g_psx_dirty_blocks), (unsigned long long)rd(g_psx_dirty_insns),
        (unsigned long long)rd(g_psx_dirty_pump_max_gap), (unsigned long long)rd(g_psx_dirty_pump_count),
        (unsigned long long)psx_trace_tcp_stall_ms(), psx_trace_tcp_clients_dropped(),
        (unsigned long long)rd(g_psx_bail_first_count), (unsigned long long)rd(g_psx_bail_resolved_count),
        (unsigned long long)rd(g_psx_bail_flattened_count), (unsigned long long)rd(g_psx_bail_anomaly_count), rd(g_psx_present_slow_count),
        rd(g_psx_present_vsync_disabled), s->kind, psx_watchdog_wedge_name(s->kind), 262144u, 65536u, 3600u, 65536u,
        65536u, 65536u, 65536u, kDirtyBlockCap);
    // Loaded once, so that the loop keeps one view of the ring even if the watchdog thread adds
    // samples while the fatal path prints.
    const uint32_t pos = rd(g_pos), count = rd(g_count);
    for (uint32_t i = 0; i < count; ++i) {
        const HeartbeatSample h = load_sample(g_ring[oldest_slot(i, pos, count)]);
        psx_dump_printf(w, "    " SAMPLE_FMT "%s\n", SAMPLE_ARGS(h), i + 1 < count ? "," : "");
    }
    psx_dump_printf(w, "  ],\n");
    dump_sections(w);
    psx_dump_printf(w, "  \"main_stack\":");
    // Both stack keys are present for every kind. A hard freeze gets a single walk in
    // "main_stack"; a storm, slow frames or a spin get eight walks in "main_stack_samples"; the
    // remaining kinds leave both empty.
    if (s->kind == PSX_WEDGE_HARD_FREEZE) {
        psx_watchdog_walk_main_stack(w);
        psx_dump_printf(w, ",\n  \"main_stack_samples\":[]");
    } else {
        psx_dump_printf(w, "[],\n  \"main_stack_samples\":");
        const bool sampled = s->kind == PSX_WEDGE_REENTRY_STORM || s->kind == PSX_WEDGE_SLOW_FRAMES ||
                             s->kind == PSX_WEDGE_SPIN_FREEZE;
        // On the main thread itself the samples would show this very dump code, so the list stays
        // empty there.
        if (sampled && !psx_watchdog_on_main_thread()) {
            psx_dump_printf(w, "[");
            for (int i = 0; i < 8; ++i) {
                if (i) psx_dump_printf(w, ",");
                psx_watchdog_walk_main_stack(w);
                // Spreads the walks out so that they can catch different points of a loop. It also
                // follows the last one, so at the default 2 ms the eight pauses add at least 16
                // ms.
                sleep_ms(g_spacing_ms.load(std::memory_order_relaxed));
            }
            psx_dump_printf(w, "]");
        } else {
            psx_dump_printf(w, "[]");
        }
    }
    psx_dump_printf(w, "\n,\n");
    psx_watchdog_cpu_json(g_cpu_dump, sizeof g_cpu_dump);
    psx_dump_printf(w, "%s\n}\n", g_cpu_dump);
    // Has to come before failed is tested, because the last buffered piece is written only here.
    psx_dump_flush(w);
    const bool whole = !w->failed && close(fd) == 0;
    // The final name is given only when all the text went out and the close succeeded; otherwise
    // the temporary file is removed.
    if (!whole || rename(g_dump_tmp, g_dump_name) != 0) unlink(g_dump_tmp);
    // Lowered after the rename, so an exit that waits on the flag does not cut in before the file
    // has its final name.
    g_writing.store(0);
}

void psx_watchdog_fatal_dump(void *) {
    // The exchange lets one call through. Another thread failing at the same time, or a second
    // fault during the dump, returns here.
    if (g_fatal_done.exchange(1)) return;
    PsxWatchdogSnapshot s;
    take_snapshot(&s);
    // The kind is set directly and the samples are not judged, so this works even before the ring
    // holds a full window.
    s.kind = PSX_WEDGE_FATAL;
    g_armed.store(0, std::memory_order_relaxed);
    psx_watchdog_write_freeze_dump(&s);
}

void *psx_watchdog_thread(void *) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, psx_watchdog_sample_signal());
    // Blocks the stack sampling signal on this thread before the first tick, so its handler cannot
    // run here.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    psx_crash_thread_init();
    for (;;) {
        psx_watchdog_tick();
        // The pause starts after the work is done, so the real period is the tick length plus the
        // time the tick took.
        sleep_ms(g_tick_ms.load(std::memory_order_relaxed));
    }
    return nullptr;
}

// The first call returns the thread handle, or 0 if the thread could not be created. Later calls
// ignore their name and return 1 once the thread has started, else 0; a failed start is not
// retried.
uint64_t psx_watchdog_start(const char *name) {
    static std::atomic<int> once{0};
    if (once.exchange(1)) return (uint64_t)g_started.load();
    if (name && *name) {
        size_t n = strlen(name);
        // Longer names are cut to 31 characters to leave room for the NUL. A null or empty name
        // keeps the default.
        if (n > sizeof g_name - 1) n = sizeof g_name - 1;
        memcpy(g_name, name, n);
        g_name[n] = '\0';
    }
    psx_watchdog_walk_init();
    // Registered before the thread exists, so even a dump from the very first ticks is covered at
    // exit.
    atexit(wait_for_dump_at_exit);
    pthread_t th;
    if (pthread_create(&th, nullptr, psx_watchdog_thread, nullptr) != 0) return 0;
    char short_name[16];
    // Linux limits a thread name to 15 characters plus the NUL and refuses longer ones, so the
    // name is cut. Copying 15 bytes stays inside the 32-byte g_name even when the name is shorter.
    memcpy(short_name, g_name, 15);
    short_name[15] = '\0';
    pthread_setname_np(th, short_name);
    // Nobody joins the thread, as its loop runs until the process ends.
    pthread_detach(th);
    g_started.store(1);
    return (uint64_t)th;
}
