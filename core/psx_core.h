/* The record and entry points shared by translated units, the interpreter,
 * the JIT and native overlay libraries. Native code addresses CpuContext by
 * byte offset, so the layout is fixed and checked below. Keep this header
 * valid C: overlay libraries are built by a C compiler. */
#ifndef CORVANE_CORE_PSX_CORE_H
#define CORVANE_CORE_PSX_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CpuContext CpuContext;

typedef uint32_t (*MemReadFn)(uint32_t address);
typedef void (*MemWriteFn)(uint32_t address, uint32_t value);
typedef void (*CpuInsnHookFn)(CpuContext *ctx, uint32_t insn);
typedef int32_t (*WsScreenXHookFn)(int32_t x, uint32_t limit);
typedef int32_t (*JumpHookFn)(CpuContext *ctx, uint32_t target, uint32_t return_address, int32_t check);

struct CpuContext {
    uint32_t gpr[32];          /* gpr[0] is always 0 */
    uint32_t pc;               /* continuation pc */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];         /* SR = 12, Cause = 13, EPC = 14 */
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t pad0;             /* keeps the slots 8-byte aligned; always 0 */
    MemReadFn read32;
    MemWriteFn write32;
    MemReadFn read16;
    MemWriteFn write16;
    MemReadFn read8;
    MemWriteFn write8;
    CpuInsnHookFn unaligned_hook;
    CpuInsnHookFn cop2_hook;
    WsScreenXHookFn ws_screen_x_hook;
    JumpHookFn jump_hook;
    uint64_t hilo_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t load_credit[33];   /* index 32 = no register */
    uint8_t inflight_reg;
    uint8_t prev_load_reg;
    uint8_t pending_load_reg;  /* 32 = none */
    uint32_t pending_load_cycles;
};

#define PSX_CPU_REG_SP 29
#define PSX_CPU_REG_RA 31
#define PSX_COP0_SR 12
#define PSX_COP0_CAUSE 13
#define PSX_COP0_EPC 14
#define PSX_CPU_SNAPSHOT_BYTES 524u
#define PSX_NO_LOAD_REG 32u

#ifdef __cplusplus
#define PSX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PSX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

PSX_STATIC_ASSERT(sizeof(void (*)(void)) == 8, "pointer slots are 8 bytes");
PSX_STATIC_ASSERT(offsetof(CpuContext, gpr) == 0, "gpr");
PSX_STATIC_ASSERT(offsetof(CpuContext, gpr) + 29 * 4 == 116, "sp");
PSX_STATIC_ASSERT(offsetof(CpuContext, gpr) + 31 * 4 == 124, "ra");
PSX_STATIC_ASSERT(offsetof(CpuContext, pc) == 128, "pc");
PSX_STATIC_ASSERT(offsetof(CpuContext, hi) == 132, "hi");
PSX_STATIC_ASSERT(offsetof(CpuContext, lo) == 136, "lo");
PSX_STATIC_ASSERT(offsetof(CpuContext, cop0) == 140, "cop0");
PSX_STATIC_ASSERT(offsetof(CpuContext, cop0) + 12 * 4 == 188, "SR");
PSX_STATIC_ASSERT(offsetof(CpuContext, cop0) + 13 * 4 == 192, "Cause");
PSX_STATIC_ASSERT(offsetof(CpuContext, cop0) + 14 * 4 == 196, "EPC");
PSX_STATIC_ASSERT(offsetof(CpuContext, gte_data) == 268, "gte_data");
PSX_STATIC_ASSERT(offsetof(CpuContext, gte_ctrl) == 396, "gte_ctrl");
PSX_STATIC_ASSERT(offsetof(CpuContext, pad0) == 524, "padding");
PSX_STATIC_ASSERT(offsetof(CpuContext, read32) == 528, "read32");
PSX_STATIC_ASSERT(offsetof(CpuContext, write32) == 536, "write32");
PSX_STATIC_ASSERT(offsetof(CpuContext, read16) == 544, "read16");
PSX_STATIC_ASSERT(offsetof(CpuContext, write16) == 552, "write16");
PSX_STATIC_ASSERT(offsetof(CpuContext, read8) == 560, "read8");
PSX_STATIC_ASSERT(offsetof(CpuContext, write8) == 568, "write8");
PSX_STATIC_ASSERT(offsetof(CpuContext, unaligned_hook) == 576, "unaligned_hook");
PSX_STATIC_ASSERT(offsetof(CpuContext, cop2_hook) == 584, "cop2_hook");
PSX_STATIC_ASSERT(offsetof(CpuContext, ws_screen_x_hook) == 592, "ws_screen_x_hook");
PSX_STATIC_ASSERT(offsetof(CpuContext, jump_hook) == 600, "jump_hook");
PSX_STATIC_ASSERT(offsetof(CpuContext, hilo_ready_cycle) == 608, "hilo_ready_cycle");
PSX_STATIC_ASSERT(offsetof(CpuContext, gte_ready_cycle) == 616, "gte_ready_cycle");
PSX_STATIC_ASSERT(offsetof(CpuContext, load_credit) == 624, "load_credit");
PSX_STATIC_ASSERT(offsetof(CpuContext, inflight_reg) == 657, "inflight_reg");
PSX_STATIC_ASSERT(offsetof(CpuContext, prev_load_reg) == 658, "prev_load_reg");
PSX_STATIC_ASSERT(offsetof(CpuContext, pending_load_reg) == 659, "pending_load_reg");
PSX_STATIC_ASSERT(offsetof(CpuContext, pending_load_cycles) == 660, "pending_load_cycles");
PSX_STATIC_ASSERT(sizeof(CpuContext) == 664, "CpuContext is 664 bytes");

/* The only global translated code touches directly. The watchdog thread
 * reads it without a lock, so stores are relaxed atomic ones (a plain move on
 * x86). */
extern uint32_t g_psx_last_store_pc;
static inline void psx_note_store_pc(uint32_t pc) { __atomic_store_n(&g_psx_last_store_pc, pc, __ATOMIC_RELAXED); }

/* Memory bus context accessors (the six slots). */
uint32_t psx_mem_read32(uint32_t address);
void psx_mem_write32(uint32_t address, uint32_t value);
uint32_t psx_mem_read16(uint32_t address);
void psx_mem_write16(uint32_t address, uint32_t value);
uint32_t psx_mem_read8(uint32_t address);
void psx_mem_write8(uint32_t address, uint32_t value);

/* ---- Guest time: cycle charges, load-delay scoreboard, timing hooks ----
 * g_psx_cycles counts guest cycles at 33.8688 MHz. Only the emulation thread
 * writes it; the watchdog thread reads it without a lock, so every access is
 * a relaxed atomic one. */
extern uint64_t g_psx_cycles;
/* A charge that brings g_psx_cycles to this value or beyond steps the devices. */
extern uint64_t g_psx_sched_horizon;
extern int32_t g_psx_sched_fine_step;
extern int32_t g_psx_lockstep_replaying;
/* Cycles charged since the last starvation check and the last pc sample. */
extern uint32_t g_psx_sched_starve_acc;
extern uint32_t g_psx_sched_sample_acc;

#define PSX_SCHED_STARVE_LIMIT 0xFFFFu
#define PSX_SCHED_SAMPLE_LIMIT 0xFFFFFu

/* Charge n cycles (the full rule; also the address handed to native code). */
void psx_sched_add_cycles(uint32_t n);

/* The same charge with its common case inline: no device event due, no
 * watchdog hook due, fine-step mode off and no lockstep replay. */
static inline void psx_sched_add_cycles_inline(uint32_t n) {
    uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + n;
    uint64_t starve = (uint64_t)g_psx_sched_starve_acc + n;
    uint64_t sample = (uint64_t)g_psx_sched_sample_acc + n;
    if (__builtin_expect(now < g_psx_sched_horizon && starve <= PSX_SCHED_STARVE_LIMIT &&
                             sample <= PSX_SCHED_SAMPLE_LIMIT &&
                             (g_psx_sched_fine_step | g_psx_lockstep_replaying) == 0,
                         1)) {
        __atomic_store_n(&g_psx_cycles, now, __ATOMIC_RELAXED);
        g_psx_sched_starve_acc = (uint32_t)starve;
        g_psx_sched_sample_acc = (uint32_t)sample;
        return;
    }
    psx_sched_add_cycles(n);
}

/* The two ends of the per-instruction step: take one cycle from the
 * in-flight register's credit or charge it, and retire the pending load. */
static inline void psx_insn_step_consume(CpuContext *ctx) {
    uint8_t *credit = &ctx->load_credit[ctx->inflight_reg];
    if (*credit) --*credit;
    else psx_sched_add_cycles_inline(1);
}

static inline void psx_insn_step_retire(CpuContext *ctx) {
    uint8_t q = ctx->pending_load_reg;
    ctx->load_credit[q] = (uint8_t)ctx->pending_load_cycles;
    ctx->prev_load_reg = q;
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
    if (q < PSX_NO_LOAD_REG) ctx->inflight_reg = q;
}

/* Per-instruction step of the load-delay scoreboard, for every instruction
 * that is not itself a timed LW/LH/LB. reg_mask has bit r set for each general
 * register the instruction names. */
static inline void psx_insn_step(CpuContext *ctx, uint32_t reg_mask) {
    psx_insn_step_consume(ctx);
    reg_mask &= ~1u;
    while (reg_mask) {
        ctx->load_credit[__builtin_ctz(reg_mask)] = 0;
        reg_mask &= reg_mask - 1;
    }
    psx_insn_step_retire(ctx);
}

/* Timed loads. rt is the destination register field; base_mask has the bit
 * of the base register. LH and LB return zero-extended values. */
uint32_t psx_mem_timed_lw(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask);
uint32_t psx_mem_timed_lh(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask);
uint32_t psx_mem_timed_lb(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask);
uint32_t psx_mem_timed_lwc2(CpuContext *ctx, uint32_t address);

/* Multiply/divide and GTE latencies and waits. */
uint32_t psx_timing_mult_cycles(int32_t rs);
uint32_t psx_timing_multu_cycles(uint32_t rs);
void psx_timing_hilo_busy(CpuContext *ctx, uint32_t latency);
void psx_timing_hilo_wait(CpuContext *ctx);
uint32_t psx_timing_gte_cycles(uint32_t command);
void psx_timing_gte_start(CpuContext *ctx, uint32_t latency);
void psx_timing_gte_wait(CpuContext *ctx);
void psx_timing_gte_read_wait(CpuContext *ctx, uint8_t rt);

/* Instruction cache. */
void psx_icache_reset(void);
void psx_icache_fetch(CpuContext *ctx, uint32_t pc);

/* The status register's kernel-mode/interrupt-enable stack: an exception
 * pushes it (the current pair becomes kernel mode with interrupts off); RFE
 * pops it and keeps bits 4-5. */
static inline uint32_t psx_sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
static inline uint32_t psx_sr_rfe(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xFu); }

/* LWL/LWR merge the aligned word into the register's old value, SWL/SWR the
 * register into the aligned memory word; off is the address's low two bits
 * (little-endian guest). One definition for the interpreter and both units. */
static inline uint32_t psx_lwl_merge(uint32_t reg, uint32_t word, uint32_t off) {
    switch (off & 3u) {
    case 0: return (reg & 0x00FFFFFFu) | (word << 24);
    case 1: return (reg & 0x0000FFFFu) | (word << 16);
    case 2: return (reg & 0x000000FFu) | (word << 8);
    default: return word;
    }
}
static inline uint32_t psx_lwr_merge(uint32_t reg, uint32_t word, uint32_t off) {
    switch (off & 3u) {
    case 0: return word;
    case 1: return (reg & 0xFF000000u) | (word >> 8);
    case 2: return (reg & 0xFFFF0000u) | (word >> 16);
    default: return (reg & 0xFFFFFF00u) | (word >> 24);
    }
}
static inline uint32_t psx_swl_merge(uint32_t mem, uint32_t reg, uint32_t off) {
    switch (off & 3u) {
    case 0: return (mem & 0xFFFFFF00u) | (reg >> 24);
    case 1: return (mem & 0xFFFF0000u) | (reg >> 16);
    case 2: return (mem & 0xFF000000u) | (reg >> 8);
    default: return reg;
    }
}
static inline uint32_t psx_swr_merge(uint32_t mem, uint32_t reg, uint32_t off) {
    switch (off & 3u) {
    case 0: return reg;
    case 1: return (mem & 0x000000FFu) | (reg << 8);
    case 2: return (mem & 0x0000FFFFu) | (reg << 16);
    default: return (mem & 0x00FFFFFFu) | (reg << 24);
    }
}

/* Interrupt poll at block ends, and the interrupt check itself.
 *
 * The attention word: a service at a cycle below g_psx_irq_attention_at finds
 * nothing to do but count itself, so the poll does that inline and calls the
 * full service only at or after it. Anything that changes what the service
 * would decide stores 0 (psx_irq_attention_set); a hold-off that is still
 * running leaves its end; the full service consumes the word and sets it
 * again from what still waits. Every 16384th service pumps the debug port:
 * the count keeps that cadence. */
#define PSX_IRQ_PUMP_MASK 0x3FFFu
extern uint64_t g_psx_irq_attention_at;
/* The same word when the attention check is off; with it on, the poll's word
 * stays 0 and this one says what the poll would have done. */
extern uint64_t g_psx_irq_attention_due;
extern uint64_t g_psx_irq_service_count;
extern uint32_t g_psx_irq_service_pc;
extern uint64_t g_psx_irq_service_cycle;
extern int32_t g_psx_irq_idle_checks;
extern uint32_t g_psx_irq_in_handler;

/* The block entry's gate (core/block_charge.h), one word per kind of block
 * memory access: a summed block may start when g_psx_cycles plus its charge
 * lies below its word. 0 makes the next block entry read every input again;
 * the runtime stores it wherever one of them changes. */
extern uint64_t g_psx_block_limit[4];
/* The same per kind for a summed end going straight on to a summed block of
 * its function (psx_gen_charge_chain): also below the attention word, and 0
 * while a precise slice may cut in or an interrupt handler runs. Set again
 * by a chain that took the full tests; dropped with the gate and wherever
 * one of its other inputs changes (psx_chain_limit_drop). */
extern uint64_t g_psx_chain_limit[4];
static inline void psx_chain_limit_drop(void) {
    g_psx_chain_limit[0] = 0;
    g_psx_chain_limit[1] = 0;
    g_psx_chain_limit[2] = 0;
    g_psx_chain_limit[3] = 0;
}
static inline void psx_block_limit_drop(void) {
    g_psx_block_limit[0] = 0;
    g_psx_block_limit[1] = 0;
    g_psx_block_limit[2] = 0;
    g_psx_block_limit[3] = 0;
    psx_chain_limit_drop();
}

/* SR writes come here too: its cache-isolation bit gates the summed path's
 * stores. */
static inline void psx_irq_attention_set(void) {
    g_psx_irq_attention_at = 0;
    g_psx_irq_attention_due = 0;
    psx_block_limit_drop();
}

/* The full poll: the service with next_pc as its resume pc. */
void psx_irq_poll_full(CpuContext *ctx, uint32_t next_pc);
void psx_irq_service(CpuContext *ctx);

/* What an idle service leaves: its stamps and counts. */
static inline void psx_irq_idle_service(uint64_t now, uint64_t n, uint32_t pc) {
    __atomic_store_n(&g_psx_irq_service_count, n, __ATOMIC_RELAXED);
    g_psx_irq_service_pc = pc;
    g_psx_irq_service_cycle = now;
    // Counted outside handlers; without a branch, as it runs at every block end.
    __atomic_store_n(&g_psx_irq_idle_checks,
                     __atomic_load_n(&g_psx_irq_idle_checks, __ATOMIC_RELAXED) + (int32_t)(g_psx_irq_in_handler == 0),
                     __ATOMIC_RELAXED);
}

static inline void psx_irq_poll(CpuContext *ctx, uint32_t next_pc) {
    const uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
    const uint64_t n = __atomic_load_n(&g_psx_irq_service_count, __ATOMIC_RELAXED) + 1;
    if (__builtin_expect(now < g_psx_irq_attention_at && (n & PSX_IRQ_PUMP_MASK) != 0, 1)) {
        psx_irq_idle_service(now, n, next_pc);
        return;
    }
    psx_irq_poll_full(ctx, next_pc);
}

/* GTE (coprocessor 2). Register numbers are the instruction's 5-bit field.
 * Callers do the moves' timing waits; psx_gte_execute takes the low 25 bits of
 * the COP2 command word and marks the GTE busy itself. */
uint32_t psx_gte_mfc2(CpuContext *ctx, uint32_t reg);
uint32_t psx_gte_cfc2(CpuContext *ctx, uint32_t reg);
void psx_gte_mtc2(CpuContext *ctx, uint32_t reg, uint32_t value);
void psx_gte_ctc2(CpuContext *ctx, uint32_t reg, uint32_t value);
void psx_gte_execute(CpuContext *ctx, uint32_t command);

/* ---- Dispatcher and the tables of the translated units ----
 * The BIOS unit defines the entry table (strictly ascending keys, followed by
 * one all-zero record the search never reads) and its entry count. The game
 * unit defines the dispatch switch, its membership test and the game-text
 * predicate, and includes core/dispatch_loop.inc, which supplies the three
 * dispatcher entry points below. Both units set g_psx_gen_cps to 1 in their
 * static initialisers. */
typedef void (*PsxTranslatedFn)(CpuContext *ctx);

typedef struct BiosEntry {
    uint32_t key;       /* guest address & 0x1FFFFFFF */
    PsxTranslatedFn fn; /* translated function or entry thunk */
} BiosEntry;

PSX_STATIC_ASSERT(offsetof(BiosEntry, fn) == 8, "BiosEntry fn");
PSX_STATIC_ASSERT(sizeof(BiosEntry) == 16, "BiosEntry is 16 bytes");

extern const BiosEntry g_psx_bios_entries[];
extern const uint32_t g_psx_bios_entry_count;
extern int32_t g_psx_gen_cps;

int32_t tr_dispatch_switch(CpuContext *ctx, uint32_t address);
int32_t tr_has_entry(uint32_t address);
int32_t tr_in_game_text(uint32_t address);

/* Runs guest code from target; with ret != 0 until the guest comes back to
 * ret with the stack pointer it had on entry, else until no continuation is
 * left. */
void psx_dispatch_loop(CpuContext *ctx, uint32_t target, uint32_t ret);
void psx_dispatch(CpuContext *ctx, uint32_t target);
void psx_dispatch_call(CpuContext *ctx, uint32_t target, uint32_t ret);

/* A jump target without a translation; leaves the continuation in ctx->pc
 * (0 = none) or ends the program. */
void psx_dispatch_miss(CpuContext *ctx, uint32_t address, uint32_t key);

/* The dispatch switch's poll before entering a function: skipped when the
 * service already ran at this cycle for this pc. */
static inline void psx_irq_poll_once(CpuContext *ctx, uint32_t pc) {
    if (__atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) == g_psx_irq_service_cycle &&
        ((pc ^ g_psx_irq_service_pc) & 0x1FFFFFFFu) == 0)
        return;
    psx_irq_poll(ctx, pc);
}

#ifdef __cplusplus
}
#endif

#endif
