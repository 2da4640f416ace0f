// Interrupt service. No guest handler is entered yet.
#include "core/irq.h"

uint32_t psx_irq_in_handler(void) { return 0; }
