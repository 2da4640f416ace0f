// Serial port 0 through the memory bus, with the cycle scheduler delivering
// each acknowledge: a digital pad poll against the console's 6,700 polls per
// second, and a 64-frame memory-card block save written through to a card in
// the build folder against the console's 64 x 138 x 1258 cycles (0.33 s).
// The block save's file share is the file-writes benchmark over the block one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "tests/support/guest_machine.h"

namespace {

constexpr double kGuestHz = 33868800.0;
constexpr double kConsolePollsPerSecond = 6700.0;
constexpr double kConsoleBlockSeconds = 64.0 * 138.0 * 1258.0 / kGuestHz;

void power_on() {
    test_support::reset_time_and_interrupts();
    psx_sio_reset();
    psx_pad_connect(0);
    psx_pad_set_buttons(0, 0xFFFE);
}

// One byte as a driver moves it: TX, guest time up to the acknowledge (the
// scheduler raises it on its cycle), RX, acknowledge at the port and I_STAT.
inline uint8_t xfer(uint8_t tx, bool ack) {
    psx_mem_write8(0x1F801040, tx);
    psx_sched_add_cycles(ack ? 1258 : 1088);
    const uint8_t rx = (uint8_t)psx_mem_read8(0x1F801040);
    if (ack) {
        if (!(psx_mem_read32(0x1F801070) & 0x80)) std::abort();
        psx_mem_write16(0x1F80104A, 0x1013);
        psx_mem_write32(0x1F801070, ~0x80u);
    }
    return rx;
}

void BM_DigitalPoll(benchmark::State &state) {
    power_on();
    uint64_t polls = 0;
    for (auto _ : state) {
        psx_mem_write16(0x1F80104A, 0x1003);
        xfer(0x01, true);
        xfer(0x42, true);
        xfer(0x00, true);
        xfer(0x00, true);
        benchmark::DoNotOptimize(xfer(0x00, false));
        psx_mem_write16(0x1F80104A, 0);
        polls++;
    }
    state.counters["polls_per_s"] = benchmark::Counter((double)polls, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter((double)polls / kConsolePollsPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DigitalPoll);

std::string card_folder() {
    const std::string dir = std::string(BENCH_DIR) + "/bench_sio_cards";
    std::filesystem::remove_all(dir);
    return dir;
}

void write_frame(uint16_t frame, uint8_t seed) {
    psx_mem_write16(0x1F80104A, 0x1003);
    uint8_t sum = (uint8_t)((frame >> 8) ^ (frame & 0xFF));
    for (uint8_t b : {0x81, 0x57, 0x00, 0x00}) xfer(b, true);
    xfer((uint8_t)(frame >> 8), true);
    xfer((uint8_t)frame, true);
    for (int k = 0; k < 128; k++) {
        const uint8_t d = (uint8_t)(seed + k);
        sum ^= d;
        xfer(d, true);
    }
    xfer(sum, true);
    xfer(0x00, true);
    xfer(0x00, true);
    if (xfer(0x00, false) != 'G') std::abort();
    psx_mem_write16(0x1F80104A, 0);
}

// The save a game makes of one block: 64 frames through the registers.
void BM_BlockSave(benchmark::State &state) {
    power_on();
    const std::string dir = card_folder();
    if (psx_card_open_default(dir.c_str()) != 2) std::abort();
    uint8_t seed = 0;
    for (auto _ : state) {
        for (uint16_t f = 0; f < 64; f++) write_frame((uint16_t)(64 + f), seed);
        seed++;
    }
    state.counters["x_console"] =
        benchmark::Counter((double)state.iterations() * kConsoleBlockSeconds, benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BlockSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file writes of that save alone (fsyncs included).
void BM_BlockFileWrites(benchmark::State &state) {
    const std::string dir = card_folder();
    if (psx_card_open_default(dir.c_str()) != 2) std::abort();
    uint8_t frame[128] = {};
    for (auto _ : state) {
        for (uint32_t f = 0; f < 64; f++) {
            frame[0]++;
            psx_card_write_frame(0, 64 + f, frame);
            if (psx_card_flush(0) != 0) std::abort();
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BlockFileWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
