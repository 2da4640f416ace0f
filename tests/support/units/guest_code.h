// Guest code behind the hand-written translated test units: the words each
// translation was written from, to be placed in guest memory by a test.
//
//   game text (0x80010000-0x800747FF), translated in test_game_unit.cpp
//   0x80100000 upward: code without a translation, for the interpreter
//   BIOS ROM functions and thunks, translated in test_bios_unit.cpp
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/mem.h"
#include "tests/support/units/mips_encode.h"

namespace guest {

using namespace mips;

struct Block {
    uint32_t addr;
    std::vector<uint32_t> words;
};

// ---- game text ----------------------------------------------------------------
constexpr uint32_t kLeaf = 0x80010000;       // v0 = a0 + 1
constexpr uint32_t kCaller = 0x80010010;     // v0 = leaf(leaf(5)) = 7, ra kept on the stack
constexpr uint32_t kCallerRet1 = 0x80010020;
constexpr uint32_t kCallerRet2 = 0x80010028;
constexpr uint32_t kLoop = 0x80010040;       // s0 times: s1 = leaf(s1); ra kept in s7
constexpr uint32_t kLoopCall = 0x80010044;
constexpr uint32_t kLoopRet = 0x8001004C;
constexpr uint32_t kLoopExit = 0x8001005C;
constexpr uint32_t kRet0 = 0x80010080;       // jumps to 0: no continuation
constexpr uint32_t kWrongRa = 0x80010090;    // ra = 0x1234, then jumps to 0
constexpr uint32_t kTextGuarded = 0x80011000;  // v0 = 1
constexpr uint32_t kMustInterp = 0x80012000;   // v0 = 1
constexpr uint32_t kMissStub = 0x80013000;   // a known target without a translation
constexpr uint32_t kWrongRaValue = 0x1234;

inline std::vector<Block> game_text() {
    return {
        {kLeaf, {addiu(v0, a0, 1), jr(ra), nop()}},
        {kCaller,
         {addiu(sp, sp, -8), sw(ra, 0, sp), jal(kLeaf), addiu(a0, zero, 5), jal(kLeaf), addu(a0, v0, zero),
          lw(ra, 0, sp), addiu(sp, sp, 8), jr(ra), nop()}},
        // bne at 0x80010054 back to 0x80010044: (0x44 - 0x58) / 4 = -5
        {kLoop, {addu(s7, ra, zero), jal(kLeaf), addu(a0, s1, zero), addu(s1, v0, zero), addiu(s0, s0, -1),
                 bne(s0, zero, -5), nop(), jr(s7), nop()}},
        {kRet0, {jr(zero), nop()}},
        {kWrongRa, {addiu(ra, zero, (int32_t)kWrongRaValue), jr(zero), nop()}},
        {kTextGuarded, {addiu(v0, zero, 1), jr(ra), nop()}},
        {kMustInterp, {addiu(v0, zero, 1), jr(ra), nop()}},
        // The stub's target is a trampoline to the leaf.
        {kMissStub, {j(kLeaf), nop()}},
    };
}

// ---- interpreted code (page 0x100000 is marked must-interpret by the tests) ----
constexpr uint32_t kICall = 0x80100000;      // s2 = leaf(41) through an interpreted JAL
constexpr uint32_t kICallRet0 = 0x80100020;  // JAL to kRet0, then s3 = 7
constexpr uint32_t kICallWrongRa = 0x80100040;  // JAL to kWrongRa, then s3 = 9
constexpr uint32_t kICallUndecodable = 0x80100060;  // JAL to kUndecodable, then s4 = 5
constexpr uint32_t kIGuardLoop = 0x80100100;  // branches to itself forever
constexpr uint32_t kIUnsupported = 0x80100200;  // an undecodable first word
constexpr uint32_t kIMidAbort = 0x80100210;  // v0 = 3, then an undecodable word
constexpr uint32_t kIStraight = 0x80100220;  // v0 = 4, v1 = 5, then jumps to 0
constexpr uint32_t kUndecodable = 0x80100300;
constexpr uint32_t kIEscape1 = 0x80100400;   // JALR to kBiosCallsBack
constexpr uint32_t kIEscape1Ret = 0x80100410;
constexpr uint32_t kIEscape2 = 0x80100500;   // JALR to kBiosPopsTwo
constexpr uint32_t kIEscape2Ret = 0x80100510;
constexpr uint32_t kEscapeOuterRet = 0x80110000;  // the return address kBiosPopsTwo jumps over to
constexpr uint32_t kBadWord = 0xFFFFFFFF;

inline std::vector<Block> interpreted() {
    return {
        {kICall, {addiu(a0, zero, 41), jal(kLeaf), nop(), addu(s2, v0, zero), jr(zero), nop()}},
        {kICallRet0, {jal(kRet0), nop(), addiu(s3, zero, 7), jr(zero), nop()}},
        {kICallWrongRa, {jal(kWrongRa), nop(), addiu(s3, zero, 9), jr(zero), nop()}},
        {kICallUndecodable, {jal(kUndecodable), nop(), addiu(s4, zero, 5), jr(zero), nop()}},
        {kIGuardLoop, {beq(zero, zero, -1), nop()}},
        {kIUnsupported, {kBadWord, nop()}},
        {kIMidAbort, {addiu(v0, zero, 3), kBadWord}},
        {kIStraight, {addiu(v0, zero, 4), addiu(v1, zero, 5), jr(zero), nop()}},
        {kUndecodable, {kBadWord}},
        {kIEscape1, {lui(t9, 0xBFC0), ori(t9, t9, 0x0100), jalr(ra, t9), nop(), addiu(s5, zero, 1), jr(zero), nop()}},
        {kIEscape2, {lui(t9, 0xBFC0), ori(t9, t9, 0x0200), jalr(ra, t9), nop(), jr(zero), nop()}},
    };
}

// ---- BIOS (translated from the ROM; words given for reference) -----------------
constexpr uint32_t kKernelA0Handler = 0x000005C4;  // v1 = 0xA0
constexpr uint32_t kKernelFn = 0x00000C80;          // v0 = 0xC80; resume label at RAM 0xCC0: v0 = 0xCC0
constexpr uint32_t kKernelResumeRom = 0xBFC107C0;   // ROM address of RAM 0xCC0
constexpr uint32_t kBiosReset = 0xBFC00000;         // v0 = 0xBFC0
constexpr uint32_t kBiosCallsBack = 0xBFC00100;     // JALR to kIEscape2
constexpr uint32_t kBiosCallsBackRet = 0xBFC00110;
constexpr uint32_t kBiosPopsTwo = 0xBFC00200;       // ra = kEscapeOuterRet, then jumps to 0
constexpr uint32_t kBiosRet0 = 0xBFC00300;          // jumps to 0
constexpr uint32_t kBiosMissThunk = 0xBFC02324;     // a ROM target without a function
constexpr uint32_t kShellFn = 0x80050C00;           // ROM 0xBFC38C00: v0 = 0x8C00
constexpr uint32_t kShellResume = 0x80050C24;       // ROM 0xBFC38C24: v0 = 0x8C24

inline std::vector<Block> bios_words() {
    return {
        {kKernelA0Handler, {ori(v1, zero, 0xA0), jr(ra), nop()}},
        {kKernelFn, {ori(v0, zero, 0xC80), jr(ra), nop()}},
        {0x00000CC0, {ori(v0, zero, 0xCC0), jr(ra), nop()}},
        {kBiosReset, {ori(v0, zero, 0xBFC0), jr(ra), nop()}},
        {kBiosCallsBack, {lui(t9, 0x8010), ori(t9, t9, 0x0500), jalr(ra, t9), nop(), jr(ra), nop()}},
        {kBiosPopsTwo, {lui(ra, kEscapeOuterRet >> 16), ori(ra, ra, kEscapeOuterRet & 0xFFFF), jr(zero), nop()}},
        {kBiosRet0, {jr(zero), nop()}},
        {kShellFn, {ori(v0, zero, 0x8C00), jr(ra), nop()}},
        {kShellResume, {ori(v0, zero, 0x8C24), jr(ra), nop()}},
    };
}

// Writes words at a RAM (any segment) address straight into the RAM image.
inline void poke(uint32_t addr, const std::vector<uint32_t> &words) {
    for (size_t i = 0; i < words.size(); i++) {
        const uint32_t w = words[i];
        std::memcpy(g_psx_ram + (((addr & 0x1FFFFFFFu) + 4 * i) & (PSX_RAM_SIZE - 1)), &w, 4);
    }
}

inline void load(const std::vector<Block> &blocks) {
    for (const Block &b : blocks)
        if ((b.addr & 0x1FFFFFFFu) < PSX_RAM_SIZE) poke(b.addr, b.words);
}

}  // namespace guest
