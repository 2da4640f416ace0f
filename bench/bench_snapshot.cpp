// Saving and loading the whole machine: the save-state keys' cost. Figures
// are per operation; the bar is a quarter of a 16.68 ms frame. Run with
// BENCH_SNAPSHOT_DIR on a tmpfs for the in-memory figure and on a disk
// folder for the fsync'd one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/mem.h"
#include "frontend/snapshot.h"

namespace {

CpuContext g_ctx;

// The save and load log a line each; the timed loops keep them off the terminal.
struct QuietStdout {
    int saved;
    QuietStdout() {
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

std::string folder() {
    const char *d = getenv("BENCH_SNAPSHOT_DIR");
    return d && *d ? d : "/dev/shm";
}

void BM_SnapshotSave(benchmark::State &state) {
    const std::string path = folder() + "/bench_snapshot.pst";
    for (uint32_t i = 0; i < PSX_RAM_SIZE; i++) g_psx_ram[i] = (uint8_t)(i * 7);
    QuietStdout quiet;
    for (auto _ : state) benchmark::DoNotOptimize(psx_snapshot_save(&g_ctx, 1, 0x80010000u, path.c_str()));
    unlink(path.c_str());
}
BENCHMARK(BM_SnapshotSave)->Unit(benchmark::kMillisecond);

void BM_SnapshotLoad(benchmark::State &state) {
    const std::string path = folder() + "/bench_snapshot.pst";
    QuietStdout quiet;
    if (!psx_snapshot_save(&g_ctx, 1, 0x80010000u, path.c_str())) {
        state.SkipWithError("cannot save");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(psx_snapshot_load(path.c_str(), 1, 0x80010000u, &g_ctx));
    unlink(path.c_str());
}
BENCHMARK(BM_SnapshotLoad)->Unit(benchmark::kMillisecond);

}  // namespace
