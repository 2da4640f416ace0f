// The dispatcher step on a call/return-heavy guest loop: s0 times, call a
// leaf function and come back (tests/support/units/guest_code.h, kLoop). Each
// iteration is two dispatches (the call and the return to a resume point).
//   translated: the loop and the leaf both run as translated code, every
//               call and return through the dispatch loop;
//   interpreted caller: the same loop interpreted (a must-interpret page),
//               calling the translated leaf through the call-out decision.
// Reports dispatches (or calls) and guest instructions per host second; the
// console runs 33.8688 MHz.
// Every translated function starts with the native stack guard: its cost per
// call is set against a call of an empty function in the same run.
#include <benchmark/benchmark.h>

#include "diagnostics/trace.h"
#include "tests/support/guest_context.h"
#include "core/dispatch.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "tests/support/units/guest_code.h"

namespace {

using namespace mips;

constexpr double kConsoleHz = 33868800.0;
constexpr uint32_t kIterations = 10000;
constexpr uint32_t kHostRet = 0x80001720;
// The loop's words again, in a page the interpreter owns.
constexpr uint32_t kInterpLoop = 0x80140000;
// Per iteration: JAL + delay, the leaf's 3, then ADDU, ADDIU, BNE + delay.
constexpr double kInsnsPerIteration = 9;

CpuContext &context() {
    static CpuContext ctx;
    static bool ready = false;
    if (!ready) {
        ready = true;
        test_support::init_context(ctx);
        guest::load(guest::game_text());
        for (const guest::Block &b : guest::game_text())
            if (b.addr == guest::kLoop) guest::poke(kInterpLoop, b.words);
        // The copy's JAL still calls the translated leaf; its BNE is relative.
        psx_mem_mark_interp_pages(kInterpLoop & 0x1FFFFFFF, 0x1000);
        ctx.gpr[sp] = 0x801FFF00;
    }
    return ctx;
}

void run_loop(benchmark::State &state, uint32_t entry) {
    CpuContext &ctx = context();
    for (auto _ : state) {
        ctx.gpr[s0] = kIterations;
        ctx.gpr[s1] = 0;
        ctx.gpr[ra] = kHostRet;
        psx_dispatch_call(&ctx, entry, kHostRet);
        if (ctx.gpr[s1] != kIterations) {
            state.SkipWithError("the guest loop did not run to its end");
            return;
        }
    }
    const double iterations = (double)state.iterations() * kIterations;
    state.counters["calls_per_s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["guest_insn_per_s"] =
        benchmark::Counter(iterations * kInsnsPerIteration, benchmark::Counter::kIsRate);
    state.counters["x_console"] =
        benchmark::Counter(iterations * kInsnsPerIteration / kConsoleHz, benchmark::Counter::kIsRate);
}

void BM_DispatchTranslated(benchmark::State &state) {
    const uint64_t hits = g_psx_static_hits;
    run_loop(state, guest::kLoop);
    // A call and a return each take one step of the loop.
    state.counters["dispatches_per_s"] =
        benchmark::Counter((double)state.iterations() * kIterations * 2, benchmark::Counter::kIsRate);
    if (g_psx_static_hits != hits) state.SkipWithError("game code went through the BIOS table");
}
BENCHMARK(BM_DispatchTranslated)->Unit(benchmark::kMillisecond);

void BM_DispatchInterpretedCaller(benchmark::State &state) { run_loop(state, kInterpLoop); }
BENCHMARK(BM_DispatchInterpretedCaller)->Unit(benchmark::kMillisecond);

// The guard against an empty function of the same signature, 1000 calls
// per iteration; the difference in ns per call is the guard's own cost.
__attribute__((noinline)) void empty_entry(uint32_t fn) { __asm__ volatile("" : : "r"(fn) : "memory"); }

template <void (*Entry)(uint32_t)>
void BM_EntryCall(benchmark::State &state) {
    constexpr uint32_t kCalls = 1000;
    for (auto _ : state)
        for (uint32_t i = 0; i < kCalls; i++) Entry(0x80010000u + 4 * (i & 15));
    // Seconds per call, shown with its SI prefix ("2.1n" is 2.1 ns).
    state.counters["per_call"] = benchmark::Counter((double)state.iterations() * kCalls,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EntryCall<empty_entry>)->Name("BM_EmptyEntryCall");
BENCHMARK(BM_EntryCall<psx_trace_stack_guard>)->Name("BM_StackGuardCall");

}  // namespace
