// The translator's search for code reached only through pointers, on small
// fixtures: which words it takes as code, which it refuses and why, and the
// computed jumps it reports without targets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recompiler/analysis.h"

using namespace recomp;

namespace {

constexpr uint32_t kGame = 0x80010000u;
constexpr uint32_t kRom = 0xBFC00000u;

std::vector<uint8_t> bytes_of(const std::vector<uint32_t> &words, size_t size = 0) {
    std::vector<uint8_t> b(std::max(size, words.size() * 4), 0);
    std::memcpy(b.data(), words.data(), words.size() * 4);
    return b;
}

UnitInput game_input(const std::vector<uint32_t> &words) {
    UnitInput in;
    in.space = Space::game(bytes_of(words), kGame);
    in.entries = {kGame};
    in.entry_points = {kGame};
    return in;
}

bool has_warning(const Analysis &a, const std::string &text) {
    for (const std::string &w : a.warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

std::string warnings_of(const Analysis &a) {
    std::string s;
    for (const std::string &w : a.warnings) s += w + "\n";
    return s;
}

}  // namespace

// A table of data words: one names a real function, the others point
// mid-instruction, at an undecodable word, at words that decode but throw a
// result into r0, into the middle of a block, at a delay slot, into a
// declared data range and at the table itself. Only the function is taken;
// strict mode does not stop at the junk.
TEST(PointerScan, OnlyWordsThatDecodeAsCodeAreTaken) {
    UnitInput in = game_input({
        0x3C198001u,  // 00 lui t9, 0x8001
        0x8F390040u,  // 04 lw t9, 0x40(t9)
        0,            // 08
        0x0320F809u,  // 0C jalr t9
        0,            // 10
        0x00000008u,  // 14 jr zero
        0,            // 18
        0x24020001u,  // 1C f: addiu v0, zero, 1
        0x03E00008u,  // 20 jr ra
        0,            // 24
        0x4C000000u,  // 28 a COP3 word
        0x03E00008u,  // 2C jr ra
        0x3C000001u,  // 30 lui zero, 1
        0x03E00008u,  // 34 jr ra
        0,            // 38
        0,            // 3C
        0x8001001Cu,  // 40 f
        0x8001001Eu,  // 44 mid-instruction
        0x80010028u,  // 48 undecodable
        0x80010030u,  // 4C writes r0
        0x80010008u,  // 50 inside the first block
        0x80010010u,  // 54 the JALR's delay slot
        0x80010060u,  // 58 a declared data range
        0x80010040u,  // 5C this table
        0x03E00008u,  // 60 (data) jr ra
        0,            // 64 (data)
    });
    in.space.add_data(0x80010060u, 0x80010068u);
    Analysis a(in);
    ASSERT_NO_THROW(a.run());
    EXPECT_EQ(a.found, (std::set<uint32_t>{0x8001001Cu}));
    EXPECT_TRUE(a.entry_body.count(0x8001001Cu));
    const std::pair<uint32_t, const char *> refused[] = {
        {0x80010028u, "is not an instruction"},
        {0x80010030u, "is not an instruction"},
        {0x80010008u, "inside a block"},
        {0x80010010u, "delay slot"},
        {0x80010060u, "data range"},
        {0x80010040u, "a pointer rather than an instruction"},
    };
    for (const auto &[at, why] : refused) {
        ASSERT_TRUE(a.scan_rejects.count(at)) << std::hex << at;
        EXPECT_NE(a.scan_rejects.at(at).find(why), std::string::npos) << std::hex << at << ": " << a.scan_rejects.at(at);
        EXPECT_FALSE(a.blocks.count(at) && a.entries.count(at)) << std::hex << at;
    }
    // Not at an instruction boundary: not even a candidate.
    EXPECT_FALSE(a.scan_rejects.count(0x8001001Eu));
    EXPECT_TRUE(a.warnings.empty()) << warnings_of(a);
}

// An address built in code (LUI, then ADDIU in a call's delay slot) names a
// callback handed to a function; code the callback calls is found by its JAL.
TEST(PointerScan, AddressBuiltInCodeIsTaken) {
    UnitInput in = game_input({
        0x3C048001u,  // 00 lui a0, 0x8001
        0x0C004005u,  // 04 jal 0x80010014
        0x24840020u,  // 08 addiu a0, a0, 0x20
        0x00000008u,  // 0C jr zero
        0,            // 10
        0x03E00008u,  // 14 register: jr ra
        0,            // 18
        0,            // 1C
        0x0C00400Cu,  // 20 callback: jal 0x80010030
        0,            // 24
        0x03E00008u,  // 28 jr ra
        0,            // 2C
        0x03E00008u,  // 30 helper: jr ra
        0x24020002u,  // 34 addiu v0, zero, 2
    });
    Analysis a(in);
    ASSERT_NO_THROW(a.run());
    EXPECT_EQ(a.found, (std::set<uint32_t>{0x80010020u}));
    EXPECT_TRUE(a.entry_body.count(0x80010020u));
    EXPECT_TRUE(a.entry_body.count(0x80010030u));
}

// A jump through an address loaded from the stack has no known targets: it
// is reported with the function that holds it. A recognised jump table, a
// return and a jump to a constant (a BIOS call stub) are not reported.
TEST(PointerScan, UnresolvedComputedJumpsAreReported) {
    UnitInput in = game_input({
        0x2C880002u,  // 00 sltiu t0, a0, 2
        0x11000008u,  // 04 beq t0, zero, 0x28
        0x00044880u,  // 08 sll t1, a0, 2
        0x3C0A8001u,  // 0C lui t2, 0x8001
        0x254A0040u,  // 10 addiu t2, t2, 0x40
        0x01495021u,  // 14 addu t2, t2, t1
        0x8D4A0000u,  // 18 lw t2, 0(t2)
        0,            // 1C
        0x01400008u,  // 20 jr t2 (a recognised table)
        0,            // 24
        0x0C004012u,  // 28 default: jal g
        0,            // 2C
        0x00000008u,  // 30 case 0: jr zero
        0,            // 34
        0x00000008u,  // 38 case 1: jr zero
        0,            // 3C
        0x80010030u,  // 40 the table
        0x80010038u,  // 44
        0x8FA80000u,  // 48 g: lw t0, 0(sp)
        0,            // 4C
        0x01000008u,  // 50 jr t0
        0,            // 54
        0x240A00B0u,  // 58 a BIOS call stub: addiu t2, zero, 0xB0
        0x01400008u,  // 5C jr t2 (a constant target)
        0x2409003Fu,  // 60 addiu t1, zero, 0x3F
    });
    in.entries.push_back(0x80010058u);
    Analysis a(in);
    ASSERT_NO_THROW(a.run());
    EXPECT_TRUE(a.jump_tables.count(0x80010020u));
    ASSERT_EQ(a.unresolved.size(), 1u);
    EXPECT_EQ(a.unresolved[0].at, 0x80010050u);
    EXPECT_EQ(a.unresolved[0].function, 0x80010048u);
    EXPECT_TRUE(has_warning(a, "computed jump at 0x80010050 (JR r8) in the function 0x80010048: its targets are not known; "
                               "those without a translation run in the interpreter"))
        << warnings_of(a);
    EXPECT_EQ(a.warnings.size(), 1u) << warnings_of(a);
}

// The BIOS shape that needed resume points by hand: the switch's table base
// comes back from the stack. The cases become translated code (the BIOS unit
// has no interpreter to fall back on), and the JR gets a warning naming the
// BIOS function.
TEST(PointerScan, BiosSwitchFromTheStackFindsItsCases) {
    std::vector<uint32_t> words(0x108 / 4, 0);
    const uint32_t code[] = {
        0x8FA90010u,  // BFC00000 lw t1, 16(sp)
        0x00044080u,  // BFC00004 sll t0, a0, 2
        0x01094021u,  // BFC00008 addu t0, t0, t1
        0x8D080000u,  // BFC0000C lw t0, 0(t0)
        0,            // BFC00010
        0x01000008u,  // BFC00014 jr t0
        0,            // BFC00018
        0x10000003u,  // BFC0001C case 0: b 0xBFC0002C
        0x24020001u,  // BFC00020 addiu v0, zero, 1
        0x24020002u,  // BFC00024 case 1: addiu v0, zero, 2
        0,            // BFC00028
        0x03E00008u,  // BFC0002C jr ra
        0,            // BFC00030
    };
    std::memcpy(words.data(), code, sizeof code);
    words[0x100 / 4] = 0xBFC0001Cu;
    words[0x104 / 4] = 0xBFC00024u;
    UnitInput in;
    in.space = Space::bios(bytes_of(words, 0x80000));
    in.entries = {kRom};
    Analysis a(in);
    ASSERT_NO_THROW(a.run());
    EXPECT_EQ(a.found, (std::set<uint32_t>{0xBFC0001Cu, 0xBFC00024u}));
    // Both cases can be entered: each starts a function or is a resume point.
    for (uint32_t c : {0xBFC0001Cu, 0xBFC00024u}) {
        bool resume = false;
        for (const Body &b : a.bodies) resume = resume || b.resumes.count(c);
        EXPECT_TRUE(a.entry_body.count(c) || resume) << std::hex << c;
    }
    // The block the cases share is a resume point of the function that owns it.
    ASSERT_TRUE(a.owner.count(0xBFC0002Cu));
    EXPECT_TRUE(a.bodies[(size_t)a.owner.at(0xBFC0002Cu)].resumes.count(0xBFC0002Cu));
    EXPECT_TRUE(has_warning(a, "computed jump at 0xBFC00014 (JR r8) in the BIOS function 0xBFC00000: its targets are not "
                               "known and the BIOS unit has no interpreter fallback"))
        << warnings_of(a);
}

// A branch into a delay slot runs on past it: junk there makes the candidate
// junk, and strict mode still does not stop (the walk would reach it).
TEST(PointerScan, CodeBehindADelaySlotIsChecked) {
    UnitInput in = game_input({
        0x00000008u,  // 00 jr zero
        0,            // 04
        0x80010010u,  // 08 points at f
        0,            // 0C
        0x08004008u,  // 10 f: j 0x80010020
        0x24020001u,  // 14 addiu v0, zero, 1
        0x4C000000u,  // 18 not an instruction
        0,            // 1C
        0x1480FFFCu,  // 20 bne a0, zero, 0x80010014 (the delay slot above)
        0,            // 24
        0x03E00008u,  // 28 jr ra
        0,            // 2C
    });
    Analysis a(in);
    ASSERT_NO_THROW(a.run());
    EXPECT_TRUE(a.found.empty());
    ASSERT_TRUE(a.scan_rejects.count(0x80010010u));
    EXPECT_NE(a.scan_rejects.at(0x80010010u).find("0x80010018"), std::string::npos) << a.scan_rejects.at(0x80010010u);
}
