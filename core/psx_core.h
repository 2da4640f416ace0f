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

/* The only global translated code touches directly. */
extern uint32_t g_psx_last_store_pc;

/* Memory bus context accessors (the six slots). */
uint32_t psx_mem_read32(uint32_t address);
void psx_mem_write32(uint32_t address, uint32_t value);
uint32_t psx_mem_read16(uint32_t address);
void psx_mem_write16(uint32_t address, uint32_t value);
uint32_t psx_mem_read8(uint32_t address);
void psx_mem_write8(uint32_t address, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
