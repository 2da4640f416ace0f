// Parity trace. Nothing is watched and nothing can arm the trace until the
// parity trace is built.
#include "diagnostics/parity.h"

void psx_parity_watch_write(uint32_t, uint32_t, uint32_t) {}

int32_t psx_parity_armed(void) { return 0; }
void psx_parity_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadFn, CpuContext *) {}

void psx_parity_configure(uint32_t tcb, uint32_t trigger, uint32_t pc_offset, uint32_t status_offset,
                          const uint32_t *watch, int32_t count) {
    (void)tcb;
    (void)trigger;
    (void)pc_offset;
    (void)status_offset;
    (void)watch;
    (void)count;
}
void psx_parity_set_armed(int32_t on) { (void)on; }
