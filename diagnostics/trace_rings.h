/* The debug trace rings the freeze dump and the debug port print: thread and
 * restore traces (static), the write traces, the function-entry ring and the
 * frame history (mapped by psx_trace_rings_map, null until then), the
 * BIOS-call log, and the frame record. */
#ifndef CORVANE_DIAGNOSTICS_TRACE_RINGS_H
#define CORVANE_DIAGNOSTICS_TRACE_RINGS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_THREAD_TRACE_RING 65536u
#define PSX_RESTORE_TRACE_RING 65536u
#define PSX_WTRACE_RING 262144u
#define PSX_WTRACE_ALL_RING 4194304u
#define PSX_FN_ENTRY_RING 262144u
#define PSX_FRAME_RECORD_RING 36000u
#define PSX_FRAME_TIMING_SIDE_RING 32768u
#define PSX_BIOSCALL_RING 65536u
#define PSX_BIOSCALL_SLOTS 2048u

typedef struct ThreadTraceRecord {
    uint64_t seq;
    uint32_t kind;
    uint32_t current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp, a0,
        a1, a2, a3, s0, s1, s2, s3, sr, epc, saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2,
        saved_s3, saved_sp, saved_ra, saved_pc, saved_sr, task_ptr, task_state, task_mode, task_submode, istat, imask,
        frame;
    uint8_t in_exc;
} ThreadTraceRecord;

typedef struct RestoreTraceRecord {
    uint64_t seq;
    uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc,
        istat, imask, frame;
    uint8_t in_exc;
} RestoreTraceRecord;

typedef struct WriteTraceRecord {
    uint64_t seq;
    uint32_t addr, old, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, frame;
    uint8_t w;      /* width in bytes */
    int8_t dma_ch;  /* DMA channel of the write */
} WriteTraceRecord;

/* Shared by the read, MMIO and GP1 traces. */
typedef struct ReadTraceRecord {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w; /* access width in bytes */
} ReadTraceRecord;

/* An address window [lo, hi) of the write and read traces. */
typedef struct WtraceRange {
    uint32_t lo, hi;
} WtraceRange;

typedef struct AllWriteRecord {
    uint64_t seq;
    uint32_t addr, new_value, pc, ra, frame;
    uint8_t w;
} AllWriteRecord;

typedef struct FnEntryRecord {
    uint64_t seq;
    uint64_t exit_seq;
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
} FnEntryRecord;

typedef struct FrameHistoryRecord {
    uint32_t frame;
    int32_t verify;  /* 0 marks a failed verification; the recorder writes -1 */
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo, sr, cause, epc, i_stat, i_mask;
    uint16_t x, y, w, h;
    uint8_t off;  /* display disabled */
    uint16_t pad;
    uint16_t sio_stat;
    uint16_t sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    uint8_t reserved0[32];
    char last_func[32];
    uint32_t win_addr[4];
    uint8_t win[4][128];
    uint8_t reserved1[128];
} FrameHistoryRecord;

/* The frame record's side ring: the previous host frame's timing. */
typedef struct FrameTimingSide {
    uint64_t frame;        /* the frame that follows the recorded one */
    uint64_t input_ticks;  /* the previous latency record's four stamps */
    uint64_t paced_ticks;
    uint64_t swap_begin_ticks;
    uint64_t swap_end_ticks;
    uint64_t period_ticks; /* its input since the one before; 0 unknown */
    uint64_t frequency;    /* ticks per second */
    uint64_t counter;      /* latency records begun */
    uint64_t cycles;
} FrameTimingSide;

typedef struct BiosCallEntry {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exc;
} BiosCallEntry;

typedef struct BiosCallSlot {
    uint32_t table;
    uint32_t index;
    uint64_t count; /* 0 = empty */
} BiosCallSlot;

extern ThreadTraceRecord g_psx_thread_trace_ring[PSX_THREAD_TRACE_RING];
extern uint64_t g_psx_thread_trace_total;
extern RestoreTraceRecord g_psx_restore_trace_ring[PSX_RESTORE_TRACE_RING];
extern uint64_t g_psx_restore_trace_total;

/* Mapped rings: other threads load the pointers with acquire. */
extern WriteTraceRecord *g_psx_wtrace_ring;
extern uint64_t g_psx_wtrace_total;
extern uint32_t g_psx_wtrace_index; /* write position */
/* Ranges of the write trace (physical addresses): a RAM store that
 * overlaps one is recorded. After editing them, call
 * psx_wtrace_ranges_changed: it routes the stores of their pages through
 * the hooked path while the trace exists, and takes them out again. */
#define PSX_WTRACE_MAX_RANGES 64
extern WtraceRange g_psx_wtrace_ranges[PSX_WTRACE_MAX_RANGES];
extern int32_t g_psx_wtrace_range_count;
void psx_wtrace_ranges_changed(void);
/* The read trace and its ranges (the debug server's start seeds two). */
#define PSX_RTRACE_RING 262144u
#define PSX_RTRACE_MAX_RANGES 8
extern ReadTraceRecord *g_psx_rtrace_ring;
extern uint64_t g_psx_rtrace_total;
extern uint32_t g_psx_rtrace_index;
extern WtraceRange g_psx_rtrace_ranges[PSX_RTRACE_MAX_RANGES];
extern int32_t g_psx_rtrace_range_count;
extern AllWriteRecord *g_psx_wtrace_all_ring;
extern uint64_t g_psx_wtrace_all_total;
extern uint32_t g_psx_wtrace_all_index;
extern FnEntryRecord *g_psx_fn_entry_ring;
extern uint64_t g_psx_fn_entry_total;
extern FrameHistoryRecord *g_psx_frame_record_ring;
extern uint64_t g_psx_frame_record_count;
extern FrameTimingSide *g_psx_frame_timing_side;

/* Snapshot windows copied into each frame record (set by the debug port). */
extern uint32_t g_psx_snapshot_addr[4];
extern int32_t g_psx_snapshot_active[4];

extern BiosCallEntry g_psx_bioscall_ring[PSX_BIOSCALL_RING];
extern uint64_t g_psx_bioscall_total;
extern BiosCallSlot g_psx_bioscall_slots[PSX_BIOSCALL_SLOTS];
extern int32_t g_psx_bioscall_unique;

/* Maps the write traces, the read trace, the function-entry ring and the
 * frame history (the debug server's start; tests too) and opens the trace
 * hooks. 1 when every ring exists; a ring that could not be mapped stays
 * null. */
int32_t psx_trace_rings_map(void);

const char *psx_debug_thread_trace_kind_name(uint32_t kind);
const char *psx_debug_restore_trace_kind_name(uint32_t kind);
/* One thread-trace entry at pos of buf ("," first when sep); the new
 * position, unchanged when it does not fit. */
size_t psx_debug_thread_trace_json(char *buf, size_t pos, size_t cap, const ThreadTraceRecord *e, int32_t sep);

/* The history record of the current frame; advances the history count only
 * (the frame callback counts the frame). Needs the history ring and a
 * published CPU context. */
void psx_trace_frame_record(void);
/* Appends to the BIOS-call log and counts the (table, index) pair. */
void psx_trace_bios_call_log(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                             uint32_t a3, uint32_t ra);

#ifdef __cplusplus
}
#endif

#endif
