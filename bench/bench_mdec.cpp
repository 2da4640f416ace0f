// MDEC decode throughput on a fixed 300-macroblock frame (320 x 240) from the
// test kit: the typical table at quantiser scale 8, and a busy frame at scale
// 2 beside it. Reports macroblocks per second at depths 2 and 3 and the
// ratio to the console's rate as DMA channel 1 paces the output (14 cycles a
// word: 33868800 / (192 x 14) = 12,600/s at 24 bits, / (128 x 14) = 18,900/s
// at 15 bits).
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/mdec.h"
#include "tests/support/mdec_kit.h"

namespace {

constexpr double kGuestHz = 33868800.0;

struct Frame {
    std::vector<uint32_t> words;
    uint32_t macroblocks = 0;
    uint32_t nonzero = 0;  // coefficients that are not 0, DC included
};

Frame make_frame(uint32_t qs) {
    const mdeckit::Stream s = mdeckit::encode(mdeckit::smooth_image(320, 240), mdeckit::typical_table(),
                                              mdeckit::typical_table(), qs);
    Frame f;
    f.words = mdeckit::pack(s.halfwords);
    f.macroblocks = (uint32_t)(s.blocks.size() / 6);
    for (const mdeckit::Block &b : s.blocks)
        for (int32_t e : b.e) f.nonzero += e != 0;
    return f;
}

void tables(const Frame &) {
    psx_mdec_reset();
    for (uint32_t w : mdeckit::scale_command(mdeckit::scale_table())) psx_mdec_write32(0x1F801820u, w);
    for (uint32_t w : mdeckit::quant_command(mdeckit::typical_table(), mdeckit::typical_table()))
        psx_mdec_write32(0x1F801820u, w);
}

void decode(benchmark::State &state, uint32_t qs, uint32_t depth) {
    const Frame f = make_frame(qs);
    tables(f);
    const uint32_t cmd = mdeckit::decode_command((uint32_t)f.words.size(), depth);
    for (auto _ : state) {
        psx_mdec_dma_in_word(cmd);
        for (uint32_t w : f.words) psx_mdec_dma_in_word(w);
    }
    MdecStatus st;
    psx_mdec_get_status(&st);
    if (st.decode_macroblocks != f.macroblocks) state.SkipWithError("decode did not produce every macroblock");
    const double console = kGuestHz / ((depth == 2 ? 192.0 : 128.0) * 14.0);
    state.SetItemsProcessed((int64_t)state.iterations() * f.macroblocks);
    state.counters["macroblocks_per_s"] =
        benchmark::Counter((double)f.macroblocks, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_console"] =
        benchmark::Counter((double)f.macroblocks / console, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["nonzero_coeffs"] = (double)f.nonzero;
}

void BM_MdecTypicalDepth2(benchmark::State &s) { decode(s, 8, 2); }
void BM_MdecTypicalDepth3(benchmark::State &s) { decode(s, 8, 3); }
void BM_MdecBusyDepth2(benchmark::State &s) { decode(s, 2, 2); }
void BM_MdecBusyDepth3(benchmark::State &s) { decode(s, 2, 3); }
BENCHMARK(BM_MdecTypicalDepth2);
BENCHMARK(BM_MdecTypicalDepth3);
BENCHMARK(BM_MdecBusyDepth2);
BENCHMARK(BM_MdecBusyDepth3);

}  // namespace
