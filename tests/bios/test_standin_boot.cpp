// The stand-in BIOS booted by its translated unit from the reset vector: what
// the reset code leaves in RAM, in the interrupt controller and in the status
// register, the shell's marker and the embedded program's start. Expected
// values follow from the layout in testrom/bios/standin.h.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/timers.h"
#include "core/timing.h"
#include "testrom/bios/standin.h"
#include "tests/support/guest_context.h"
#include "tests/support/guest_machine.h"
#include "tests/support/guest_symbols.h"

namespace {

constexpr uint32_t kFrameCycles = 564480;

std::vector<uint8_t> read_file(const char *path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}


uint32_t ram32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFu), 4);
    return v;
}

uint32_t rom32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_bios + (address - STANDIN_ROM_BASE), 4);
    return v;
}

const BiosEntry *entry(uint32_t key) { return psx_bios_table_find(g_psx_bios_entries, g_psx_bios_entry_count, key); }

class StandinBoot : public ::testing::Test {
protected:
    CpuContext ctx{};

    // Loads the image and runs from the reset vector until the guest ends.
    void boot(const char *rom) {
        test_support::power_on(ctx, rom);
        psx_dispatch(&ctx, STANDIN_ROM_BASE);
    }
    void TearDown() override { psx_mem_set_sr_ptr(nullptr); }
};

TEST_F(StandinBoot, CopiesExactlyTheKernelAndTheShell) {
    boot(STANDIN_SMOKE_ROM);
    const uint32_t kernel = test_support::nm_symbol(STANDIN_PLAIN_SYM, "__kernel_size");
    const uint32_t shell = test_support::nm_symbol(STANDIN_PLAIN_SYM, "__shell_size");
    ASSERT_GT(kernel, STANDIN_PATCH_POINT - STANDIN_KERNEL_RUN);  // the handler is part of it
    ASSERT_LE(kernel, (uint32_t)STANDIN_KERNEL_MAX);
    ASSERT_GT(shell, 0u);
    EXPECT_EQ(std::memcmp(g_psx_ram + STANDIN_KERNEL_RUN, g_psx_bios + (STANDIN_KERNEL_ROM - STANDIN_ROM_BASE), kernel), 0);
    EXPECT_EQ(std::memcmp(g_psx_ram + (STANDIN_SHELL_RUN & 0x1FFFFFu), g_psx_bios + (STANDIN_SHELL_ROM - STANDIN_ROM_BASE), shell), 0);
    // The handler's patch point is a NOP in RAM.
    EXPECT_EQ(ram32(STANDIN_PATCH_POINT), 0u);
    EXPECT_EQ(ram32(STANDIN_EXC_HANDLER), rom32(STANDIN_KERNEL_ROM + (STANDIN_EXC_HANDLER - STANDIN_KERNEL_RUN)));
}

TEST_F(StandinBoot, WritesTheRamVectors) {
    boot(STANDIN_SMOKE_ROM);
    const uint32_t exc[4] = {0x3C1A0000u, 0x275A0C80u, 0x03400008u, 0u};
    for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(ram32(0x80 + 4 * k), exc[k]) << k;
    // LUI t0,0 / ADDIU t0,t0,dispatcher / JR t0 / NOP.
    const struct { uint32_t vector, dispatcher; } calls[] = {{0xA0, 0x500}, {0xB0, 0x520}, {0xC0, 0x510}};
    for (const auto &c : calls) {
        EXPECT_EQ(ram32(c.vector), 0x3C080000u) << std::hex << c.vector;
        EXPECT_EQ(ram32(c.vector + 4), 0x25080000u | c.dispatcher) << std::hex << c.vector;
        EXPECT_EQ(ram32(c.vector + 8), 0x01000008u) << std::hex << c.vector;
        EXPECT_EQ(ram32(c.vector + 12), 0u) << std::hex << c.vector;
    }
}

TEST_F(StandinBoot, BuildsTheKernelTables) {
    boot(STANDIN_SMOKE_ROM);
    EXPECT_EQ(ram32(0x108), 0x80009000u);       // PCB
    EXPECT_EQ(ram32(0x9000), 0x80009010u);      // current TCB: TCB 0
    EXPECT_EQ(ram32(0x110), 0x80009010u);       // TCB table
    EXPECT_EQ(ram32(0x114), 4u * 192u);
    EXPECT_EQ(ram32(0x9010), 0x4000u);          // TCB 0 runs the program
    EXPECT_EQ(ram32(0x9010 + 192), 0x1000u);    // the others are free
    EXPECT_EQ(ram32(0x9010 + 384), 0x1000u);
    EXPECT_EQ(ram32(0x9010 + 576), 0x1000u);
    EXPECT_EQ(ram32(0x120), 0x80009400u);       // event blocks
    EXPECT_EQ(ram32(0x124), 16u * 28u);
    // Sixteen free blocks and two spare ones, all zero.
    for (uint32_t a = 0x9400; a < 0x9400 + 18 * 28; a += 4) EXPECT_EQ(ram32(a), 0u) << std::hex << a;
}

TEST_F(StandinBoot, EnablesVBlankRunsTheShellAndStartsTheProgram) {
    boot(STANDIN_SMOKE_ROM);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(g_psx_i_mask, 1u);
    EXPECT_EQ(ram32(STANDIN_SHELL_MARKER), 0x5348454Cu);
    // The program: its mark, and the sp, gp, ra and SR it started with.
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_SMOKE_MARK), 0x5A0E0001u);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_SMOKE_SP), 0x801FFF00u);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_SMOKE_GP), 0u);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_SMOKE_RA), 0u);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_SMOKE_SR), 0x401u);
    // Its text sits at its load address.
    const std::vector<uint8_t> exe(g_psx_bios + (STANDIN_PROGRAM_ROM - STANDIN_ROM_BASE),
                                   g_psx_bios + (STANDIN_PROGRAM_ROM - STANDIN_ROM_BASE) + 0x800);
    uint32_t load, size;
    std::memcpy(&load, exe.data() + 0x18, 4);
    std::memcpy(&size, exe.data() + 0x1C, 4);
    EXPECT_EQ(load, 0x80010000u);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(std::memcmp(g_psx_ram + (load & 0x1FFFFFu), g_psx_bios + (STANDIN_PROGRAM_ROM - STANDIN_ROM_BASE) + 0x800, size), 0);
    // Nothing interrupted the boot: it took well under one frame.
    EXPECT_EQ(ram32(STANDIN_VBLANK_COUNT), 0u);
    EXPECT_EQ(ram32(STANDIN_BEV_COUNT), 0u);
    EXPECT_LT(__atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED), (uint64_t)kFrameCycles / 4);
}

TEST_F(StandinBoot, WithoutAProgramTheBootEndsAfterTheShell) {
    boot(STANDIN_PLAIN_ROM);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ram32(STANDIN_SHELL_MARKER), 0x5348454Cu);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_SMOKE_MARK), 0u);
    for (uint32_t a = 0x10000; a < 0x10800; a += 4) EXPECT_EQ(ram32(a), 0u) << std::hex << a;
}

TEST_F(StandinBoot, TheImageCarriesThePlainBiosBytes) {
    // The translation was made from the plain image: the image must hold the
    // same BIOS bytes, then the PS-EXE.
    boot(STANDIN_SMOKE_ROM);
    const std::vector<uint8_t> plain = read_file(STANDIN_PLAIN_ROM);
    ASSERT_EQ(plain.size(), (size_t)PSX_BIOS_SIZE);
    EXPECT_EQ(std::memcmp(g_psx_bios, plain.data(), STANDIN_CODE_SIZE), 0);
    EXPECT_EQ(std::memcmp(g_psx_bios + STANDIN_CODE_SIZE, "PS-X EXE", 8), 0);
    for (uint32_t k = STANDIN_CODE_SIZE; k < PSX_BIOS_SIZE; k++) ASSERT_EQ(plain[k], 0u) << std::hex << k;
}

TEST_F(StandinBoot, EveryReachableEntryIsTranslated) {
    psx_mem_load_bios(STANDIN_PLAIN_ROM);
    // Vectors, dispatchers, handlers, reset code and shell.
    for (uint32_t key : {0x80u, 0xA0u, 0xB0u, 0xC0u, 0x500u, 0x510u, 0x520u, 0xC80u, 0xC88u, 0x1FC00000u, 0x1FC00180u,
                         0x1FC18000u})
        EXPECT_NE(entry(key), nullptr) << std::hex << key;
    // The patch point must never be entered as translated code.
    EXPECT_EQ(entry(0xCF0u), nullptr);
    // Every B0 table slot names a translated function; the served numbers
    // name functions of their own, the rest the common "return 0".
    const uint32_t none = rom32(STANDIN_KERNEL_ROM + (STANDIN_B0_TABLE - STANDIN_KERNEL_RUN));
    for (uint32_t n = 0; n < STANDIN_B0_COUNT; n++) {
        const uint32_t fn = rom32(STANDIN_KERNEL_ROM + (STANDIN_B0_TABLE - STANDIN_KERNEL_RUN) + 4 * n);
        EXPECT_NE(entry(fn), nullptr) << "B0 " << std::hex << n;
        const bool served = (n >= 0x07 && n <= 0x0E) || n == 0x10 || n == 0x17 || n == 0x19;
        if (served) {
            EXPECT_NE(fn, none) << "B0 " << std::hex << n;
        } else {
            EXPECT_EQ(fn, none) << "B0 " << std::hex << n;
        }
    }
}

}  // namespace
