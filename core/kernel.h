/* The kernel's own layout in low RAM, as far as the runtime reads it: one
 * place for the addresses and for the current-thread lookup. */
#ifndef CORVANE_CORE_KERNEL_H
#define CORVANE_CORE_KERNEL_H

#include <stdint.h>
#include <string.h>

#include "core/mem.h"

/* The exception-return sentinel: EPC of a delivery without a usable resume pc. */
#define PSX_EXC_RETURN_SENTINEL 0x80000048u
/* The word that points to the kernel's process control block, whose first
 * word is the current thread's TCB. */
#define PSX_KERNEL_PCB_POINTER 0x108u

#ifdef __cplusplus
extern "C" {
#endif

/* The current thread's TCB address as the kernel keeps it; 0 before the
 * kernel has built its tables or when the PCB pointer leaves RAM. Read from
 * the RAM image: no bus side effects, nothing a lockstep run would see. */
static inline uint32_t psx_kernel_current_tcb(void) {
    uint32_t pcb, tcb;
    memcpy(&pcb, g_psx_ram + PSX_KERNEL_PCB_POINTER, 4);
    if (pcb == 0 || (pcb & 0x1FE00003u) != 0) return 0;
    memcpy(&tcb, g_psx_ram + (pcb & 0x1FFFFCu), 4);
    return tcb;
}

#ifdef __cplusplus
}
#endif

#endif
