// Frame timing records nothing yet: the ring and its reports come with the
// debug port's latency command.
#include "diagnostics/latency.h"

void psx_latency_frame_begin(void) {}
void psx_latency_stamp_input(void) {}
void psx_latency_stamp(int32_t) {}
void psx_latency_set_backend(const char *) {}
void psx_latency_set_present_mode(int32_t) {}
