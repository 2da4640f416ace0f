// Snapshot files: the layout, a load that changes nothing unless the whole
// file is good, saves that never destroy the previous file, and the slots.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/threads.h"
#include "core/timers.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "frontend/snapshot.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/support/file_faults.h"
#include "tests/support/guest_context.h"
#include "tests/support/guest_machine.h"

using namespace file_faults;

namespace {

constexpr uint32_t kId1 = 0x12345678u;
constexpr uint32_t kEntry = 0x80010000u;
// Fourteen fixed sections and the MDEC's as fill_pattern leaves it: 296
// bytes and the four halfwords of a decode in progress.
constexpr uint64_t kMdecSection = 296u + 8u;
constexpr uint64_t kFileSize = 3680648u + 16u + kMdecSection;

std::string slurp(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void put(const std::string &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}
uint32_t rd32(const std::string &s, size_t o) {
    return (uint8_t)s[o] | (uint8_t)s[o + 1] << 8 | (uint8_t)s[o + 2] << 16 | (uint32_t)(uint8_t)s[o + 3] << 24;
}
void wr32(std::string &s, size_t o, uint32_t v) {
    for (int i = 0; i < 4; i++) s[o + i] = (char)(v >> (8 * i));
}
void wr64(std::string &s, size_t o, uint64_t v) {
    for (int i = 0; i < 8; i++) s[o + i] = (char)(v >> (8 * i));
}

// Where each section of a file starts (its 16-byte header), by walking it.
struct Section {
    uint32_t tag;
    size_t header;
    uint64_t size;
};
std::vector<Section> sections_of(const std::string &f) {
    std::vector<Section> out;
    size_t pos = 36;
    while (pos + 16 <= f.size()) {
        uint64_t size = rd32(f, pos + 8) | (uint64_t)rd32(f, pos + 12) << 32;
        out.push_back({rd32(f, pos), pos, size});
        pos += 16 + size;
    }
    return out;
}
const Section &find(const std::vector<Section> &s, uint32_t tag) {
    for (const Section &x : s)
        if (x.tag == tag) return x;
    static Section none{0, 0, 0};
    return none;
}

class Snapshot : public ::testing::Test {
protected:
    std::string dir;
    CpuContext ctx{};

    void SetUp() override {
        char tmpl[] = "/tmp/corvane_snapshot_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file_faults::reset();
        psx_snapshot_reset_slots();
        std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
        std::memset(g_psx_scratchpad, 0, PSX_SCRATCHPAD_SIZE);
        psx_gpu_reset();
        test_support::reset_time_and_interrupts();
        test_support::init_context(ctx);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // A distinct value in every section's source.
    void fill_pattern(uint32_t seed) {
        for (int r = 1; r < 32; r++) ctx.gpr[r] = seed * 31 + (uint32_t)r;
        ctx.pc = 0x80012340u;
        ctx.hi = seed ^ 0xAAAA;
        ctx.lo = seed ^ 0x5555;
        for (int r = 0; r < 32; r++) {
            ctx.cop0[r] = seed + 0x100u * (uint32_t)r;
            ctx.gte_data[r] = seed + 0x200u * (uint32_t)r;
            ctx.gte_ctrl[r] = seed + 0x300u * (uint32_t)r;
        }
        for (uint32_t i = 0; i < PSX_RAM_SIZE; i++) g_psx_ram[i] = (uint8_t)(i * 7 + seed);
        for (uint32_t i = 0; i < PSX_SCRATCHPAD_SIZE; i++) g_psx_scratchpad[i] = (uint8_t)(i * 3 + seed);
        g_psx_i_stat = 0x005u + (seed & 1);
        g_psx_i_mask = 0x00Du;
        uint16_t values[3] = {(uint16_t)seed, 2, 3}, targets[3] = {100, 200, (uint16_t)(300 + seed)};
        uint32_t modes[3] = {0x10, 0x20, 0x30}, states[3] = {0, 1, 0}, rems[3] = {0, 0, 0};
        psx_timer_restore(values, modes, targets, states, rems);
        __atomic_store_n(&g_psx_cycles, 1000000ull + seed, __ATOMIC_RELAXED);
        psx_gpu_gp1_write(0x08000001u + (seed & 2));  // a display mode the blob carries
        std::vector<uint16_t> vram(1024 * 512);
        for (size_t i = 0; i < vram.size(); i++) vram[i] = (uint16_t)(i * 13 + seed);
        psx_render_write_rect(0, 0, 1024, 512, vram.data());
        uint8_t *sram = psx_spu_ram();
        for (uint32_t i = 0; i < psx_spu_ram_size(); i++) sram[i] = (uint8_t)(i * 5 + seed);
        uint32_t bitmap[16];
        for (uint32_t i = 0; i < 16; i++) bitmap[i] = seed * 0x01010101u + i;
        psx_mem_interp_bitmap_restore(bitmap, 16);
        // The MDEC: a luma table, and a decode of 8 halfwords with 4 received.
        psx_mdec_reset();
        psx_mdec_write32(0x1F801820u, 0x40000000u);
        for (uint32_t i = 0; i < 16; i++) psx_mdec_write32(0x1F801820u, seed * 0x01010101u + i);
        psx_mdec_write32(0x1F801820u, 0x30000004u);
        psx_mdec_write32(0x1F801820u, 0xFE000000u | seed);
        psx_mdec_write32(0x1F801820u, 0xFE00FE00u);
    }

    // The machine as a save would write it.
    uint32_t machine_crc() {
        SnapshotBuffer b;
        EXPECT_EQ(psx_snapshot_build(&ctx, kId1, kEntry, &b), 1);
        uint32_t crc = psx_crc32(b.data, b.size);
        psx_snapshot_buffer_free(&b);
        return crc;
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    // The file a save of fill_pattern(seed) writes; empty when it fails.
    std::string save_pattern(uint32_t seed, const std::string &p) {
        fill_pattern(seed);
        testing::internal::CaptureStdout();
        const int32_t ok = psx_snapshot_save(&ctx, kId1, kEntry, p.c_str());
        testing::internal::GetCapturedStdout();
        return ok ? slurp(p) : std::string();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
        return out;
    }
};

TEST_F(Snapshot, SaveWritesTheLayoutAndALoadRestoresEverySection) {
    fill_pattern(1);
    const std::string a = path("a.pst"), b = path("b.pst");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_save(&ctx, kId1, kEntry, a.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "boot_state: complete snapshot saved -> " + a + "\n");
    const std::string file = slurp(a);
    ASSERT_EQ(file.size(), kFileSize);
    const uint32_t header[9] = {0x50535842u, 2, kId1, kEntry, 0x0F5548CFu, 10, 4, 15, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(rd32(file, 4 * i), header[i]) << i;
    std::vector<Section> secs = sections_of(file);
    ASSERT_EQ(secs.size(), 15u);
    const uint64_t sizes[16] = {0,   524,    2097152, 1024, 8,   52,  8,  276,
                                1048576, 2740, 524288, 4891, 236, 549, 64, kMdecSection};
    for (uint32_t t = 1; t <= 15; t++) {
        EXPECT_EQ(secs[t - 1].tag, t);
        EXPECT_EQ(secs[t - 1].size, sizes[t]) << t;
    }

    const uint32_t before = machine_crc();
    fill_pattern(2);
    ASSERT_NE(machine_crc(), before);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_load(a.c_str(), kId1, kEntry, &ctx), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "boot_state: complete snapshot restored, entering game at 0x80010000\n");
    EXPECT_EQ(ctx.gpr[5], 31u + 5u);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(g_psx_cycles, 1000001u);
    EXPECT_EQ(machine_crc(), before);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_save(&ctx, kId1, kEntry, b.c_str()), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(slurp(b) == file) << "a second save differs";
}

// Every refusal leaves the machine exactly as it was, with the right line.
TEST_F(Snapshot, BadFilesChangeNothing) {
    const std::string good = save_pattern(1, path("good.pst"));
    ASSERT_FALSE(good.empty());
    const std::vector<Section> secs = sections_of(good);
    fill_pattern(3);
    const uint32_t machine = machine_crc();
    const std::string stale = "boot_state: snapshot absent/stale -> normal boot + recapture\n";
    const std::string incomplete = "boot_state: snapshot incomplete -> normal boot + recapture\n";

    struct Case {
        std::string name, bytes, line;
    };
    std::vector<Case> cases;
    auto with = [&](std::string name, auto edit, const std::string &line) {
        std::string f = good;
        edit(f);
        cases.push_back({name, f, line});
    };
    cases.push_back({"20 bytes", good.substr(0, 20), ""});
    const char *header_names[] = {"magic", "version", "bios sum", "entry pc", "hash", "abi", "cg version"};
    for (int w = 0; w < 7; w++)
        with(header_names[w], [&](std::string &f) { wr32(f, 4 * w, rd32(f, 4 * w) + (w == 1 ? 1 : 0x10)); }, stale);
    for (const Section &s : secs) {
        cases.push_back({"cut at section " + std::to_string(s.tag), good.substr(0, s.header), incomplete});
        cases.push_back({"cut inside " + std::to_string(s.tag), good.substr(0, s.header + 16 + s.size / 2), incomplete});
    }
    with("count 13", [](std::string &f) { wr32(f, 28, 13); }, incomplete);
    with("count 16", [](std::string &f) { wr32(f, 28, 16); }, incomplete);
    with("tag 0", [&](std::string &f) { wr32(f, find(secs, 3).header, 0); }, incomplete);
    with("tag 16", [&](std::string &f) { wr32(f, find(secs, 3).header, 16); }, incomplete);
    // The MDEC's section is applied last: every device before it is undone.
    with("mdec receiving 2", [&](std::string &f) { wr32(f, find(secs, 15).header + 16 + 4, 2); }, incomplete);
    with("mdec shorter than its fixed part", [&](std::string &f) { wr64(f, find(secs, 15).header + 8, 295); },
         incomplete);
    {
        // RAM one byte short, the rest of the file shifted to follow it.
        const Section &ram = find(secs, 2);
        std::string f = good.substr(0, ram.header + 16 + ram.size - 1) + good.substr(ram.header + 16 + ram.size);
        wr64(f, ram.header + 8, ram.size - 1);
        cases.push_back({"ram 2097151", f, incomplete});
    }
    {
        const Section &cpu = find(secs, 1);
        std::string f = good.substr(0, cpu.header + 16 + cpu.size) + std::string(4, '\0') +
                        good.substr(cpu.header + 16 + cpu.size);
        wr64(f, cpu.header + 8, 528);
        cases.push_back({"cpu 528", f, incomplete});
    }
    for (uint64_t size : {67108865ull, 1ull << 63, ~0ull})
        with("size " + std::to_string(size), [&](std::string &f) { wr64(f, find(secs, 14).header + 8, size); },
             incomplete);
    with("gpu gp0_state 7", [&](std::string &f) { wr32(f, find(secs, 7).header + 16 + 0x8C, 7); }, incomplete);
    // Applied after the timer and GPU sections, which must then be undone.
    with("spu transfer address 0x80000", [&](std::string &f) { wr32(f, find(secs, 9).header + 16 + 2720, 0x80000u); },
         incomplete);
    with("resume at the exception sentinel",
         [&](std::string &f) { wr32(f, find(secs, 1).header + 16 + 128, 0x80000048u); }, incomplete);
    with("resume pc not aligned", [&](std::string &f) { wr32(f, find(secs, 1).header + 16 + 128, 0x80010002u); },
         incomplete);
    with("cycle count 2^63", [&](std::string &f) { wr64(f, find(secs, 6).header + 16, 1ull << 63); }, incomplete);

    const std::string bad = path("bad.pst");
    for (const Case &c : cases) {
        put(bad, c.bytes);
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_snapshot_load(bad.c_str(), kId1, kEntry, &ctx), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
        EXPECT_EQ(machine_crc(), machine) << c.name;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_snapshot_load(path("missing.pst").c_str(), kId1, kEntry, &ctx), 0);
    EXPECT_EQ(psx_snapshot_load(dir.c_str(), kId1, kEntry, &ctx), 0);  // a folder is no file
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(machine_crc(), machine);
}

// Files a reader must accept although a writer never makes them.
TEST_F(Snapshot, OddButCompleteFilesLoad) {
    const std::string good = save_pattern(1, path("good.pst"));
    ASSERT_FALSE(good.empty());
    const uint32_t want = machine_crc();
    const std::vector<Section> secs = sections_of(good);
    auto chunk = [&](const Section &s) { return good.substr(s.header, 16 + s.size); };

    std::vector<std::pair<std::string, std::string>> cases;
    {
        std::string f = good;
        wr32(f, 32, 0xFFFFFFFFu);                   // reserved word
        wr32(f, find(secs, 4).header + 4, 0x1234);  // a section's zero word
        cases.push_back({"reserved and zero words", f});
    }
    {
        std::string f = good.substr(0, 36);
        for (auto it = secs.rbegin(); it != secs.rend(); ++it) f += chunk(*it);
        cases.push_back({"reversed", f});
    }
    {
        // A repeated tag: the later copy wins, so an earlier copy of other
        // bytes is harmless.
        std::string first = chunk(find(secs, 3));
        for (size_t i = 16; i < first.size(); i++) first[i] = 0x77;
        std::string f = good.substr(0, 36) + first + good.substr(36);
        wr32(f, 28, 16);
        cases.push_back({"repeated", f});
    }
    for (auto &c : cases) {
        fill_pattern(4);
        const std::string p = path("odd.pst");
        put(p, c.second);
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_snapshot_load(p.c_str(), kId1, kEntry, &ctx), 1) << c.first;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(machine_crc(), want) << c.first;
    }

    // An empty bitmap section and a saved pc of 0, which resumes at the
    // entry; no MDEC section (fourteen sections, as files before it were):
    // the MDEC is reset.
    std::string f = good.substr(0, find(secs, 14).header) + std::string(16, '\0');
    wr32(f, f.size() - 16, 14);
    wr32(f, 28, 14);
    wr32(f, find(secs, 1).header + 16 + 128, 0);
    const std::string p = path("zero.pst");
    put(p, f);
    fill_pattern(4);
    uint32_t bitmap_before[16];
    for (uint32_t i = 0; i < 16; i++) bitmap_before[i] = psx_mem_interp_bitmap_word(i);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_load(p.c_str(), kId1, kEntry, &ctx), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx.pc, kEntry);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(psx_mem_interp_bitmap_word(i), bitmap_before[i]);
    EXPECT_EQ(psx_mdec_snapshot_size(), 296u);
    EXPECT_EQ(psx_mdec_read32(0x1F801824u), 0x80040000u);
}

// Interrupt lines above the eleven the console has could never be cleared.
TEST_F(Snapshot, InterruptRegistersAreMaskedToElevenLines) {
    fill_pattern(1);
    const std::string p = path("irq.pst");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_save(&ctx, kId1, kEntry, p.c_str()), 1);
    std::string f = slurp(p);
    const size_t at = find(sections_of(f), 4).header + 16;
    wr32(f, at, 0xFFFFF801u);
    wr32(f, at + 4, 0xFFFF0FFFu);
    put(p, f);
    ASSERT_EQ(psx_snapshot_load(p.c_str(), kId1, kEntry, &ctx), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_psx_i_stat, 0x001u);
    EXPECT_EQ(g_psx_i_mask, 0x7FFu);
}

// After a state from an earlier cycle, stamps from the abandoned timeline
// would charge the whole difference at the next MFLO or GTE access.
TEST_F(Snapshot, RestoredTimeResetsTheReadyStampsAndTheScoreboard) {
    fill_pattern(1);
    __atomic_store_n(&g_psx_cycles, 10000000ull, __ATOMIC_RELAXED);
    const std::string p = path("t.pst");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_save(&ctx, kId1, kEntry, p.c_str()), 1);
    __atomic_store_n(&g_psx_cycles, 500000000ull, __ATOMIC_RELAXED);
    ctx.hilo_ready_cycle = ctx.gte_ready_cycle = 500000000ull;
    ctx.pending_load_reg = 5;
    ctx.load_credit[7] = 3;
    ASSERT_EQ(psx_snapshot_load(p.c_str(), kId1, kEntry, &ctx), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx.hilo_ready_cycle, 10000000ull);
    EXPECT_EQ(ctx.gte_ready_cycle, 10000000ull);
    EXPECT_EQ(ctx.pending_load_reg, PSX_NO_LOAD_REG);
    EXPECT_EQ(ctx.load_credit[7], 0);
    psx_sched_resync();
    psx_timing_hilo_wait(&ctx);
    EXPECT_EQ(g_psx_cycles, 10000000ull);
}

// RAM replaced under the text-image guard: each guarded page must be judged
// again against RAM, not answered from a stale "never written".
TEST_F(Snapshot, LoadMakesTheTextGuardLookAgain) {
    static uint8_t image[0x3000];
    psx_mem_text_guard_arm(0x10000, image, sizeof image);
    fill_pattern(1);
    const std::string p = path("g.pst");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_save(&ctx, kId1, kEntry, p.c_str()), 1);
    ASSERT_EQ(psx_snapshot_load(p.c_str(), kId1, kEntry, &ctx), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_psx_text_guard_written[0], 0x70000u);  // pages 16-18
    EXPECT_EQ(g_psx_text_guard_changed[0], 0u);
    psx_mem_text_guard_arm(0, nullptr, 0);
}

// A failing step of a save keeps the previous file byte for byte and leaves
// no temporary file.
TEST_F(Snapshot, FailedSavesKeepThePreviousFile) {
    fill_pattern(1);
    const std::string p = path("s.pst");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_snapshot_save(&ctx, kId1, kEntry, p.c_str()), 1);
    testing::internal::GetCapturedStdout();
    const std::string old = slurp(p);
    fill_pattern(2);
    for (int *flag : {&refuse_create, &fail_write, &fail_fsync, &fail_rename}) {
        *flag = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_snapshot_save(&ctx, kId1, kEntry, p.c_str()), 0);
        testing::internal::GetCapturedStderr();
        *flag = 0;
        EXPECT_TRUE(slurp(p) == old);
        EXPECT_EQ(entries(), std::vector<std::string>{"s.pst"});
    }
    // A full disk as the kernel reports it, in a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(psx_snapshot_save(&ctx, kId1, kEntry, p.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(slurp(p) == old);
    EXPECT_EQ(entries(), std::vector<std::string>{"s.pst"});
}

TEST_F(Snapshot, SlotNamesAndRequests) {
    char name[700];
    EXPECT_EQ(psx_snapshot_slot_path(3, name, sizeof name), 0);  // not configured
    testing::internal::CaptureStderr();
    psx_snapshot_request_save(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");

    psx_snapshot_configure_slots("cards", kId1, kEntry);
    ASSERT_EQ(psx_snapshot_slot_path(3, name, sizeof name), 1);
    EXPECT_STREQ(name, "cards/state_80010000_slot03.pst");
    psx_snapshot_configure_slots(nullptr, kId1, kEntry);
    ASSERT_EQ(psx_snapshot_slot_path(11, name, sizeof name), 1);
    EXPECT_STREQ(name, "state_80010000_slot11.pst");

    // A folder that does not fit is refused, not cut to another folder.
    psx_snapshot_configure_slots(std::string(512, 'd').c_str(), kId1, kEntry);
    EXPECT_EQ(psx_snapshot_slot_path(0, name, sizeof name), 0);
    psx_snapshot_configure_slots(std::string(511, 'd').c_str(), kId1, kEntry);
    EXPECT_EQ(psx_snapshot_slot_path(0, name, sizeof name), 1);
    EXPECT_EQ(strlen(name), 511u + 1 + 25);

    // Slots outside 0-11 are ignored without a word; nothing is pending.
    psx_snapshot_configure_slots(dir.c_str(), kId1, kEntry);
    testing::internal::CaptureStderr();
    psx_snapshot_request_save(12);
    psx_snapshot_request_save(-1);
    psx_snapshot_request_load(12);
    psx_snapshot_service(&ctx, kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(entries().empty());
}

// A save and a load asked before one safe point: the save comes first, and
// the load resumes the scheduler loop at the saved pc.
TEST_F(Snapshot, ServiceSavesThenLoadsAndResumes) {
    psx_sched_set_hle_default(1);
    psx_snapshot_configure_slots(dir.c_str(), kId1, kEntry);
    fill_pattern(1);
    psx_snapshot_request_save(2);
    psx_snapshot_request_load(2);
    const uint32_t want = [&] {
        CpuContext copy = ctx;
        copy.pc = 0x80023450u;
        SnapshotBuffer b;
        psx_snapshot_build(&copy, kId1, kEntry, &b);
        uint32_t c = psx_crc32(b.data, b.size);
        psx_snapshot_buffer_free(&b);
        return c;
    }();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    volatile int resumed = 0;
    if (setjmp(g_psx_sched_jmpbuf) == 0) {
        psx_snapshot_service(&ctx, 0x80023450u);
    } else {
        resumed = 1;
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(resumed, 1) << err;
    const std::string file = dir + "/state_80010000_slot02.pst";
    EXPECT_EQ(err, "savestate: SAVED slot 2 @ pc=0x80023450 -> " + file +
                       "\nsavestate: LOADED slot 2 -> resuming pc=0x80023450\n");
    EXPECT_EQ(g_psx_sched_resume_pc, 0x80023450u);
    EXPECT_EQ(machine_crc(), want);
}

TEST_F(Snapshot, ServiceReportsFailures) {
    psx_sched_set_hle_default(1);
    psx_snapshot_configure_slots((dir + "/missing-folder").c_str(), kId1, kEntry);
    psx_snapshot_request_save(1);
    psx_snapshot_request_load(4);
    testing::internal::CaptureStderr();
    psx_snapshot_service(&ctx, 0x80020000u);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string base = dir + "/missing-folder/state_80010000_slot0";
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 1 @ pc=0x80020000 -> " + base + "1.pst\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 4 (missing/mismatched) " + base + "4.pst\n"), std::string::npos)
        << err;
}

// Runs the slot service at pc: 1 when a load resumed the scheduler loop.
// Its own frame holds the jump buffer's setjmp, so no caller's locals can be
// clobbered by the jump back.
__attribute__((noinline)) int service_resumes(CpuContext *ctx, uint32_t pc) {
    if (setjmp(g_psx_sched_jmpbuf) == 0) {
        psx_snapshot_service(ctx, pc);
        return 0;
    }
    return 1;
}

// A slot whose resume pc lies outside main RAM and the BIOS ROM is refused
// before anything is applied; RAM through KSEG1 and the ROM's handler load.
TEST_F(Snapshot, SlotResumePcMustLieInRamOrBios) {
    psx_sched_set_hle_default(1);
    psx_snapshot_configure_slots(dir.c_str(), kId1, kEntry);
    const std::string good = save_pattern(1, path("state_80010000_slot03.pst"));
    ASSERT_FALSE(good.empty());
    const size_t pc_at = find(sections_of(good), 1).header + 16 + 128;
    fill_pattern(3);
    const uint32_t machine = machine_crc();
    const struct {
        uint32_t pc;
        bool loads;
    } cases[] = {
        {0xDEADBEECu, false}, {0x1F800000u, false}, {0x1F801000u, false},
        {0x80010028u, true},  {0xA0010028u, true},  {0xBFC00180u, true},
    };
    for (const auto &c : cases) {
        std::string f = good;
        wr32(f, pc_at, c.pc);
        put(path("state_80010000_slot03.pst"), f);
        fill_pattern(3);
        psx_snapshot_request_load(3);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int resumed = service_resumes(&ctx, 0x80020000u);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        char line[96];
        snprintf(line, sizeof line, "savestate: LOAD FAILED slot 3 (resume pc 0x%08X outside RAM and BIOS)\n", c.pc);
        if (c.loads) {
            EXPECT_EQ(resumed, 1) << std::hex << c.pc << err;
            EXPECT_EQ(g_psx_sched_resume_pc, c.pc);
        } else {
            EXPECT_EQ(resumed, 0) << std::hex << c.pc;
            EXPECT_EQ(err, line);
            EXPECT_EQ(out, "") << std::hex << c.pc;
            EXPECT_EQ(machine_crc(), machine) << std::hex << c.pc;
        }
    }
}

// A load goes back in time: a hold-off, the card's quiet time and the
// service's stamp were taken on the abandoned timeline and are measured again
// from the restored cycle count.
TEST_F(Snapshot, LoadRebasesTheStampsKeptOutsideTheFile) {
    psx_sched_set_hle_default(1);
    psx_snapshot_configure_slots(dir.c_str(), kId1, kEntry);
    fill_pattern(1);  // cycle count 1000001
    psx_snapshot_request_save(0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    psx_snapshot_service(&ctx, 0x80023450u);
    // Fifty frames later: a handler just ended (128 cycles of hold-off left),
    // and the card moved its last byte 1000 cycles ago.
    const uint64_t later = 1000001ull + 50ull * 564480ull;
    __atomic_store_n(&g_psx_cycles, later, __ATOMIC_RELAXED);
    g_psx_irq_holdoff_until = later + 128;
    g_psx_card_activity_cycle = later - 1000;
    g_psx_irq_service_cycle = 1000001ull;
    psx_snapshot_request_load(0);
    int resumed = service_resumes(&ctx, 0x80030000u);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(resumed, 1) << err;
    EXPECT_EQ(g_psx_cycles, 1000001ull);
    EXPECT_EQ(g_psx_irq_holdoff_until, 1000001ull + 128);
    EXPECT_EQ(g_psx_card_activity_cycle, 1000001ull - 1000);
    EXPECT_EQ(g_psx_irq_service_cycle, ~0ull);
    EXPECT_EQ(g_psx_irq_attention_at, 0u);

    // A hold-off already over stays over; a card quiet for longer than the
    // restored time is counted from cycle 0.
    __atomic_store_n(&g_psx_cycles, later, __ATOMIC_RELAXED);
    g_psx_irq_holdoff_until = later - 5;
    g_psx_card_activity_cycle = 10;
    psx_snapshot_request_load(0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    resumed = service_resumes(&ctx, 0x80030000u);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(resumed, 1);
    EXPECT_EQ(g_psx_irq_holdoff_until, 0u);
    EXPECT_EQ(g_psx_card_activity_cycle, 0u);
}

TEST_F(Snapshot, LoadsNeedTheDeterministicScheduler) {
    psx_sched_set_hle_default(0);
    psx_snapshot_configure_slots(dir.c_str(), kId1, kEntry);
    testing::internal::CaptureStderr();
    psx_snapshot_request_load(5);
    psx_snapshot_request_save(5);
    psx_snapshot_service(&ctx, kEntry);
    const std::string err = testing::internal::GetCapturedStderr();
    psx_sched_set_hle_default(1);
    EXPECT_EQ(err.rfind("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot "
                        "load states.\nsavestate: SAVED slot 5",
                        0),
              0u)
        << err;
}

TEST_F(Snapshot, BootStateIsWrittenOncePerArming) {
    fill_pattern(1);
    const std::string p = path("boot.pst");
    testing::internal::CaptureStdout();
    psx_snapshot_capture_boot_state(&ctx);  // not armed
    EXPECT_TRUE(entries().empty());
    psx_snapshot_set_boot_state_path(p.c_str(), kId1, kEntry);
    psx_snapshot_capture_boot_state(&ctx);
    const std::string first = slurp(p);
    ASSERT_EQ(first.size(), kFileSize);
    EXPECT_EQ(rd32(first, find(sections_of(first), 1).header + 16 + 128), kEntry);
    ctx.gpr[9] = 0xDEAD;
    psx_snapshot_capture_boot_state(&ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(slurp(p) == first);

    // A path that does not fit arms nothing rather than naming another file.
    testing::internal::CaptureStderr();
    psx_snapshot_set_boot_state_path((dir + "/" + std::string(600, 'p')).c_str(), kId1, kEntry);
    psx_snapshot_capture_boot_state(&ctx);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(entries(), std::vector<std::string>{"boot.pst"});
}

}  // namespace
