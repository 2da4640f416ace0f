// Compiled-versus-interpreted lockstep. Function lockstep on a translated
// program whose caller's page is must-interpret (the call into the callee's
// translation is the recorded segment), block lockstep over the same program
// through the dispatcher, and the replay's stops on hand-made segments: a
// fixture in RAM, a "compiled run" that is only its continuation.
//
// The program (lockstep.S): lockstep_main sets a0 = 5 and calls ls_callee,
// which loads mailbox word 2, stores a0 + 7 (ls_add) at word 1, sets v1 = 3
// (ls_v1) and returns v0 = 12 + word 2.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "diagnostics/lockstep.h"
#include "frontend/frame.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;
using nlohmann::json;

namespace {

// Words written into the program by hand.
constexpr uint32_t kAddV0A0_7 = 0x24820007u;  // addiu v0, a0, 7
constexpr uint32_t kAddV0A0_9 = 0x24820009u;  // addiu v0, a0, 9
constexpr uint32_t kAddV1_3 = 0x24030003u;    // addiu v1, zero, 3
constexpr uint32_t kAddV1_4 = 0x24030004u;    // addiu v1, zero, 4
constexpr uint32_t kLwV1_12T0 = 0x8D03000Cu;  // lw v1, 12(t0)
constexpr uint32_t kLiA0_5 = 0x24040005u;     // addiu a0, zero, 5
constexpr uint32_t kOriA0_5 = 0x34040005u;    // ori a0, zero, 5
constexpr uint32_t kMailbox = 0x80100000u;

uint32_t ram_word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFCu), 4);
    return v;
}
void set_ram_word(uint32_t address, uint32_t v) { std::memcpy(g_psx_ram + (address & 0x1FFFFCu), &v, 4); }
[[maybe_unused]] std::string entry_of(uint32_t address) {
    char e[16];
    std::snprintf(e, sizeof e, "0x%08X", address);
    return e;
}

json func_json() {
    static char buf[65536];
    const int32_t n = psx_lockstep_func_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    return json::parse(std::string(buf, (size_t)(n > 0 ? n : 0)), nullptr, false);
}
json block_json() {
    static char buf[65536];
    const int32_t n = psx_lockstep_block_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    return json::parse(std::string(buf, (size_t)(n > 0 ? n : 0)), nullptr, false);
}

struct Loaded {
    Program p;
    CpuContext ctx{};
    uint32_t main = 0, callee = 0;
};

// The program loaded, word 2 of the mailbox 0x10, and the caller's page
// must-interpret when asked; change (address, word) rewrites one word of the
// loaded text while its translation stays.
void prepare(Loaded &r, bool caller_interpreted, uint32_t change_at = 0, uint32_t change_to = 0) {
    r.p = load_program(LOCKSTEP_DIR, "lockstep_prog");
    r.main = r.p.at("lockstep_main");
    r.callee = r.p.at("ls_callee");
    ASSERT_NE(r.main, 0u);
    ASSERT_NE(r.callee, 0u);
    ASSERT_NE(r.main >> 12, r.callee >> 12);
    reset_machine(r.ctx, r.p);
    std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
    g_psx_interp_pages_gen++;
    if (caller_interpreted) {
        // Game text runs its translation even on a must-interpret page
        // unless the text guard finds the page's code changed: the caller's
        // "li a0, 5" becomes the equal "ori a0, zero, 5".
        static std::vector<uint8_t> image;
        image = r.p.text;
        psx_mem_text_guard_arm(r.p.load & 0x1FFFFFFFu, image.data(), (uint32_t)image.size());
        ASSERT_EQ(ram_word(r.p.at("ls_li")), kLiA0_5);
        set_ram_word(r.p.at("ls_li"), kOriA0_5);
        psx_mem_mark_interp_pages(r.main & 0x1FFFFFu, 4);
#ifdef LOCKSTEP_INTERPRETED
        psx_mem_mark_interp_pages(r.callee & 0x1FFFFFu, 4);
#endif
    }
    ASSERT_EQ(ram_word(r.p.at("ls_add")), kAddV0A0_7);
    ASSERT_EQ(ram_word(r.p.at("ls_v1")), kAddV1_3);
    set_ram_word(kMailbox + 8, 0x10);
    if (change_at) set_ram_word(change_at, change_to);
}

}  // namespace

#ifndef LOCKSTEP_INTERPRETED

// A clean segment: one check, nothing found, the live run unchanged.
TEST(Lockstep, FunctionCleanSegment) {
    Loaded r;
    prepare(r, true);
    psx_lockstep_func_set_window(0, 10);
    run_dispatched(r.ctx, r.main);
    EXPECT_EQ(mailbox_word(0), 0x1Cu);  // 5 + 7 + 0x10
    EXPECT_EQ(mailbox_word(1), 12u);
    const json j = func_json();
    EXPECT_EQ(j["found"], 0);
    EXPECT_EQ(j["kind"], "none");
    EXPECT_EQ(j["segments_checked"], 1);
    EXPECT_EQ(j["trace_ops"], 2);  // the load of word 2, the store of word 1
    EXPECT_EQ(j["replay_ops"], 2);
    EXPECT_EQ(j["trace"].size(), 0u);
    EXPECT_EQ(g_psx_lockstep_mode, 0);
    EXPECT_EQ(g_psx_lockstep_replaying, 0);
}

// One word of the callee changed in RAM while its translation stays: the
// replay interprets the new word.
TEST(Lockstep, FunctionFindsTheChangedInstruction) {
    struct Case {
        const char *sym;
        uint32_t word;
        const char *kind;
        int reg;
        uint32_t interp, compiled, addr;
    };
    const Case cases[] = {
        // v1 = 4 where the translation set 3: a register only.
        {"ls_v1", kAddV1_4, "gpr", 3, 4, 3, 0},
        // a0 + 9 = 14 stored where the translation stored 12.
        {"ls_add", kAddV0A0_9, "write-val", 0, 14, 12, kMailbox + 4},
        // A load the translated run never made, after every recorded op.
        {"ls_v1", kLwV1_12T0, "trace-exhausted", 0, 2, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        if (testing::Test::HasFailure()) break;
        EXPECT_EXIT(
            {
                Loaded r;
                prepare(r, true);
                set_ram_word(r.p.at(c.sym), c.word);
                psx_lockstep_func_set_window(0, 10);
                run_dispatched(r.ctx, r.main);
                const json j = func_json();
                char hex[3][16];
                std::snprintf(hex[0], 16, "0x%08X", c.interp);
                std::snprintf(hex[1], 16, "0x%08X", c.compiled);
                std::snprintf(hex[2], 16, "0x%08X", c.addr);
                const bool ok = j["found"] == 1 && j["kind"] == c.kind && j["segments_checked"] == 1 &&
                                j["interp_expected"] == hex[0] && j["compiled_actual"] == hex[1] &&
                                (c.addr == 0 || j["addr"] == hex[2]) && (c.reg == 0 || j["reg"] == c.reg) &&
                                j["trace"].size() == 2 && j["trace"][0] == "R4:80100008=00000010" &&
                                j["trace"][1] == "W4:80100004=0000000C" &&
                                j["entry"] == entry_of(r.callee);
                std::fprintf(stderr, "%s\n", j.dump().c_str());
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Record-only counts the segment without replaying: the changed word goes
// unseen.
TEST(Lockstep, FunctionRecordOnlyCountsWithoutReplaying) {
    Loaded r;
    prepare(r, true, 0, 0);
    set_ram_word(r.p.at("ls_add"), kAddV0A0_9);
    psx_lockstep_func_set_window(0, 10);
    psx_lockstep_func_set_record_only(1);
    run_dispatched(r.ctx, r.main);
    const json j = func_json();
    EXPECT_EQ(j["found"], 0);
    EXPECT_EQ(j["segments_checked"], 1);
    EXPECT_EQ(j["steps"], 0);
}

// A call outside the frame window only counts.
TEST(Lockstep, FunctionOutsideTheWindowIsSkipped) {
    Loaded r;
    prepare(r, true);
    g_psx_frame_count = 4;
    psx_lockstep_func_set_window(5, 10);
    run_dispatched(r.ctx, r.main);
    const json j = func_json();
    EXPECT_EQ(j["skipped_disabled"], 1);
    EXPECT_EQ(j["segments_checked"], 0);
    EXPECT_EQ(j["window"], json::array({5, 10}));
}

// Targets outside game RAM (physical 0x10000..0x1FFFFF) are not armed: no
// recording starts and the exit counts nothing.
TEST(Lockstep, FunctionTargetOutsideGameRamIsNotArmed) {
    CpuContext ctx{};
    psx_lockstep_func_set_window(0, 10);
    for (uint32_t t : {0x80000500u, 0x8000FFFCu, 0xBFC00000u, 0x80200000u, 0x1F800000u}) {
        SCOPED_TRACE(t);
        psx_lockstep_func_enter(t, &ctx);
        EXPECT_EQ(g_psx_lockstep_mode, 0);
        psx_lockstep_func_exit(t, &ctx, 1);
    }
    psx_lockstep_func_enter(0x80010000u, &ctx);  // the first word of game RAM arms
    EXPECT_EQ(g_psx_lockstep_mode, 1);
    psx_lockstep_func_exit(0x80010000u, &ctx, 0);
    const json j = func_json();
    EXPECT_EQ(j["segments_checked"], 0);
    EXPECT_EQ(j["skipped_unhandled"], 1);  // the one armed, with no compiled run
    EXPECT_EQ(j["skipped_disabled"], 0);
    EXPECT_EQ(j["skipped_conflict"], 0);
}

namespace {

// A hand-made segment at 0x80020000: words in RAM, the "compiled run" leaves
// ctx.pc at the continuation.
constexpr uint32_t kSeg = 0x80020000u;
void segment(CpuContext &ctx, std::initializer_list<uint32_t> words) {
    std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
    uint32_t a = kSeg;
    for (uint32_t w : words) set_ram_word(a, w), a += 4;
    ctx = CpuContext{};
    ctx.pending_load_reg = 32;
    ctx.read32 = psx_mem_read32;
    ctx.write32 = psx_mem_write32;
    ctx.read16 = psx_mem_read16;
    ctx.write16 = psx_mem_write16;
    ctx.read8 = psx_mem_read8;
    ctx.write8 = psx_mem_write8;
    psx_lockstep_func_set_window(0, 10);
}

}  // namespace

// An interrupt delivered inside the segment, or a segment entered from an
// exception handler, is not compared.
TEST(Lockstep, FunctionSkipsSegmentsThatMeetAnException) {
    CpuContext ctx;
    segment(ctx, {0x24020001u, 0x03E00008u, 0});
    psx_lockstep_func_enter(kSeg, &ctx);
    psx_lockstep_note_exception();
    ctx.pc = 0x80030000u;
    psx_lockstep_func_exit(kSeg, &ctx, 1);
    g_psx_irq_in_handler = 1;
    psx_lockstep_func_enter(kSeg, &ctx);
    EXPECT_EQ(g_psx_lockstep_mode, 0);
    psx_lockstep_func_exit(kSeg, &ctx, 1);
    g_psx_irq_in_handler = 0;
    const json j = func_json();
    EXPECT_EQ(j["skipped_irq"], 2);
    EXPECT_EQ(j["segments_checked"], 0);
}

// More than 65536 recorded ops: the log overflows and the segment is skipped.
TEST(Lockstep, FunctionLogOverflowIsSkipped) {
    CpuContext ctx;
    segment(ctx, {0x03E00008u, 0});
    psx_lockstep_func_enter(kSeg, &ctx);
    ASSERT_EQ(g_psx_lockstep_mode, 1);
    for (uint32_t i = 0; i < PSX_LOCKSTEP_LOG_OPS + 1; i++) EXPECT_EQ(psx_lockstep_load(kMailbox, 4, i), i);
    ctx.pc = 0x80030000u;
    psx_lockstep_func_exit(kSeg, &ctx, 1);
    const json j = func_json();
    EXPECT_EQ(j["skipped_overflow"], 1);
    EXPECT_EQ(j["segments_checked"], 0);
}

// A replay that never reaches the continuation stops after 250000 steps.
TEST(Lockstep, FunctionReplayStopsAtThePathCap) {
    CpuContext ctx;
    segment(ctx, {0x1000FFFFu, 0});  // b . ; nop
    psx_lockstep_func_enter(kSeg, &ctx);
    ctx.pc = 0x80030000u;
    psx_lockstep_func_exit(kSeg, &ctx, 1);
    const json j = func_json();
    EXPECT_EQ(j["found"], 1);
    EXPECT_EQ(j["kind"], "path-cap");
    EXPECT_EQ(j["steps"], 250000);
    EXPECT_EQ(j["interp_expected"], "0x80030000");
    EXPECT_EQ(j["compiled_actual"], "0x80020000");
}

// SYSCALL and BREAK are not replayed: the guest kernel's handler would run on
// the replay's copy (and could switch threads or jump out). The replay stops
// with "unsupported" and the instruction; the live context is untouched.
TEST(Lockstep, FunctionReplayStopsAtSyscallAndBreak) {
    struct Case {
        std::initializer_list<uint32_t> words;
        uint32_t insn;
    };
    const Case cases[] = {
        {{0x24020001u, 0x0000000Cu, 0x03E00008u, 0}, 0x0000000Cu},  // addiu v0,zero,1; syscall
        {{0x24020001u, 0x00048D0Du, 0x03E00008u, 0}, 0x00048D0Du},  // addiu v0,zero,1; break 0x1234
        {{0x03E00008u, 0x0000000Cu}, 0x0000000Cu},                  // jr ra with syscall in its slot
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.insn);
        EXPECT_EXIT(
            {
                CpuContext ctx;
                segment(ctx, c.words);
                ctx.gpr[31] = 0x80030000u;
                psx_lockstep_func_enter(kSeg, &ctx);
                ctx.pc = 0x80030000u;
                psx_lockstep_func_exit(kSeg, &ctx, 1);
                const json j = func_json();
                char want[16];
                std::snprintf(want, sizeof want, "0x%08X", c.insn);
                const bool ok = j["found"] == 1 && j["kind"] == "unsupported" && j["compiled_actual"] == want &&
                                ctx.gpr[2] == 0 && ctx.pc == 0x80030000u && g_psx_lockstep_mode == 0 &&
                                g_psx_lockstep_replaying == 0 && g_psx_irq_in_handler == 0;
                std::fprintf(stderr, "%s\n", j.dump().c_str());
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// A divergence lists at most 48 ops of the log, and the JSON is whole (or
// empty) at every buffer size.
TEST(Lockstep, JsonListsAtMost48OpsAndParsesAtEverySize) {
    CpuContext ctx;
    segment(ctx, {0x8C080000u, 0x03E00008u, 0});  // lw t0, 0(zero) ...
    psx_lockstep_func_enter(kSeg, &ctx);
    for (uint32_t i = 0; i < 100; i++) psx_lockstep_load(kMailbox + 4 * i, 4, i);
    ctx.pc = 0x80030000u;
    psx_lockstep_func_exit(kSeg, &ctx, 1);
    const json j = func_json();
    EXPECT_EQ(j["kind"], "read-addr");
    EXPECT_EQ(j["interp_expected"], "0x00000000");  // the interpreter's address
    EXPECT_EQ(j["compiled_actual"], "0x80100000");  // the recorded one
    EXPECT_EQ(j["div_idx"], 0);
    ASSERT_EQ(j["trace"].size(), 48u);
    EXPECT_EQ(j["trace"][47], "R4:801000BC=0000002F");

    static char full[65536];
    const int32_t whole = psx_lockstep_func_json(full, sizeof full);
    const int32_t whole_block = psx_lockstep_block_json(full, sizeof full);
    for (size_t cap = 0; cap <= (size_t)whole + 2; cap++) {
        std::vector<char> buf(cap + 1, 'x');
        for (int which = 0; which < 2; which++) {
            if (which == 1 && cap > (size_t)whole_block + 2) continue;
            const int32_t n = which ? psx_lockstep_block_json(buf.data(), cap) : psx_lockstep_func_json(buf.data(), cap);
            ASSERT_GE(n, 0);
            ASSERT_LT((size_t)n, cap + (n == 0 ? 1 : 0));
            EXPECT_EQ(buf[cap], 'x');  // nothing past the capacity
            if (n > 0) EXPECT_FALSE(json::parse(std::string(buf.data(), (size_t)n), nullptr, false).is_discarded()) << cap;
            else if (cap > 0) { EXPECT_EQ(buf[0], '\0'); }
        }
    }
}

// Block lockstep through the dispatcher: each translated block is recorded
// up to the next one and replayed; a changed stored value is found.
TEST(Lockstep, BlockChecksEveryTranslatedBlock) {
    Loaded r;
    prepare(r, false);
    psx_lockstep_set_window(0, 10);
    run_dispatched(r.ctx, r.main);
    EXPECT_EQ(mailbox_word(0), 0x1Cu);
    const json j = block_json();
    EXPECT_EQ(j["found"], 0);
    EXPECT_EQ(j["kind"], "none");
    // lockstep_main up to the call, and the callee up to the return.
    EXPECT_GE(j["blocks_checked"], 2);
    EXPECT_EQ(g_psx_lockstep_mode, 1);  // the last block, still recording
    psx_lockstep_set_window(0, 0);
    EXPECT_EQ(g_psx_lockstep_mode, 0);
}

TEST(Lockstep, BlockFindsAChangedStore) {
    Loaded r;
    prepare(r, false);
    set_ram_word(r.p.at("ls_add"), kAddV0A0_9);
    psx_lockstep_set_window(0, 10);
    run_dispatched(r.ctx, r.main);
    EXPECT_EQ(mailbox_word(1), 12u);  // the translation ran
    const json j = block_json();
    char block[16];
    std::snprintf(block, sizeof block, "0x%08X", r.callee & 0x1FFFFFFFu);
    EXPECT_EQ(j["found"], 1);
    EXPECT_EQ(j["kind"], "write-val");
    EXPECT_EQ(j["block"], block);
    EXPECT_EQ(j["addr"], "0x80100004");
    EXPECT_EQ(j["interp_expected"], "0x0000000E");
    EXPECT_EQ(j["compiled_actual"], "0x0000000C");
    EXPECT_EQ(j["trace"].size(), 2u);
}

// A block entered at another dispatcher level than the recorded one (a
// nested call out of it, or the return from one) drops the recording.
TEST(Lockstep, BlockAtAnotherDispatchLevelDropsTheRecording) {
    Loaded r;
    prepare(r, false);
    psx_lockstep_set_window(0, 10);
    psx_dispatch_set_depth(1);
    psx_lockstep_block_enter(r.main & 0x1FFFFFFFu, &r.ctx);
    EXPECT_EQ(g_psx_lockstep_mode, 1);
    psx_dispatch_set_depth(2);
    psx_lockstep_block_enter(r.callee & 0x1FFFFFFFu, &r.ctx);
    EXPECT_EQ(g_psx_lockstep_mode, 1);  // the nested block records
    psx_dispatch_set_depth(1);
    psx_lockstep_block_enter(r.main & 0x1FFFFFFFu, &r.ctx);
    psx_lockstep_set_window(0, 0);
    psx_dispatch_set_depth(0);
    const json j = block_json();
    EXPECT_EQ(j["blocks_checked"], 0);
    EXPECT_EQ(j["found"], 0);
}

// Record-only blocks count without replaying.
TEST(Lockstep, BlockRecordOnlyCountsWithoutReplaying) {
    Loaded r;
    prepare(r, false);
    set_ram_word(r.p.at("ls_add"), kAddV0A0_9);
    psx_lockstep_set_window(0, 10);
    psx_lockstep_set_record_only(1);
    run_dispatched(r.ctx, r.main);
    const json j = block_json();
    EXPECT_EQ(j["found"], 0);
    EXPECT_GE(j["blocks_checked"], 2);
}

// The bypass depth never goes below 0.
TEST(Lockstep, BypassDepthStopsAtZero) {
    psx_lockstep_bypass_enter();
    psx_lockstep_bypass_enter();
    EXPECT_EQ(g_psx_hook_bypass_depth, 2);
    for (int i = 0; i < 4; i++) psx_lockstep_bypass_leave();
    EXPECT_EQ(g_psx_hook_bypass_depth, 0);
}

// Replay answers loads from the log and compares stores; a mismatch is kept
// as the first divergence only.
TEST(Lockstep, ReplayHooksFollowTheLog) {
    g_psx_lockstep_mode = 1;
    EXPECT_EQ(psx_lockstep_load(0x80001000u, 4, 0xAAu), 0xAAu);
    psx_lockstep_store(0x80001004u, 2, 0xBBu);
    g_psx_lockstep_mode = 2;
    EXPECT_EQ(psx_lockstep_load(0x80001000u, 4, 0), 0xAAu);
    psx_lockstep_store(0x80001004u, 2, 0xBBu);
    EXPECT_EQ(psx_lockstep_load(0x80001008u, 4, 0), 0u);  // past the end
    g_psx_lockstep_mode = 0;
    EXPECT_EQ(psx_lockstep_load(0x80001000u, 4, 0x77u), 0x77u);
}

#else

// With no translation linked the callee runs interpreted: the program's
// results are the translated run's, and function lockstep, armed, finds no
// compiled run to compare.
TEST(Lockstep, InterpretedRunHasNothingToCompare) {
    Loaded r;
    prepare(r, true);
    psx_lockstep_func_set_window(0, 10);
    psx_lockstep_set_window(0, 10);
    run_dispatched(r.ctx, r.main);
    EXPECT_EQ(mailbox_word(0), 0x1Cu);
    EXPECT_EQ(mailbox_word(1), 12u);
    const json f = func_json();
    EXPECT_EQ(f["segments_checked"], 0);
    EXPECT_EQ(f["found"], 0);
    const json b = block_json();
    EXPECT_EQ(b["blocks_checked"], 0);
    EXPECT_EQ(g_psx_lockstep_mode, 0);
}

#endif
