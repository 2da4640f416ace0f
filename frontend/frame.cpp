// Host frame counter.
#include "frontend/frame.h"

uint64_t g_psx_frame_count = 0;

// The frame callback keeps no stack profile yet.
int32_t psx_frontend_stack_profile_json(char *, int32_t) { return 0; }
