// The starvation watchdog and its serial-port ring. Everything here runs on
// the emulation thread except the heartbeat stamp, which the debug port's IO
// thread may also make; that word is a relaxed atomic.
#include "diagnostics/watchdog.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "diagnostics/crash.h"
#include "diagnostics/crash_format.h"
#include "diagnostics/dump_writer.h"

uint64_t (*g_psx_watchdog_clock)(void) = nullptr;

namespace {

SioWatchEntry g_ring[PSX_SIO_WATCH_RING];
uint64_t g_total = 0;
uint64_t g_heartbeat_us = 0;  // 0 = never stamped
uint64_t g_timeout_us = PSX_STARVATION_DEFAULT_US;
bool g_timeout_read = false;
bool g_dumped = false;

// Records share a stamp from the coarse clock, taken again at every
// starvation check (each 65536 charged cycles) and every 64 records: a
// serial-port event comes every hundred nanoseconds or so of a pad poll, a
// clock read costs tens of them, and the ring's times only need to tell
// stalls apart.
uint64_t g_record_us = 0;

uint64_t coarse_now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

inline uint64_t record_us() {
    if (g_psx_watchdog_clock) return g_psx_watchdog_clock();
    if ((g_total & 63u) == 0 || g_record_us == 0) g_record_us = coarse_now_us();
    return g_record_us;
}

// The next slot with the fields every entry takes from the machine; the
// caller writes the others (every one: the slot is not cleared first).
inline SioWatchEntry &next_entry(uint32_t kind) {
    SioWatchEntry &e = g_ring[g_total & (PSX_SIO_WATCH_RING - 1)];
    e.seq = g_total++;
    e.cyc = psx_sched_now();
    e.us = record_us();
    e.func = g_psx_last_func_addr;
    e.pc = g_psx_last_store_pc;
    e.kind = (uint8_t)kind;
    e.in_exc = (uint8_t)psx_irq_in_handler();
    e.i_stat = g_psx_i_stat;
    e.i_mask = g_psx_i_mask;
    return e;
}

PsxDumpWriter g_out;

const char *const kKindNames[16] = {"?",           "TX_WRITE",    "RX_READ",     "STAT_READ",
                                    "CTRL_WRITE",  "MODE_WRITE",  "BAUD_WRITE",  "SHIFT_START",
                                    "BUFFER_LOAD", "TX_DROPPED",  "SHIFT_DONE",  "ACK_FIRE",
                                    "SELECT_ASSERT", "SELECT_DEASSERT", "RESET", "PC_SAMPLE"};

void read_timeout() {
    g_timeout_read = true;
    const char *v = getenv("PSX_STARVATION_TIMEOUT_US");
    if (!v || !*v) return;
    // strtoull's own reading: a non-number gives 0 (off); "-1" and values past
    // 2^64 give the largest value, which never fires.
    g_timeout_us = strtoull(v, nullptr, 10);
}

}  // namespace

uint64_t psx_watchdog_now_us(void) {
    if (g_psx_watchdog_clock) return g_psx_watchdog_clock();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

const char *psx_watchdog_sio_kind_name(uint32_t kind) { return kind < 16 ? kKindNames[kind] : "?"; }

uint64_t psx_watchdog_sio_ring(const SioWatchEntry **ring_out) {
    if (ring_out) *ring_out = g_ring;
    return g_total;
}

void psx_watchdog_sio_record(uint32_t kind, uint8_t tx, uint8_t rx, uint32_t ctrl, uint32_t stat, uint32_t shift_act,
                             int32_t shift_rem, uint32_t buf, uint32_t ack_pend, int32_t ack_rem, uint32_t owner,
                             uint32_t bbidx, uint32_t dev, uint32_t mc, uint32_t pad, uint32_t slot, uint32_t gact) {
    SioWatchEntry &e = next_entry(kind);
    e.ctrl = (uint16_t)ctrl;
    e.stat = (uint16_t)stat;
    e.tx = tx;
    e.rx = rx;
    e.shift_act = (uint8_t)shift_act;
    e.buf = (uint8_t)buf;
    e.ack_pend = (uint8_t)ack_pend;
    e.owner = (uint8_t)owner;
    e.dev = (uint8_t)dev;
    e.mc = (uint8_t)mc;
    e.pad = (uint8_t)pad;
    e.slot = (uint8_t)slot;
    e.gact = (uint8_t)gact;
    e.tx_rdy = (uint8_t)(stat & 1u);
    e.tx_em = (uint8_t)((stat >> 2) & 1u);
    e.shift_rem = shift_rem;
    e.ack_rem = ack_rem;
    e.bbidx = bbidx;
}

void psx_watchdog_pc_sample(void) {
    SioWatchEntry &e = next_entry(PSX_SIO_WATCH_PC_SAMPLE);
    e.ctrl = e.stat = 0;
    e.tx = e.rx = e.shift_act = e.buf = e.ack_pend = e.owner = e.dev = e.mc = e.pad = e.slot = e.gact = 0;
    e.tx_rdy = e.tx_em = 0;
    e.shift_rem = e.ack_rem = 0;
    e.bbidx = 0;
}

uint64_t psx_watchdog_heartbeat(void) {
    const uint64_t us = psx_watchdog_now_us();
    __atomic_store_n(&g_heartbeat_us, us, __ATOMIC_RELAXED);
    return us;
}

int psx_watchdog_starvation_dump(const char *path) {
    g_dumped = true;
    const int fd = open(path ? path : "starvation_dump.jsonl", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    PsxDumpWriter *w = &g_out;
    psx_dump_writer_init(w, fd);
    const uint64_t shown = g_total < PSX_SIO_WATCH_RING ? g_total : PSX_SIO_WATCH_RING;
    psx_dump_printf(w,
               "{\"meta\":{\"total\":%llu,\"shown\":%llu,\"last_heartbeat_us\":%llu,\"now_us\":%llu,"
               "\"psx_cycle_count\":%llu,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
               "\"in_exception\":%u,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\"}}\n",
               (unsigned long long)g_total, (unsigned long long)shown,
               (unsigned long long)__atomic_load_n(&g_heartbeat_us, __ATOMIC_RELAXED),
               (unsigned long long)psx_watchdog_now_us(), (unsigned long long)psx_sched_now(), g_psx_last_func_addr,
               g_psx_last_store_pc, psx_irq_in_handler(), g_psx_i_stat, g_psx_i_mask);
    for (uint64_t n = g_total - shown; n < g_total; ++n) {
        const SioWatchEntry &e = g_ring[n & (PSX_SIO_WATCH_RING - 1)];
        psx_dump_printf(w,
                   "{\"seq\":%llu,\"kind\":\"%s\",\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                   "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"in_exc\":%u,"
                   "\"shift_act\":%u,\"shift_rem\":%d,\"buf\":%u,\"ack_pend\":%u,\"ack_rem\":%d,\"owner\":%u,"
                   "\"bbidx\":%u,\"dev\":%u,\"mc\":%u,\"pad\":%u,\"slot\":%u,\"gact\":%u,\"tx_rdy\":%u,"
                   "\"tx_em\":%u,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\"}\n",
                   (unsigned long long)e.seq, psx_watchdog_sio_kind_name(e.kind), (unsigned long long)e.cyc,
                   (unsigned long long)e.us, e.func, e.pc, (unsigned)e.ctrl, (unsigned)e.stat, (unsigned)e.tx,
                   (unsigned)e.rx, (unsigned)e.in_exc, (unsigned)e.shift_act, e.shift_rem, (unsigned)e.buf,
                   (unsigned)e.ack_pend, e.ack_rem, (unsigned)e.owner, e.bbidx, (unsigned)e.dev, (unsigned)e.mc,
                   (unsigned)e.pad, (unsigned)e.slot, (unsigned)e.gact, (unsigned)e.tx_rdy, (unsigned)e.tx_em,
                   e.i_stat, e.i_mask);
    }
    psx_dump_flush(w);
    return close(fd);
}

int psx_watchdog_starvation_dump_once(const char *path) {
    if (g_dumped) return 1;
    return psx_watchdog_starvation_dump(path);
}

void psx_watchdog_starvation_check(void) {
    g_record_us = coarse_now_us();
    if (g_dumped) return;
    // The heartbeat is read once, before the clock: the debug port's IO
    // thread may stamp it after `now` was taken, and such a stamp is fresh,
    // not 2^64 microseconds old.
    const uint64_t hb = __atomic_load_n(&g_heartbeat_us, __ATOMIC_RELAXED);
    if (hb == 0) return;
    if (!g_timeout_read) read_timeout();
    if (g_timeout_us == 0) return;
    const uint64_t now = psx_watchdog_now_us();
    if (hb >= now || now - hb <= g_timeout_us) return;
    psx_watchdog_starvation_dump_once(nullptr);
    psx_crash_set_exit_origin("starvation_watchdog");
    fprintf(stderr, "starvation_watchdog: %llu us without heartbeat \xE2\x80\x94 ring dumped to starvation_dump.jsonl, aborting\n",
            (unsigned long long)(now - hb));
    fflush(stderr);
    exit(2);
}

int psx_watchdog_sample_signal(void) { return SIGRTMIN + 2; }

