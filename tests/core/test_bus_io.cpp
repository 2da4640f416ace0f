// I/O routing of the memory bus: the lane behaviour of every register row for
// 8-, 16- and 32-bit accesses, checked against recording device stand-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem.h"
#include "diagnostics/trace.h"
#include "tests/support/bus_fakes.h"

using fakes::Call;

namespace {

// Device calls only: the per-access bookkeeping is checked on its own below.
std::vector<Call> device_calls() {
    std::vector<Call> out;
    for (const Call &c : fakes::calls())
        if (c.fn != "sched_sync" && c.fn != "mmio_read" && c.fn != "write_all_hook") out.push_back(c);
    return out;
}

Call C(const char *fn, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) { return Call{fn, a, b, c, 0}; }

uint32_t read_width(int bytes, uint32_t address) {
    switch (bytes) {
    case 4: return psx_mem_read32(address);
    case 2: return psx_mem_read16(address);
    default: return psx_mem_read8(address);
    }
}

void write_width(int bytes, uint32_t address, uint32_t value) {
    switch (bytes) {
    case 4: psx_mem_write32(address, value); break;
    case 2: psx_mem_write16(address, value); break;
    default: psx_mem_write8(address, value); break;
    }
}

void set_device_values() {
    fakes::reset();
    fakes::sio_value = 0xBEEF;
    fakes::dma_value = 0x89ABCDEF;
    fakes::timer_value = 0x1234;
    fakes::cdrom_value = 0x5A;
    fakes::gpu_data_value = 0xCAFEBABE;
    fakes::gpu_status_value = 0x1C000000;
    fakes::mdec_value = 0x80040000;
    fakes::spu_base = 0x7000;  // an SPU read answers 0x7000 + low 16 address bits
}

struct ReadRow {
    int bytes;
    uint32_t address;
    std::vector<Call> calls;
    uint32_t result;
};

}  // namespace

TEST(BusIo, ReadRoutingByWidth) {
    const std::vector<ReadRow> rows = {
        // serial ports: 32/16 pass the address, 8-bit only below 0x1F801050 and word-aligned, not shifted
        {4, 0x1F801044, {C("sio_read", 0x1F801044)}, 0xBEEF},
        {2, 0x1F80104E, {C("sio_read", 0x1F80104E)}, 0xBEEF},
        {4, 0x1F801058, {C("sio_read", 0x1F801058)}, 0xBEEF},
        {1, 0x1F80104A, {C("sio_read", 0x1F801048)}, 0xEF},
        {1, 0x1F801041, {C("sio_read", 0x1F801040)}, 0xEF},
        {1, 0x1F801054, {}, 0},
        // DMA: narrow reads take the register word and shift it
        {4, 0x1F8010F4, {C("dma_read32", 0x1F8010F4)}, 0x89ABCDEF},
        {2, 0x1F8010F6, {C("dma_read32", 0x1F8010F4)}, 0x89AB},
        {2, 0x1F8010F4, {C("dma_read32", 0x1F8010F4)}, 0xCDEF},
        {1, 0x1F8010F5, {C("dma_read32", 0x1F8010F4)}, 0xCD},
        {1, 0x1F8010F7, {C("dma_read32", 0x1F8010F4)}, 0x89},
        // root counters: 32/16 pass the address, 8-bit is unlisted
        {4, 0x1F801104, {C("timer_read", 0x1F801104)}, 0x1234},
        {2, 0x1F801118, {C("timer_read", 0x1F801118)}, 0x1234},
        {1, 0x1F801100, {}, 0},
        // CD-ROM: bytes and words, halfwords unlisted
        {1, 0x1F801801, {C("cdrom_read8", 0x1F801801)}, 0x5A},
        {4, 0x1F801800, {C("cdrom_read8", 0x1F801800)}, 0x5A},
        {2, 0x1F801802, {}, 0},
        // GPU ports: words only
        {4, 0x1F801810, {C("gpu_read_data")}, 0xCAFEBABE},
        {2, 0x1F801810, {}, 0},
        {4, 0x1F801814, {C("gpu_read_status")}, 0x1C000000},
        {1, 0x1F801814, {}, 0},
        // MDEC: the word read passes the guest address as given, narrow reads the aligned physical one
        {4, 0xBF801824, {C("mdec_read32", 0xBF801824)}, 0x80040000},
        {4, 0x1F801822, {}, 0},
        {2, 0x1F801826, {C("mdec_read32", 0x1F801824)}, 0x8004},
        {1, 0x1F801826, {C("mdec_read32", 0x1F801824)}, 0x04},
        {2, 0xBF801822, {C("mdec_read32", 0x1F801820)}, 0x8004},
        // SPU: halfwords; a word is two halfword reads, low address first
        {2, 0x1F801C08, {C("spu_read16", 0x1F801C08)}, 0x8C08},
        {4, 0x1F801D88, {C("spu_read16", 0x1F801D88), C("spu_read16", 0x1F801D8A)}, 0x8D8A8D88},
        {1, 0x1F801C00, {}, 0},
        // expansion region 2 and unlisted addresses
        {4, 0x1F802040, {}, 0},
        {1, 0x1F802000, {}, 0},
        {4, 0x1F801064, {}, 0},
        {4, 0x1F801130, {}, 0},
        {4, 0x1F803FFC, {}, 0},
    };
    for (const ReadRow &r : rows) {
        set_device_values();
        const uint32_t got = read_width(r.bytes, r.address);
        EXPECT_EQ(got, r.result) << r.bytes << "-byte read of " << std::hex << r.address;
        EXPECT_EQ(device_calls(), r.calls) << r.bytes << "-byte read of " << std::hex << r.address;
    }
}

TEST(BusIo, PlainRegisterReadLanes) {
    g_psx_mem_control[2] = 0x11223344;
    g_psx_mem_control[15] = 0xDEADBEEF;
    g_psx_ram_size_reg = 0x00000B88;
    g_psx_i_stat = 0x2A5;
    g_psx_i_mask = 0x1C3;
    struct Row { int bytes; uint32_t address; uint32_t result; bool catch_up; } rows[] = {
        {4, 0x1F801008, 0x11223344, false},
        {2, 0x1F80100A, 0x1122, false},
        {2, 0x1F801008, 0x3344, false},
        {1, 0x1F80100B, 0x11, false},
        {1, 0x1F801009, 0x33, false},
        {4, 0x1F80103C, 0xDEADBEEF, false},
        {4, 0x1F80103D, 0, false},             // word reads stop at 0x1F80103C
        {2, 0x1F80103E, 0xDEAD, false},
        {4, 0x1F801060, 0xB88, false},
        {4, 0x1F801062, 0, false},
        {2, 0x1F801060, 0xB88, false},
        {1, 0x1F801061, 0x0B, false},
        {4, 0x1F801070, 0x2A5, true},
        {2, 0x1F801070, 0x2A5, true},
        {2, 0x1F801072, 0, true},
        {1, 0x1F801071, 0x02, true},
        {1, 0x1F801073, 0, true},
        {2, 0x1F801073, 0, false},             // unlisted: no serial catch-up either
        {4, 0x1F801072, 0, false},
        {4, 0x1F801074, 0x1C3, false},
        {1, 0x1F801075, 0x01, false},
        {2, 0x1F801076, 0, false},
        {4, 0x1F801076, 0, false},
    };
    for (const auto &r : rows) {
        fakes::reset();
        EXPECT_EQ(read_width(r.bytes, r.address), r.result) << r.bytes << "-byte read of " << std::hex << r.address;
        std::vector<Call> want;
        if (r.catch_up) want.push_back(C("sio_catch_up", 0));
        EXPECT_EQ(device_calls(), want) << std::hex << r.address;
    }
}

struct WriteRow {
    int bytes;
    uint32_t address;
    uint32_t value;
    std::vector<Call> calls;
};

TEST(BusIo, WriteRoutingByWidth) {
    const std::vector<WriteRow> rows = {
        {4, 0x1F801048, 0x12345678, {C("sio_write", 0x1F801048, 0x12345678)}},
        {2, 0x1F80104A, 0x1ABCD, {C("sio_write", 0x1F80104A, 0xABCD)}},
        {1, 0x1F80104A, 0x1F5, {C("sio_write", 0x1F801048, 0xF5)}},  // not shifted
        {4, 0x1F8010A8, 0x01000201, {C("dma_write32", 0x1F8010A8, 0x01000201)}},
        // narrow stores to a DMA register latch the whole bus word: the
        // store's register shifted to the lane, upper bits and all
        {2, 0x1F8010AA, 0x0100, {C("dma_write32", 0x1F8010A8, 0x01000000)}},
        {2, 0x1F8010A8, 0x10203, {C("dma_write32", 0x1F8010A8, 0x00010203)}},
        {1, 0x1F8010AB, 0x01, {C("dma_write32", 0x1F8010A8, 0x01000000)}},
        {1, 0x1F8010A9, 0x302, {C("dma_write32", 0x1F8010A8, 0x00030200)}},
        {4, 0x1F801114, 0x58, {C("timer_write", 0x1F801114, 0x58)}},
        {2, 0x1F801118, 0x100, {C("timer_write", 0x1F801118, 0x100)}},
        // byte write: read the register word, merge the lane, write the word
        {1, 0x1F801115, 0x03, {C("timer_read", 0x1F801114), C("timer_write", 0x1F801114, 0x0334)}},
        {1, 0x1F801801, 0x19, {C("cdrom_write8", 0x1F801801, 0x19)}},
        {4, 0x1F801803, 0x11F, {C("cdrom_write8", 0x1F801803, 0x1F)}},
        {2, 0x1F801802, 0x19, {}},
        {4, 0x1F801810, 0xE1000000, {C("gpu_set_source_addr", 0x1F801810), C("gpu_gp0_write", 0xE1000000)}},
        {2, 0x1F801810, 0xE100, {}},
        {4, 0x1F801814, 0x08000000, {C("gpu_gp1_write", 0x08000000)}},
        {1, 0x1F801814, 0x08, {}},
        {4, 0xBF801820, 0x30000000, {C("mdec_write32", 0xBF801820, 0x30000000)}},
        {4, 0x1F801821, 0x30000000, {}},
        {2, 0x1F801826, 0x6000, {C("mdec_read32", 0x1F801824), C("mdec_write32", 0x1F801824, 0x60000000)}},
        {1, 0x1F801821, 0xAB, {C("mdec_read32", 0x1F801820), C("mdec_write32", 0x1F801820, 0x8004AB00)}},
        {2, 0x1F801D80, 0x3FFF, {C("spu_write16", 0x1F801D80, 0x3FFF)}},
        // a word store to the SPU is two halfword stores, low address first; no half is lost
        {4, 0x1F801D88, 0x00FF00AA, {C("spu_write16", 0x1F801D88, 0x00AA), C("spu_write16", 0x1F801D8A, 0x00FF)}},
        // the SPU's 16-bit bus: a byte store writes the halfword at its lane
        {1, 0x1F801D80, 0xAB12, {C("spu_write16", 0x1F801D80, 0xAB12)}},
        {1, 0x1F801D83, 0x12, {C("spu_write16", 0x1F801D82, 0x1200)}},
        {4, 0x1F802000, 0x12345678, {}},
        {1, 0x1F802FFF, 0x12, {}},
        {4, 0x1F801068, 0x12345678, {}},
    };
    for (const WriteRow &r : rows) {
        set_device_values();
        write_width(r.bytes, r.address, r.value);
        EXPECT_EQ(device_calls(), r.calls) << r.bytes << "-byte write of " << std::hex << r.address;
    }
}

// Registers inside the CPU ignore the byte enables: a narrow store latches
// the whole bus word (the register shifted to the lane).
TEST(BusIo, PlainRegisterWriteLanes) {
    struct Row { int bytes; uint32_t address; uint32_t before; uint32_t value; uint32_t after; } mem_rows[] = {
        {4, 0x1F801004, 0, 0xAABBCCDD, 0xAABBCCDD},
        {2, 0x1F801006, 0xAABBCCDD, 0x51234, 0x12340000},
        {2, 0x1F801004, 0xAABBCCDD, 0x1234, 0x00001234},
        {1, 0x1F801005, 0xAABBCCDD, 0x177, 0x00017700},
        {1, 0x1F801007, 0xAABBCCDD, 0x01, 0x01000000},
    };
    for (const Row &r : mem_rows) {
        g_psx_mem_control[1] = r.before;
        write_width(r.bytes, r.address, r.value);
        EXPECT_EQ(g_psx_mem_control[1], r.after) << r.bytes << "-byte write of " << std::hex << r.address;
    }
    // word writes stop at 0x1F80103C
    g_psx_mem_control[15] = 7;
    psx_mem_write32(0x1F80103D, 0xFFFFFFFF);
    EXPECT_EQ(g_psx_mem_control[15], 7u);
    psx_mem_write8(0x1F80103F, 0x12);
    EXPECT_EQ(g_psx_mem_control[15], 0x12000000u);

    Row ram_size_rows[] = {
        {4, 0x1F801060, 0, 0x00000B88, 0x00000B88},
        {4, 0x1F801062, 0x00000B88, 0xFFFFFFFF, 0x00000B88},
        {2, 0x1F801062, 0x00000B88, 0x1234, 0x12340000},
        {1, 0x1F801060, 0x00000B88, 0x199, 0x00000199},
    };
    for (const Row &r : ram_size_rows) {
        g_psx_ram_size_reg = r.before;
        write_width(r.bytes, r.address, r.value);
        EXPECT_EQ(g_psx_ram_size_reg, r.after) << r.bytes << "-byte write of " << std::hex << r.address;
    }
}

TEST(BusIo, InterruptStatusAcknowledgeByLane) {
    struct Row { int bytes; uint32_t address; uint32_t before; uint32_t value; uint32_t after; uint64_t acks; } rows[] = {
        {4, 0x1F801070, 0x005, 0xFFFFFFFE, 0x004, 1},
        {4, 0x1F801070, 0x7FF, 0x00000000, 0x000, 1},
        {4, 0x1F801070, 0x004, 0xFFFFFFFE, 0x004, 0},   // bit 0 was already clear: no acknowledge counted
        // narrow stores acknowledge with the whole bus word
        {2, 0x1F801070, 0x7FF, 0xFFF0, 0x7F0, 1},
        {2, 0x1F801072, 0x7FF, 0x0000, 0x000, 1},       // bus word 0: every bit
        {1, 0x1F801071, 0x7FF, 0xFB, 0x300, 1},         // bus word 0xFB00
        {1, 0x1F801070, 0x001, 0xFE, 0x000, 1},
        {1, 0x1F801070, 0x7FF, 0x0FE, 0x0FE, 1},        // bits 8-10 too, from the register's byte 1
        {1, 0x1F801073, 0x7FF, 0xFF, 0x000, 1},         // bus word 0xFF000000
        {4, 0x1F801071, 0x7FF, 0x00000000, 0x7FF, 0},   // unlisted
        {2, 0x1F801073, 0x7FF, 0x0000, 0x7FF, 0},       // unlisted
    };
    for (const auto &r : rows) {
        g_psx_i_stat = r.before;
        const uint64_t acks = g_psx_vblank_ack_count;
        write_width(r.bytes, r.address, r.value);
        EXPECT_EQ(g_psx_i_stat, r.after) << r.bytes << "-byte write of " << std::hex << r.address;
        EXPECT_EQ(g_psx_vblank_ack_count - acks, r.acks) << std::hex << r.address;
    }
}

TEST(BusIo, InterruptMaskWritesAndTrace) {
    fakes::reset();
    g_psx_last_store_pc = 0x80012340;
    struct Row { int bytes; uint32_t address; uint32_t before; uint32_t value; uint32_t after; bool traced; } rows[] = {
        {4, 0x1F801074, 0x000, 0xFFFFFFFF, 0x7FF, true},
        {4, 0x1F801074, 0x7FF, 0x0000007F, 0x07F, true},   // bit 7 turned off
        {1, 0x1F801074, 0x700, 0x80, 0x080, true},         // bit 7 turned on; bus word 0x80
        {1, 0x1F801075, 0x0FF, 0x05, 0x500, true},         // bus word 0x500: bit 7 off
        {2, 0x1F801076, 0x0F0, 0xFFFF, 0x000, true},       // bus word 0xFFFF0000: bit 7 off
        {2, 0x1F801074, 0x000, 0xF8FF, 0x0FF, true},
        {4, 0x1F801075, 0x0F0, 0xFFFFFFFF, 0x0F0, false},  // unlisted
        {2, 0x1F801077, 0x0F0, 0xFFFF, 0x0F0, false},      // unlisted
    };
    // The trace and its counts run on over the whole process: read against
    // where they stood.
    uint64_t expected_total = 0;
    psx_mem_imask_trace_get(nullptr, &expected_total);
    const uint64_t on0 = psx_mem_imask_sio_on_count(), off0 = psx_mem_imask_sio_off_count();
    for (const auto &r : rows) {
        g_psx_i_mask = r.before;
        uint32_t next_before = 0;
        psx_mem_imask_trace_get(&next_before, nullptr);
        fakes::in_handler = (r.bytes == 1) ? 1 : 0;
        write_width(r.bytes, r.address, r.value);
        EXPECT_EQ(g_psx_i_mask, r.after) << r.bytes << "-byte write of " << std::hex << r.address;
        uint32_t next = 0;
        uint64_t total = 0;
        const ImaskTraceEntry *ring = psx_mem_imask_trace_get(&next, &total);
        if (!r.traced) {
            EXPECT_EQ(next, next_before);
            continue;
        }
        expected_total++;
        EXPECT_EQ(total, expected_total);
        const ImaskTraceEntry &e = ring[next_before];
        EXPECT_EQ(e.old_mask, r.before);
        EXPECT_EQ(e.new_mask, r.after);
        EXPECT_EQ(e.width_bits, r.bytes * 8);
        EXPECT_EQ(e.last_store_pc, 0x80012340u);
        EXPECT_EQ(e.bit7_on, ((r.after & 0x80) && !(r.before & 0x80)) ? 1 : 0);
        EXPECT_EQ(e.bit7_off, ((r.before & 0x80) && !(r.after & 0x80)) ? 1 : 0);
        EXPECT_EQ(e.in_handler, r.bytes == 1 ? 1 : 0);
    }
    // rows 1, 3 and 6 turn bit 7 on, rows 2, 4 and 5 turn it off
    EXPECT_EQ(psx_mem_imask_sio_on_count() - on0, 3u);
    EXPECT_EQ(psx_mem_imask_sio_off_count() - off0, 3u);
}

TEST(BusIo, ImaskTraceWrapsAt4096) {
    uint64_t total0 = 0;
    psx_mem_imask_trace_get(nullptr, &total0);
    for (int i = 0; i < 4097; i++) psx_mem_write32(0x1F801074, (uint32_t)i);
    uint32_t next = 0;
    uint64_t total = 0;
    const ImaskTraceEntry *ring = psx_mem_imask_trace_get(&next, &total);
    EXPECT_EQ(total, total0 + 4097u);
    EXPECT_EQ(next, (uint32_t)((total0 + 4097u) % 4096u));
    // The 4097th write took the slot of the first.
    EXPECT_EQ(ring[(total0 + 4096u) % 4096u].new_mask, 4096u & 0x7FF);
    EXPECT_EQ(ring[(total0 + 4095u) % 4096u].new_mask, 4095u & 0x7FF);
}

TEST(BusIo, EveryIoAccessSyncsAndCountsOnce) {
    // Each access: one scheduler catch-up first, one cost added; reads then
    // trace the value cut to their width, writes call the write-all hook.
    struct Row { int bytes; uint32_t address; bool write; uint32_t value; uint32_t traced; } rows[] = {
        {4, 0x1F801044, false, 0, 0xBEEF},
        {1, 0x1F8010F5, false, 0, 0xCD},
        {4, 0x1F801D88, false, 0, 0x8D8A8D88},  // split SPU word: still one access
        {2, 0x1F802000, false, 0, 0},
        {4, 0x1F801D88, true, 0x00FF00AA, 0x00FF00AA},
        {2, 0x1F801070, true, 0x1FFFE, 0xFFFE},
        {1, 0x1F802000, true, 0x1FF, 0xFF},
    };
    g_psx_io_access_cost = 3;
    for (const auto &r : rows) {
        set_device_values();
        const uint64_t io_before = g_psx_io_cycles;
        if (r.write) write_width(r.bytes, r.address, r.value);
        else read_width(r.bytes, r.address);
        const auto &all = fakes::calls();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front(), C("sched_sync")) << std::hex << r.address;
        EXPECT_EQ(fakes::calls_of("sched_sync").size(), 1u) << std::hex << r.address;
        EXPECT_EQ(g_psx_io_cycles - io_before, 3u) << std::hex << r.address;
        const uint32_t p = r.address & 0x1FFFFFFF;
        if (r.write) {
            // The write hooks belong to the RAM store paths.
            EXPECT_TRUE(fakes::calls_of("write_all_hook").empty()) << std::hex << r.address;
            EXPECT_TRUE(fakes::calls_of("mmio_read").empty());
        } else {
            EXPECT_EQ(all.back(), C("mmio_read", p, r.traced)) << std::hex << r.address;
            EXPECT_EQ(fakes::calls_of("mmio_read").size(), 1u);
        }
    }
}

TEST(BusIo, MemoryAccessesDoNotSyncDevices) {
    fakes::reset();
    psx_mem_write32(0x80001000, 1);
    psx_mem_read32(0x80001000);
    psx_mem_write16(0x1F800010, 2);
    psx_mem_read8(0x1F800010);
    psx_mem_read32(0xBFC00000);
    psx_mem_read32(0x1F000000);
    EXPECT_TRUE(fakes::calls_of("sched_sync").empty());
    EXPECT_TRUE(fakes::calls_of("mmio_read").empty());
}

TEST(BusIo, Gp0SourceAddress) {
    CpuContext ctx{};
    ctx.gpr[4] = 0x80123458;  // a0 points one word past the word being copied
    struct Row { uint32_t store_pc; CpuContext *registered; uint32_t source; } rows[] = {
        {0x80010000, &ctx, 0x1F801810},
        {0xBFC38B1C, nullptr, 0x1F801810},
        {0xBFC38B1C, &ctx, 0x00123454},
    };
    for (const auto &r : rows) {
        fakes::reset();
        g_psx_last_store_pc = r.store_pc;
        psx_trace_set_cpu(r.registered);
        psx_mem_write32(0x1F801810, 0x01000000);
        EXPECT_EQ(device_calls(), (std::vector<Call>{C("gpu_set_source_addr", r.source), C("gpu_gp0_write", 0x01000000)}))
            << std::hex << r.store_pc;
    }
    // the source is masked to a word-aligned RAM offset
    fakes::reset();
    ctx.gpr[4] = 0x00000002;
    g_psx_last_store_pc = 0xBFC38B1C;
    psx_trace_set_cpu(&ctx);
    psx_mem_write32(0x1F801810, 0);
    EXPECT_EQ(fakes::calls_of("gpu_set_source_addr").at(0).a, (0x00000002u - 4) & 0x1FFFFCu);
    // The context is this test's: nothing after it may read it.
    psx_trace_set_cpu(nullptr);
    g_psx_last_store_pc = 0;
}
