// The frame callback's counters, which the diagnostics read: the frame
// number, the present counters and the host-stack profile.
#include "frontend/frame.h"

#include <cstdio>

uint64_t g_psx_frame_count = 0;
uint32_t g_psx_present_slow_count = 0;
int32_t g_psx_present_vsync_disabled = 0;

// The latest sample's frame and size, and the largest size so far, which nothing here lowers.
uint32_t g_psx_stack_now_frame = 0, g_psx_stack_now_kb = 0, g_psx_stack_max_kb = 0;
StackSample g_psx_stack_ring[PSX_STACK_RING];
// Counts every sample ever stored, not the slots in use; the slot index is derived from it by
// masking, which needs PSX_STACK_RING to be a power of two.
uint32_t g_psx_stack_ring_count = 0;

uint64_t g_psx_turbo_frames = 0;
int32_t g_psx_tab_skip_phase = 0, g_psx_turbo_skip_phase = 0, g_psx_fmv_skip_phase = 0;
int32_t g_psx_turbo_load_frames = 0;
uint32_t g_psx_fmv_last_decode_count = 0;
int32_t g_psx_fmv_hold = 0;
uint8_t g_psx_blank_presented = 0;

void psx_frontend_stack_sample(uint64_t f, uint32_t used_kb) {
    g_psx_stack_now_frame = (uint32_t)f;
    g_psx_stack_now_kb = used_kb;
    if (used_kb > g_psx_stack_max_kb) g_psx_stack_max_kb = used_kb;
    // The latest and peak values follow every call, but the ring keeps only frames divisible by
    // the stride, frame 0 included.
    if (f % PSX_STACK_STRIDE == 0) {
        g_psx_stack_ring[g_psx_stack_ring_count & (PSX_STACK_RING - 1)] = StackSample{(uint32_t)f, used_kb};
        g_psx_stack_ring_count++;
    }
}

// Returns the length the prints asked for, which can exceed size when the buffer is too small for
// the fixed parts.
int32_t psx_frontend_stack_profile_json(char *buf, int32_t size) {
    if (!buf || size <= 0) return 0;
    int32_t len = 0;
    // Each print is bounded by the space left; the length counts what it reported.
    auto print = [&](const char *fmt, auto... args) {
        const int32_t room = len < size ? size - len : 0;
        const int n = std::snprintf(room > 0 ? buf + len : nullptr, (size_t)room, fmt, args...);
        if (n > 0) len += n;
    };
    const uint32_t c = g_psx_stack_ring_count;
    const uint32_t n = c < PSX_STACK_RING ? c : PSX_STACK_RING;
    // Samples come out oldest first. With a ring of 8 and 10 stored, n is 8 and first is 2, so
    // slots 2 to 7 precede 0 and 1.
    const uint32_t first = c - n;
    print("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", g_psx_stack_now_frame,
          g_psx_stack_now_kb, g_psx_stack_max_kb, (uint32_t)PSX_STACK_STRIDE, n);
    if (c != 0) {
        // The longest sample takes 33 characters, so a reserve of 48 leaves room for it, the
        // closing "]}" and the terminator.
        for (uint32_t i = 0; i < n && len < size - 48; i++) {
            const StackSample &s = g_psx_stack_ring[(first + i) & (PSX_STACK_RING - 1)];
            print("%s{\"f\":%u,\"kb\":%u}", i == 0 ? "" : ",", s.frame, s.kb);
        }
    }
    print("]}");
    return len;
}

