// The guest tool chain: words assembled at build time are compared with
// hand-encoded instructions, and PS-EXE headers with the link's symbols.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

uint32_t word_at(const std::vector<uint8_t> &v, size_t off) {
    EXPECT_LE(off + 4, v.size());
    if (off + 4 > v.size()) return 0;
    return v[off] | v[off + 1] << 8 | v[off + 2] << 16 | (uint32_t)v[off + 3] << 24;
}

// nm -n output: "address type name" per line.
std::map<std::string, uint32_t> symbols(const std::string &path) {
    std::map<std::string, uint32_t> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string addr, type, name;
        if (ls >> addr >> type >> name) out[name] = (uint32_t)std::stoul(addr, nullptr, 16);
    }
    return out;
}

const std::string kDir = CORVANE_TESTROM_DIR;

// Hand encodings (MIPS I):
//   addiu t0, zero, 0x0B88  = 001001 00000 01000 0000101110001000 = 0x24080B88
//   jr ra                   = 000000 11111 00000 00000 00000 001000 = 0x03E00008
//   beq t0, zero, +3 words  = 000100 01000 00000 0000000000000011 = 0x11000003
//   jr zero                 = 0x00000008
constexpr uint32_t kAddiu = 0x24080B88, kJrRa = 0x03E00008, kBeq = 0x11000003, kJrZero = 0x00000008;

}  // namespace

TEST(Toolchain, RomImageLayout) {
    const auto rom = slurp(kDir + "/toolchain_rom.rom");
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_EQ(word_at(rom, 0), kAddiu);
    EXPECT_EQ(word_at(rom, 4), kJrRa);
    EXPECT_EQ(word_at(rom, 8), 0u);
    EXPECT_EQ(word_at(rom, 12), kBeq);
    EXPECT_EQ(word_at(rom, 28), kJrZero);
    EXPECT_EQ(word_at(rom, 524284), 0u);
    const auto sym = symbols(kDir + "/toolchain_rom.sym");
    EXPECT_EQ(sym.at("_start"), 0xBFC00000u);
}

TEST(Toolchain, PsExeHeaderMatchesTheLink) {
    const auto exe = slurp(kDir + "/toolchain_exe.exe");
    const auto sym = symbols(kDir + "/toolchain_exe.sym");
    ASSERT_GE(exe.size(), 2048u);
    EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    const uint32_t pc = word_at(exe, 0x10), load = word_at(exe, 0x18), size = word_at(exe, 0x1C);
    EXPECT_EQ(pc, sym.at("_start"));
    EXPECT_EQ(load, sym.at("__text_start"));
    EXPECT_EQ(size, sym.at("__text_end") - sym.at("__text_start"));
    EXPECT_EQ(load, 0x80010000u);
    EXPECT_EQ(size % 2048, 0u);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(exe.size(), 2048u + size);
    EXPECT_EQ(word_at(exe, 0x30), 0x801FFFF0u);

    // text words by their run address
    auto at = [&](uint32_t addr) { return word_at(exe, 2048 + (addr - load)); };
    EXPECT_EQ(at(pc), kAddiu);
    EXPECT_EQ(at(pc + 4), kJrRa);
    EXPECT_EQ(at(pc + 12), kBeq);
    // the C function: return a + 3 -> jr ra with addiu v0, a0, 3 in its delay slot
    // addiu v0, a0, 3 = 001001 00100 00010 0000000000000011 = 0x24820003
    const uint32_t fn = sym.at("toolchain_add3");
    EXPECT_EQ(fn % 4, 0u);
    EXPECT_EQ(at(fn), kJrRa);
    EXPECT_EQ(at(fn + 4), 0x24820003u);
}
