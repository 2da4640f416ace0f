// The overlay tier's whole loop on a guest program: the loader (translated)
// reads the overlay from its disc by CD-ROM DMA and calls it; the overlay
// runs interpreted, is captured and written out; the runner starts our
// compiler (corvane-game overlay, then g++) for real; after the poll's
// rescan the same calls run natively with the interpreter's results and
// guest time. g++ builds one small library per test here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/sched.h"
#include "devices/cdrom.h"
#include "diagnostics/watchdog.h"
#include "overlay/jit_worker.h"
#include "overlay/overlay.h"
#include "tests/bios/standin_run.h"
#include "tests/recomp/access_trace.h"
#include "tests/recomp/harness.h"
#include "tests/support/disc_kit.h"

namespace {

using disc_kit::Bytes;
using namespace standin_run;

constexpr uint32_t kOvlPhys = STANDIN_OVL_BASE & 0x1FFFFFu;
constexpr uint32_t kOvlBytes = STANDIN_OVL_SECTORS * 2048;
constexpr const char *kGameId = "ovltest";

#ifdef STANDIN_INTERPRETED
// No loader translation is linked: the block runner runs it, and reaches the
// overlay through its calls.
const int g_force_interp = setenv("PSX_FORCE_INTERP", "1", 1);
#endif

Bytes overlay_image() {
    Bytes b = disc_kit::read_file(std::string(OVL_DIR) + "/ovl_overlay.bin");
    if (b.empty() || b.size() > kOvlBytes) return {};
    b.resize(kOvlBytes, 0);
    return b;
}

uint32_t word(const Bytes &b, uint32_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// The overlay's function addresses, from the table at its start.
uint32_t fn(const Bytes &ovl, int slot) { return word(ovl, 4u * (uint32_t)slot); }

uint32_t ovl_mb(uint32_t off) { return psx_mem_read32(STANDIN_OVL_MAILBOX + off); }

std::vector<uint32_t> mailbox() {
    std::vector<uint32_t> m;
    for (uint32_t off = 0; off <= STANDIN_MB_OVL_TIMER; off += 4) m.push_back(ovl_mb(off));
    return m;
}

// A private folder whose cache the loader accepts (not group/other-writable).
std::string make_dir() {
    const std::string d = disc_kit::make_temp_dir();
    if (!d.empty()) chmod(d.c_str(), 0700);
    return d;
}

// The game configuration the compiler reads its game id from.
std::string write_game_toml(const std::string &dir) {
    const std::string path = dir + "/game.toml";
    disc_kit::write_text(path, std::string("[game]\nname = \"overlay loop\"\nid = \"") + kGameId + "\"\n");
    return path;
}

// Starts corvane-game on the captures through the runner, waits for the
// child and polls once: the rescan. Returns the compile's wall time in
// seconds, or -1 when it did not end in a minute.
double compile_in_background(const std::string &dir) {
    const std::string captures = dir + "/overlay_captures.json", toml = write_game_toml(dir),
                      cache = dir + "/cache";
    const char *argv[] = {CORVANE_GAME, "overlay", "--captures", captures.c_str(), "--game-toml", toml.c_str(),
                          "--out-dir", cache.c_str(), "--cps", nullptr};
    psx_overlay_autocompile_configure(argv, dir.c_str());
    psx_overlay_autocompile_set_paths(cache.c_str(), captures.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (psx_overlay_autocompile_kick() != 1) return -1;
    for (int i = 0; i < 6000 && psx_overlay_autocompile_running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (psx_overlay_autocompile_running()) return -1;
    // The program's frames go on while the child runs; here the emulation
    // waited, so its heartbeat is stamped before guest code runs again.
    psx_watchdog_heartbeat();
    psx_overlay_autocompile_poll();
    return s;
}

std::string tail() {
    char buf[8200];
    const int32_t n = psx_overlay_autocompile_tail(buf, sizeof buf);
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

// ---- the program from its disc ----

struct Disc {
    std::string dir, iso;
    Bytes overlay;
    uint32_t entry = 0, text_end = 0;
};

// The overlay first, so that its extent is the sector the loader reads.
Disc write_disc() {
    Disc d;
    d.dir = make_dir();
    d.overlay = overlay_image();
    const Bytes exe = disc_kit::read_file(std::string(OVL_DIR) + "/ovl_loader.exe");
    if (d.dir.empty() || d.overlay.empty() || exe.size() <= 2048) return d;
    d.entry = word(exe, 0x10);
    d.text_end = (word(exe, 0x18) + word(exe, 0x1C)) & 0x1FFFFFFFu;
    std::vector<uint32_t> extents;
    const Bytes iso = disc_kit::cooked_iso(
        disc_kit::kLabel,
        {{"OVERLAY.BIN", d.overlay}, {"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, exe}}, &extents);
    if (extents.empty() || extents[0] != STANDIN_OVL_LBA) return d;
    d.iso = d.dir + "/ovl.iso";
    if (!disc_kit::write_file(d.iso, iso)) d.iso.clear();
    return d;
}

// Boots the plain BIOS image on the disc and runs the loader to its end.
void run_disc(CpuContext &ctx, const Disc &d) {
    power_on(ctx, STANDIN_PLAIN_ROM);
    psx_cdrom_reset(d.iso.c_str());
    psx_boot_trigger_set(d.entry);
    // main puts the overlay floor at the end of the game's text.
    g_psx_overlay_base = d.text_end;
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
}

uint64_t native_dispatches() {
    OverlayDispatchStats st;
    psx_overlay_get_dispatch_stats(&st);
    return st.native_dispatches;
}

// The program's own checks: it read the overlay, finished, waited a frame
// at a time, and each wait returned within two frames of its VBlank.
void expect_program_done() {
    EXPECT_EQ(ovl_mb(STANDIN_MB_OVL_READ), 1u);
    EXPECT_EQ(ovl_mb(STANDIN_MB_OVL_DONE), (uint32_t)STANDIN_OVL_DONE);
    EXPECT_EQ(ovl_mb(STANDIN_MB_OVL_FRAMES), (uint32_t)STANDIN_OVL_FRAMES);
    EXPECT_LE(ovl_mb(STANDIN_MB_OVL_LATE), 1u);
}

// sum of (i*i) ^ (i << shift) for i < n, as ovl_sum computes it.
uint32_t ovl_sum(uint32_t n, uint32_t shift) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) v += (i * i) ^ (i << shift);
    return v;
}

TEST(OverlayLoop, CapturedCompiledInTheBackgroundThenRunNatively) {
    const Disc d = write_disc();
    ASSERT_FALSE(d.iso.empty()) << "disc not written (is the overlay the first file at sector " << STANDIN_OVL_LBA
                                << "?)";
    CpuContext ctx{};
    psx_overlay_capture_set_dir(d.dir.c_str());
    psx_overlay_capture_enable(1);
    psx_overlay_init((d.dir + "/cache").c_str(), kGameId);
    ASSERT_EQ(psx_overlay_active(), 1);

    // 1. Interpreted: nothing in the cache yet.
    run_disc(ctx, d);
    expect_program_done();
    const std::vector<uint32_t> interpreted = mailbox();
    EXPECT_EQ(native_dispatches(), 0u);
    EXPECT_GT(g_psx_overlay_interp_entries, 0u);
    // Results derived from the functions' rules, for the last frame's round
    // (its number is the frame's): ovl_sum, and the callback through the
    // loader's 3x + 7. The mailbox also holds ovl_timer's ticks from the
    // rounds with interrupts off, so the runs below agree on guest time too.
    const uint32_t f = STANDIN_OVL_FRAMES;
    EXPECT_EQ(ovl_mb(STANDIN_MB_OVL_LAST), ovl_sum(50 + f, 3));
    EXPECT_EQ(ovl_mb(STANDIN_MB_OVL_LAST + 20), 2 * (3 * (f + 1) + 7) + f);

    // 2. Captured: the overlay's transfer after the boot trigger, written out
    // as one run of its page with the pcs the block runner ran.
    EXPECT_GE(psx_overlay_capture_count(), 1u);
    ASSERT_EQ(psx_overlay_capture_write(), 0);
    std::ifstream in(d.dir + "/overlay_captures.json");
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(j.is_array()) << "captures file is not JSON";
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["load_addr"], "0x80100000");
    EXPECT_EQ(j[0]["size"], 4096);
    std::vector<std::string> executed = j[0]["executed_pcs"].get<std::vector<std::string>>();
    for (int slot = 0; slot < STANDIN_OVL_FN_COUNT; slot++) {
        char pc[16];
        std::snprintf(pc, sizeof pc, "0x%08X", fn(d.overlay, slot));
        EXPECT_NE(std::find(executed.begin(), executed.end(), pc), executed.end()) << pc;
    }

    // 3. Our compiler, started by the runner, then the rescan.
    const double secs = compile_in_background(d.dir);
    ASSERT_GE(secs, 0.0) << "the compile did not end";
    std::printf("overlay compile: %.2f s wall\n", secs);
    uint32_t runs = 0, fails = 0, rescans = 0;
    int32_t last_exit = -2;
    psx_overlay_autocompile_counters(&runs, &fails, &rescans, &last_exit);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(fails, 0u) << tail();
    EXPECT_EQ(rescans, 1u);
    ASSERT_EQ(last_exit, 0) << tail();
    EXPECT_GE(psx_overlay_cache_index_count(), 1);

    // 4. Natively: the same mailbox, the waits within two frames.
    run_disc(ctx, d);
    expect_program_done();
    EXPECT_GT(native_dispatches(), 0u) << psx_overlay_last_message();
    EXPECT_EQ(mailbox(), interpreted);
    int32_t libraries = 0;
    psx_overlay_get_loader_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    EXPECT_EQ(libraries, 1);

    // 5. With native execution off (as PSX_OVERLAY_NATIVE_OFF=1 sets it): the
    // same mailbox again, and no native call.
    psx_overlay_set_native_exec(0);
    const uint64_t before = native_dispatches();
    run_disc(ctx, d);
    expect_program_done();
    EXPECT_EQ(native_dispatches(), before);
    EXPECT_EQ(mailbox(), interpreted);
    psx_overlay_set_native_exec(1);
    disc_kit::remove_tree(d.dir);
}

// ---- each function alone, from one machine state ----

struct Call {
    const char *name;
    int slot;
    uint32_t a0, a1, a2;
};

// Arguments in the loader's RAM; the callback's target is the loader's
// translated function.
std::vector<Call> calls(const recomp_test::Program &loader) {
    return {
        {"ovl_sum", STANDIN_OVL_FN_SUM, 37, 0, 0},
        {"ovl_mem", STANDIN_OVL_FN_MEM, STANDIN_OVL_SRC, STANDIN_OVL_DST, 16},
        {"ovl_switch 2", STANDIN_OVL_FN_SWITCH, 2, 0x12345678u, 0},
        {"ovl_switch 5", STANDIN_OVL_FN_SWITCH, 5, 0x87654321u, 0},
        {"ovl_unaligned", STANDIN_OVL_FN_UNALIGNED, STANDIN_OVL_UBUF, 0, 0},
        {"ovl_gte", STANDIN_OVL_FN_GTE, 0x00F00000u, 0x1234u, 0},
        {"ovl_callback", STANDIN_OVL_FN_CALLBACK, 5, loader.at("loader_callee"), 0},
        {"ovl_wait (count reached)", STANDIN_OVL_FN_WAIT, 0, 0, 0},
        {"ovl_timer", STANDIN_OVL_FN_TIMER, 40, 0, 0},
    };
}

struct CallRun {
    recomp_test::Outcome out;
    std::vector<recomp_test::Point> trace;
};

// The loader's text and the overlay in RAM (its page must-interpret, as the
// transfer leaves it), the buffers filled, interrupts off with the GTE
// usable, the arguments set.
void prepare(CpuContext &ctx, const recomp_test::Program &loader, const Bytes &ovl, const Call &c) {
    recomp_test::reset_machine(ctx, loader);
    std::memcpy(g_psx_ram + kOvlPhys, ovl.data(), ovl.size());
    psx_mem_mark_interp_pages(kOvlPhys, (uint32_t)ovl.size());
    for (uint32_t i = 0; i < 16; i++) psx_mem_write32(STANDIN_OVL_SRC + 4 * i, 0x01030507u * i + 0x8000u * (i & 1));
    psx_mem_write32(STANDIN_OVL_UBUF, 0x43322110u);
    psx_mem_write32(STANDIN_OVL_UBUF + 4, 0x87766554u);
    psx_mem_write32(STANDIN_OVL_UBUF + 8, 0xCBBAA998u);
    ctx.cop0[PSX_COP0_SR] = 0x40000000u;
    ctx.gpr[4] = c.a0;
    ctx.gpr[5] = c.a1;
    ctx.gpr[6] = c.a2;
    ctx.gpr[31] = 0;
}

// The I/O accesses of a run (the scheduler's sync). The polls are left out:
// with interrupts off they deliver nothing, and the tiers make them at
// different points by design (native code at block ends and backward
// branches, the block runner at its own cadence).
std::vector<recomp_test::Point> accesses() {
    std::vector<recomp_test::Point> r;
    for (const recomp_test::Point &pt : recomp_test::g_trace)
        if (pt.what == 0) r.push_back(pt);
    return r;
}

// The call through the dispatcher, every I/O access traced.
CallRun run_call(const recomp_test::Program &loader, const Bytes &ovl, const Call &c) {
    CpuContext ctx{};
    prepare(ctx, loader, ovl, c);
    recomp_test::g_trace.clear();
    CallRun r;
    r.out = recomp_test::run_dispatched(ctx, fn(ovl, c.slot));
    r.trace = accesses();
    psx_mem_set_sr_ptr(nullptr);
    return r;
}

TEST(OverlayLoop, InterruptsOffNativeCodeKeepsTheInterpretersStateAndTime) {
    const recomp_test::Program loader = recomp_test::load_program(OVL_DIR, "ovl_loader");
    ASSERT_FALSE(loader.text.empty());
    const Bytes ovl = overlay_image();
    ASSERT_FALSE(ovl.empty());
    const std::string dir = make_dir();
    ASSERT_FALSE(dir.empty());
    g_psx_overlay_base = (loader.load + (uint32_t)loader.text.size()) & 0x1FFFFFFFu;
    psx_overlay_init((dir + "/cache").c_str(), kGameId);
    ASSERT_EQ(psx_overlay_active(), 1);

    // Interpreted first, after the boot trigger with capture on: the
    // overlay's block as a transfer brings it, and the pcs the runs leave.
    psx_overlay_capture_set_dir(dir.c_str());
    psx_overlay_capture_enable(1);
    g_psx_boot_trigger_hit = 1;
    const std::vector<Call> cs = calls(loader);
    std::vector<CallRun> interpreted;
    // Refused even when a library for these bytes is loaded already.
    psx_overlay_set_native_exec(0);
    const uint64_t native_before = native_dispatches();
    for (const Call &c : cs) {
        interpreted.push_back(run_call(loader, ovl, c));
        if (interpreted.size() == 1) psx_overlay_capture_record(kOvlPhys, (uint32_t)ovl.size(), ovl.data());
    }
    // ovl_timer's result holds the counter's ticks over its loop: guest time
    // inside the function, compared below with the rest.
    EXPECT_GT(interpreted.back().out.gpr[2], 3u * 40u);
    EXPECT_FALSE(interpreted.back().trace.empty()) << "ovl_timer's store to I_MASK was not recorded";
    EXPECT_EQ(native_dispatches(), native_before);
    psx_overlay_set_native_exec(1);
    // The values the rules give.
    EXPECT_EQ(interpreted[0].out.gpr[2], ovl_sum(37, 3));
    EXPECT_EQ(interpreted[2].out.gpr[2], 0x12345678u ^ 0x5A5A5A5Au);
    EXPECT_EQ(interpreted[3].out.gpr[2], (uint32_t)((int32_t)0x87654321 >> 5));
    EXPECT_EQ(interpreted[4].out.gpr[2], 0x54433221u);  // bytes 1..4
    EXPECT_EQ(interpreted[5].out.gpr[2], 8u + 0x1234u);  // 0x00F01234 has 8 leading zeros
    EXPECT_EQ(interpreted[6].out.gpr[2], 2u * (3u * 6u + 7u) + 5u);
    ASSERT_EQ(psx_overlay_capture_write(), 0);

    const double secs = compile_in_background(dir);
    ASSERT_GE(secs, 0.0) << "the compile did not end";
    std::printf("overlay compile: %.2f s wall\n", secs);
    int32_t last_exit = -2;
    psx_overlay_autocompile_counters(nullptr, nullptr, nullptr, &last_exit);
    ASSERT_EQ(last_exit, 0) << tail();

    // Natively: every call runs from the library, ends with the same
    // registers, RAM and cycle count, and reaches every I/O access at the
    // same guest cycle.
    for (size_t k = 0; k < cs.size(); k++) {
        SCOPED_TRACE(cs[k].name);
        const uint64_t before = native_dispatches();
        const CallRun n = run_call(loader, ovl, cs[k]);
        if (k == 0) {
            // "loaded <library> -> N candidates": one for each function.
            const std::string m = psx_overlay_last_message();
            EXPECT_EQ(m.rfind("loaded ", 0), 0u) << m;
            const size_t arrow = m.find(" -> ");
            ASSERT_NE(arrow, std::string::npos) << m;
            EXPECT_GE(std::atoi(m.c_str() + arrow + 4), STANDIN_OVL_FN_COUNT) << m;
            EXPECT_NE(m.find(" candidates"), std::string::npos) << m;
        }
        EXPECT_GT(native_dispatches(), before) << psx_overlay_last_message();
        EXPECT_EQ(recomp_test::compare(n.out, interpreted[k].out), "");
        EXPECT_EQ(n.trace.size(), interpreted[k].trace.size());
        for (size_t i = 0; i < std::min(n.trace.size(), interpreted[k].trace.size()); i++) {
            if (n.trace[i] == interpreted[k].trace[i]) continue;
            ADD_FAILURE() << "point " << i << " (" << std::hex << interpreted[k].trace[i].what << ") at cycle "
                          << std::dec << n.trace[i].cycles << " native, " << interpreted[k].trace[i].cycles
                          << " interpreted";
            break;
        }
    }

    // One byte of ovl_sum changed in RAM (its shift 3 becomes 2): that
    // function alone goes back to the interpreter, which runs the new bytes.
    const uint32_t sum_at = fn(ovl, STANDIN_OVL_FN_SUM);
    Bytes changed = ovl;
    uint32_t k = 0;
    for (uint32_t a = sum_at - STANDIN_OVL_BASE; a < changed.size(); a += 4) {
        const uint32_t w = word(changed, a);
        if ((w & 0xFC00003Fu) == 0 && ((w >> 6) & 31u) == 3u) {  // sll rd, rt, 3
            k = a;
            break;
        }
    }
    ASSERT_NE(k, 0u);
    ASSERT_EQ(changed[k] & 0xC0, 0xC0);
    const uint8_t patched = (uint8_t)((changed[k] & ~0xC0) | 0x80);
    for (size_t c = 0; c < cs.size(); c++) {
        SCOPED_TRACE(std::string(cs[c].name) + " after the change");
        CpuContext ctx{};
        prepare(ctx, loader, ovl, cs[c]);
        psx_mem_write8(STANDIN_OVL_BASE + k, patched);  // a store, as guest code makes it
        const uint64_t before = native_dispatches();
        const recomp_test::Outcome o = recomp_test::run_dispatched(ctx, fn(ovl, cs[c].slot));
        psx_mem_set_sr_ptr(nullptr);
        if (cs[c].slot == STANDIN_OVL_FN_SUM) {
            EXPECT_EQ(native_dispatches(), before);
            EXPECT_EQ(o.gpr[2], ovl_sum(37, 2));
        } else {
            EXPECT_GT(native_dispatches(), before);
            EXPECT_EQ(o.gpr[2], interpreted[c].out.gpr[2]);
        }
    }
    disc_kit::remove_tree(dir);
}

#ifndef STANDIN_INTERPRETED
// ---- the program end to end ----

struct ProgramRun {
    int status = -1;
    std::string out;
    bool completed() const {
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               out.find("corvane runtime: execution completed") != std::string::npos;
    }
    // The block runner's instruction count the run ends with; -1 when absent.
    long long dirty_insns() const {
        const size_t at = out.find(" dirty_insns=");
        return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + 13);
    }
    long long frames() const {
        const char *key = "corvane runtime: ";
        for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
            char *end = nullptr;
            const long long n = std::strtoll(out.c_str() + at + std::strlen(key), &end, 10);
            if (end && std::strncmp(end, " frames,", 8) == 0) return n;
        }
        return -1;
    }
};

ProgramRun run_in(const std::string &dir, const std::string &cmd) {
    ProgramRun r;
    FILE *p = popen(("cd '" + dir + "' && " + cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    r.status = pclose(p);
    return r;
}

// The loader's program and corvane-game in a scratch folder with the disc
// and its "game.toml" (overlay cache on): the first run stops before frame
// 600, so the overlay only ran interpreted; corvane-game on the captures it
// wrote fills the cache, and the second run takes the overlay natively.
TEST(OverlayLoop, ProgramRunsItsOverlayNativelyAfterCorvaneGameOverlay) {
    namespace fs = std::filesystem;
    const Disc d = write_disc();
    ASSERT_FALSE(d.iso.empty());
    disc_kit::write_text(d.dir + "/.gitignore", "");
    fs::copy_file(CORVANE_OVL_LOADER, d.dir + "/corvane");
    fs::copy_file(CORVANE_GAME, d.dir + "/corvane-game");
    fs::permissions(d.dir + "/corvane", fs::perms::owner_all);
    fs::permissions(d.dir + "/corvane-game", fs::perms::owner_all);
    std::ifstream in(std::string(OVL_DIR) + "/ovl_loader.toml");
    std::stringstream text;
    text << in.rdbuf();
    std::string toml = text.str();
    const size_t game = toml.find("[game]\n");
    ASSERT_NE(game, std::string::npos);
    toml.insert(game + 7, std::string("id = \"") + kGameId + "\"\ndiscs = [\"" + d.iso + "\"]\n");
    toml += "\n[runtime]\noverlay_cache = true\n";
    ASSERT_TRUE(disc_kit::write_text(d.dir + "/game.toml", toml));
    const std::string cmd = "./corvane --bios " STANDIN_PLAIN_ROM " --game game.toml --headless";

    const ProgramRun first = run_in(d.dir, cmd);
    ASSERT_TRUE(first.completed()) << first.out;
    ASSERT_GT(first.dirty_insns(), 0) << first.out;
    // Before the trigger's first 600-frame check: no compile in this run.
    EXPECT_GT(first.frames(), (long long)STANDIN_OVL_FRAMES) << first.out;
    EXPECT_LT(first.frames(), 600) << first.out;
    ASSERT_TRUE(fs::exists(d.dir + "/overlay_captures.json")) << first.out;
    EXPECT_FALSE(fs::exists(d.dir + "/cache/" + kGameId)) << "a compile ran during the first run";

    const auto t0 = std::chrono::steady_clock::now();
    const ProgramRun compile =
        run_in(d.dir, "./corvane-game overlay --captures overlay_captures.json --game-toml game.toml --out-dir cache");
    std::printf("overlay compile: %.2f s wall\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(WIFEXITED(compile.status) && WEXITSTATUS(compile.status) == 0) << compile.out;

    const ProgramRun second = run_in(d.dir, cmd);
    ASSERT_TRUE(second.completed()) << second.out;
    EXPECT_EQ(second.frames(), first.frames()) << second.out;
    std::printf("dirty_insns: %lld interpreted, %lld after the compile\n", first.dirty_insns(), second.dirty_insns());
    EXPECT_GE(second.dirty_insns(), 0) << second.out;
    EXPECT_LE(second.dirty_insns() * 10, first.dirty_insns()) << second.out;
    disc_kit::remove_tree(d.dir);
}

#endif

// ---- the same loop on the JIT ----

// With the JIT tier on and its backend chosen: the first runs queue the
// overlay's leaf functions, the worker writes their shards, a later miss
// reloads them; each is shadowed by the interpreter 32 times, then runs
// natively, and every run's mailbox is the interpreter's. With the loader
// interpreted, the block runner's calls only take candidates already
// registered and never miss into the JIT, so little is queued there; what
// is written still reads back, and the mailbox stays the interpreter's.
TEST(OverlayLoop, JitShardsWrittenReloadedShadowedThenNative) {
    const Disc d = write_disc();
    ASSERT_FALSE(d.iso.empty());
    setenv("PSX_SLJIT_ENABLE", "1", 1);
    setenv("PSX_OVERLAY_BACKEND", "sljit", 1);
    CpuContext ctx{};
    psx_overlay_backend_select(nullptr, 0);
    psx_overlay_init((d.dir + "/cache").c_str(), kGameId);
    psx_jit_apply_live_policy();
    ASSERT_EQ(psx_jit_get_live(), 1);
    ASSERT_EQ(psx_jit_worker_running(), 1);

    psx_overlay_set_native_exec(0);
    run_disc(ctx, d);
    expect_program_done();
    const std::vector<uint32_t> interpreted = mailbox();
    psx_overlay_set_native_exec(1);

    uint64_t shadows = 0, divergences = 0;
    int runs = 0;
#ifdef STANDIN_INTERPRETED
    const int max_runs = 3;
#else
    const int max_runs = 40;
#endif
    for (; runs < max_runs; runs++) {
        run_disc(ctx, d);
        expect_program_done();
        ASSERT_EQ(mailbox(), interpreted) << "run " << runs;
        // The worker's jobs end before the next run, so each run sees what
        // the previous one queued.
        uint64_t enqueued = 0, compiled = 0, failed = 0;
        for (int i = 0; i < 30000; i++) {
            psx_jit_worker_counters(&enqueued, &compiled, &failed, nullptr);
            if (compiled + failed == enqueued) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        psx_overlay_shadow_stats(&shadows, &divergences, nullptr, nullptr);
        if (psx_jit_stat_reloaded() > 0 && native_dispatches() > shadows) break;
    }
    uint64_t enqueued = 0, compiled = 0, failed = 0;
    psx_jit_worker_counters(&enqueued, &compiled, &failed, nullptr);
    std::printf("jit loop: %d runs, %llu queued, %llu compiled, %u reloaded, %llu shadowed, %llu native\n", runs + 1,
                (unsigned long long)enqueued, (unsigned long long)compiled, psx_jit_stat_reloaded(),
                (unsigned long long)shadows, (unsigned long long)native_dispatches());
    EXPECT_GT(compiled, 0u);
    EXPECT_EQ(psx_jit_stat_persist_writes(), compiled);
    EXPECT_EQ(divergences, 0u) << psx_overlay_last_message();
#ifndef STANDIN_INTERPRETED
    EXPECT_GT(psx_jit_stat_reloaded(), 0u);
    EXPECT_GE(shadows, 32u);
    EXPECT_GT(native_dispatches(), shadows);
#endif
    // Every shard the worker wrote reads back whole.
    psx_jit_worker_stop();
    psx_jit_shard_reload_all();
    EXPECT_EQ(psx_jit_stat_reloaded(), compiled);
    EXPECT_EQ(psx_jit_stat_reload_hdrbad() + psx_jit_stat_reload_deserfail(), 0u);
    unsetenv("PSX_SLJIT_ENABLE");
    unsetenv("PSX_OVERLAY_BACKEND");
    disc_kit::remove_tree(d.dir);
}

}  // namespace
