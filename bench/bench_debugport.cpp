// The debug port's cost while no client talks, for bench/debugport_cost.sh
// (callgrind counts host instructions inside bench_dbg_round):
//   bench_debugport heartbeat|stopped|started N   N calls of the heartbeat
//                                                 alone, or of the pump with
//                                                 the server stopped/started
//   bench_debugport boot off|on                   vblank120 in the block
//                                                 runner, server off or on
//   bench_debugport dump DIR [N]                  N synthetic block records
//                                                 (default the full ring):
//                                                 their text formatted into
//                                                 memory, then the streamed
//                                                 file dump into DIR, with
//                                                 the growth of resident memory
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <vector>

#include "core/irq.h"
#include "core/mixed.h"
#include "debugport/outfile.h"
#include "core/sched.h"
#include "core/threads.h"
#include "debugport/debug.h"
#include "diagnostics/watchdog.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "tests/support/guest_machine.h"
#include "tests/support/free_port.h"

extern "C" {
// Mode 0 beats the watchdog and other values pump the debug port, so the stopped and started runs
// take the same path and differ only in whether main started the server. C linkage and noinline
// keep one plain symbol for callgrind to select. The empty asm clobbers memory, so the compiler
// can't carry memory values from one pass to the next. An n of zero or less makes no call.
__attribute__((noinline)) void bench_dbg_round(int mode, long n) {
    for (long i = 0; i < n; i++) {
        if (mode == 0) psx_watchdog_heartbeat();
        else psx_debug_pump();
        __asm__ volatile("" ::: "memory");
    }
}

// Out of line and unmangled for the same reason: the boot's instructions can be counted under one
// symbol, apart from power-on and server start-up.
__attribute__((noinline)) void bench_dbg_boot(CpuContext *ctx) { psx_sched_run(ctx); }
}

namespace {

void count_frame() { g_psx_frame_count++; }

// The second field of statm is the resident size in pages. With 4096-byte pages, 300 pages become
// 300 * 4 = 1200 KiB. The result is 0 when the file can't be opened or parsed.
long resident_kib() {
    long pages = 0, rss = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
        std::fclose(f);
    }
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same records as text in a reused buffer: the text's own cost.
double format_in_memory(const DirtyBlockEntry *ring, uint64_t n, size_t *bytes) {
    std::vector<char> buf(1u << 20);
    size_t pos = 0;
    *bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; i++) {
        const DirtyBlockEntry &e = ring[i];
        pos += (size_t)std::snprintf(buf.data() + pos, buf.size() - pos,
                                     "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                                     "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
                                     "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                                     i ? ",\n" : "", (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3,
                                     e.t0, e.t1, e.t2, e.sp, e.frame);
        // Rewinding once fewer than 1024 bytes remain means that each snprintf starts with at
        // least 1024 bytes free. A record takes under 300 even with its widest numbers, so none is
        // cut short and pos stays inside the buffer. A longer record format must keep to that
        // margin.
        if (pos > buf.size() - 1024) {
            *bytes += pos;
            // The asm claims to read the buffer, so the compiler must really produce the text
            // before the next records overwrite it.
            __asm__ volatile("" : : "r"(buf.data()) : "memory");
            pos = 0;
        }
    }
    *bytes += pos;
    return seconds_since(t0);
}

int dump_bench(const char *dir, uint64_t n) {
    // Zero selects the full ring. main passes 0 when N is left out, and strtoull also gives 0 for
    // text that is not a number.
    if (n == 0 || n > PSX_DIRTY_BLOCK_RING) n = PSX_DIRTY_BLOCK_RING;
    if (psx_debug_out_set_folder(dir) != 0) return 1;
    std::vector<DirtyBlockEntry> ring(PSX_DIRTY_BLOCK_RING);
    for (uint64_t i = 0; i < n; i++)
        ring[i] = DirtyBlockEntry{i, 0x80010000u + (uint32_t)(i * 4), 0x80020000u, (uint32_t)i, 1, 2, 3, 4, 5, 6,
                                  0x801FFF00u, (uint32_t)(i / 1000)};
    // The debug port borrows this local vector, so the pointer must be cleared before the function
    // returns. Records sit at the index equal to their seq, and n is the next sequence number, so
    // the ring has not wrapped past its first record.
    g_psx_dirty_block_ring = ring.data();
    g_psx_dirty_block_seq = n;
    size_t bytes = 0;
    const double t_mem = format_in_memory(ring.data(), n, &bytes);
    // Taken after the ring is filled and the in-memory pass is over, so the ring's pages are
    // already resident and don't count as growth caused by the dump.
    const long rss0 = resident_kib();
    const auto t0 = std::chrono::steady_clock::now();
    size_t len = 0;
    // The command is executed by a direct call, with no socket or client in the measured time. Its
    // path is a bare file name, to go with the output folder set at the top.
    const char *reply = psx_debug_execute(R"({"cmd":"dirty_block_dump_file","id":1,"path":"bench_blocks.json"})", &len);
    const double t_file = seconds_since(t0);
    const long rss1 = resident_kib();
    std::printf("%llu records, %zu bytes of text: in memory %.3f s, streamed file %.3f s (ratio %.2f), "
                "resident +%ld KiB\n%.*s",
                (unsigned long long)n, bytes, t_mem, t_file, t_file / t_mem, rss1 - rss0, (int)len, reply);
    g_psx_dirty_block_ring = nullptr;
    g_psx_dirty_block_seq = 0;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_debugport heartbeat|stopped|started N | boot off|on | dump DIR [N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    // The dump needs no server, so it leaves before one is started.
    if (mode == "dump") return dump_bench(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 0);
    const bool server = mode == "started" || (mode == "boot" && std::strcmp(argv[2], "on") == 0);
    // Started before the measured functions are entered, so its start-up cost stays out of their
    // counts.
    if (server && psx_debug_server_start(free_port()) != 0) return 1;
    if (mode == "boot") {
        setenv("PSX_FORCE_INTERP", "1", 1);  // no game translation: the block runner
        static CpuContext ctx;
        const std::string rom = std::string(STANDIN_DIR) + "/standin_vblank120_bios.rom";
        test_support::power_on(ctx, rom.c_str());
        g_psx_frame_count = 0;
        psx_gpu_set_frame_callback(count_frame);
        bench_dbg_boot(&ctx);
        std::printf("boot: %llu frames, %llu VBlank deliveries, server %s\n", (unsigned long long)g_psx_frame_count,
                    (unsigned long long)g_psx_vblank_deliver_count, server ? "on" : "off");
    } else {
        // Both stopped and started map to the pump, as does an unknown mode, which runs with the
        // server off.
        bench_dbg_round(mode == "heartbeat" ? 0 : 1, std::atol(argv[2]));
    }
    if (server) psx_debug_server_stop();
    return 0;
}
