// GPU trace ring and debug records: trace entries, counters, the upload and
// download histories, the quad capture, the census, and diagnostic reads that
// leave the machine alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/mem.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "gpu/gpu_trace.h"
#include "tests/gpu/gp0_words.h"
#include "tests/support/gpu_recorder.h"

using gp0w::gp0;
using gp0w::vert;

namespace {

// Clears the recorded backend calls last, so that whatever the install and the reset sent to the
// recorder does not count as part of a test.
void start() {
    gpurec::install();
    psx_gpu_reset();
    gpurec::calls().clear();
}

// The mask folds any address into the 2 MB of RAM, so 0x801FE000 and 0x1FE000 land on the same
// word. memcpy keeps the host's byte order and needs no alignment. The offset must leave room for
// four bytes below the end.
void ram32(uint32_t offset, uint32_t v) { std::memcpy(&g_psx_ram[offset & 0x1FFFFF], &v, 4); }

// The last entry written.
Gp0TraceEntry last_entry() {
    // The total is taken as a 64-bit count, while an entry keeps only the low 32 bits of its
    // sequence number. The dump starts at the frame's oldest entry, so the caller must have
    // written at least one and at most 64 commands in the current frame; with more, the last one
    // copied is not the newest and the seq check fails.
    const uint64_t total = psx_gpu_gp0_ring_total();
    std::vector<Gp0TraceEntry> all(64);
    uint32_t frame = (uint32_t)g_psx_frame_count;
    uint32_t n = psx_gpu_frame_dump(frame, all.data(), (uint32_t)all.size());
    EXPECT_GT(n, 0u);
    EXPECT_EQ(all[n - 1].seq, (uint32_t)(total - 1));
    return all[n - 1];
}

TEST(GpuTrace, EntryKeepsOriginAndWords) {
    start();
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[31] = 0x80012345;
    psx_trace_set_cpu(&ctx);
    // The count is wider than 32 bits on purpose: the entry keeps the low half, so 0x100000007 is
    // expected back as frame 7.
    g_psx_frame_count = 0x100000007ull;
    g_psx_last_store_pc = 0x80020010;
    g_psx_last_func_addr = 0x80020000;
    psx_gpu_set_source_addr(0x00054320);
    // Sequence numbers start at 0, so the total before a command is the number that command will
    // get.
    const uint32_t before = (uint32_t)psx_gpu_gp0_ring_total();

    // 0x3C takes 12 words: all are kept.
    std::vector<uint32_t> words = {0x3C000000};
    // Each parameter gets a different value, so a lost, repeated or shifted word shows up in the
    // comparison.
    for (uint32_t k = 1; k < 12; k++) words.push_back(0x100 + k);
    for (uint32_t w : words) psx_gpu_gp0_write(w);
    Gp0TraceEntry e = last_entry();
    EXPECT_EQ(e.frame, 7u);
    EXPECT_EQ(e.seq, before);
    EXPECT_EQ(e.src, 0x00054320u);
    EXPECT_EQ(e.pc, 0x80020010u);
    EXPECT_EQ(e.func, 0x80020000u);
    EXPECT_EQ(e.ra, 0x80012345u);
    EXPECT_EQ(e.op, 0x3C);
    EXPECT_EQ(e.n, 12);
    for (uint32_t k = 0; k < 12; k++) EXPECT_EQ(e.w[k], words[k]) << k;
    // The stack pointer is recorded for VRAM copies; for this draw command the field stays zero.
    EXPECT_EQ(e.csp, 0u);

    // A one-word command keeps word 0 and eleven zeros.
    gp0({0xE1000353});
    e = last_entry();
    EXPECT_EQ(e.op, 0xE1);
    EXPECT_EQ(e.n, 1);
    EXPECT_EQ(e.w[0], 0xE1000353u);
    for (uint32_t k = 1; k < 12; k++) EXPECT_EQ(e.w[k], 0u) << k;
    // The trace holds a pointer to the local ctx and does not copy it, so it must be detached
    // before ctx goes out of scope.
    psx_trace_set_cpu(nullptr);
}

TEST(GpuTrace, PolylineStartIsRecordedAloneAndUploadsWithThreeWords) {
    start();
    const uint64_t t0 = psx_gpu_gp0_ring_total();
    // The polyline is five words long but makes one entry, holding the command word alone. The
    // closing 0x55555555 ends the line; without it the upload below would be taken as more
    // vertices.
    gp0({0x48FFFFFF, vert(0, 0), vert(1, 1), vert(2, 2), 0x55555555});
    EXPECT_EQ(psx_gpu_gp0_ring_total(), t0 + 1);
    Gp0TraceEntry e = last_entry();
    EXPECT_EQ(e.op, 0x48);
    EXPECT_EQ(e.n, 1);
    EXPECT_EQ(e.w[0], 0x48FFFFFFu);
    EXPECT_EQ(e.w[1], 0u);

    // The size word asks for 1 x 1 pixel, which still takes one whole data word. The entry holds
    // the three header words: command, destination and size.
    gp0({0xA0000000, 0x00010002, 0x00010001, 0x1234});
    EXPECT_EQ(psx_gpu_gp0_ring_total(), t0 + 2) << "pixel data is not traced";
    e = last_entry();
    EXPECT_EQ(e.op, 0xA0);
    EXPECT_EQ(e.n, 3);
    EXPECT_EQ(e.w[2], 0x00010001u);
}

TEST(GpuTrace, EmptyRingReportsZeroFrames) {
    // Both start at 9 so that the zeros must come from the call. The test calls no start() and
    // writes no command: it needs a process in which nothing has been traced yet.
    uint32_t lo = 9, hi = 9;
    psx_gpu_gp0_ring_frames(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    Gp0TraceEntry e;
    EXPECT_EQ(psx_gpu_frame_dump(0, &e, 1), 0u);
    EXPECT_EQ(psx_gpu_gp0_ring_capacity(), 0x100000u);
    EXPECT_EQ(psx_gpu_gp0_ring_max_words(), 12u);
}

TEST(GpuTrace, RingWrapsAndTheOldestIsAtTheWriteIndex) {
    start();
    // Commands 0-2 in frame 1, commands 3..0x100001 in frame 2: after
    // 0x100002 entries the write index is 2, which holds command 2 of frame 1.
    g_psx_frame_count = 1;
    // A zero word is a complete one-word command, so each write adds exactly one entry.
    for (int i = 0; i < 3; i++) psx_gpu_gp0_write(0x00000000);
    g_psx_frame_count = 2;
    for (uint32_t i = 3; i < 0x100002; i++) psx_gpu_gp0_write(0x00000000);
    // An exact total, not a difference from an earlier one, so the ring has to be empty when this
    // test begins.
    EXPECT_EQ(psx_gpu_gp0_ring_total(), 0x100002u);
    uint32_t lo = 0, hi = 0;
    psx_gpu_gp0_ring_frames(&lo, &hi);
    EXPECT_EQ(lo, 1u);
    EXPECT_EQ(hi, 2u);
    Gp0TraceEntry e[4];
    // Frame 1 had three commands, but entries 0x100000 and 0x100001 took the places of numbers 0
    // and 1. Only number 2 is left, although the buffer has room for four.
    ASSERT_EQ(psx_gpu_frame_dump(1, e, 4), 1u);
    EXPECT_EQ(e[0].seq, 2u);
    // The capacity bounds the copy.
    EXPECT_EQ(psx_gpu_frame_dump(2, e, 4), 4u);
    // A short buffer gets the oldest entries of the frame, in order: 3, 4, 5 and 6, not the newest
    // four.
    EXPECT_EQ(e[0].seq, 3u);
    EXPECT_EQ(e[3].seq, 6u);
}

TEST(GpuTrace, OpcodeClassAndWordCounters) {
    start();
    // The word count is compared as a difference, while the class and opcode counts below are
    // compared as they stand and so must begin at zero.
    const uint64_t words0 = psx_gpu_gp0_write_count();
    gp0({0x00000000, 0x01000000, 0x03000000, 0xE0000000, 0xE7000000, 0xFF000000});  // nop, nop, none, none, none, none
    gp0({0x02000000, 0, 0});                                                  // fill
    gp0({0x20000000, 0, 0, 0, 0x68000000, 0});                                // two draws
    gp0({0x48000000, 0, 0, 0x55555555});                                      // polyline start: draw
    gp0({0x80000000, 0, 0x00010001, 0x00010001});                             // copy
    gp0({0xA0000000, 0, 0x00010002, 0x11112222});                             // copy class, plus one data word
    gp0({0xC0000000, 0, 0x00010001});                                         // copy class
    gp0({0xE1000000, 0xE6000000});                                            // env
    // Every word written counts, including vertices, terminators and pixel data: 32 words for 15
    // commands. The classes below add up to 11, because 0x03, 0xE0, 0xE7 and 0xFF belong to none
    // of them, though 0x03 still has its own opcode count.
    EXPECT_EQ(psx_gpu_gp0_write_count() - words0, 6u + 3 + 6 + 4 + 4 + 4 + 3 + 2);
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    psx_gpu_gp0_class_counts(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop, 2u);
    EXPECT_EQ(fill, 1u);
    EXPECT_EQ(draw, 3u);
    EXPECT_EQ(env, 2u);
    EXPECT_EQ(copy, 3u);
    EXPECT_EQ(psx_gpu_opcode_count(0x03), 1u);
    EXPECT_EQ(psx_gpu_opcode_count(0x48), 1u);
    EXPECT_EQ(psx_gpu_opcode_count(0x20), 1u);
    EXPECT_EQ(psx_gpu_opcode_count(0xE6), 1u);
    EXPECT_EQ(psx_gpu_opcode_count(0x1E6), 1u) << "the opcode is taken & 0xFF";
}

TEST(GpuTrace, VramCopyRecordsTheCallChainOnAStackInRam) {
    start();
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    const uint32_t sp = 0x801FE000;
    ctx.gpr[29] = sp;
    psx_trace_set_cpu(&ctx);
    // A MIPS call returns to the instruction after its delay slot, 8 bytes past the call. The JAL
    // at 0x12340 therefore backs the return address 0x80012348, and the JALR at 0x30008 backs
    // 0x80030010.
    ram32(0x12340, 0x0C000000 | 0x4000);  // JAL
    ram32(0x30008, 0x0040F809);           // JALR ra, v0
    // The scan has no frame layout to go by and tests each stack word as a possible return
    // address. Those at indexes 0, 4, 6, 7, 8 and 9 pass, which fills the six places exactly;
    // repeats are kept, in stack order.
    const uint32_t stack[] = {
        0x80012348,  // kept: 8 bytes after a JAL
        0x12345678,  // outside the code range
        0x8001234A,  // not a multiple of 4
        0x80020000,  // no call before it
        0x80030010,  // kept: after a JALR
        0x80120000,  // above the range
        0x80012348, 0x80030010, 0x80012348, 0x80030010,  // kept, up to six in all
    };
    for (uint32_t i = 0; i < sizeof stack / 4; i++) ram32((sp & 0x1FFFFF) + 4 * i, stack[i]);
    gp0({0x80000000, 0, 0, 0x00010001});
    const Gp0TraceEntry e = last_entry();
    EXPECT_EQ(e.csp, sp);
    const uint32_t want[6] = {0x80012348, 0x80030010, 0x80012348, 0x80030010, 0x80012348, 0x80030010};
    for (int i = 0; i < 6; i++) EXPECT_EQ(e.chain[i], want[i]) << i;
    psx_trace_set_cpu(nullptr);
}

TEST(GpuTrace, ChainScanCoversExactly256Words) {
    start();
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    const uint32_t sp = 0x80100000;
    ctx.gpr[29] = sp;
    psx_trace_set_cpu(&ctx);
    // The jump target is zero here and 0x4000 in the test above; both are accepted as calls, so
    // the target plays no part.
    ram32(0x12340, 0x0C000000);
    // Word 255 lies at sp + 0x3FC and word 256 at sp + 0x400. Both hold an acceptable address, so
    // a scan one word too long would fill chain[1] as well.
    ram32((sp & 0x1FFFFF) + 4 * 255, 0x80012348);  // the last word scanned
    ram32((sp & 0x1FFFFF) + 4 * 256, 0x80012348);  // one beyond
    gp0({0x80000000, 0, 0, 0x00010001});
    Gp0TraceEntry e = last_entry();
    EXPECT_EQ(e.chain[0], 0x80012348u);
    EXPECT_EQ(e.chain[1], 0u);

    // A stack in the scratchpad is not scanned.
    ctx.gpr[29] = 0x1F8003F0;
    gp0({0x80000000, 0, 0, 0x00010001});
    e = last_entry();
    // The stack pointer is recorded even when the scan is skipped. Its new value arrives without
    // another psx_trace_set_cpu call, because the trace reads ctx through the pointer.
    EXPECT_EQ(e.csp, 0x1F8003F0u);
    EXPECT_EQ(e.chain[0], 0u);
    psx_trace_set_cpu(nullptr);
}

TEST(GpuTrace, UploadHistoryRecordsTheCaller) {
    start();
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[29] = 0x801FFFF0;  // four stack words fit below the end of RAM
    ctx.gpr[31] = 0x80011111;
    // In the MIPS convention registers 17 and 18 are s1 and s2, and 4 and 5 are a0 and a1. Their
    // values differ, so a mix-up between them would show.
    ctx.gpr[17] = 0x17;
    ctx.gpr[18] = 0x18;
    ctx.gpr[4] = 0x04;
    ctx.gpr[5] = 0x05;
    psx_trace_set_cpu(&ctx);
    for (uint32_t k = 0; k < 4; k++) ram32(0x1FFFF0 + 4 * k, 0xA0 + k);
    // Stack word 4 would be at 0x80200000, which the 2 MB mask turns into offset 0. The marker
    // there would appear in words[4] if the read wrapped round.
    ram32(0, 0xDEAD);  // the mirror's start: not a stack word
    g_psx_last_func_addr = 0x80040000;
    g_psx_frame_count = 33;
    // 3 x 3 upload: five data words.
    gp0({0xA0000000, 0x00200010, 0x00030003, 1, 2, 3, 4, 5});
    ASSERT_EQ(psx_gpu_a0_history_count(), 1u);
    uint32_t x, y, w, h, d0, d1, n;
    // Position and size are packed with the horizontal part in the low half: 0x00200010 is x 16, y
    // 32. Nine pixels at two per word round up to five words; the record keeps the first two and
    // counts them all.
    ASSERT_EQ(psx_gpu_a0_history_get(0, &x, &y, &w, &h, &d0, &d1, &n), 1);
    EXPECT_EQ(x, 16u);
    EXPECT_EQ(y, 32u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(d0, 1u);
    EXPECT_EQ(d1, 2u);
    EXPECT_EQ(n, 5u);
    uint32_t func, sp, ra, s1, words[10];
    ASSERT_EQ(psx_gpu_a0_history_get_caller(0, &func, &sp, &ra, &s1, words), 1);
    EXPECT_EQ(func, 0x80040000u);
    EXPECT_EQ(sp, 0x801FFFF0u);
    EXPECT_EQ(ra, 0x80011111u);
    EXPECT_EQ(s1, 0x17u);
    const uint32_t want[10] = {0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 10; k++) EXPECT_EQ(words[k], want[k]) << k;
    uint32_t s2, a0, a1, frame;
    ASSERT_EQ(psx_gpu_a0_history_get_regs(0, &s2, &a0, &a1, &frame), 1);
    EXPECT_EQ(s2, 0x18u);
    EXPECT_EQ(a0, 0x04u);
    EXPECT_EQ(a1, 0x05u);
    EXPECT_EQ(frame, 33u);
    // With one record, index 1 is just past the end, and all three getters answer 0.
    EXPECT_EQ(psx_gpu_a0_history_get(1, &x, &y, &w, &h, &d0, &d1, &n), 0);
    EXPECT_EQ(psx_gpu_a0_history_get_caller(1, &func, &sp, &ra, &s1, words), 0);
    EXPECT_EQ(psx_gpu_a0_history_get_regs(1, &s2, &a0, &a1, &frame), 0);
    psx_trace_set_cpu(nullptr);
}

TEST(GpuTrace, TheHundredTwentyNinthUploadAddsNoRecord) {
    start();
    // Each upload goes to x = i and carries one word, 0x1000 + i, so a record can be matched to
    // its upload. Record 127 holds 0x107F.
    for (uint32_t i = 0; i < 128; i++) gp0({0xA0000000, i, 0x00010001, 0x1000 + i});
    EXPECT_EQ(psx_gpu_a0_history_count(), 128u);
    gp0({0xA0000000, 0x00050005, 0x00010001, 0xBEEF});
    EXPECT_EQ(psx_gpu_a0_history_count(), 128u);
    uint32_t x, y, w, h, d0, d1, n;
    // The full history keeps its records and turns the new one away. If 0xBEEF were credited to
    // the last record, its count would be 2.
    ASSERT_EQ(psx_gpu_a0_history_get(127, &x, &y, &w, &h, &d0, &d1, &n), 1);
    EXPECT_EQ(x, 127u);
    EXPECT_EQ(d0, 0x1000u + 127);
    EXPECT_EQ(n, 1u) << "the later upload's words went nowhere";
}

// Stack words are read from the RAM and scratchpad images only: a stack
// pointer aimed at the GPU ports must not consume a download or count a
// status read.
TEST(GpuTrace, UploadHistoryReadsHaveNoSideEffects) {
    start();
    gpurec::px(0, 0) = 0x1111;
    gp0({0xC0000000, 0, 0x00010004});  // a download in progress
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    // Ten stack words from here would cover the GPU data port at 0x1F801810 and the status port at
    // 0x1F801814.
    ctx.gpr[29] = 0x1F801810;
    psx_trace_set_cpu(&ctx);
    // These 998 reads and the one further down make 999. A single status read by the history would
    // make that one the thousandth, and lcf would no longer be 0.
    for (int i = 0; i < 998; i++) psx_gpu_read_status();
    // Only the header is sent. The caller is recorded when the upload starts, so the record below
    // exists although no data word arrives.
    gp0({0xA0000000, 0, 0x00010001});
    EXPECT_EQ(g_psx_gpu.vram_read_col, 0);
    EXPECT_EQ(g_psx_gpu.vram_read_active, 1u);
    EXPECT_EQ(g_psx_gpu.lcf, 0u);
    psx_gpu_read_status();
    EXPECT_EQ(g_psx_gpu.lcf, 0u) << "only 999 status reads so far";
    uint32_t func, sp, ra, s1, words[10];
    ASSERT_EQ(psx_gpu_a0_history_get_caller(0, &func, &sp, &ra, &s1, words), 1);
    for (int k = 0; k < 10; k++) EXPECT_EQ(words[k], 0u) << k;
    // The download still begins with its first pixel pair: 0x1111 in the low half and the empty
    // pixel beside it in the high half.
    EXPECT_EQ(psx_gpu_read_data(), 0x00001111u);
    psx_trace_set_cpu(nullptr);
}

TEST(GpuTrace, DownloadHistory) {
    start();
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[29] = 0x801F0000;
    ctx.gpr[17] = 0x1717;
    psx_trace_set_cpu(&ctx);
    g_psx_last_func_addr = 0x80050000;
    for (int k = 0; k < 10; k++) gpurec::px(k, 3) = (uint16_t)(k + 1);
    gp0({0xC0000000, 0x00030000, 0x0001000A});  // 10 x 1: five reads
    // One read more than the five words of the download. The sixth returns the last word again and
    // must not raise the read count.
    uint32_t got[6];
    for (int k = 0; k < 6; k++) got[k] = psx_gpu_read_data();
    EXPECT_EQ(got[4], 0x000A0009u);
    EXPECT_EQ(got[5], got[4]) << "the latch after the download";
    ASSERT_EQ(psx_gpu_c0_history_count(), 1u);
    uint32_t x, y, w, h, func, sp, s1, results[4], reads;
    // Results keep the first four words only, while the read count covers all five. Pixels 1 and 2
    // pack into 0x00020001, the left one in the low half.
    ASSERT_EQ(psx_gpu_c0_history_get(0, &x, &y, &w, &h, &func, &sp, &s1, results, &reads), 1);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 3u);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(func, 0x80050000u);
    EXPECT_EQ(sp, 0x801F0000u);
    EXPECT_EQ(s1, 0x1717u);
    EXPECT_EQ(results[0], 0x00020001u);
    EXPECT_EQ(results[3], 0x00080007u);
    EXPECT_EQ(reads, 5u) << "reads after the last pixel are not counted";
    EXPECT_EQ(psx_gpu_c0_history_get(1, &x, &y, &w, &h, &func, &sp, &s1, results, &reads), 0);
    // 39 further downloads make 40 in all, each started without reading the previous one out; the
    // history stops at 32.
    for (int i = 1; i < 40; i++) gp0({0xC0000000, 0, 0x00010001});
    EXPECT_EQ(psx_gpu_c0_history_count(), 32u);
    psx_trace_set_cpu(nullptr);
}

TEST(GpuTrace, QuadCapture) {
    start();
    gp0({gp0w::offset(100, 50)});
    // A shaded quad alternates colour and vertex, with the first colour sharing its word with the
    // opcode. The capture keeps 24 bits, so both the 0x38 and the 0xFF in the top byte are
    // dropped.
    const std::vector<uint32_t> quad = {0x38112233, vert(0, 0), 0xFF445566, vert(8, 0),
                                        0x00778899, vert(0, 8), 0x00AABBCC, vert(8, 8)};
    for (uint32_t w : quad) psx_gpu_gp0_write(w);  // before the capture: not kept
    psx_gpu_capture_quads_start();
    for (uint32_t w : quad) psx_gpu_gp0_write(w);
    gp0({0x30000000, 0, 0, 0, 0, 0});  // a shaded triangle is no quad
    const GpuQuad *q = nullptr;
    ASSERT_EQ(psx_gpu_get_quads(&q), 1u);
    // Vertices are kept with the drawing offset added: 0 + 100 = 100, 8 + 100 = 108 and, for y2, 8
    // + 50 = 58.
    EXPECT_EQ(q[0].x0, 100);
    EXPECT_EQ(q[0].x1, 108);
    EXPECT_EQ(q[0].x3, 108);
    EXPECT_EQ(q[0].y2, 58);
    EXPECT_EQ(q[0].colour0, 0x112233u);
    EXPECT_EQ(q[0].colour1, 0x445566u);
    EXPECT_EQ(q[0].colour3, 0xAABBCCu);
    // The capture ended with the read-out.
    for (uint32_t w : quad) psx_gpu_gp0_write(w);
    // Still one: reading the list does not empty it, and the quad drawn since was not added.
    EXPECT_EQ(psx_gpu_get_quads(&q), 1u);
    // At most 32 per capture.
    psx_gpu_capture_quads_start();
    for (int i = 0; i < 40; i++)
        for (uint32_t w : quad) psx_gpu_gp0_write(w);
    EXPECT_EQ(psx_gpu_get_quads(&q), 32u);
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened gives an empty string, which then fails the comparison.
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(GpuTrace, CensusRecordsVerticesCameraAndDrawArea) {
    // The process id keeps test processes that run side by side from writing to the same file.
    const std::string path = ::testing::TempDir() + "census_" + std::to_string(getpid()) + ".csv";
    EXPECT_EQ(psx_gpu_ws_census_dump(0, 100, path.c_str()), 0u) << "no census ring yet";
    start();
    // The camera position in the scratchpad: -100 and 50.
    g_psx_scratchpad[0x176] = 0x9C;
    // The position is a signed 16-bit value, low byte first: 0xFF9C is 65436, and less 65536 that
    // is -100.
    g_psx_scratchpad[0x177] = 0xFF;
    g_psx_scratchpad[0x186] = 50;
    g_psx_scratchpad[0x187] = 0;
    // The left edge 0x10 comes back as base_x 16. The drawing offset of 7 is not added to the
    // recorded vertices: the quad's first x stays -3.
    gp0({0xE3000010, gp0w::offset(7, 7)});
    g_psx_frame_count = 5;
    psx_gpu_set_source_addr(0x00012340);
    // Textured quad (stride 2): X -3, 40, 12, -20.
    gp0({0x2C000000, vert(-3, 1), 0, vert(40, 2), 0, vert(12, 3), 0, vert(-20, 4), 0});
    g_psx_frame_count = 6;
    psx_gpu_set_source_addr(0x1F801810);
    // Shaded textured triangle (stride 3): X 9, 2, 30.
    gp0({0x34000000, vert(9, -9), 0, 0, vert(2, 0), 0, 0, vert(30, 0), 0});
    gp0({0x40000000, vert(-5, 6), vert(100, 100)});  // a line: xmin = xmax = x
    g_psx_frame_count = 7;
    gp0({0x68000000, vert(1, 1)});
    gp0({0xE1000000, 0x02000000, 0, 0});  // not draw commands
    // Four draw commands so far: quad, triangle, line and rectangle. The mode setting and the fill
    // are left out.
    EXPECT_EQ(psx_gpu_ws_census_seq(), 4u);
    // The call answers with the resulting state, and any value other than zero, such as 5 below,
    // counts as 1.
    EXPECT_EQ(psx_gpu_ws_census_set(0), 0);
    gp0({0x68000000, vert(1, 1)});
    EXPECT_EQ(psx_gpu_ws_census_seq(), 4u);
    EXPECT_EQ(psx_gpu_ws_census_set(5), 1);

    // Both ends of the frame range are included; the rectangle of frame 7 falls outside, leaving
    // three rows.
    EXPECT_EQ(psx_gpu_ws_census_dump(5, 6, path.c_str()), 3u);
    EXPECT_EQ(read_file(path),
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode\n"
              "5,0x00012340,-100,50,-3,1,-20,40,16,0x2C\n"
              "6,0x1F801810,-100,50,9,-9,2,30,16,0x34\n"
              "6,0x1F801810,-100,50,-5,6,-5,-5,16,0x40\n");
    // A path that cannot be opened gives all ones, so it can be told apart from a dump with no
    // rows.
    EXPECT_EQ(psx_gpu_ws_census_dump(0, 100, "/nonexistent-dir/x.csv"), 0xFFFFFFFFu);
    std::remove(path.c_str());
}

TEST(GpuTrace, DrawAreaAndVramPeek) {
    start();
    // The area corners pack x into the low ten bits and y into the bits above: 12 << 10 | 34 is
    // top 12, left 34.
    gp0({0xE3000000 | 12 << 10 | 34, 0xE4000000 | 200 << 10 | 300, gp0w::offset(-8, 16)});
    DrawArea a;
    psx_gpu_get_draw_area(&a);
    EXPECT_EQ(a.left, 34);
    EXPECT_EQ(a.top, 12);
    EXPECT_EQ(a.right, 300);
    EXPECT_EQ(a.bottom, 200);
    EXPECT_EQ(a.offset_x, -8);
    EXPECT_EQ(a.offset_y, 16);
    // A null destination is allowed and must simply return.
    psx_gpu_get_draw_area(nullptr);

    gpurec::px(1023, 511) = 0x4567;
    gpurec::calls().clear();
    EXPECT_EQ(psx_gpu_vram_peek(1023, 511), 0x4567);
    EXPECT_EQ(psx_gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(psx_gpu_vram_peek(0, 512), 0);
    EXPECT_EQ(psx_gpu_vram_peek(0xFFFFFFFF, 0), 0);
    // VRAM is 1024 x 512. The one valid peek reaches the backend; the three outside answer 0
    // without a backend call, even 0xFFFFFFFF, which as a signed number would be -1.
    EXPECT_EQ(gpurec::calls(), (std::vector<gpurec::Call>{{"read_pixel", {1023, 511}}}));
}

}  // namespace
