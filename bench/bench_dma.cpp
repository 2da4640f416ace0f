// DMA throughput.
// - An OTC-built table of 65536 empty nodes sent on channel 2: nodes per
//   second against the console's word a cycle (33.9 M/s).
// - A list of 1 x 1 rectangles through the software GPU, in words per second.
// - Channels 0 and 1 streaming the MDEC benchmark's 300-macroblock frame
//   through the scheduler: guest frames per host second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "tests/support/mdec_kit.h"

namespace {

constexpr double kGuestHz = 33868800.0;
// Channel registers follow at 0x80 + 16 * channel: 0xA0 is channel 2's address, 0xA4 its block
// setting and 0xA8 its control word. Channel 6, which builds the ordering table, starts at 0xE0.
constexpr uint32_t kIo = 0x1F801000u;

void power_on() {
    std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
    psx_gpu_reset();
    psx_dma_reset();
    psx_mdec_reset();
    psx_timer_reset();
    psx_irq_reset();
    psx_sched_resync();
    // Must follow psx_dma_reset. The low seven hex digits, 9 to F, belong to channels 0 to 6; bit
    // 3 of each enables the channel and the lower three bits are its priority, 1 to 7.
    psx_dma_write32(kIo + 0xF0, 0x0FEDCBA9u);
}

// Bit 24 of the control word is the busy flag. The DMA is ticked directly, bypassing the
// scheduler, and the loop has no other exit, so the channel must be one that can finish.
void finish_channel(int ch) {
    while (psx_dma_read32(kIo + 0x88 + 16u * (uint32_t)ch) & 0x01000000u) psx_dma_tick(0x10000);
}

void BM_DmaEmptyOrderingTable(benchmark::State &state) {
    power_on();
    // OTC fills downwards from here: 65536 words from 0x13FFF0 down to 0xFFFF4, the last being the
    // end marker.
    constexpr uint32_t top = 0x100000u + 0xFFFCu * 4u;
    psx_dma_write32(kIo + 0xE0, top);
    psx_dma_write32(kIo + 0xE4, 0);  // 0x10000 entries
    psx_dma_write32(kIo + 0xE8, 0x11000002u);
    for (auto _ : state) {
        psx_dma_write32(kIo + 0xA0, top);
        // Start, linked-list mode, from RAM to the GPU. Sending the table only reads it, so the
        // one built above serves every pass.
        psx_dma_write32(kIo + 0xA8, 0x01000401u);
        finish_channel(2);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 65536);
    // One pass is worth 65536 / 33868800 s, about 1.94 ms, of console time. A pass taking 0.5 ms
    // on the host would therefore show about 3.9.
    state.counters["x_console"] =
        benchmark::Counter(65536.0 / kGuestHz, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DmaEmptyOrderingTable);

void BM_DmaRectangleList(benchmark::State &state) {
    power_on();
    // Drawing area covering the screen, then 16384 one-pixel rectangles,
    // each a node of 2 payload words.
    constexpr uint32_t base = 0x100000u, n = 16384;
    psx_gpu_gp0_write(0xE3000000u);
    // The bottom right corner is x = 1023, y = 511.
    psx_gpu_gp0_write(0xE407FFFFu);
    psx_gpu_gp0_write(0xE5000000u);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t a = base + 12 * i;
        // Nodes are 12 bytes apart, a header and two payload words; the last one carries the end
        // marker instead of an address.
        const uint32_t next = i + 1 < n ? (a + 12) : 0xFFFFFFu;
        psx_mem_write32(a, 0x02000000u | next);
        psx_mem_write32(a + 4, 0x68000000u | (i * 2654435761u & 0xFFFFFFu));
        // Positions run along rows of 320, so i = 321 lands at x = 1, y = 1.
        psx_mem_write32(a + 8, (i % 320) | ((i / 320) % 240) << 16);
    }
    for (auto _ : state) {
        psx_dma_write32(kIo + 0xA0, base);
        psx_dma_write32(kIo + 0xA8, 0x01000401u);
        finish_channel(2);
    }
    // Three words a node, as the header is counted too.
    state.SetItemsProcessed((int64_t)state.iterations() * n * 3);
    state.counters["rects_per_s"] = benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DmaRectangleList);

void BM_DmaMdecStreamThroughTheScheduler(benchmark::State &state) {
    power_on();
    const mdeckit::Stream s = mdeckit::encode(mdeckit::smooth_image(320, 240), mdeckit::typical_table(),
                                              mdeckit::typical_table(), 8);
    const std::vector<uint32_t> words = mdeckit::pack(s.halfwords);
    constexpr uint32_t in = 0x80000u, out = 0x100000u;
    for (size_t i = 0; i < words.size(); i++) psx_mem_write32(in + 4 * (uint32_t)i, words[i]);
    for (uint32_t w : mdeckit::scale_command(mdeckit::scale_table())) psx_mdec_write32(0x1F801820u, w);
    for (uint32_t w : mdeckit::quant_command(s.luma, s.chroma)) psx_mdec_write32(0x1F801820u, w);
    // Bits 30 and 29 enable the MDEC's data-in and data-out requests, which pace the two channels
    // below.
    psx_mdec_write32(0x1F801824u, 0x60000000u);
    // 300 macroblocks of 16 x 16 pixels at 3 bytes each: 768 bytes, or 192 words, per macroblock.
    // The total of 57600 words makes 1800 blocks of 32.
    const uint32_t out_words = 300u * 192u;
    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t c0 = g_psx_cycles;
        psx_mdec_write32(0x1F801820u, mdeckit::decode_command((uint32_t)words.size(), 2));
        psx_dma_write32(kIo + 0x80, in);
        psx_dma_write32(kIo + 0x84, (uint32_t)(words.size() / 32) << 16 | 32u);
        // Both channels run in request mode. Bit 0 sets the direction: channel 0 reads RAM,
        // channel 1 writes it.
        psx_dma_write32(kIo + 0x88, 0x01000201u);
        psx_dma_write32(kIo + 0x90, out);
        psx_dma_write32(kIo + 0x94, (out_words / 32) << 16 | 32u);
        psx_dma_write32(kIo + 0x98, 0x01000200u);
        while (psx_dma_read32(kIo + 0x98) & 0x01000000u) psx_sched_add_cycles(64);
        // The wait ends when the output channel does, and time advances in 64-cycle steps, so the
        // count can include part of a step past the finish.
        cycles += g_psx_cycles - c0;
    }
    state.counters["frames_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["guest_cycles_per_frame"] = (double)cycles / (double)state.iterations();
    state.counters["x_realtime"] = benchmark::Counter((double)cycles / kGuestHz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DmaMdecStreamThroughTheScheduler);

}  // namespace
