/* Watchdog hooks the emulation thread calls: the starvation check and pc
 * sample paced by charged cycles, the heartbeat stamp, and the serial-port
 * ring the starvation dump shows. */
#ifndef CORVANE_DIAGNOSTICS_WATCHDOG_H
#define CORVANE_DIAGNOSTICS_WATCHDOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One serial-port event (kinds 1-14) or pc sample (kind 15). */
typedef struct SioWatchEntry {
    uint64_t seq;
    uint64_t cyc; /* guest cycles */
    uint64_t us;  /* host microseconds */
    uint32_t func;
    uint32_t pc;
    uint16_t ctrl;
    uint16_t stat;
    uint8_t tx;
    uint8_t rx;
    uint8_t kind;
    uint8_t in_exc;
    uint8_t shift_act;
    uint8_t buf;
    uint8_t ack_pend;
    uint8_t owner;
    uint8_t dev;
    uint8_t mc;
    uint8_t pad;
    uint8_t slot;
    uint8_t gact;
    uint8_t tx_rdy;
    uint8_t tx_em;
    int32_t shift_rem;
    int32_t ack_rem;
    uint32_t bbidx;
    uint32_t i_stat;
    uint32_t i_mask;
} SioWatchEntry;

#define PSX_SIO_WATCH_RING 16384u
#define PSX_SIO_WATCH_PC_SAMPLE 15u
#define PSX_STARVATION_DEFAULT_US 4000000u

/* Every 65536 charged cycles: ends the process with status 2 and the ring in
 * "starvation_dump.jsonl" when the heartbeat is older than
 * PSX_STARVATION_TIMEOUT_US (default 4 s; 0 or a non-number turns it off). */
void psx_watchdog_starvation_check(void);
/* Every 1048576 charged cycles. */
void psx_watchdog_pc_sample(void);
/* Stamps the heartbeat with the host's time in microseconds; returns the stamp. */
uint64_t psx_watchdog_heartbeat(void);
/* One serial-port event with the port's full state, for the starvation ring. */
void psx_watchdog_sio_record(uint32_t kind, uint8_t tx, uint8_t rx, uint32_t ctrl, uint32_t stat, uint32_t shift_act,
                             int32_t shift_rem, uint32_t buf, uint32_t ack_pend, int32_t ack_rem, uint32_t owner,
                             uint32_t bbidx, uint32_t dev, uint32_t mc, uint32_t pad, uint32_t slot, uint32_t gact);
/* Writes the ring (null: "starvation_dump.jsonl") and marks it dumped;
 * returns close()'s result, 0 when the file cannot be opened. */
int psx_watchdog_starvation_dump(const char *path);
/* The dump unless one was written; 1 when one was. */
int psx_watchdog_starvation_dump_once(const char *path);
/* The ring and its total (the next sequence number); entry n sits at slot
 * n % PSX_SIO_WATCH_RING. */
uint64_t psx_watchdog_sio_ring(const SioWatchEntry **ring_out);
/* "TX_WRITE", ... "PC_SAMPLE"; "?" for 0 and anything above 15. */
const char *psx_watchdog_sio_kind_name(uint32_t kind);
/* The host's time in microseconds (CLOCK_MONOTONIC) unless a test replaced
 * the clock. */
uint64_t psx_watchdog_now_us(void);
/* Test seam: the microsecond clock (null restores the real one). */
extern uint64_t (*g_psx_watchdog_clock)(void);

/* ---- freeze watchdog ---- */

/* One tick's progress counters; the heartbeat keeps the last 64. */
typedef struct HeartbeatSample {
    uint64_t frame;
    uint64_t cyc;
    uint64_t exc_re; /* interrupts held back while a handler runs */
    uint64_t dirty_insns;
    uint32_t cur_fn;
    uint32_t store_pc;
    uint32_t i_stat;
    uint16_t sio_stat;
    uint16_t sio_ctrl;
    uint8_t in_exc;
    uint8_t mc_max;
    int64_t wall;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
    uint64_t main_progress; /* g_psx_main_progress: judged, not printed */
} HeartbeatSample;

#define PSX_WATCHDOG_RING 64u
#define PSX_WATCHDOG_WINDOW 20u

enum {
    PSX_WEDGE_UNKNOWN = 0,
    PSX_WEDGE_HARD_FREEZE = 1,
    PSX_WEDGE_REENTRY_STORM = 2,
    PSX_WEDGE_SLOW_FRAMES = 3,
    PSX_WEDGE_FATAL = 4,
    PSX_WEDGE_SPIN_FREEZE = 5
};

/* What one tick (or the fatal path) saw, with the kind of dump it asks for. */
typedef struct PsxWatchdogSnapshot {
    int64_t wall;
    uint64_t frame;
    uint64_t cyc;
    uint64_t total_checks;
    int32_t dispatch_count;
    uint32_t in_exc;
    uint64_t cooldown;
    uint64_t exc_entries;
    uint64_t exc_re;
    uint64_t dirty_insns;
    uint32_t cur_fn;
    uint32_t store_pc;
    uint32_t i_stat;
    uint32_t i_mask;
    int32_t sio_irq_pending;
    int32_t sio_irq_countdown;
    uint16_t sio_stat;
    uint16_t sio_ctrl;
    int32_t card_active;
    int32_t mc_max;
    int32_t tx_writes;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
    uint64_t main_progress;
    uint32_t kind;
} PsxWatchdogSnapshot;

/* Starts the watchdog thread once, naming it (cut to 31 characters; empty
 * keeps "psx-runtime") and taking the calling thread as the one whose stack
 * it samples. Returns the thread id, or 0 when no thread could start; a
 * second call returns whether the first started one. */
uint64_t psx_watchdog_start(const char *name);
/* The thread body: ticks until the process ends. */
void *psx_watchdog_thread(void *unused);
/* One tick: sample, verdict (and a dump when one is due), heartbeat file. */
void psx_watchdog_tick(void);
/* "hard_freeze", ...; "unknown" for 0 and anything above 5. */
const char *psx_watchdog_wedge_name(uint32_t kind);
/* The verdict comparing a sample with the one 19 ticks before it; 0 healthy. */
uint32_t psx_watchdog_verdict(const HeartbeatSample *cur, const HeartbeatSample *back);
/* Writes the freeze dump for the snapshot's kind unless one was written;
 * a file that cannot be opened leaves the next dump free to try. */
void psx_watchdog_write_freeze_dump(const PsxWatchdogSnapshot *snap);
/* The CPU and scratchpad text of the heartbeat and the dump; returns its
 * length (always NUL-terminated when cap > 0). */
size_t psx_watchdog_cpu_json(char *buf, size_t cap);
/* Test seams: tick period and the spacing of the eight stack samples (ms). */
void psx_watchdog_set_timing(uint32_t tick_ms, uint32_t spacing_ms);
/* The name the files carry. */
const char *psx_watchdog_name(void);

/* The fatal path's freeze dump (kind "fatal"), written at most once. The
 * argument is ignored. */
void psx_watchdog_fatal_dump(void *unused);
/* The real-time signal the watchdog samples the main thread's stack with;
 * the crash handlers block it. */
int psx_watchdog_sample_signal(void);

#ifdef __cplusplus
}
#endif

#endif
