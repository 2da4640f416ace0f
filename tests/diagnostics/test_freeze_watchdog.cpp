// The freeze watchdog's verdicts, dumps and heartbeat, one tick at a time:
// the test sets the counters the tick samples; no thread, no wall time.
// Each case runs in a child of its own (one dump per process) in a folder
// of its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mixed.h"
#include "core/psx_core.h"
#include "diagnostics/crash.h"
#include "diagnostics/stack_walk.h"
#include "diagnostics/watchdog.h"
#include "frontend/frame.h"
#include "report_check.h"

extern "C" void __register_frame(void *begin);
extern "C" void __deregister_frame(void *begin);

namespace {

// Counters before tick t (1-based).
struct Counters {
    uint64_t frame;
    uint64_t exc_re = 0;
    uint32_t fn = 0x80010000u;
    uint32_t store = 0x80020000u;
    uint64_t dirty = 0;
    uint64_t progress = 0;
};
using Script = std::function<Counters(int)>;
using report_check::dumps;
using report_check::in_child;
using report_check::jq_file;

void set(const Counters &c) {
    g_psx_frame_count = c.frame;
    g_psx_irq_reentry_blocks = c.exc_re;
    g_psx_last_func_addr = c.fn;
    g_psx_last_store_pc = c.store;
    g_psx_dirty_insns = c.dirty;
    g_psx_main_progress = c.progress;
}

// Exit status 10 + the tick at which the first dump appeared, or 0.
int run_ticks(const Script &script, int ticks) {
    for (int t = 1; t <= ticks; ++t) {
        set(script(t));
        psx_watchdog_tick();
        if (!dumps(".").empty()) return 10 + t;
    }
    return 0;
}

struct VerdictCase {
    const char *name;
    Script script;
    int dump_tick;  // 0: none within 40 ticks
    const char *kind;
};

TEST(FreezeWatchdog, VerdictTable) {
    // Window: tick 20 compares with tick 1, so counters are spread over 19 ticks.
    const VerdictCase cases[] = {
        {"frames still", [](int) { return Counters{100}; }, 20, "hard_freeze"},
        {"frames backwards", [](int t) { return Counters{1000u - (uint64_t)t}; }, 20, "hard_freeze"},
        {"5 frames per window", [](int t) { return Counters{100u + (uint64_t)(t - 1) * 5 / 19}; }, 20, "slow_frames"},
        {"storm: 200010 over 10 frames",
         [](int t) {
             Counters c{100u + (uint64_t)(t - 1) * 10 / 19, (uint64_t)(t - 1) * 200010 / 19};
             c.fn += (uint32_t)t;
             return c;
         },
         20, "reentry_storm"},
        {"200000 over 10 frames is no storm",
         [](int t) {
             Counters c{100u + (uint64_t)(t - 1) * 10 / 19, (uint64_t)(t - 1) * 200000 / 19};
             c.fn += (uint32_t)t;
             return c;
         },
         0, nullptr},
        {"spin", [](int t) { return Counters{100u + (uint64_t)(t - 1) * 10 / 19}; }, 20, "spin_freeze"},
        {"function changes",
         [](int t) {
             Counters c{100u + (uint64_t)(t - 1) * 10 / 19};
             c.fn += 4u * (uint32_t)t;
             return c;
         },
         0, nullptr},
        {"store pc changes",
         [](int t) {
             Counters c{100u + (uint64_t)(t - 1) * 10 / 19};
             c.store += 4u * (uint32_t)t;
             return c;
         },
         0, nullptr},
        {"interpreted count changes",
         [](int t) {
             Counters c{100u + (uint64_t)(t - 1) * 10 / 19};
             c.dirty = (uint64_t)t * 7;
             return c;
         },
         0, nullptr},
        // Translated code waiting for the VBlank: every sample finds it in
        // its wait, but between frames the main line goes elsewhere.
        {"main line progresses",
         [](int t) {
             Counters c{100u + (uint64_t)(t - 1) * 10 / 19};
             c.progress = (uint64_t)t * 3;
             return c;
         },
         0, nullptr},
        {"progress stops: spin",
         [](int t) {
             Counters c{100u + (uint64_t)(t - 1) * 10 / 19};
             c.progress = 500;
             return c;
         },
         20, "spin_freeze"},
    };
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = report_check::make_dir();
        const int status = in_child(dir, [&] { _exit(run_ticks(c.script, 40)); });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.dump_tick ? 10 + c.dump_tick : 0);
        const std::vector<std::string> found = dumps(dir);
        ASSERT_EQ(found.size(), c.dump_tick ? 1u : 0u);
        if (c.kind) {
            EXPECT_TRUE(jq_file(found[0], ".wedge_kind_name == \"" + std::string(c.kind) + "\""));
            // Without a started watchdog there is no main thread to walk:
            // every walk is empty, but the sampled kinds still hold eight.
            const bool sampled = std::string(c.kind) != "hard_freeze";
            EXPECT_TRUE(jq_file(found[0], ".main_stack == [] and .main_stack_samples == " +
                                              std::string(sampled ? "[[],[],[],[],[],[],[],[]]" : "[]")));
        }
        EXPECT_TRUE(jq_file(dir + "/psx_freeze_heartbeat.json", ".fatal == null and .backend == \"psx-runtime\""));
    }
}

TEST(FreezeWatchdog, DumpHoldsTheSnapshotRingAndDirtyBlocks) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        // Ten dirty-block records, the fourth overwritten by a later one.
        g_psx_dirty_block_ring = (DirtyBlockEntry *)calloc(PSX_DIRTY_BLOCK_RING, sizeof(DirtyBlockEntry));
        for (uint32_t i = 0; i < 10; ++i) {
            DirtyBlockEntry &e = g_psx_dirty_block_ring[i];
            e.seq = i == 3 ? 3 + PSX_DIRTY_BLOCK_RING : i;
            e.target = 0x80030000u + 4 * i;
            e.ra = 0x80040000u + i;
            e.sp = 0x801FFF00u;
            e.frame = 50 + i;
        }
        g_psx_dirty_block_seq = 10;
        for (int t = 1; t <= 25; ++t) {
            // Frames stop at tick 6 and the interpreted count keeps moving, so
            // ticks 20-24 are healthy and tick 25 (against tick 6) freezes.
            Counters c{(uint64_t)(1000 + 20 * (t < 6 ? t : 6))};
            c.dirty = (uint64_t)t;
            c.exc_re = 77;
            c.fn = 0x8005A000u;
            c.store = 0x8005B004u;
            set(c);
            psx_watchdog_tick();
        }
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> found = dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    const std::string &f = found[0];
    EXPECT_TRUE(jq_file(f, ".wedge_kind == 1 and .wedge_kind_name == \"hard_freeze\" and .frame_count == 1120"
                           " and .current_func == \"0x8005A000\" and .last_store_pc == \"0x8005B004\""
                           " and .exception_reentry_blocks == 77 and .backend == \"psx-runtime\""));
    EXPECT_TRUE(jq_file(f, ".caps.dirty_block == 262144 and .wtrace == [] and .fn_entry == [] and .sio_pc_trace == []"));
    // The ring: 25 samples, oldest first.
    EXPECT_TRUE(jq_file(f, "[.heartbeat_ring[].frame] == [1020,1040,1060,1080,1100] + [range(20)|1120]"));
    EXPECT_TRUE(jq_file(f, "[.dirty_block[].seq] == [0,1,2,4,5,6,7,8,9]"));
    EXPECT_TRUE(jq_file(f, ".dirty_block[3] == {\"seq\":4,\"target\":\"0x80030010\",\"ra\":\"0x80040004\","
                           "\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\","
                           "\"t0\":\"0x00000000\",\"t1\":\"0x00000000\",\"sp\":\"0x801FFF00\",\"frame\":54}"));
    EXPECT_TRUE(jq_file(f, ".cpu.gpr | length == 32"));
    EXPECT_TRUE(jq_file(f, ".scratchpad | length == 2048"));
    EXPECT_TRUE(jq_file(dir + "/psx_freeze_heartbeat.json", ".ring | length == 25"));
}

TEST(FreezeWatchdog, OneDumpPerProcessAndTheHeartbeatRingStopsAt64) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        for (int t = 1; t <= 70; ++t) {
            set(Counters{5});
            psx_watchdog_tick();
        }
        psx_watchdog_fatal_dump(nullptr);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> found = dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(jq_file(found[0], ".wedge_kind_name == \"hard_freeze\" and (.heartbeat_ring | length) == 20"));
    EXPECT_TRUE(jq_file(dir + "/psx_freeze_heartbeat.json", ".ring | length == 64"));
}

TEST(FreezeWatchdog, AnUnwritableFolderReleasesTheLatchButStaysDisarmed) {
    const std::string gone = report_check::make_dir();
    const std::string dir = report_check::make_dir();
    const int status = in_child(gone, [&] {
        if (rmdir(gone.c_str()) != 0) _exit(101);
        for (int t = 1; t <= 24; ++t) {  // verdicts from tick 20 on, none written
            set(Counters{100});
            psx_watchdog_tick();
        }
        if (chdir(dir.c_str()) != 0) _exit(102);
        set(Counters{100});
        psx_watchdog_tick();  // still a freeze, but disarmed: nothing
        if (!dumps(".").empty()) _exit(103);
        Counters healthy{200};
        healthy.fn = 0x80099999u;
        set(healthy);
        psx_watchdog_tick();  // 100 frames and a new function: healthy, re-armed
        if (!dumps(".").empty()) _exit(104);
        set(Counters{99});
        psx_watchdog_tick();  // fewer frames than 19 ticks ago: a dump
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> found = dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(jq_file(found[0], ".wedge_kind_name == \"hard_freeze\" and .frame_count == 99"));
}

// A dump is written under a temporary name and renamed when whole: while
// the watchdog thread writes one (eight main-stack samples 300 ms apart) no
// dump is there to read, and a run that exits meanwhile waits for it, so the
// dump is whole and no temporary file is left.
void *write_slow_dump(void *) {
    PsxWatchdogSnapshot s{};
    s.wall = 1234;
    s.kind = PSX_WEDGE_SLOW_FRAMES;
    psx_watchdog_write_freeze_dump(&s);
    return nullptr;
}

TEST(FreezeWatchdog, ExitWaitsForADumpInProgressWhichAppearsWhole) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        psx_watchdog_set_timing(600000, 300);
        if (psx_watchdog_start("psx-runtime") == 0) _exit(101);
        pthread_t th;
        if (pthread_create(&th, nullptr, write_slow_dump, nullptr) != 0) _exit(102);
        // Never joined: the exit below is what must wait for the dump.
        pthread_detach(th);
        usleep(200000);
        if (!dumps(".").empty()) _exit(103);  // still being written
        if (access("psx_freeze_dump_psx-runtime_1234.json.tmp", F_OK) != 0) _exit(104);
        exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> found = dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], dir + "/psx_freeze_dump_psx-runtime_1234.json");
    EXPECT_TRUE(jq_file(found[0], ".wedge_kind_name == \"slow_frames\" and (.main_stack_samples | length) == 8"));
    EXPECT_NE(access((found[0] + ".tmp").c_str(), F_OK), 0);
}

void tick_at_exit() { psx_watchdog_tick(); }

TEST(FreezeWatchdog, AFatalExitWritesAFatalDumpAndTheHeartbeatNamesTheReason) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        psx_crash_install();
        atexit(tick_at_exit);
        set(Counters{3});
        psx_crash_exit("a\"b");
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<std::string> found = dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(jq_file(found[0], ".wedge_kind == 4 and .wedge_kind_name == \"fatal\" and .main_stack == []"
                                  " and .main_stack_samples == [] and .frame_count == 3"));
    EXPECT_TRUE(jq_file(dir + "/psx_freeze_heartbeat.json", ".fatal == \"a\\\"b\" and (.ring | length) == 1"));
}

TEST(FreezeWatchdog, NamesAndCpuText) {
    const struct {
        uint32_t kind;
        const char *name;
    } kinds[] = {{0, "unknown"}, {1, "hard_freeze"}, {2, "reentry_storm"}, {3, "slow_frames"},
                 {4, "fatal"},   {5, "spin_freeze"}, {6, "unknown"},       {0xFFFFFFFFu, "unknown"}};
    for (const auto &k : kinds) EXPECT_STREQ(psx_watchdog_wedge_name(k.kind), k.name);
    // No context published: pc 0, 32 zero registers.
    char buf[4096];
    const size_t n = psx_watchdog_cpu_json(buf, sizeof buf);
    const std::string text(buf, n);
    EXPECT_EQ(text.rfind("  \"cpu\":{\"pc\":\"0x00000000\",\"gpr\":[\"0x00000000\",", 0), 0u) << text;
    // A small buffer stays terminated and within its size.
    char small[40];
    memset(small, 'x', sizeof small);
    const size_t m = psx_watchdog_cpu_json(small, sizeof small);
    EXPECT_LT(m, sizeof small);
    EXPECT_EQ(strlen(small), m);
}

}  // namespace

namespace {

// A long name is cut: 31 characters for the files, 15 for the thread.
TEST(FreezeWatchdogStart, ALongNameIsCut) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        psx_watchdog_set_timing(10, 2);
        const char *name = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 characters
        const uint64_t th = psx_watchdog_start(name);
        if (th == 0) _exit(101);
        if (std::string(psx_watchdog_name()) != "0123456789abcdefghijklmnopqrstu") _exit(102);
        char thread_name[32] = {};
        if (pthread_getname_np((pthread_t)th, thread_name, sizeof thread_name) != 0) _exit(103);
        if (std::string(thread_name) != "0123456789abcde") _exit(104);
        if (psx_watchdog_start("other") != 1) _exit(105);  // once: a second call tells it runs
        for (int i = 0; i < 300 && access("psx_freeze_heartbeat.json", F_OK) != 0; ++i) usleep(10000);
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(jq_file(dir + "/psx_freeze_heartbeat.json", ".backend == \"0123456789abcdefghijklmnopqrstu\""));
}

// Each tick swaps a whole new heartbeat in: a reader that opened the old one
// still reads all of it, and no temporary file stays behind.
TEST(FreezeWatchdog, AHeartbeatReaderKeepsTheWholeOldFile) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        set(Counters{1});
        psx_watchdog_tick();
        FILE *old = fopen("psx_freeze_heartbeat.json", "rb");
        if (!old) _exit(101);
        for (uint64_t t = 2; t <= 3; ++t) {
            set(Counters{t});
            psx_watchdog_tick();
        }
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, old)) > 0) text.append(buf, n);
        fclose(old);
        FILE *copy = fopen("old.json", "wb");
        if (!copy || fwrite(text.data(), 1, text.size(), copy) != text.size()) _exit(102);
        fclose(copy);
        _exit(access("psx_freeze_heartbeat.json.tmp", F_OK) == 0 ? 103 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(jq_file(dir + "/old.json", ".frame_count == 1 and (.ring | length) == 1"))
        << report_check::file_text(dir + "/old.json");
    EXPECT_TRUE(jq_file(dir + "/psx_freeze_heartbeat.json", ".frame_count == 3 and (.ring | length) == 3"));
}

// One walk of the main thread from the calling thread into a file.
void walk_to(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    static PsxDumpWriter w;
    psx_dump_writer_init(&w, fd);
    psx_watchdog_walk_main_stack(&w);
    psx_dump_flush(&w);
    close(fd);
}

// The main thread holds the sampling signal while a first walk gives up and
// a second one asks again; both signals then arrive back to back. The walk
// given up is empty, the first handler answers the open request, and the
// second finds none, so it leaves alone the stack copy the second walk unwinds.
// (Same frames twice would not show an overwrite, and under ThreadSanitizer
// the two signals arrive as one: what this shows is that a walk given up
// leaves the next one working.)
TEST(FreezeWatchdogWalk, ALateSignalDoesNotRewriteFramesBeingRead) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        psx_watchdog_walk_init();
        sigset_t sample;
        sigemptyset(&sample);
        sigaddset(&sample, psx_watchdog_sample_signal());
        pthread_sigmask(SIG_BLOCK, &sample, nullptr);
        static std::atomic<int> stage{0};
        pthread_t th;
        auto body = [](void *) -> void * {
            walk_to("first.json");  // unanswered: given up after 200 ms
            stage.store(1);
            walk_to("second.json");
            stage.store(2);
            return nullptr;
        };
        if (pthread_create(&th, nullptr, body, nullptr) != 0) _exit(101);
        while (stage.load() < 1) usleep(1000);
        usleep(50000);  // the second walk's signal queues behind the first
        pthread_sigmask(SIG_UNBLOCK, &sample, nullptr);
        while (stage.load() < 2) usleep(1000);
        pthread_join(th, nullptr);
        const bool ok = report_check::file_text("first.json") == "[]" &&
                        report_check::file_text("second.json").rfind("[{\"depth\":0,", 0) == 0;
        exit(ok ? 0 : 1);  // exit, not _exit: a sanitizer's report changes the status
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Call-frame records for [code, code + len) as a JIT registers them: one CIE
// ("zR", absolute 8-byte addresses, CFA = rsp + 8, return address at
// CFA - 8), one FDE, then the zero terminator.
struct JitFrames {
    alignas(8) unsigned char bytes[64] = {};
    explicit JitFrames(uintptr_t code, uint64_t len) {
        const unsigned char cie[28] = {24, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x78, 16, 1, 0x00,
                                       0x0c, 7, 8, 0x90, 1, 0, 0, 0, 0, 0, 0};
        std::memcpy(bytes, cie, sizeof cie);
        unsigned char *fde = bytes + 28;
        const uint32_t fde_len = 28, cie_back = 32;
        std::memcpy(fde, &fde_len, 4);
        std::memcpy(fde + 4, &cie_back, 4);
        std::memcpy(fde + 8, &code, 8);
        std::memcpy(fde + 16, &len, 8);
        // Augmentation length 0 and nops to the FDE's end; the terminator
        // stays zero.
    }
};
alignas(16) unsigned char g_fake_code[256];

// A JIT (llvmpipe's, in the program's first GL draws) registers and removes
// call-frame records on the main thread while the watchdog walks its stack.
// The registering code holds the unwinder's lock: a walk that unwound inside
// the sampling handler waited on that lock forever, the main thread with it.
// The main thread must go on, and the walks must answer with frames. A walk
// may be given up when a loaded host does not run the main thread within the
// walk's wait; a handler stuck on the lock answers none and trips the alarm.
TEST(FreezeWatchdogWalk, WalksWhileTheMainThreadRegistersJitFramesAnswerAndLetItRun) {
    const std::string dir = report_check::make_dir();
    const int status = in_child(dir, [] {
        alarm(30);  // a main thread stuck in the handler ends the child
        psx_watchdog_walk_init();
        static JitFrames kept((uintptr_t)g_fake_code, 128), churned((uintptr_t)g_fake_code + 128, 128);
        __register_frame(kept.bytes);  // from now on every unwind takes the lock
        static std::atomic<int> done{0}, answered{0};
        pthread_t th;
        auto body = [](void *) -> void * {
            for (int i = 0; i < 200; ++i) {
                walk_to("walk.json");
                if (report_check::file_text("walk.json").rfind("[{\"depth\":0,", 0) == 0) answered.fetch_add(1);
            }
            done.store(1);
            return nullptr;
        };
        if (pthread_create(&th, nullptr, body, nullptr) != 0) _exit(101);
        uint64_t rounds = 0;
        while (!done.load()) {
            __register_frame(churned.bytes);
            __deregister_frame(churned.bytes);
            ++rounds;
        }
        pthread_join(th, nullptr);
        __deregister_frame(kept.bytes);
        exit(answered.load() >= 100 && rounds > 0 ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
