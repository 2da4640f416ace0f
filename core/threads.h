/* Guest threads, system calls and the scheduler loop. The guest kernel keeps
 * its threads in 192-byte thread control blocks (TCBs) in guest RAM; the
 * runtime switches them natively at ChangeThread, either by unwinding to the
 * scheduler loop (deterministic, the default) or by switching host fibers. */
#ifndef CORVANE_CORE_THREADS_H
#define CORVANE_CORE_THREADS_H

#include <setjmp.h>
#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_TCB_SIZE 192u
#define PSX_TCB_STATUS_IN_USE 0x4000u
#define PSX_TCB_STATUS_FREE 0x1000u
#define PSX_TCB_OFF_RESUME_PC 136u
#define PSX_TCB_OFF_HI 140u
#define PSX_TCB_OFF_LO 144u
#define PSX_TCB_OFF_SR 148u
#define PSX_TCB_OFF_CAUSE 152u

/* Scheduler states. */
#define PSX_SCHED_RUNNING 0
#define PSX_SCHED_SWITCH 1
#define PSX_SCHED_RESUME 2
#define PSX_SCHED_DONE 3

extern int32_t g_psx_sched_state;
extern uint32_t g_psx_sched_resume_pc;
extern jmp_buf g_psx_sched_jmpbuf;
extern uint32_t g_psx_sched_prev_tcb;
extern int32_t g_psx_hle_scheduler_default;

/* Fiber mode: one host fiber per guest thread. */
typedef struct ThreadFiberSlot {
    uint32_t tcb;
    void *fiber;
    void *return_fiber;
    uint32_t return_tcb;
    CpuContext *ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t finished;
} ThreadFiberSlot;

#define PSX_THREAD_FIBER_SLOTS 32
extern void *g_psx_sched_fiber;
extern ThreadFiberSlot g_psx_thread_fibers[PSX_THREAD_FIBER_SLOTS];

/* The guest execution loop; returns when nothing is left to run. */
void psx_sched_run(CpuContext *ctx);
/* Continues guest execution at pc after a snapshot load; does not return. */
__attribute__((noreturn)) void psx_sched_resume_at(uint32_t pc);
void psx_sched_set_hle_default(int flag);
int psx_sched_hle_enabled(void);

/* SYSCALL with the function code in a0 (ctx->pc holds the instruction's
 * address). Returns 0 to continue after the instruction, 1 when the caller
 * must return to the dispatcher at ctx->pc. */
int psx_syscall(CpuContext *ctx);
uint32_t psx_syscall_read32_cb(CpuContext *ctx, uint32_t address);

void save_context_to_tcb(CpuContext *ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t restore_context_from_tcb(CpuContext *ctx, uint32_t tcb);
void thread_fiber_entry(void *slot);

/* Fiber services (null handles on failure). */
void *psx_fiber_convert_thread(void);
void *psx_fiber_current(void);
void *psx_fiber_create(uint32_t stack_bytes, void (*entry)(void *), void *param);
void psx_fiber_switch(void *fiber);
void psx_fiber_delete(void *fiber);

/* ---- diagnostics ---- */
typedef struct ThreadCtxEntry {
    uint32_t sequence;
    uint32_t frame;
    uint8_t kind; /* 0 save, 1 restore */
    uint32_t tcb;
    uint32_t resume_pc;
    uint32_t sp;
    uint32_t ra;
    uint32_t sr;
    uint32_t epc;
} ThreadCtxEntry;

typedef struct CritsecLogEntry {
    uint64_t sequence;
    uint64_t cycle;
    uint32_t kind; /* 1 enter, 2 exit */
    uint32_t epc;
    uint32_t ra;
    uint32_t sr_before;
    uint32_t sr_after;
} CritsecLogEntry;

typedef struct HotPairEntry {
    uint32_t function;
    uint32_t target;
    uint32_t sp;
    uint32_t ra;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
} HotPairEntry;

typedef struct RecursionSample {
    uint32_t sp;
    uint32_t prev_ra;
    uint32_t pc;
    uint32_t tag;
    uint32_t taken;
} RecursionSample;

#define PSX_THREAD_CTX_RING 256u
#define PSX_CRITSEC_LOG 256u
#define PSX_HOT_PAIRS 1024u

extern ThreadCtxEntry g_psx_thread_ctx_ring[PSX_THREAD_CTX_RING];
extern uint64_t g_psx_thread_ctx_seq;
extern CritsecLogEntry g_psx_critsec_log[PSX_CRITSEC_LOG];
extern uint64_t g_psx_critsec_seq;
extern uint64_t g_psx_critsec_enters;
extern uint64_t g_psx_critsec_exits;
extern HotPairEntry g_psx_hot_pairs[PSX_HOT_PAIRS];
extern uint32_t g_psx_hot_pair_distinct;
extern RecursionSample g_psx_recursion_sample;

/* Copies the newest min(total, 256, max) records, oldest first; returns
 * their number. Count pointers may be null. */
uint32_t psx_thread_critsec_log_get(CritsecLogEntry *out, uint32_t max, uint64_t *total, uint64_t *enters,
                                    uint64_t *exits);
void psx_thread_hot_pair_note(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra);
void psx_thread_hot_pair_top(uint32_t *function, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                             uint32_t *distinct);
void psx_thread_note_recursion(CpuContext *ctx, uint32_t prev_ra, uint32_t pc, uint32_t tag);

#ifdef __cplusplus
}
#endif

#endif
