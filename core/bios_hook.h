/* BIOS high-level hook: the dispatcher offers every target's key to it
 * first. It serves six kernel event functions natively over the guest
 * kernel's own event control blocks, answers the BIOS's first jump into the
 * shell so that the intro is skipped, and traces every call through the
 * A0, B0 and C0 vectors. */
#ifndef CORVANE_CORE_BIOS_HOOK_H
#define CORVANE_CORE_BIOS_HOOK_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero: the call at key was served natively and the guest continues at ra. */
typedef int32_t (*BiosHookFn)(CpuContext *ctx, uint32_t key);

/* Null until a hook is installed; an unset hook costs the loop one test. */
extern BiosHookFn g_psx_bios_hook;

extern int32_t g_psx_bios_hle_events;
extern int32_t g_psx_bios_hle_boot;
/* Set once the shell jump was answered. */
extern int32_t g_psx_bios_hle_boot_done;

/* The guest kernel's event control block (28 bytes), as found in guest RAM. */
typedef struct GuestEvcb {
    uint32_t ev_class;
    uint32_t status; /* PSX_EVCB_FREE, _DISABLED, _ENABLED or _READY */
    uint32_t spec;
    uint32_t mode;   /* PSX_EVCB_MODE_CALL or PSX_EVCB_MODE_READY */
    uint32_t handler;
    uint32_t reserved[2];
} GuestEvcb;

PSX_STATIC_ASSERT(sizeof(GuestEvcb) == 28, "GuestEvcb is 28 bytes");

#define PSX_EVCB_FREE 0u
#define PSX_EVCB_DISABLED 0x1000u
#define PSX_EVCB_ENABLED 0x2000u
#define PSX_EVCB_READY 0x4000u
#define PSX_EVCB_MODE_CALL 0x1000u
#define PSX_EVCB_MODE_READY 0x2000u

/* Route of a traced call. */
#define PSX_BIOS_ROUTE_TRANSLATED 0u
#define PSX_BIOS_ROUTE_NATIVE 1u
#define PSX_BIOS_ROUTE_SHELL_SKIP 2u

/* Kind of the shell skip's trace record (the others are 0xA0, 0xB0, 0xC0). */
#define PSX_BIOS_KIND_SHELL 0x30000u

#define PSX_BIOS_TRACE_CAPACITY 16384u
#define PSX_BIOS_TRACE_MASK 0x3FFFu

/* One traced call, or a run of identical calls folded into one record. */
typedef struct BiosCallTraceEntry {
    uint64_t seq;
    uint64_t cycle_first;
    uint64_t cycle_last;
    uint32_t kind;     /* 0xA0, 0xB0, 0xC0 or PSX_BIOS_KIND_SHELL */
    uint32_t function; /* t1 at the call */
    uint32_t a0;
    uint32_t a1;
    uint32_t a2;
    uint32_t a3;
    uint32_t ra;
    uint32_t result;   /* v0 returned; 0 when not served */
    uint32_t repeat;
    uint32_t tcb;      /* the kernel's current thread record */
    uint8_t handled;   /* PSX_BIOS_ROUTE_* */
    uint8_t in_handler;
} BiosCallTraceEntry;

/* Record k lives at slot k & PSX_BIOS_TRACE_MASK. */
extern BiosCallTraceEntry g_psx_bios_trace[PSX_BIOS_TRACE_CAPACITY];
extern uint64_t g_psx_bios_trace_count;

/* Stores both flags and installs the hook when either is set. */
void psx_bios_hook_install(int32_t hle_events, int32_t hle_boot);
/* key is the physical dispatch target; 1 = served (v0 set), 0 = not. */
int32_t psx_bios_call_hook(CpuContext *ctx, uint32_t key);

/* Appends one record, or folds it into an identical one among the last 8. */
void psx_bios_trace_call(uint32_t kind, uint32_t function, CpuContext *ctx, uint32_t result, uint32_t handled);
uint64_t psx_bios_trace_count(void);
/* Null when the sequence is not written yet or already overwritten. */
const BiosCallTraceEntry *psx_bios_trace_entry(uint64_t sequence);

int psx_bios_hle_boot_pending(void);
int psx_bios_hle_events_on(void);
int psx_bios_hle_boot_on(void);
const char *psx_bios_backend_name(void);

#ifdef __cplusplus
}
#endif

#endif
