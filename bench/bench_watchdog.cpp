// The watchdog's costs: one tick (sample, verdict, heartbeat file), a freeze
// dump's largest sections at their caps (dirty blocks, all writes, the
// thread trace), and the two recorders the emulation thread calls. Run
// pinned: taskset -c 2 ./bench_watchdog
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
#include "diagnostics/trace_rings.h"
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

// One section written to a file per iteration: bytes per second.
template <typename Write>
void section_bytes(benchmark::State &state, Write write) {
    enter_scratch();
    static PsxDumpWriter w;
    uint64_t bytes = 0;
    for (auto _ : state) {
        FILE *f = fopen("section.json", "wb");
        psx_dump_writer_init(&w, fileno(f));
        write(&w);
        psx_dump_flush(&w);
        bytes += (uint64_t)lseek(fileno(f), 0, SEEK_CUR);
        fclose(f);
    }
    state.SetBytesProcessed((int64_t)bytes);
}

// The all-writes section at the dump's cap over a wrapped ring (262144 printed).
void BM_WtraceAllSection(benchmark::State &state) {
    if (!g_psx_wtrace_all_ring) {
        psx_trace_rings_map();
        const uint64_t total = PSX_WTRACE_ALL_RING + 1000;
        for (uint64_t s = total - 262144; s < total; ++s) {
            AllWriteRecord &e = g_psx_wtrace_all_ring[s % PSX_WTRACE_ALL_RING];
            e = AllWriteRecord{s, 0x00100000u + 4 * (uint32_t)s, (uint32_t)s * 2654435761u, 0x80010000u + 4 * (uint32_t)(s & 0xFFF),
                               0x80020000u + (uint32_t)(s & 0xFF), (uint32_t)(s / 5000), 4};
        }
        g_psx_wtrace_all_total = total;
        g_psx_wtrace_all_index = (uint32_t)(total % PSX_WTRACE_ALL_RING);
    }
    section_bytes(state, [](PsxDumpWriter *w) { psx_trace_dump_wtrace_all(w, 262144); });
}
BENCHMARK(BM_WtraceAllSection)->Unit(benchmark::kMillisecond);

// The thread-trace section full (65536 records).
void BM_ThreadTraceSection(benchmark::State &state) {
    if (g_psx_thread_trace_total == 0) {
        for (uint32_t i = 0; i < PSX_THREAD_TRACE_RING; ++i) {
            ThreadTraceRecord &e = g_psx_thread_trace_ring[i];
            e.seq = i;
            e.kind = 1 + (i % 12);
            e.current_tcb = 0x800090D0u + 192 * (i & 3);
            e.target_tcb = 0x80009010u;
            e.target_pc = 0x80010000u + 4 * i;
            e.ra = 0x80020000u + i;
            e.sp = 0x801FFF00u - 8 * (i & 63);
            e.sr = 0x40000401u;
            e.frame = i / 50;
        }
        g_psx_thread_trace_total = PSX_THREAD_TRACE_RING;
    }
    section_bytes(state, [](PsxDumpWriter *w) { psx_trace_dump_thread_trace(w, 65536); });
}
BENCHMARK(BM_ThreadTraceSection)->Unit(benchmark::kMillisecond);

// The fatal path's whole freeze dump, written once per process, over full
// all-writes, thread-trace and dirty-block rings: bytes per second.
void BM_FatalDumpFullRings(benchmark::State &state) {
    enter_scratch();
    static bool filled = false;
    if (!filled) {
        filled = true;
        psx_trace_rings_map();
        for (uint64_t s = 0; s < 262144; ++s)
            g_psx_wtrace_all_ring[s] = AllWriteRecord{s, 0x00100000u + 4 * (uint32_t)s, (uint32_t)s * 2654435761u,
                                                      0x80010000u, 0x80020000u, (uint32_t)(s / 5000), 4};
        g_psx_wtrace_all_total = 262144;
        g_psx_wtrace_all_index = 262144;
        for (uint32_t i = 0; i < PSX_THREAD_TRACE_RING; ++i) {
            g_psx_thread_trace_ring[i].seq = i;
            g_psx_thread_trace_ring[i].kind = 1 + (i % 12);
        }
        g_psx_thread_trace_total = PSX_THREAD_TRACE_RING;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        psx_watchdog_fatal_dump(nullptr);
        DIR *d = opendir(".");
        while (dirent *e = d ? readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n.rfind("psx_freeze_dump_", 0) != 0) continue;
            struct stat sb;
            if (stat(n.c_str(), &sb) == 0) bytes += (uint64_t)sb.st_size;
            unlink(n.c_str());
        }
        if (d) closedir(d);
    }
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_FatalDumpFullRings)->Iterations(1)->Unit(benchmark::kMillisecond);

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
