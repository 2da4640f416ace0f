/* Interrupts, exceptions and VBlank. */
#ifndef CORVANE_CORE_IRQ_H
#define CORVANE_CORE_IRQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t psx_irq_in_handler(void);

#ifdef __cplusplus
}
#endif

#endif
