// The frame limiter sleeps in whole milliseconds, one short of the deadline,
// and spins on the counter for the rest: the scheduler's sleep overshoots by
// up to a millisecond, the spin does not.
#include "frontend/pacer.h"

#include <SDL.h>

namespace {
uint64_t sdl_frequency(void) { return SDL_GetPerformanceFrequency(); }
uint64_t sdl_counter(void) { return SDL_GetPerformanceCounter(); }
void sdl_delay(uint32_t ms) { SDL_Delay(ms); }
}  // namespace

const FrameClock g_psx_sdl_frame_clock = {sdl_frequency, sdl_counter, sdl_delay};
const FrameClock *g_psx_frame_clock = &g_psx_sdl_frame_clock;
FramePacer g_psx_frame_pacer;

uint32_t psx_frontend_pace_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t period_ticks) {
    if (now >= deadline || frequency == 0) return 0;
    uint64_t left = deadline - now;
    if (left > period_ticks) left = period_ticks;
    const uint64_t m = left * 1000u / frequency;
    return m > 1 ? static_cast<uint32_t>(m - 1) : 0u;
}

void psx_frontend_pace_frame(FramePacer *pacer, double period_ms) {
    const FrameClock *clk = g_psx_frame_clock;
    const uint64_t f = clk->frequency();
    const uint64_t p = static_cast<uint64_t>(period_ms / 1000.0 * static_cast<double>(f));
    const uint64_t now = clk->counter();
    const uint64_t d = pacer->deadline;
    if (d == 0 || now >= d + p) {
        pacer->deadline = now + p;
        return;
    }
    // Sleep while two or more whole milliseconds are left, then spin.
    for (uint64_t c = now; c < d; c = clk->counter()) {
        const uint32_t ms = psx_frontend_pace_sleep_ms(c, d, f, p);
        if (ms == 0) break;
        clk->delay(ms);
    }
    while (clk->counter() < d) {
    }
    pacer->deadline = d + p;
}
