/* Interrupts, exceptions and VBlank. I_STAT and I_MASK (g_psx_i_stat,
 * g_psx_i_mask) live with the memory bus, which reads and writes them. The
 * poll and the service are declared in core/psx_core.h. */
#ifndef CORVANE_CORE_IRQ_H
#define CORVANE_CORE_IRQ_H

#include <setjmp.h>
#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interrupt lines: bit n of I_STAT and I_MASK. */
#define PSX_IRQ_VBLANK 0u
#define PSX_IRQ_GPU 1u
#define PSX_IRQ_CDROM 2u
#define PSX_IRQ_DMA 3u
#define PSX_IRQ_TIMER0 4u
#define PSX_IRQ_TIMER1 5u
#define PSX_IRQ_TIMER2 6u
#define PSX_IRQ_SIO0 7u
#define PSX_IRQ_SIO1 8u
#define PSX_IRQ_SPU 9u
#define PSX_IRQ_PIO 10u

/* 33.8688 MHz / 60, and ten such frames. */
#define PSX_VBLANK_PERIOD 564480
#define PSX_CARD_HOLD_CYCLES 5644800u

/* One record per delivery; the field names are the debug port's keys. */
typedef struct IrqTraceEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t istat;
    uint32_t imask;
    uint32_t sr;
    uint32_t d44;
    uint32_t cdrom_active;
    uint32_t vblank;
    int32_t dma_depth;
    uint32_t take_pc;
    uint32_t real_epc;
    uint32_t exit_pc;
    uint32_t exit_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v1_exit;
    uint32_t v1_saved;
    uint32_t ra_exit;
    uint32_t ra_saved;
    int32_t redirects;
} IrqTraceEntry;

#define PSX_IRQ_TRACE_SIZE 64u

/* Handler states. */
#define PSX_IRQ_STATE_NORMAL 0u
#define PSX_IRQ_STATE_RFE 1u
#define PSX_IRQ_STATE_THREAD_ABORT 2u
#define PSX_IRQ_STATE_SENTINEL 3u

extern uint32_t g_psx_irq_in_handler;
extern int32_t g_psx_irq_depth;
extern uint32_t g_psx_irq_handler_state;
extern uint32_t g_psx_irq_return_pending;
/* Exceptions entered inside the running interrupt handler (a SYSCALL) and not
 * yet closed by their RFE: such an RFE does not end the handler. */
extern uint32_t g_psx_irq_exc_level;
/* Where the running handler unwinds to. */
extern jmp_buf g_psx_irq_jmpbuf;
/* The host fiber that entered the running handler (null when none). */
extern void *g_psx_irq_owner_fiber;
extern int32_t g_psx_irq_unwind_status;
extern uint32_t g_psx_irq_epc;
extern uint64_t g_psx_irq_holdoff_until;
extern int32_t g_psx_same_thread_restore;

extern uint64_t g_psx_irq_deliver_count;
extern uint64_t g_psx_vblank_deliver_count;
extern uint64_t g_psx_irq_cdrom_deliver_count;
extern uint64_t g_psx_irq_reentry_blocks;
extern uint64_t g_psx_nestgate_depth_count;
extern uint64_t g_psx_nestgate_rfepend_count;
extern uint64_t g_psx_nestgate_escreason_count;
extern uint64_t g_psx_nestgate_iec_count;
extern uint64_t g_psx_bail_anomaly_count;

extern IrqTraceEntry g_psx_irq_trace[PSX_IRQ_TRACE_SIZE];
extern uint64_t g_psx_irq_trace_seq;
extern uint32_t g_psx_irq_poll_pc;
extern uint32_t g_psx_dirty_safe_resume_pc;
extern uint32_t g_psx_irq_service_pc;
extern uint64_t g_psx_irq_service_cycle;
/* Read by the watchdog thread without a lock (relaxed atomics). */
extern uint64_t g_psx_irq_service_count;
extern int32_t g_psx_irq_idle_checks;

/* The attention check (tests): with it on every poll runs the full service,
 * and a service the attention word called idle that did something counts a
 * miss (the first one's pc and cycle are kept). */
extern int32_t g_psx_irq_attention_check;
extern uint64_t g_psx_irq_attention_misses;
extern uint32_t g_psx_irq_attention_miss_pc;
extern uint64_t g_psx_irq_attention_miss_cycle;

/* VBlank timer. */
extern int32_t g_psx_vblank_budget;
extern uint32_t g_psx_card_activity_seq;
extern uint64_t g_psx_card_activity_cycle;
extern uint64_t g_psx_vblank_raise_count;

void psx_irq_raise(uint32_t line, uint32_t source);
uint32_t psx_irq_in_handler(void);
void psx_irq_reset(void);
/* Guest time jumped from `from` to `to` (a loaded save state): the stamps
 * kept here outside any snapshot section keep what was left of them, measured
 * from the new time, so nothing waits for the abandoned timeline. */
void psx_irq_timeline_moved(uint64_t from, uint64_t to);

/* Nonzero when the latest service ran at this cycle for pc (low 29 bits). */
int psx_irq_polled_here(uint32_t pc);
/* Called by the dispatcher after every step; leaves by long jump once a
 * guest exception handler has returned. */
void psx_irq_check_return(CpuContext *ctx);
/* Leaves the running guest exception handler; does not return. */
__attribute__((noreturn)) void psx_irq_abort(void);
/* Unwinds the running handler with status 1 (returned or aborted) or 2
 * (returned to its caller); does not return. */
__attribute__((noreturn)) void psx_irq_unwind(int status);
/* Each out-parameter may be null. */
void psx_irq_stats(uint64_t *service_count, int32_t *idle_checks, uint32_t *in_handler, uint64_t *holdoff_left,
                   uint64_t *deliveries, uint64_t *reentry_blocks);

/* Translated code's RFE (inside a handler it marks the pending return). */
void psx_irq_note_rfe(void);
/* Where a translated exception-handler body returns to its caller: 0 outside
 * a handler, otherwise it leaves the handler and does not return. */
int psx_irq_handler_return(CpuContext *ctx);

void psx_vblank_add_cycles(uint32_t n);
uint32_t psx_vblank_cycles_left(void);
void psx_vblank_poll(void);
void psx_vblank_run_due(void);

#ifdef __cplusplus
}
#endif

#endif
