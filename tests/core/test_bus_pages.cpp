// Page bookkeeping of the bus: must-interpret pages, the write watch and the
// text-image guard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/dispatch.h"
#include "core/mem.h"
#include "tests/support/bus_fakes.h"

namespace {
bool interp_bit(uint32_t page) { return (g_psx_interp_pages[page >> 5] >> (page & 31)) & 1u; }
}  // namespace

TEST(BusPages, KernelAreaStoresMarkPagesOnce) {
    std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
    const uint32_t gen = g_psx_interp_pages_gen;
    EXPECT_GE(gen, 1u);
    psx_mem_write32(0x80000100, 1);
    EXPECT_TRUE(interp_bit(0));
    EXPECT_EQ(g_psx_interp_pages_gen, gen + 1);
    psx_mem_write8(0x80000104, 1);
    EXPECT_EQ(g_psx_interp_pages_gen, gen + 1);
    psx_mem_write16(0x8000FFFE, 1);  // last kernel-area halfword: page 15
    EXPECT_TRUE(interp_bit(15));
    EXPECT_EQ(g_psx_interp_pages_gen, gen + 2);
    psx_mem_write32(0x80010000, 1);  // first word above the kernel area
    EXPECT_FALSE(interp_bit(16));
    EXPECT_EQ(g_psx_interp_pages_gen, gen + 2);
    // scratchpad stores are not RAM stores
    psx_mem_write32(0x1F800000, 1);
    EXPECT_EQ(g_psx_interp_pages_gen, gen + 2);
}

TEST(BusPages, MarkInterpPagesRanges) {
    struct Row { uint32_t p, len; uint32_t first, last; bool marks; } rows[] = {
        {0x1000, 0x2000, 1, 2, true},
        {0x1FFF, 2, 1, 2, true},
        {0x1F0000, 0x20000, 0x1F0, 511, true},   // runs past the end of RAM: stops at page 511
        {0x1FFFFF, 0xFFFFFFFF, 511, 511, true},  // wraps: last page 511
        {0x200000, 0x1000, 0, 0, false},
        {0x3000, 0, 0, 0, false},
    };
    for (const auto &r : rows) {
        std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
        const uint32_t gen = g_psx_interp_pages_gen;
        psx_mem_mark_interp_pages(r.p, r.len);
        EXPECT_EQ(g_psx_interp_pages_gen, gen + (r.marks ? 1 : 0)) << std::hex << r.p;
        for (uint32_t page = 0; page < 512; page++) {
            const bool want = r.marks && page >= r.first && page <= r.last;
            ASSERT_EQ(interp_bit(page), want) << std::hex << r.p << " page " << page;
        }
        for (uint32_t page = 0; page < 512; page++)
            EXPECT_EQ(psx_mem_page_must_interpret(page << 12), interp_bit(page) ? 1 : 0);
    }
    EXPECT_EQ(psx_mem_page_must_interpret(0x200000), 0);
}

TEST(BusPages, ClearBootCodePages) {
    struct Row { uint32_t base; uint32_t first_cleared, last_cleared; bool clears; } rows[] = {
        {0x98000, 16, 0x97, true},
        {0x98001, 16, 0x98, true},
        {0x10000, 0, 0, false},
        {0x300000, 16, 511, true},
    };
    for (const auto &r : rows) {
        std::memset(g_psx_interp_pages, 0xFF, sizeof g_psx_interp_pages);
        g_psx_overlay_base = r.base;
        const uint32_t gen = g_psx_interp_pages_gen;
        psx_mem_clear_boot_code_pages();
        for (uint32_t page = 0; page < 512; page++) {
            const bool cleared = r.clears && page >= r.first_cleared && page <= r.last_cleared;
            ASSERT_EQ(interp_bit(page), !cleared) << std::hex << r.base << " page " << page;
        }
        EXPECT_EQ(g_psx_interp_pages_gen, gen);
    }
}

TEST(BusPages, RunsCompiledOutsideTheGuard) {
    psx_mem_mark_interp_pages(0x40000, 1);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x40000), 0);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x41000), 1);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x200000), 1);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x1FC00000), 1);
}

// The page switches are read once per process, at the first page question:
// each case runs in a fresh process of this binary (the threadsafe death-test
// style starts one), which prints what it saw.
namespace {
void page_answers(const char *name, const char *value, std::initializer_list<uint32_t> pages) {
    setenv(name, value, 1);
    for (uint32_t p : pages)
        std::fprintf(stderr, "%d%d ", psx_mem_page_must_interpret(p), psx_mem_page_runs_compiled(p));
    std::fprintf(stderr, "end\n");
    std::exit(0);
}
}  // namespace

TEST(BusPages, ForceInterpSwitch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must-interpret and runs-compiled for 0x10000, 0xFFFF, 0x200000 and
    // 0xF000; then, with the variable changed, 0x10000 again (read once and
    // cached).
    EXPECT_EXIT(
        {
            setenv("PSX_FORCE_INTERP", "1", 1);
            std::fprintf(stderr, "%d%d ", psx_mem_page_must_interpret(0x10000), psx_mem_page_runs_compiled(0x10000));
            std::fprintf(stderr, "%d ", psx_mem_page_must_interpret(0xFFFF));
            std::fprintf(stderr, "%d ", psx_mem_page_must_interpret(0x200000));
            std::fprintf(stderr, "%d ", psx_mem_page_runs_compiled(0xF000));
            page_answers("PSX_FORCE_INTERP", "0", {0x10000});
        },
        ::testing::ExitedWithCode(0), "^10 0 0 1 10 end\n$");
}

TEST(BusPages, ForceInterpOffValues) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(page_answers("PSX_FORCE_INTERP", "0", {0x10000}), ::testing::ExitedWithCode(0), "^01 end\n$");
}

TEST(BusPages, ForceInterpEmptyIsOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(page_answers("PSX_FORCE_INTERP", "", {0x10000}), ::testing::ExitedWithCode(0), "^01 end\n$");
}

TEST(BusPages, ShellWindowSwitch) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0x2FFFF, 0x30000, 0x45000, 0x5AFFF, 0x5B000: inside the window
    // interpreted, outside compiled.
    EXPECT_EXIT(page_answers("PSX_SHELLWIN_INTERP", "yes", {0x2FFFF, 0x30000, 0x45000, 0x5AFFF, 0x5B000}),
                ::testing::ExitedWithCode(0), "^01 10 10 10 01 end\n$");
}

TEST(BusPages, InterpBitmapAccess) {
    EXPECT_EQ(psx_mem_interp_bitmap_words(), 16u);
    const uint32_t words[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    psx_mem_interp_bitmap_restore(words, 3);
    EXPECT_EQ(psx_mem_interp_bitmap_word(0), 1u);
    EXPECT_EQ(psx_mem_interp_bitmap_word(2), 3u);
    EXPECT_EQ(psx_mem_interp_bitmap_word(3), 0u);
    psx_mem_interp_bitmap_restore(words, 20);
    EXPECT_EQ(psx_mem_interp_bitmap_word(15), 16u);
    EXPECT_EQ(psx_mem_interp_bitmap_word(16), 0u);
    EXPECT_EQ(psx_mem_interp_bitmap_word0(), 1u);
    const uint32_t zeros[16] = {};
    psx_mem_interp_bitmap_restore(zeros, 0);  // count 0 changes nothing
    EXPECT_EQ(psx_mem_interp_bitmap_word0(), 1u);
    psx_mem_interp_bitmap_restore(nullptr, 16);
    EXPECT_EQ(psx_mem_interp_bitmap_word0(), 1u);
    // bit p & 31 of word p >> 5 is page p
    psx_mem_interp_bitmap_restore(zeros, 16);
    psx_mem_mark_interp_pages(37 << 12, 1);
    EXPECT_EQ(psx_mem_interp_bitmap_word(1), 1u << 5);
}

TEST(BusPages, WriteWatch) {
    psx_mem_watch_pages(0x1000, 0x1800);  // pages 1 and 2
    fakes::reset();
    psx_mem_write32(0x80001000, 1);
    psx_mem_write8(0x80002FFF, 1);
    psx_mem_write16(0x80003000, 1);  // page 3: not watched
    EXPECT_EQ(fakes::calls_of("overlay_note_ram_write").size(), 2u);
    EXPECT_EQ(g_psx_page_write_counts[1], 1u);
    EXPECT_EQ(g_psx_page_write_counts[2], 1u);
    EXPECT_EQ(g_psx_page_write_counts[3], 0u);
    EXPECT_EQ(psx_mem_watch_write_count(0x1000, 0x2000), 2u);
    EXPECT_EQ(psx_mem_watch_write_count(0x2000, 1), 1u);
    EXPECT_EQ(psx_mem_watch_write_count(0x1000, 0), 0u);
    EXPECT_EQ(psx_mem_watch_write_count(0x200000, 0x1000), 0u);
    psx_mem_watch_pages(0x200000, 0x1000);  // invalid: nothing watched
    psx_mem_watch_pages(0x1FF000, 0x100000);
    EXPECT_NE(g_psx_page_watch_bits[15] & 0x80000000u, 0u);
}

TEST(BusPages, TextGuardComparesOnlyAfterADifferingStore) {
    static uint8_t image[0x3000];
    for (size_t i = 0; i < sizeof image; i++) image[i] = (uint8_t)(i * 7 + 1);
    std::memcpy(g_psx_ram + 0x80000, image, sizeof image);
    psx_mem_text_guard_arm(0x80000, image, sizeof image);
    EXPECT_EQ(g_psx_text_guard_end, 0x83000u);

    // Untouched page: compiled without a comparison, even when RAM differs
    // behind the bus's back.
    g_psx_ram[0x80010] ^= 0xFF;
    EXPECT_EQ(psx_mem_page_runs_compiled(0x80000), 1);
    g_psx_ram[0x80010] ^= 0xFF;

    // A store of the same bytes marks nothing.
    uint32_t same;
    std::memcpy(&same, image + 0x1000, 4);
    psx_mem_write32(0x80081000, same);
    EXPECT_EQ(g_psx_text_guard_written[0x81 >> 5] & (1u << (0x81 & 31)), 0u);

    // A differing store: the next query compares and keeps the page interpreted.
    psx_mem_write32(0x80081000, same ^ 0x01000000);
    EXPECT_NE(g_psx_text_guard_written[0x81 >> 5] & (1u << (0x81 & 31)), 0u);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x81000), 0);
    EXPECT_NE(g_psx_text_guard_changed[0x81 >> 5] & (1u << (0x81 & 31)), 0u);
    // restoring the bytes does not bring it back: changed is for good
    psx_mem_write32(0x80081000, same);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x81000), 0);

    // With no code map every guarded byte counts as code, and the whole page
    // is judged: a differing store anywhere in it is seen from any entry.
    psx_mem_write8(0x80082200, image[0x2200] ^ 1);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x82000), 0);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x82200), 0);
}

// The inline form keeps a page's clean verdict; anything that may have
// changed code bytes (a differing code store, a transfer, a restored
// snapshot) drops every kept verdict, and the entry is judged again. A page
// the guard covers only in part keeps no verdict: entries past the guard's
// end follow the must-interpret pages.
TEST(BusPages, TextGuardInlineVerdictGoesWithEverySuspect) {
    static uint8_t image[0x2800];
    for (size_t i = 0; i < sizeof image; i++) image[i] = (uint8_t)(i * 5 + 3);
    std::memcpy(g_psx_ram + 0xB0000, image, sizeof image);
    std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
    psx_mem_text_guard_arm(0xB0000, image, sizeof image);
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB0000), 1);
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB1000), 1);
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB2000), 1);

    // A differing code store on page 0xB0: judged again, changed.
    psx_mem_write8(0x800B0010, image[0x10] ^ 0x40);
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB0000), 0);
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB1000), 1);

    // A restored snapshot (RAM changed behind the bus's back) on page 0xB1.
    g_psx_ram[0xB1004] ^= 1;
    psx_mem_interp_bitmap_restore(g_psx_interp_pages, 16);
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB1000), 0);

    // The guard ends at 0xB2800: an entry past it on the same page follows
    // the must-interpret page, whatever the guarded part was judged.
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB2000), 1);
    psx_mem_mark_interp_pages(0xB2000, 0x1000);
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB2000), 1);  // equal to the image
    EXPECT_EQ(psx_mem_page_runs_compiled_inline(0xB2900), 0);
}

// Pages a transfer marked must-interpret (new bytes may have come over the
// code) are compared at their next entry; a page found equal is not compared
// again until something may have changed it.
TEST(BusPages, TextGuardMustInterpretPageIsCompared) {
    static uint8_t image[0x1000];
    std::memset(image, 0x24, sizeof image);
    std::memcpy(g_psx_ram + 0x90000, image, sizeof image);
    psx_mem_text_guard_arm(0x90000, image, sizeof image);
    psx_mem_mark_interp_pages(0x90000, 0x1000);
    EXPECT_EQ(psx_mem_page_runs_compiled(0x90000), 1);  // equal to the image
    g_psx_ram[0x90004] = 0;
    psx_mem_mark_interp_pages(0x90000, 0x1000);  // the transfer that brought it
    EXPECT_EQ(psx_mem_page_runs_compiled(0x90000), 0);
}

// With the game unit's code map only code bytes count: stores into data on
// a code page leave it translated; a differing code byte changes the page,
// and every page whose functions run into it, and puts the changed page in
// the block runner as a must-interpret page.
TEST(BusPages, TextGuardJudgesCodeBytesOnly) {
    // Three guarded pages 0xC0-0xC2 and a fourth outside the map. Code: the
    // first 256 bytes of 0xC0, all of 0xC1, the first 256 bytes of 0xC2; a
    // function runs from 0xC1 into 0xC2.
    static uint8_t image[0x4000];
    static uint32_t bits[0x3000 / 4 / 32];
    static const uint16_t spans[] = {0xC0, 0xC0, 0xC1, 0xC2, 0xC1, 0xC2};
    for (size_t i = 0; i < sizeof image; i++) image[i] = (uint8_t)(i * 13 + 5);
    std::memset(bits, 0, sizeof bits);
    for (uint32_t w = 0; w < 64; w++) bits[w >> 5] |= 1u << (w & 31);
    for (uint32_t w = 1024; w < 2048 + 64; w++) bits[w >> 5] |= 1u << (w & 31);
    static const TextCodeMap map = {0xC0000, 0x3000 / 4, bits, 3, spans};

    const struct Row {
        const char *name;
        uint32_t store;                  // physical; a byte store that differs from the image
        uint32_t entry;                  // physical
        int compiled;
        uint32_t changed;                // bits of pages 0xC0-0xC3 in g_psx_text_guard_changed
    } rows[] = {
        {"data after code on the entry page", 0xC0100, 0xC0000, 1, 0},
        {"code on the entry page", 0xC00FC, 0xC0000, 0, 0b0001},
        {"data on a page of the function", 0xC2100, 0xC1000, 1, 0},
        {"code on a page the function runs into", 0xC2010, 0xC1800, 0, 0b0110},
        {"code on another page", 0xC2010, 0xC0000, 1, 0},
        {"past the map inside the guard", 0xC3010, 0xC3000, 1, 0},
    };
    g_psx_text_code_map = &map;
    for (const Row &r : rows) {
        std::memcpy(g_psx_ram + 0xC0000, image, sizeof image);
        std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
        psx_mem_text_guard_arm(0xC0000, image, sizeof image);
        psx_mem_write8(0x80000000u | r.store, image[r.store - 0xC0000] ^ 0x80);
        EXPECT_NE(g_psx_text_guard_written[0xC0 >> 5] & (1u << ((r.store >> 12) & 31)), 0u) << r.name;
        EXPECT_EQ(psx_mem_page_runs_compiled(r.entry), r.compiled) << r.name;
        EXPECT_EQ((g_psx_text_guard_changed[0xC0 >> 5] >> (0xC0 & 31)) & 0xF, r.changed) << r.name;
        EXPECT_EQ((g_psx_interp_pages[0xC0 >> 5] >> (0xC0 & 31)) & 0xF, r.changed) << r.name;
    }

    // A restored snapshot brings RAM back: every guarded page is judged again,
    // by its code bytes.
    std::memcpy(g_psx_ram + 0xC0000, image, sizeof image);
    psx_mem_text_guard_arm(0xC0000, image, sizeof image);
    g_psx_ram[0xC0200] ^= 1;  // data
    g_psx_ram[0xC1004] ^= 1;  // code
    psx_mem_interp_bitmap_restore(g_psx_interp_pages, 16);
    EXPECT_EQ(psx_mem_page_runs_compiled(0xC0000), 1);
    EXPECT_EQ(psx_mem_page_runs_compiled(0xC1000), 0);
    g_psx_text_code_map = nullptr;
}

TEST(BusPages, TextGuardUpdateRejudgesPages) {
    static uint8_t image[0x2000];
    std::memset(image, 0x11, sizeof image);
    std::memcpy(g_psx_ram + 0xA0000, image, sizeof image);
    psx_mem_text_guard_arm(0xA0000, image, sizeof image);
    const uint8_t patch[4] = {0x99, 0x98, 0x97, 0x96};
    for (int i = 0; i < 4; i++) psx_mem_write8(0x800A0010 + i, patch[i]);
    EXPECT_EQ(psx_mem_page_runs_compiled(0xA0000), 0);
    // the runtime says it wrote these bytes itself: the image follows and the page is judged again
    psx_mem_text_guard_update(0xA0010, patch, 4);
    EXPECT_EQ(std::memcmp(image + 0x10, patch, 4), 0);
    EXPECT_EQ(psx_mem_page_runs_compiled(0xA0000), 1);

    // clipped to the guarded range; bytes outside it are not copied
    const uint8_t wide[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    psx_mem_text_guard_update(0xA1FFC, wide, 8);
    EXPECT_EQ(image[0x1FFC], 1);
    EXPECT_EQ(image[0x1FFF], 4);
    psx_mem_text_guard_update(0x9FFFE, wide, 4);
    EXPECT_EQ(image[0], 3);
    EXPECT_EQ(image[1], 4);
    // nothing for a null pointer, zero length, or a range outside the guard
    psx_mem_text_guard_update(0xA0000, nullptr, 4);
    psx_mem_text_guard_update(0xA0000, wide, 0);
    psx_mem_text_guard_update(0xFFFFFFF0u, wide, 8);
    EXPECT_EQ(image[0], 3);
}

TEST(BusPages, TextGuardArmBounds) {
    static uint8_t image[16];
    psx_mem_text_guard_arm(0x1FF000, image, 0x10000);
    EXPECT_EQ(g_psx_text_guard_start, 0x1FF000u);
    EXPECT_EQ(g_psx_text_guard_end, 0x200000u);
    // refused arms change nothing
    psx_mem_text_guard_arm(0x200000, image, 16);
    psx_mem_text_guard_arm(0x1000, image, 0);
    psx_mem_text_guard_arm(0x1000, nullptr, 16);
    EXPECT_EQ(g_psx_text_guard_start, 0x1FF000u);
    EXPECT_EQ(g_psx_text_guard_image, image);
    // arming clears both guard bitmaps
    g_psx_text_guard_written[3] = 5;
    g_psx_text_guard_changed[4] = 6;
    psx_mem_text_guard_arm(0x1000, image, 16);
    EXPECT_EQ(g_psx_text_guard_written[3], 0u);
    EXPECT_EQ(g_psx_text_guard_changed[4], 0u);
}

TEST(BusPages, TextGuardStoreStraddlingTheEnd) {
    // a store is judged only when it lies wholly inside the guard
    static uint8_t image[0x1002];
    std::memset(image, 0, sizeof image);
    psx_mem_text_guard_arm(0xB0000, image, sizeof image);
    psx_mem_write32(0x800B1000, 0xFFFFFFFF);
    EXPECT_EQ(g_psx_text_guard_written[0xB1 >> 5] & (1u << (0xB1 & 31)), 0u);
    psx_mem_write16(0x800B1000, 0xFFFF);
    EXPECT_NE(g_psx_text_guard_written[0xB1 >> 5] & (1u << (0xB1 & 31)), 0u);
}

// The pages where translated code must leave a store to the full path: the
// kernel area, the watched word's page, the text guard's pages and every
// write-watched page; nothing else.
TEST(BusPages, StoreSlowPagesAreWhereTheStorePathDoesMore) {
    auto slow = [](uint32_t page) { return ((g_psx_store_slow_pages[page >> 5] >> (page & 31)) & 1u) != 0; };
    // No watches from other tests; the guard (which cannot be disarmed) on
    // the last page, which nothing below looks at.
    static uint8_t image[0x2001];
    std::memset(g_psx_page_watch_bits, 0, sizeof g_psx_page_watch_bits);
    psx_mem_text_guard_arm(0x1FF000, image, 16);
    for (uint32_t page = 0; page < 16; page++) EXPECT_TRUE(slow(page)) << page;
    EXPECT_TRUE(slow(PSX_WATCHED_WORD_ADDR >> 12));
    EXPECT_FALSE(slow(16));
    EXPECT_FALSE(slow(0x80));
    psx_mem_watch_pages(0x100000, 0x1000);
    EXPECT_TRUE(slow(0x100));
    EXPECT_FALSE(slow(0x101));
    psx_mem_text_guard_arm(0x80000, image, sizeof image);
    for (uint32_t page : {0x80u, 0x81u, 0x82u, 0x100u}) EXPECT_TRUE(slow(page)) << page;
    EXPECT_FALSE(slow(0x83));
    // A guard armed elsewhere leaves its old pages; watches and fixed pages stay.
    psx_mem_text_guard_arm(0x90000, image, 16);
    EXPECT_FALSE(slow(0x80));
    for (uint32_t page : {0x90u, 0x100u, 0u, 15u}) EXPECT_TRUE(slow(page)) << page;
    EXPECT_TRUE(slow(PSX_WATCHED_WORD_ADDR >> 12));
}
