// Host frame counter.
#include "frontend/frame.h"

uint64_t g_psx_frame_count = 0;
