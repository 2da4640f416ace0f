// The frame limiter: holds each shown frame to the console's frame rate on
// the host's performance counter.
#pragma once

#include <cstdint>

// The deadline of the current frame in counter ticks; 0 before the first.
struct FramePacer {
    uint64_t deadline = 0;
};

// The clock the limiter reads and sleeps on; SDL's unless a test swaps it.
struct FrameClock {
    uint64_t (*frequency)(void);
    uint64_t (*counter)(void);
    void (*delay)(uint32_t ms);
};
extern const FrameClock *g_psx_frame_clock;
extern const FrameClock g_psx_sdl_frame_clock;

extern FramePacer g_psx_frame_pacer;

// Waits for the pacer's deadline and moves it one period on: a frame less
// than a period late keeps the grid, one a period or more late starts anew.
void psx_frontend_pace_frame(FramePacer *pacer, double period_ms);

// Whole milliseconds the limiter may sleep before deadline: one short of the
// time left (capped at a period), 0 below two.
uint32_t psx_frontend_pace_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t period_ticks);
