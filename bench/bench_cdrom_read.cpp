// Sector delivery at instant speed with rate 4096 (the 500-cycle floor):
// each sector paced, posted, drained through the DMA word port and
// acknowledged; and XA-ADPCM sectors decoded, resampled and pushed into the
// CD-audio ring. Items are sectors.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "devices/cdrom.h"
#include "devices/spu.h"

namespace {

constexpr uint32_t kBase = 0x1F801800u;

void wr(uint32_t reg, uint8_t v) { psx_cdrom_write8(kBase + reg, v); }
void ack() {
    wr(0, 1);
    wr(3, 0x1F);
}

constexpr uint64_t kDiscSectors = 4096;

// A cooked image of kDiscSectors zero sectors, removed at exit.
const std::string &disc() {
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/corvane-bench-cd-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        path = tmpl;
        std::FILE *f = fdopen(fd, "wb");
        const std::vector<char> zeros(2048 * kDiscSectors, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
        std::atexit([] { std::remove(path.c_str()); });
    }
    return path;
}

// Set location 00:02:00 (the disc's first sector) and read.
void read_from_the_start() {
    wr(0, 0);
    wr(2, 0x00);
    wr(2, 0x02);
    wr(2, 0x00);
    wr(1, 0x02);
    ack();
    wr(0, 0);
    wr(1, 0x06);
    ack();
}

void BM_SectorsAtInstantRate4096(benchmark::State &state) {
    g_psx_i_stat = 0;
    psx_cdrom_reset(disc().c_str());
    psx_cdrom_set_configured_speed(0);
    psx_cdrom_apply_configured_speed();
    psx_cdrom_set_instant_rate(4096);
    read_from_the_start();
    uint64_t sectors = 0, cycles = 0;
    uint32_t sink = 0;
    for (auto _ : state) {
        // Pace to the next INT1, drain, acknowledge.
        for (;;) {
            CdromStatus st;
            psx_cdrom_get_status(&st);
            if (st.irq_flag == 1) break;
            const uint32_t e = psx_cdrom_cycles_to_next_event(1u << PSX_IRQ_CDROM);
            const uint32_t n = e == 0 || e == 0xFFFFFFFFu ? 1 : e;
            psx_cdrom_tick(n);
            cycles += n;
        }
        wr(0, 0);
        wr(3, 0x80);
        const uint32_t words = psx_cdrom_dma_word_count();
        for (uint32_t i = 0; i < words; i++) sink += psx_cdrom_dma_read_word();
        ack();
        // Every sector read comes from the file, none from past its end.
        if (++sectors % kDiscSectors == 0) read_from_the_start();
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed((int64_t)sectors);
    state.counters["guest_cycles_per_sector"] = sectors ? (double)cycles / (double)sectors : 0.0;
}
BENCHMARK(BM_SectorsAtInstantRate4096);

void BM_XaDecodeResamplePush(benchmark::State &state) {
    psx_cdrom_reset(nullptr);
    wr(0, 0);
    wr(2, 0x40);
    wr(1, 0x0E);  // set mode: XA
    ack();
    std::vector<uint8_t> raw(2352, 0);
    raw[15] = 2;
    const uint8_t header[5] = {2, 0, 0, 0x64, (uint8_t)state.range(0)};
    uint32_t x = 1;
    for (size_t i = 24; i < 24 + 18 * 128; i++) raw[i] = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    for (size_t g = 0; g < 18; g++)
        for (int k = 0; k < 16; k++) raw[24 + g * 128 + k] = (uint8_t)(k & 0x3C);  // filters 0-3, small ranges
    // Nothing drains the ring: once full, each push drops its oldest frames,
    // which costs no more than a push into room. (Clearing it now and then
    // would time a 1.4 MB memset, which a read does once per stream.)
    psx_spu_cd_audio_clear();
    for (auto _ : state) benchmark::DoNotOptimize(psx_cdrom_decode_xa(raw.data(), header));
    state.SetItemsProcessed((int64_t)state.iterations());
}
// Codings: stereo 37800 Hz, mono 18900 Hz.
BENCHMARK(BM_XaDecodeResamplePush)->Arg(0x01)->Arg(0x04);

}  // namespace
