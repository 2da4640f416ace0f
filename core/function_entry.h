/* Function-entry hook, the one-shot boot trigger at the game's entry, and the
 * function trace ring. */
#ifndef CORVANE_CORE_FUNCTION_ENTRY_H
#define CORVANE_CORE_FUNCTION_ENTRY_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Physical address of the game's entry (0 = none) and the fired flag. */
extern uint32_t g_psx_boot_trigger_pc;
extern int32_t g_psx_boot_trigger_hit;
/* Once set, function-trace, block and instruction records stop. */
extern int32_t g_psx_trace_frozen;

/* One recorded function entry, all values taken from the context at entry;
 * target keeps its segment bits. */
typedef struct FntraceEntry {
    uint32_t frame; /* low 32 bits of g_psx_frame_count */
    uint32_t target;
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t a2;
    uint32_t a3;
    uint32_t s3;
    uint32_t sp;
} FntraceEntry;

PSX_STATIC_ASSERT(sizeof(FntraceEntry) == 36, "FntraceEntry is nine words");

#define PSX_FNTRACE_CAPACITY 4194304u
#define PSX_FNTRACE_MASK 0x3FFFFFu
#define PSX_FNTRACE_MAX_ARMED 32u

/* Record k lives at slot k & PSX_FNTRACE_MASK; the sequence counts every
 * record ever written. The ring (PSX_FNTRACE_CAPACITY records) is mapped at
 * the first record: null until then. Other threads load the pointer with
 * acquire. */
extern FntraceEntry *g_psx_fntrace;
extern uint64_t g_psx_fntrace_seq;
/* Exact guest addresses (all 32 bits compared) and their count. */
extern uint32_t g_psx_fntrace_armed[PSX_FNTRACE_MAX_ARMED];
extern uint32_t g_psx_fntrace_armed_count;
extern int32_t g_psx_fntrace_trace_all;
/* PSX_FNTRACE_ALL, read at the first entry (-1 = not read yet). */
extern int32_t g_psx_fntrace_all_env;
/* The bail counter's value at the previous entry. */
extern uint64_t g_psx_entry_flattened_seen;

/* Nonzero while anything at function entry would act (a boot trigger
 * waiting, the function trace, parity records): direct calls, which skip the
 * entry hook, wait for it to be 0. Kept by psx_function_entry_refresh. */
extern uint32_t g_psx_entry_armed;
void psx_function_entry_refresh(void);

/* Called by the dispatcher at every target it is about to enter. */
void psx_on_function_entry(CpuContext *ctx, uint32_t target);

/* Steps of the main line (outside interrupt handlers) to a target none of
 * the last four such steps went to: moves when the program gets anywhere,
 * not while it loops through a few places. The freeze watchdog reads it. */
extern uint64_t g_psx_main_progress;

/* Stores pc & 0x1FFFFFFF as the trigger and clears the fired flag. */
void psx_boot_trigger_set(uint32_t pc);
int psx_boot_trigger_reached(void);

/* 0 clears the list and trace-all; 0xFFFFFFFF sets trace-all; any other
 * address is added once while fewer than 32 are armed. */
void psx_fntrace_arm(uint32_t address);
void psx_fntrace_clear(void);
uint32_t psx_fntrace_armed_count(void);
/* 0 for an index at or beyond the count. */
uint32_t psx_fntrace_armed_at(uint32_t index);
/* Arms from an environment variable: tokens separated by blanks, tabs,
 * CR, LF, commas or semicolons; "ALL" (any case) traces everything, other
 * tokens are numbers (decimal, 0x hex, 0 octal) handled as psx_fntrace_arm. */
void psx_fntrace_arm_from_env(const char *name);
/* Empties the ring (the sequence starts again at 0). */
void psx_fntrace_reset(void);

/* The context's read32 slot, as a reader taking the context. */
uint32_t psx_ctx_read32_cb(CpuContext *ctx, uint32_t address);
/* Stamps for trace writers: the frame's low 32 bits and the cycle count. */
uint32_t psx_frame_count32(void);
uint64_t psx_trace_now(void);

#ifdef __cplusplus
}
#endif

#endif
