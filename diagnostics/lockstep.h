/* Compiled-versus-interpreted lockstep: memory operations recorded and replayed. */
#ifndef CORVANE_DIAGNOSTICS_LOCKSTEP_H
#define CORVANE_DIAGNOSTICS_LOCKSTEP_H

#include <stddef.h>
#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_lockstep_mode;      /* 0 off, 1 record, 2 replay */
extern int32_t g_psx_hook_bypass_depth;
extern int32_t g_psx_lockstep_replaying;

uint32_t psx_lockstep_load(uint32_t address, uint32_t bytes, uint32_t value);
void psx_lockstep_store(uint32_t address, uint32_t bytes, uint32_t value);

/* Bracket a call of translated code made from the interpreter or the block
 * runner; result is the call's result. No effect on the call itself. */
void psx_lockstep_func_enter(uint32_t target, CpuContext *ctx);
void psx_lockstep_func_exit(uint32_t target, CpuContext *ctx, int32_t result);
/* The function being recorded saw an interrupt delivery. */
void psx_lockstep_note_exception(void);

/* Boundary probe: one interpreted/translated crossing. op: 0 "JAL", 1 "JALR",
 * 2 "JR", 3 "J", 4 "DD", 5 "BR", 6 "RES". Callers ignore the result. Nothing arms
 * it yet: it records nothing, inline so the hot paths pay nothing for it. */
#define PSX_XPROBE_JAL 0u
#define PSX_XPROBE_JALR 1u
#define PSX_XPROBE_JR 2u
#define PSX_XPROBE_J 3u
#define PSX_XPROBE_DD 4u
#define PSX_XPROBE_BR 5u
#define PSX_XPROBE_RES 6u
static inline int32_t psx_xprobe_log(uint32_t src, uint32_t op, uint32_t site, uint32_t target, uint32_t ds,
                                     uint32_t sp, uint32_t ra, int32_t forced) {
    (void)src, (void)op, (void)site, (void)target, (void)ds, (void)sp, (void)ra, (void)forced;
    return 0;
}
/* A native overlay library's call into the dispatcher (returning 0) and its
 * return (1); nothing arms the probe yet. */
static inline void psx_xprobe_native_crossing(CpuContext *ctx, uint32_t target, uint32_t src, int32_t returning) {
    (void)ctx, (void)target, (void)src, (void)returning;
}
/* The boundary probe's records as JSON into buf; returns the length. */
int32_t psx_xprobe_json(char *buf, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
