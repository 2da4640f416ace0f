// The frame limiter on a fake clock: F = 10^9 ticks a second, so the period
// of 1000/59.94 ms is P = 16683350 ticks.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/frame.h"
#include "frontend/pacer.h"

namespace {

constexpr uint64_t kF = 1000000000ull;
constexpr uint64_t kP = 16683350ull;
constexpr uint64_t kMs = 1000000ull;

// Time passes by a microsecond per read (the spin) and by the asked
// milliseconds per sleep. 100 ms early: six sleeps of 16 - 1 ms (capped at
// a period), then 10 ms less the reads' microseconds left, 9 whole ms: 8.
uint64_t g_now = 0;
std::vector<uint32_t> g_delays;
uint64_t fake_frequency() { return kF; }
uint64_t fake_counter() {
    const uint64_t t = g_now;
    g_now += 1000;
    return t;
}
void fake_delay(uint32_t ms) {
    g_delays.push_back(ms);
    g_now += ms * kMs;
}
const FrameClock kFake = {fake_frequency, fake_counter, fake_delay};

class Pacer : public ::testing::Test {
protected:
    void SetUp() override {
        g_psx_frame_clock = &kFake;
        g_delays.clear();
    }
    void TearDown() override { g_psx_frame_clock = &g_psx_sdl_frame_clock; }
};

TEST_F(Pacer, DeadlinesAndWaits) {
    const uint64_t D = 50 * kF;
    struct Row {
        const char *what;
        uint64_t deadline, now;
        std::vector<uint32_t> delays;
        uint64_t next;
        bool spun_to_deadline;
    } rows[] = {
        {"first call", 0, D, {}, D + kP, false},
        {"10 ms early", D, D - 10 * kMs, {9}, D + kP, true},
        {"1 ms early: spin only", D, D - kMs, {}, D + kP, true},
        {"5 ms late", D, D + 5 * kMs, {}, D + kP, false},
        {"just under a period late", D, D + kP - 1, {}, D + kP, false},
        {"a period late", D, D + kP, {}, D + 2 * kP, false},
        {"20 ms late", D, D + 20 * kMs, {}, D + 20 * kMs + kP, false},
        {"100 ms early: one period at most", D, D - 100 * kMs, {15, 15, 15, 15, 15, 15, 8}, D + kP, true},
    };
    for (const Row &r : rows) {
        g_delays.clear();
        g_now = r.now;
        FramePacer p;
        p.deadline = r.deadline;
        psx_frontend_pace_frame(&p, PSX_FRAME_PERIOD_MS);
        EXPECT_EQ(p.deadline, r.next) << r.what;
        EXPECT_EQ(g_delays, r.delays) << r.what;
        if (r.spun_to_deadline) {
            EXPECT_GE(g_now, D) << r.what;
            EXPECT_LT(g_now, D + 2000) << r.what;  // stops at the first read past D
        }
    }
}

TEST_F(Pacer, SteadyFramesKeepTheGrid) {
    FramePacer p;
    g_now = 7 * kF;
    psx_frontend_pace_frame(&p, PSX_FRAME_PERIOD_MS);
    const uint64_t first = p.deadline;
    for (int i = 1; i <= 3; i++) {
        g_now += 3 * kMs;  // a short frame of work
        psx_frontend_pace_frame(&p, PSX_FRAME_PERIOD_MS);
        EXPECT_EQ(p.deadline, first + i * kP);
    }
}

TEST(PaceSleep, WholeMillisecondsOneShort) {
    struct Row {
        uint64_t now, deadline, f, p;
        uint32_t ms;
    } rows[] = {
        {0, 10 * kMs, kF, kP, 9},
        {0, 2 * kMs, kF, kP, 1},
        {0, 2 * kMs - 1, kF, kP, 0},  // m = 1
        {0, kMs / 2, kF, kP, 0},
        {5, 5, kF, kP, 0},            // at the deadline
        {6, 5, kF, kP, 0},            // past it
        {0, 10 * kMs, 0, 0, 0},       // no counter frequency
        {0, 100 * kMs, kF, kP, 15},   // capped at one period: 16 ms - 1
        {0, 30, 1000, 100, 29},       // a 1 kHz counter: 30 ticks are 30 ms
    };
    for (const Row &r : rows)
        EXPECT_EQ(psx_frontend_pace_sleep_ms(r.now, r.deadline, r.f, r.p), r.ms) << r.now << " " << r.deadline;
}

}  // namespace
