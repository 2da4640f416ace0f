// The JIT's compile worker: what is queued (one job per address and CRC),
// what a compile must cover, stopping with jobs queued, and the shard files
// as the only way its code reaches the dispatcher, also in another process.
// These tests also run under ThreadSanitizer.
#include <SDL2/SDL.h>
#include <sys/wait.h>

#include "tests/overlay/jit_shard_util.h"

namespace overlay_test {
namespace {

struct Counters {
    uint64_t enqueued, compiled, failed;
    uint32_t queued;
};

Counters counters() {
    Counters c{};
    psx_jit_worker_counters(&c.enqueued, &c.compiled, &c.failed, &c.queued);
    return c;
}

// Waits (at most 30 s) until n jobs have finished.
bool wait_finished(uint64_t n) {
    for (int i = 0; i < 30000; i++) {
        const Counters c = counters();
        if (c.compiled + c.failed >= n) return true;
        SDL_Delay(1);
    }
    return false;
}

uint32_t crc_of(uint32_t a, uint32_t size) { return psx_crc32(g_psx_ram + (a & 0x1FFFFFFFu), size); }

void enqueue(uint32_t a, uint32_t size) {
    psx_jit_enqueue(a, a & 0x1FFFFFFFu, g_psx_ram + (a & 0x1FFFFFFFu), size, crc_of(a, size));
}

class JitWorker : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        g_psx_jit_tier_enabled = 1;
        g_psx_jit_async = 1;
    }
    void TearDown() override {
        psx_jit_worker_stop();
        OverlayTest::TearDown();
    }
    // The tier's set-up starts the worker.
    void start() {
        init();
        ASSERT_EQ(psx_jit_worker_running(), 1);
    }
    // The names of this process's threads (Linux keeps 15 characters).
    static std::vector<std::string> thread_names() {
        std::vector<std::string> out;
        if (DIR *d = opendir("/proc/self/task")) {
            while (const dirent *e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::string name = slurp(std::string("/proc/self/task/") + e->d_name + "/comm");
                if (!name.empty() && name.back() == '\n') name.pop_back();
                out.push_back(name);
            }
            closedir(d);
        }
        return out;
    }
};

TEST_F(JitWorker, OneJobPerAddressAndCrc) {
    start();
    // The thread names itself once it runs.
    std::vector<std::string> names;
    for (int i = 0; i < 2000; i++) {
        names = thread_names();
        if (std::find(names.begin(), names.end(), "psx-sljit-compi") != names.end()) break;
        SDL_Delay(1);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "psx-sljit-compi"), names.end());
    const uint32_t before = crc_of(kFn, 12), window = crc_of(kFn, 64);
    enqueue(kFn, 64);
    enqueue(kFn, 64);
    EXPECT_EQ(counters().enqueued, 1u);
    ASSERT_TRUE(wait_finished(1));
    enqueue(kFn, 64);  // finished, still in the table
    EXPECT_EQ(counters().enqueued, 1u);
    // New bytes, a new CRC: a second job.
    guest::poke(kFn, {addiu(v0, a0, 5)});
    enqueue(kFn, 64);
    EXPECT_EQ(counters().enqueued, 2u);
    psx_jit_worker_stop();
    EXPECT_EQ(psx_jit_worker_running(), 0);
    EXPECT_EQ(thread_names().size(), names.size() - 1);  // joined
    const Counters c = counters();
    EXPECT_EQ(c.compiled, 2u);
    EXPECT_EQ(c.failed, 0u);
    EXPECT_EQ(c.queued, 0u);
    // One shard per version of the function, named by its covered bytes.
    char first[32], second[32];
    std::snprintf(first, sizeof first, "00130000_%08X.sljit", before);
    std::snprintf(second, sizeof second, "00130000_%08X.sljit", crc_of(kFn, 12));
    std::vector<std::string> want = {first, second};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(shard_names(), want);
    // The records, oldest first.
    JitCompileRecord r[64];
    ASSERT_EQ(psx_jit_worker_recent(r, 64), 2);
    EXPECT_EQ(r[0].crc, window);
    EXPECT_EQ(r[0].vaddr, kFn);
    EXPECT_EQ(r[0].phys, kPage);
    EXPECT_EQ(r[0].covered_start, kPage);
    EXPECT_EQ(r[0].covered_len, 12u);
    EXPECT_EQ(r[0].ok, 1);
    EXPECT_EQ(r[1].crc, crc_of(kFn, 64));
    EXPECT_EQ(psx_jit_worker_recent(r, 1), 1);
    EXPECT_EQ(r[0].crc, crc_of(kFn, 64));  // the newest
    // No worker, no job.
    enqueue(kFn2, 64);
    EXPECT_EQ(counters().enqueued, 2u);
}

TEST_F(JitWorker, CoveragePastTheWindowFailsWithoutAShard) {
    start();
    enqueue(kFn, 8);  // the JR RA's delay slot lies past the window
    ASSERT_TRUE(wait_finished(1));
    enqueue(kFn2, 12);
    ASSERT_TRUE(wait_finished(2));
    const Counters c = counters();
    EXPECT_EQ(c.failed, 1u);
    EXPECT_EQ(c.compiled, 1u);
    JitCompileRecord r[2];
    ASSERT_EQ(psx_jit_worker_recent(r, 2), 2);
    EXPECT_EQ(r[0].ok, 0);
    EXPECT_EQ(r[0].covered_start, 0u);
    EXPECT_EQ(r[0].covered_len, 0u);
    EXPECT_EQ(r[1].ok, 1);
    char only[32];
    std::snprintf(only, sizeof only, "00130100_%08X.sljit", crc_of(kFn2, 12));
    EXPECT_EQ(shard_names(), std::vector<std::string>{only});
}

TEST_F(JitWorker, StopCompilesWhatIsQueued) {
    constexpr uint32_t kJobs = 200, kBase = 0x80150000u;
    for (uint32_t i = 0; i < kJobs; i++) guest::poke(kBase + 16 * i, {addiu(v0, a0, (int32_t)i), jr(ra), nop(), nop()});
    start();
    for (uint32_t i = 0; i < kJobs; i++) enqueue(kBase + 16 * i, 16);
    psx_jit_worker_stop();
    const Counters c = counters();
    EXPECT_EQ(c.enqueued, kJobs);
    EXPECT_EQ(c.compiled, kJobs);
    EXPECT_EQ(c.queued, 0u);
    EXPECT_EQ(shard_names().size(), kJobs);
    uint32_t last = 0, max = 0;
    psx_jit_worker_compile_ms(&last, &max);
    EXPECT_GE(max, last);
}

// A full job table gives a finished entry's place to the new job; the pair
// that left the table may be queued again, the one that moved may not.
TEST_F(JitWorker, FullTableReusesAFinishedEntry) {
    start();
    // Words that never return: every compile fails quickly and writes nothing.
    const uint8_t *bytes = g_psx_ram + 0x160000u;
    uint64_t n = 0;
    for (uint32_t batch = 0; batch < 4096 / 256; batch++) {
        for (uint32_t i = 0; i < 256; i++, n++) psx_jit_enqueue(0x80160000u, 0x160000u, bytes, 16, (uint32_t)n);
        ASSERT_TRUE(wait_finished(n));
    }
    EXPECT_EQ(counters().enqueued, 4096u);
    psx_jit_enqueue(0x80160000u, 0x160000u, bytes, 16, 4096);  // takes the last slot
    EXPECT_EQ(counters().enqueued, 4097u);
    psx_jit_enqueue(0x80160000u, 0x160000u, bytes, 16, 4095);  // moved into the first slot
    EXPECT_EQ(counters().enqueued, 4097u);
    psx_jit_enqueue(0x80160000u, 0x160000u, bytes, 16, 0);  // its entry was overwritten
    EXPECT_EQ(counters().enqueued, 4098u);
    ASSERT_TRUE(wait_finished(4098));
    EXPECT_EQ(counters().failed, 4098u);
    EXPECT_TRUE(shard_names().empty());
}

// The worker never registers anything itself: its code arrives through the
// file, when the dispatcher next misses and sees the flag.
TEST_F(JitWorker, DispatcherTakesTheCodeFromTheFile) {
    start();
    g_psx_jit_live = 1;
    ctx.gpr[a0] = 41;
    EXPECT_EQ(call(kFn), 0);  // queued
    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(g_psx_overlay_candidate_count, 0u);
    EXPECT_EQ(psx_jit_stat_persist_writes(), 1u);
    EXPECT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 42u);
    EXPECT_EQ(psx_jit_stat_reloaded(), 1u);
    EXPECT_EQ(at(kFn).dll, -1);
    EXPECT_EQ(g_psx_jit_shards_ready.load(), 0u);
}

// One process queues and writes; a second, which compiles nothing, reloads
// the file at set-up and runs the function shadowed by the interpreter with
// no divergence, then natively.
TEST_F(JitWorker, ShardWrittenByOneProcessRunsInTheNext) {
    std::vector<uint32_t> words = {addu(v0, a0, a1), sll(v1, a0, 3), addiu(v0, v0, -7), jr(ra), addu(v1, v1, v0)};
    guest::poke(kFn, words);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        init();
        g_psx_jit_live = 1;
        const int32_t ran = call(kFn);
        psx_jit_worker_stop();
        const Counters c = counters();
        _exit(ran == 0 && c.compiled == 1 && shard_names().size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    g_psx_jit_async = 0;
    init();
    EXPECT_EQ(psx_jit_stat_reloaded(), 1u);
    EXPECT_EQ(at(kFn).dll, -1);
    g_psx_jit_live = 1;
    for (uint32_t i = 0; i < 40; i++) {
        const uint32_t x = 0x1000u * i + 3, y = 0xFFFFFF00u + i;
        ctx.gpr[a0] = x;
        ctx.gpr[a1] = y;
        ASSERT_EQ(call(kFn), 1) << i;
        EXPECT_EQ(ctx.gpr[v0], x + y - 7) << i;
        EXPECT_EQ(ctx.gpr[v1], (x << 3) + x + y - 7) << i;
        EXPECT_EQ(ctx.pc, kHostRet);
    }
    uint64_t shadows = 0, divergences = 0;
    psx_overlay_shadow_stats(&shadows, &divergences, nullptr, nullptr);
    EXPECT_EQ(shadows, 32u);
    EXPECT_EQ(divergences, 0u);
    EXPECT_EQ(psx_jit_stat_persist_calls(), 0u);  // nothing compiled here
}

// The switches count as set when present, non-empty and not starting with
// '0'; each row is a fresh process, as each is read once.
TEST_F(JitWorker, SwitchesAreSetWhenNonEmptyAndNotZero) {
    struct Row {
        const char *enable, *sync, *no_jit;
        int tier, async, worker, available;
    } rows[] = {
        {nullptr, nullptr, nullptr, 0, 1, 0, 1}, {"", nullptr, nullptr, 0, 1, 0, 1},
        {"0", nullptr, nullptr, 0, 1, 0, 1},     {"0yes", nullptr, nullptr, 0, 1, 0, 1},
        {"1", nullptr, nullptr, 1, 1, 1, 1},     {"yes", "", nullptr, 1, 1, 1, 1},
        {"1", "1", nullptr, 1, 0, 0, 1},         {"1", "0", "0", 1, 1, 1, 1},
        {"1", "1", "x", 1, 0, 0, 0},
    };
    g_psx_jit_tier_enabled = 0;
    for (const Row &r : rows) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const char *names[] = {"PSX_SLJIT_ENABLE", "PSX_SLJIT_SYNC", "PSX_NO_SLJIT"};
            const char *values[] = {r.enable, r.sync, r.no_jit};
            for (int i = 0; i < 3; i++) {
                if (values[i]) setenv(names[i], values[i], 1);
                else unsetenv(names[i]);
            }
            init();
            const int got = psx_jit_tier_enabled() | psx_jit_async_enabled() << 1 | psx_jit_worker_running() << 2 |
                            (psx_jit_ops_if_available() != nullptr) << 3 | psx_jit_persist_enabled() << 4;
            psx_jit_worker_stop();
            _exit(got);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const int want = r.tier | r.async << 1 | r.worker << 2 | r.available << 3 | r.tier << 4;
        EXPECT_EQ(WEXITSTATUS(status), want) << (r.enable ? r.enable : "(unset)") << " " << (r.sync ? r.sync : "-")
                                             << " " << (r.no_jit ? r.no_jit : "-");
    }
}

}  // namespace
}  // namespace overlay_test
