// Address decode, mirrors, the RAM store path and the context accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mem.h"
#include "devices/dma.h"
#include "diagnostics/lockstep.h"
#include "frontend/frame.h"
#include "tests/support/bus_fakes.h"

using fakes::Call;

namespace {
// Builds the expected record of one device or hook call. Arguments left out become zero, and the
// fourth is needed because write_hook is recorded as address, new value, old value and width.
Call C(const char *fn, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) { return Call{fn, a, b, c, d}; }
}  // namespace

// One raw store seeds offset 0x1230, then the address is varied. Dropping the segment bits and
// wrapping at 2 MiB brings each listed alias back to that offset: 0x80601230 becomes 0x00601230,
// then 0x1230.
TEST(BusMap, RamMirrorsAndWindows) {
    psx_mem_write32_raw(0x00001230, 0xA1B2C3D4);
    const uint32_t mirrors[] = {0x00001230, 0x80001230, 0xA0001230, 0x00201230, 0x00401230, 0x00601230,
                                0x80601230, 0xA0201230, 0x20001230, 0x40001230, 0x60601230};
    for (uint32_t a : mirrors) EXPECT_EQ(psx_mem_read32(a), 0xA1B2C3D4u) << std::hex << a;
    // a store through any mirror lands in the same 2 MiB
    psx_mem_write32(0xA0601230, 0x01020304);
    EXPECT_EQ(psx_mem_read32_raw(0x80001230), 0x01020304u);

    // 0x00800000 is the first address past the four 2 MiB mirrors. 0xC0001230 would reduce to the
    // word just written if its top bits were simply masked off, so the zero shows that the segment
    // is rejected before any masking.
    struct Row { uint32_t address; uint32_t value; } outside[] = {
        {0x00800000, 0}, {0x80800000, 0}, {0x1EFFFFFC, 0}, {0xC0000000, 0}, {0xC0001230, 0},
    };
    for (const auto &r : outside) EXPECT_EQ(psx_mem_read32(r.address), r.value) << std::hex << r.address;
}

TEST(BusMap, LittleEndianLanes) {
    psx_mem_write32(0x80001000, 0x11223344);
    EXPECT_EQ(psx_mem_read8(0x80001000), 0x44u);
    EXPECT_EQ(psx_mem_read8(0x80001001), 0x33u);
    EXPECT_EQ(psx_mem_read8(0x80001003), 0x11u);
    EXPECT_EQ(psx_mem_read16(0x80001000), 0x3344u);
    EXPECT_EQ(psx_mem_read16(0x80001002), 0x1122u);
    // Narrow stores take just the low bits of the value and leave the other lanes alone:
    // 0x11223344 becomes 0xABCD3344 after the halfword and 0xABCD33EE after the byte.
    psx_mem_write16(0x80001002, 0xFFFFABCD);
    psx_mem_write8(0x80001000, 0x1EE);
    EXPECT_EQ(psx_mem_read32(0x80001000), 0xABCD33EEu);
}

TEST(BusMap, ScratchpadBiosAndExpansion) {
    // The image is filled through the array because bus stores to it are dropped. Bytes go in
    // lowest first, so 78 56 34 12 reads back as 0x12345678. The second group is the last word of
    // the 512 KiB image, at offset 0x7FFFC.
    g_psx_bios[0] = 0x78; g_psx_bios[1] = 0x56; g_psx_bios[2] = 0x34; g_psx_bios[3] = 0x12;
    g_psx_bios[0x7FFFC] = 0xEF; g_psx_bios[0x7FFFD] = 0xBE; g_psx_bios[0x7FFFE] = 0xAD; g_psx_bios[0x7FFFF] = 0xDE;

    psx_mem_write32(0x1F800010, 0xCAFEF00D);
    struct Row { int bytes; uint32_t address; uint32_t value; } rows[] = {
        {4, 0x1F800010, 0xCAFEF00D}, {4, 0x9F800010, 0xCAFEF00D}, {4, 0xBF800010, 0xCAFEF00D},
        {2, 0x1F800012, 0xCAFE}, {1, 0x1F800011, 0xF0},
        {4, 0x1F800400, 0},  // past the scratchpad: unmapped
        {4, 0xBFC00000, 0x12345678}, {4, 0x9FC00000, 0x12345678}, {4, 0x1FC00000, 0x12345678},
        {2, 0xBFC00002, 0x1234}, {1, 0xBFC00001, 0x56},
        {4, 0xBFC7FFFC, 0xDEADBEEF}, {4, 0xBFC80000, 0},
        // expansion region 1 reads all ones of the access width
        {4, 0x1F000000, 0xFFFFFFFF}, {2, 0x1F7FFFFE, 0xFFFF}, {1, 0xBF000001, 0xFF},
        // cache control answers word reads only
        {2, 0xFFFE0130, 0}, {1, 0xFFFE0130, 0},
    };
    for (const auto &r : rows) {
        uint32_t got = r.bytes == 4 ? psx_mem_read32(r.address)
                     : r.bytes == 2 ? psx_mem_read16(r.address) : psx_mem_read8(r.address);
        EXPECT_EQ(got, r.value) << r.bytes << "-byte read of " << std::hex << r.address;
    }

    // the BIOS image and expansion region 1 ignore stores
    psx_mem_write32(0xBFC00000, 0);
    psx_mem_write8(0xBFC00001, 0);
    // The raw store gets around cache isolation, as the isolation test below relies on, but it
    // must still leave the BIOS image unchanged.
    psx_mem_write32_raw(0x1FC00000, 0);
    EXPECT_EQ(psx_mem_read32(0xBFC00000), 0x12345678u);
    psx_mem_write32(0x1F000000, 0);
    EXPECT_EQ(psx_mem_read32(0x1F000000), 0xFFFFFFFFu);
}

// This word sits above the range where addresses are reduced to physical ones, so it is matched on
// its full address. Context and raw word reads both answer with the stored value.
TEST(BusMap, CacheControlWord) {
    psx_mem_write32(0xFFFE0130, 0x1E988);
    EXPECT_EQ(g_psx_cache_control, 0x1E988u);
    EXPECT_EQ(psx_mem_read32(0xFFFE0130), 0x1E988u);
    EXPECT_EQ(psx_mem_read32_raw(0xFFFE0130), 0x1E988u);
    EXPECT_EQ(psx_mem_read16(0xFFFE0130), 0u);
    // narrow stores and other addresses above 0xBFFFFFFF are dropped
    psx_mem_write16(0xFFFE0130, 0);
    psx_mem_write32(0xFFFE0134, 0);
    EXPECT_EQ(g_psx_cache_control, 0x1E988u);
    EXPECT_EQ(psx_mem_read32(0xFFFE0134), 0u);
}

TEST(BusMap, CacheIsolationDropsContextStores) {
    // Clears the scratchpad word while stores still land, so that the later read of 0 proves the
    // store of 4 was dropped.
    psx_mem_write32(0x1F800000, 0);
    uint32_t sr = 0x00010000;
    // The bus keeps the pointer and reads through it at each use, so changing sr further down
    // takes effect without registering it again. Bit 16 is the isolation bit.
    psx_mem_set_sr_ptr(&sr);
    EXPECT_EQ(psx_mem_read_sr(), 0x10000u);
    // The seed has to be a raw store, because a context store would already be dropped at this
    // point.
    psx_mem_write32_raw(0x80002000, 0x55555555);
    psx_mem_write32(0x80002000, 1);
    psx_mem_write16(0x80002000, 2);
    psx_mem_write8(0x80002000, 3);
    psx_mem_write32(0x1F800000, 4);
    EXPECT_EQ(psx_mem_read32(0x80002000), 0x55555555u);
    EXPECT_EQ(psx_mem_read32(0x1F800000), 0u);
    // the cache-control word is still written; raw stores still land
    psx_mem_write32(0xFFFE0130, 0x804);
    EXPECT_EQ(g_psx_cache_control, 0x804u);
    psx_mem_write32_raw(0x80002000, 6);
    EXPECT_EQ(psx_mem_read32(0x80002000), 6u);
    // isolation off again: stores land
    sr = 0;
    psx_mem_write32(0x80002000, 7);
    EXPECT_EQ(psx_mem_read32(0x80002000), 7u);
    // sr lives on this test's stack, so the pointer must be cleared before returning or later
    // stores would read a dead variable.
    psx_mem_set_sr_ptr(nullptr);
}

// With no pointer registered the status reads as 0, which leaves bit 16 clear. This needs the
// tests that register a pointer to have cleared it again.
TEST(BusMap, NoStatusRegisterMeansNoIsolation) {
    EXPECT_EQ(psx_mem_read_sr(), 0u);
    psx_mem_write32(0x80002000, 9);
    EXPECT_EQ(psx_mem_read32(0x80002000), 9u);
}

TEST(BusMap, HostIndicesStayInsideImages) {
    // Misaligned addresses at the very end of each image never index past it:
    // the low address bits of a word or halfword access select no byte lane.
    psx_mem_write32_raw(0x801FFFFC, 0x89ABCDEF);
    // Address bits are cleared down to the access width: the word at 0x801FFFFE is taken from
    // 0x801FFFFC, and the halfword at 0x801FFFFF from 0x801FFFFE, the upper half 0x89AB.
    EXPECT_EQ(psx_mem_read32(0x801FFFFE), 0x89ABCDEFu);
    EXPECT_EQ(psx_mem_read16(0x801FFFFF), 0x89ABu);
    psx_mem_write32(0x801FFFFF, 0x01234567);
    EXPECT_EQ(psx_mem_read32_raw(0x801FFFFC), 0x01234567u);
    // The misaligned store at the end of RAM must not wrap round to its start. This relies on word
    // 0 still being zero.
    EXPECT_EQ(psx_mem_read32_raw(0x00000000), 0u);
    psx_mem_write32(0x1F8003FF, 0x11111111);
    EXPECT_EQ(psx_mem_read32(0x1F8003FC), 0x11111111u);
    // Compares two reads with each other instead of a literal, so the check holds whatever the
    // image contains and does not depend on test order.
    EXPECT_EQ(psx_mem_read32(0xBFC7FFFF), psx_mem_read32(0xBFC7FFFC));
}

TEST(BusMap, RamStorePathOrder) {
    // Page 15 lies in the kernel area, inside the armed text guard and in a
    // watched page: every step of the store path fires for one store.
    static uint8_t image[0x2000];
    std::memset(image, 0, sizeof image);
    // Address 0xF000 divided by the 4 KiB page size is page 15, hence bit 15 of the first bitmap
    // word in the checks below.
    psx_mem_text_guard_arm(0xF000, image, sizeof image);
    psx_mem_watch_pages(0xF000, 0x1000);
    g_psx_last_store_pc = 0x80045678;
    psx_mem_write32_raw(0x8000FFF8, 0);  // first store marks the page; start from a clean slate
    std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
    std::memset(g_psx_text_guard_written, 0, sizeof g_psx_text_guard_written);
    g_psx_page_write_counts[15] = 0;
    // Read after the preparing store, so the later difference of one belongs to the tested store
    // alone.
    const uint32_t gen = g_psx_interp_pages_gen;

    fakes::reset();
    // This callback runs in the middle of the store path and looks at the state from inside it.
    // The call list alone could not show when the page marks and the count change.
    fakes::on_parity = [](uint32_t) {
        // steps 1-3 ran; steps 5-8 have not
        EXPECT_EQ(g_psx_interp_pages[0] & (1u << 15), 0u);
        EXPECT_EQ(g_psx_text_guard_written[0] & (1u << 15), 0u);
        EXPECT_EQ(g_psx_page_write_counts[15], 0u);
        EXPECT_EQ(psx_mem_read32_raw(0xFFF8), 0u);
    };
    // This callback belongs to the last recorded call before the bytes are written. Overlay
    // tracking is therefore told about the store while RAM still holds the old value.
    fakes::on_note_write = [](uint32_t) {
        // kernel-area mark, text guard and write count are done; the bytes are not stored yet
        EXPECT_NE(g_psx_interp_pages[0] & (1u << 15), 0u);
        EXPECT_NE(g_psx_text_guard_written[0] & (1u << 15), 0u);
        EXPECT_EQ(g_psx_page_write_counts[15], 1u);
        EXPECT_EQ(psx_mem_read32_raw(0xFFF8), 0u);
    };
    // The guest address 0x8000FFF8 reaches the hooks as RAM offset 0xFFF8. The 0 in write_hook is
    // the old value, which the path has to fetch before overwriting it.
    psx_mem_write32(0x8000FFF8, 0xDEADBEEF);
    EXPECT_EQ(fakes::calls(), (std::vector<Call>{
                                  C("write_hook", 0xFFF8, 0xDEADBEEF, 0, 4),
                                  C("write_all_hook", 0xFFF8, 0xDEADBEEF, 4),
                                  C("parity_watch_write", 0xFFF8, 4, 0x80045678),
                                  C("card_write", 0xFFF8, 0xDEADBEEF, 4),
                                  C("overlay_note_ram_write", 0xFFF8, 4),
                              }));
    EXPECT_EQ(g_psx_interp_pages_gen, gen + 1);
    EXPECT_EQ(psx_mem_read32_raw(0xFFF8), 0xDEADBEEFu);
    // The watched range covers exactly page 15, so its total equals that page's counter, which was
    // zeroed above.
    EXPECT_EQ(psx_mem_watch_write_count(0xF000, 0x1000), 1u);
    fakes::reset();  // the hooks above look for this store only
}

TEST(BusMap, StoreWidthsReachHooksWithTheirWidth) {
    fakes::reset();
    // Seeds the old values that write_hook must report. Raw stores run the hooks too, so the
    // recorder is reset again before the stores under test.
    psx_mem_write32_raw(0x20000, 0x11223344);
    fakes::reset();
    psx_mem_write16(0x80020002, 0xABCD);
    psx_mem_write8(0x80020001, 0x1FE);
    // New value before old.
    EXPECT_EQ(fakes::calls_of("write_hook"), (std::vector<Call>{C("write_hook", 0x20002, 0xABCD, 0x1122, 2),
                                                                 C("write_hook", 0x20001, 0xFE, 0x33, 1)}));
    EXPECT_EQ(fakes::calls_of("write_all_hook"), (std::vector<Call>{C("write_all_hook", 0x20002, 0xABCD, 2),
                                                                     C("write_all_hook", 0x20001, 0xFE, 1)}));
    EXPECT_EQ(fakes::calls_of("card_write"), (std::vector<Call>{C("card_write", 0x20002, 0xABCD, 2),
                                                                 C("card_write", 0x20001, 0xFE, 1)}));
}

// The DMA's own address is used when the depth is above zero and that address is nonzero.
// Otherwise the address of the last CPU store is reported, as for depth 1 with address 0, or depth
// -1.
TEST(BusMap, ParityPcComesFromRunningDma) {
    g_psx_last_store_pc = 0x80011111;
    struct Row { int32_t depth; uint32_t dma_pc; uint32_t expected; } rows[] = {
        {0, 0x80022222, 0x80011111},
        {1, 0x80022222, 0x80022222},
        {1, 0, 0x80011111},
        {-1, 0x80022222, 0x80011111},
    };
    for (const auto &r : rows) {
        fakes::reset();
        g_psx_dma_active_depth = r.depth;
        g_psx_dma_active_pc = r.dma_pc;
        psx_mem_write32_raw(0x30000, 1);
        EXPECT_EQ(fakes::calls_of("parity_watch_write").at(0).c, r.expected) << r.depth;
    }
}

// The write hooks belong to the RAM store paths only.
TEST(BusMap, ScratchpadStoreCallsNoHook) {
    fakes::reset();
    psx_mem_write32(0x1F800100, 0x12345678);
    // Checks the complete call list, so a scheduler sync or a device call would fail this as well
    // as a write hook.
    EXPECT_TRUE(fakes::calls().empty());
    EXPECT_EQ(psx_mem_read32_raw(0x1F800100), 0x12345678u);
}

TEST(BusMap, WatchedWordRing) {
    // The value is wider than 32 bits on purpose: the ring entry keeps the low half, so
    // 0x100000007 is recorded as frame 7.
    g_psx_frame_count = 0x100000007ull;
    g_psx_dma_active_depth = 1;
    g_psx_dma_active_channel = 3;
    g_psx_dma_active_addr = 0x79D44;
    g_psx_dma_active_bcr = 0x00010200;
    // The raw store, made while the DMA globals are set, must copy them into its entry. The
    // context store below goes through the same recording with the DMA idle.
    psx_mem_write32_raw(0x79D44, 0x1111);
    g_psx_dma_active_depth = 0;
    g_psx_dma_active_channel = -1;
    g_psx_last_store_pc = 0x80055555;
    psx_mem_write32(0x80079D44, 0x2222);
    psx_mem_write16(0x80079D44, 0x3333);  // not a word store: not recorded
    psx_mem_write32(0x80079D48, 0x4444);  // another word: not recorded
    // The sequence is compared with an absolute count, so no earlier test in the same process may
    // store a word at this offset. The expected old value of 0 needs the same.
    ASSERT_EQ(g_psx_d44_ring_seq, 2u);
    const WatchedWordWrite &a = g_psx_d44_ring[0];
    EXPECT_EQ(a.seq, 0u);
    EXPECT_EQ(a.old_value, 0u);
    EXPECT_EQ(a.new_value, 0x1111u);
    EXPECT_EQ(a.dma_depth, 1);
    EXPECT_EQ(a.dma_channel, 3);
    EXPECT_EQ(a.dma_addr, 0x79D44u);
    EXPECT_EQ(a.dma_bcr, 0x00010200u);
    EXPECT_EQ(a.frame, 7u);
    const WatchedWordWrite &b = g_psx_d44_ring[1];
    EXPECT_EQ(b.seq, 1u);
    EXPECT_EQ(b.old_value, 0x1111u);
    EXPECT_EQ(b.new_value, 0x2222u);
    EXPECT_EQ(b.store_pc, 0x80055555u);
    EXPECT_EQ(b.dma_channel, -1);
    // Two entries plus 31 make 33. The last has sequence 32, and 32 & 31 is 0, so it replaces the
    // first entry and carries the final loop value, 30.
    for (int i = 0; i < 31; i++) psx_mem_write32(0x80079D44, (uint32_t)i);
    EXPECT_EQ(g_psx_d44_ring_seq, 33u);
    EXPECT_EQ(g_psx_d44_ring[0].seq, 32u);  // slot = sequence & 31
    EXPECT_EQ(g_psx_d44_ring[0].new_value, 30u);
}

TEST(BusMap, RamReadWatch) {
    psx_mem_write32_raw(0x4000, 0x77);
    fakes::reset();
    psx_mem_read32(0x80004000);
    EXPECT_TRUE(fakes::calls_of("ram_read").empty());
    // From here both the context read and the raw read report the RAM offset and the value read.
    // The flag is global and has to be switched off again at the end.
    g_psx_read_watch_on = 1;
    psx_mem_read32(0x80004000);
    psx_mem_read32_raw(0xA0004000);
    psx_mem_read16(0x80004000);  // word reads only
    EXPECT_EQ(fakes::calls_of("ram_read"), (std::vector<Call>{C("ram_read", 0x4000, 0x77), C("ram_read", 0x4000, 0x77)}));
    g_psx_read_watch_on = 0;
}

// In mode 2 loads are answered by the lockstep side and stores go no further than it. The recorder
// sees the guest address as given, not the RAM offset.
TEST(BusMap, LockstepReplayTouchesNothing) {
    psx_mem_write32_raw(0x5000, 0xAAAA);
    g_psx_lockstep_mode = 2;
    fakes::reset();
    fakes::lockstep_replay_value = 0x1234;
    EXPECT_EQ(psx_mem_read32(0x80005000), 0x1234u);
    // The replayed value comes back as supplied, not cut to the byte width of the access.
    EXPECT_EQ(psx_mem_read8(0x1F801800), 0x1234u);  // no device read either
    psx_mem_write16(0x80005000, 0xBBBB);
    EXPECT_EQ(fakes::calls(), (std::vector<Call>{C("lockstep_load", 0x80005000, 4, 0),
                                                 C("lockstep_load", 0x1F801800, 1, 0),
                                                 C("lockstep_store", 0x80005000, 2, 0xBBBB)}));
    g_psx_lockstep_mode = 0;
    // Back in normal mode RAM still holds the seed, so the replayed store of 0xBBBB never reached
    // it.
    EXPECT_EQ(psx_mem_read32(0x80005000), 0xAAAAu);
}

TEST(BusMap, LockstepRecord) {
    psx_mem_write32_raw(0x5000, 0xAAAA);
    g_psx_lockstep_mode = 1;
    fakes::reset();
    EXPECT_EQ(psx_mem_read32(0x80005000), 0xAAAAu);
    // The busy flag is up while the store runs, and the first rows below show that a set flag
    // suppresses recording. Accesses made from inside a store are therefore not recorded a second
    // time.
    fakes::on_parity = [](uint32_t) { EXPECT_EQ(g_psx_mem_accessor_busy, 1); };
    psx_mem_write32(0x80005000, 0xCCCC);
    EXPECT_EQ(g_psx_mem_accessor_busy, 0);
    EXPECT_EQ(psx_mem_read32_raw(0x5000), 0xCCCCu);
    const auto &all = fakes::calls();
    // Stops the test here if calls are missing, because the next lines index the list directly.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], C("lockstep_load", 0x80005000, 4, 0xAAAA));
    EXPECT_EQ(all[1], C("lockstep_store", 0x80005000, 4, 0xCCCC));  // recorded before the store runs
    EXPECT_EQ(all[2].fn, "write_hook");

    // Recording needs all four conditions to be zero. After the first row, each row sets a single
    // one, so a failure points to the condition that was ignored.
    struct Row { int32_t busy; int32_t bypass; int32_t dma_depth; uint32_t in_handler; bool recorded; } rows[] = {
        {0, 0, 0, 0, true},
        {1, 0, 0, 0, false},
        {0, 1, 0, 0, false},
        {0, 0, 1, 0, false},
        {0, 0, 0, 1, false},  // access happens, recording does not
    };
    // The busy check was meant for the single store above; the rows set that flag themselves.
    fakes::on_parity = nullptr;
    for (const auto &r : rows) {
        fakes::reset();
        g_psx_mem_accessor_busy = r.busy;
        g_psx_hook_bypass_depth = r.bypass;
        g_psx_dma_active_depth = r.dma_depth;
        fakes::in_handler = r.in_handler;
        psx_mem_write8(0x80005000, 0x5A);
        EXPECT_EQ(psx_mem_read8(0x80005000), 0x5Au);
        EXPECT_EQ(fakes::calls_of("lockstep_store").size(), r.recorded ? 1u : 0u);
        EXPECT_EQ(fakes::calls_of("lockstep_load").size(), r.recorded ? 1u : 0u);
        // The globals go back to neutral before the raw store clears the byte. Otherwise a
        // leftover 0x5A could make the next row pass even if its store were lost.
        g_psx_mem_accessor_busy = 0;
        g_psx_hook_bypass_depth = 0;
        g_psx_dma_active_depth = 0;
        psx_mem_write8_raw(0x5000, 0);
    }
    g_psx_lockstep_mode = 0;
}

// Recording comes before the isolation check: the store is logged once, yet RAM keeps its 0. The
// log thus holds what the CPU issued, not what reached memory.
TEST(BusMap, LockstepRecordStillHonoursIsolation) {
    uint32_t sr = 0x10000;
    psx_mem_set_sr_ptr(&sr);
    g_psx_lockstep_mode = 1;
    fakes::reset();
    psx_mem_write32(0x80006000, 1);
    EXPECT_EQ(psx_mem_read32_raw(0x6000), 0u);
    EXPECT_EQ(fakes::calls_of("lockstep_store").size(), 1u);
    // Clears the pointer to the local sr and then the mode, since both are global and would change
    // how later tests store.
    psx_mem_set_sr_ptr(nullptr);
    g_psx_lockstep_mode = 0;
}
