// The watchdog's costs: one tick (sample, verdict, heartbeat file), a freeze
// dump with a full dirty-block section, and the two recorders the emulation
// thread calls. Run pinned: taskset -c 2 ./bench_watchdog
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/interp.h"
#include "core/mixed.h"
#include "diagnostics/dump_writer.h"
#include "diagnostics/trace_dump.h"
#include "diagnostics/watchdog.h"
#include "frontend/frame.h"

namespace {

char g_scratch[] = "/tmp/corvane-bench-wd-XXXXXX";

// The files the bench wrote and their folder go when it ends.
void leave_scratch() {
    for (const char *f : {"psx_freeze_heartbeat.json", "psx_freeze_heartbeat.json.tmp", "section.json"}) unlink(f);
    if (chdir("/") == 0) rmdir(g_scratch);
}

// Every file goes to a folder of the bench's own.
void enter_scratch() {
    static bool done = false;
    if (done) return;
    if (mkdtemp(g_scratch) && chdir(g_scratch) == 0) {
        done = true;
        atexit(leave_scratch);
    }
}

void BM_Tick(benchmark::State &state) {
    enter_scratch();
    // Healthy: frames advance, also across the framework's repeated runs
    // (going back would be a freeze and write a dump).
    uint64_t frame = g_psx_frame_count;
    for (auto _ : state) {
        frame += 1;
        g_psx_frame_count = frame;
        g_psx_dirty_insns = frame;
        psx_watchdog_tick();
    }
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

// The dirty-block section at its cap, written to a file: bytes per second.
void BM_DirtyBlockSection(benchmark::State &state) {
    enter_scratch();
    if (!g_psx_dirty_block_ring) {
        g_psx_dirty_block_ring = (DirtyBlockEntry *)calloc(PSX_DIRTY_BLOCK_RING, sizeof(DirtyBlockEntry));
        for (uint32_t i = 0; i < 262144; ++i) {
            DirtyBlockEntry &e = g_psx_dirty_block_ring[i];
            e.seq = i;
            e.target = 0x80010000u + 4 * i;
            e.ra = 0x80020000u + i;
            e.sp = 0x801FFF00u - i;
            e.frame = i / 100;
        }
        g_psx_dirty_block_seq = 262144;
    }
    static PsxDumpWriter w;
    uint64_t bytes = 0;
    for (auto _ : state) {
        FILE *f = fopen("section.json", "wb");
        psx_dump_writer_init(&w, fileno(f));
        psx_trace_dump_dirty_block(&w, 262144);
        psx_dump_flush(&w);
        bytes += (uint64_t)lseek(fileno(f), 0, SEEK_CUR);
        fclose(f);
    }
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_DirtyBlockSection)->Unit(benchmark::kMillisecond);

void BM_SioRecord(benchmark::State &state) {
    uint32_t i = 0;
    for (auto _ : state) {
        psx_watchdog_sio_record(1, (uint8_t)i, 0xFF, 0x1003u, 0x7u, 1, 100, 0, 0, 0, 1, i, 1, 0, 0, 0, 1);
        ++i;
    }
}
BENCHMARK(BM_SioRecord);

void BM_PcSample(benchmark::State &state) {
    for (auto _ : state) psx_watchdog_pc_sample();
}
BENCHMARK(BM_PcSample);

}  // namespace
