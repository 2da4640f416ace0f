// The native stack guard: its margins against the stack in use, the
// PSX_STACK_GUARD_KB budget, the recent-function ring and the frame profile.
#include <gtest/gtest.h>

#include <alloca.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "platform/fiber.h"
#include "platform/stack.h"
#include "tests/support/crash_file.h"

namespace {

using nlohmann::json;

// The guard cases set made-up stack bounds around the current frame. A trip
// writes the report, whose scan reads the stack up to those bounds, so the
// cases run deep inside a large fiber stack where every such address is
// mapped.
struct FiberCase {
    void (*body)(void *);
    void *arg;
    PlatformFiber *home;
};

void fiber_main(void *p) {
    FiberCase *c = (FiberCase *)p;
    volatile size_t deep = 80u << 20;
    char *room = (char *)alloca(deep);
    room[0] = 0;
    __asm__ volatile("" : : "r"(room) : "memory");
    c->body(c->arg);
    platform_fiber_switch(c->home);
}

void on_big_fiber(void (*body)(void *), void *arg) {
    FiberCase c{body, arg, platform_fiber_convert_thread()};
    ASSERT_NE(c.home, nullptr);
    PlatformFiber *f = platform_fiber_create(160u << 20, fiber_main, &c);
    ASSERT_NE(f, nullptr);
    platform_fiber_switch(f);
    platform_fiber_delete(f);
}

struct Bounds {
    intptr_t below_sp;  // low = sp - below_sp
    uintptr_t reserve;  // high = low + reserve
};

uintptr_t g_deep_sp = 0;
// The deeper call as translated code makes it: the inline common case,
// whose floor the shallower (out-of-line) call made.
bool g_deeper_inline = false;

// 4 KiB further down: the guard there runs on its common path, against the
// floor computed by the shallower call.
__attribute__((noinline)) void guard_deeper(bool call) {
    volatile char *room = (volatile char *)alloca(4096);
    room[0] = 0;
    g_deep_sp = (uintptr_t)room;
    if (call && g_deeper_inline) psx_trace_stack_guard_inline(0x80040004u);
    else if (call) psx_trace_stack_guard(0x80040004u);
}

// Bounds placed around the deeper call's sp; the shallower call is 4 KiB
// away from either limit, the deeper one trips or not.
void guard_with_bounds(void *p) {
    const Bounds *b = (const Bounds *)p;
    guard_deeper(false);
    const uintptr_t low = g_deep_sp - (uintptr_t)b->below_sp;
    psx_stack_set_fiber_bounds(low, low + b->reserve);
    psx_trace_stack_guard(0x80040000u);
    guard_deeper(true);
    _exit(0);
}

// The hard guard trips when less than the margin is left below sp: 128 KiB
// for a reserve up to 0x7FFFF bytes, a quarter of it above.
TEST(StackGuardDeathTest, MarginFollowsTheReserve) {
    test_support::use_private_cwd();
    for (bool inl : {false, true}) {
        g_deeper_inline = inl;
        const struct {
            uintptr_t reserve, margin;
        } rows[] = {
            {0x7FFFF, 128u << 10},
            {0x80000, 128u << 10},
            {4u << 20, 1u << 20},
            {64u << 20, 16u << 20},
        };
        for (const auto &r : rows) {
            Bounds inside{(intptr_t)r.margin - 1024, r.reserve};
            EXPECT_EXIT(on_big_fiber(guard_with_bounds, &inside), ::testing::ExitedWithCode(1),
                        "native stack guard tripped")
                << r.reserve;
            Bounds outside{(intptr_t)r.margin + 1024, r.reserve};
            EXPECT_EXIT(on_big_fiber(guard_with_bounds, &outside), ::testing::ExitedWithCode(0), "") << r.reserve;
        }
    }
}

// PSX_STACK_GUARD_KB against 1 MiB and 1 KiB of use: only a positive
// number below the use trips; 64 bits hold a huge one.
TEST(StackGuardDeathTest, BudgetFromTheEnvironment) {
    test_support::use_private_cwd();
    for (bool inl : {false, true}) {
        g_deeper_inline = inl;
        const struct {
            const char *value;  // null: unset
            int status;
        } rows[] = {
            {nullptr, 0}, {"", 0}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"99999999999", 0}, {"1026", 0}, {"1024", 1}, {"1", 1},
        };
        for (const auto &r : rows) {
            // high 1 MiB + 1 KiB above the deeper call, 63 MiB of room below it.
            Bounds b{(intptr_t)(63u << 20) - 1024, 64u << 20};
            EXPECT_EXIT(
                {
                    if (r.value) setenv("PSX_STACK_GUARD_KB", r.value, 1);
                    else unsetenv("PSX_STACK_GUARD_KB");
                    on_big_fiber(guard_with_bounds, &b);
                },
                ::testing::ExitedWithCode(r.status), r.status ? "PSX_STACK_GUARD_KB early trip" : "")
                << (r.value ? r.value : "(unset)") << (inl ? " inline" : "");
        }
    }
}

json profile() {
    static char buf[49152];
    const int32_t n = psx_trace_ce_profile_json(buf, sizeof buf);
    EXPECT_EQ(n, (int32_t)std::strlen(buf));
    json j = json::parse(buf, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << buf;
    return j;
}

TEST(StackGuard, ProfileBeforeAnyCall) {
    static char buf[512];
    psx_trace_ce_profile_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                      "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    uint32_t ring[64], total = 99;
    EXPECT_EQ(psx_trace_stack_guard_recent(ring, &total), 0);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(psx_trace_stack_guard_trip_fn(), 0u);
}

// Frames 0..599 with 1, 2 or 3 entries each: 511 pushed records are kept
// with the unfinished frame 599 as the 512th.
// Calls alternate between the out-of-line guard and translated code's
// inline one: the same records (a frame's first call through either).
TEST(StackGuard, ProfileOf600Frames) {
    for (uint32_t f = 0; f < 600; f++) {
        g_psx_frame_count = f;
        for (uint32_t k = 0; k <= f % 3; k++) {
            if ((f + k) & 1) psx_trace_stack_guard_inline(0x80000000u + f);
            else psx_trace_stack_guard(0x80000000u + f);
        }
    }
    const json j = profile();
    EXPECT_EQ(j["cur_frame"], 599);
    EXPECT_EQ(j["cur_entries"], 599 % 3 + 1);
    const json &frames = j["frames"];
    ASSERT_EQ(frames.size(), 512u);
    for (uint32_t i = 0; i < 512; i++) {
        const uint32_t f = 88 + i;
        ASSERT_EQ(frames[i]["f"], f) << i;
        EXPECT_EQ(frames[i]["e"], f % 3 + 1) << i;
        EXPECT_GT(frames[i]["mkb"].get<uint32_t>(), 0u) << i;
        char mf[16];
        std::snprintf(mf, sizeof mf, "0x%08X", 0x80000000u + f);
        EXPECT_EQ(frames[i]["mf"], mf) << i;
    }
    // The ring holds the newest 64 of the 1200 calls.
    uint32_t ring[64], total = 0;
    ASSERT_EQ(psx_trace_stack_guard_recent(ring, &total), 64);
    EXPECT_EQ(total, 1200u);
    EXPECT_EQ(ring[63], 0x80000000u + 599);
    // Frames 570..599 made the last 60 calls, 569 three before them and 568
    // the first of the 64 (the second of its two).
    EXPECT_EQ(ring[0], 0x80000000u + 568);
    EXPECT_EQ(ring[1], 0x80000000u + 569);
}

// A small capacity keeps the text whole JSON: records stop while fewer
// than 96 bytes are left.
TEST(StackGuard, ProfileStaysValidInASmallBuffer) {
    for (uint32_t f = 0; f < 40; f++) {
        g_psx_frame_count = f;
        psx_trace_stack_guard(0x80001000u);
    }
    static char buf[400];
    const int32_t n = psx_trace_ce_profile_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 400);
    const json j = json::parse(buf, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << buf;
    EXPECT_GT(j["frames"].size(), 0u);
    EXPECT_LT(j["frames"].size(), 40u);
}

}  // namespace
