// GPU commands: display and drawing state with the widescreen status, the
// GP0 counters and trace ring, captured quads and the VRAM transfer
// histories. capture_quads/get_quads steer the quad capture; gpu_state reads
// GPUSTAT the way the guest does, so it counts toward the status reads.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugport/request.h"
#include "debugport/table.h"
#include "gpu/gpu.h"
#include "gpu/gpu_trace.h"
#include "gpu/widescreen.h"

// Answers debug requests about the GPU by copying state out of the gpu module into JSON replies
// that carry the request's id. Short answers go out in one psx_debug_reply call; lists are built
// in a stack or heap buffer with a running pos and sent by psx_debug_reply_line_checked. Except
// for the opcode table, the list loops also test pos and stop short of the buffer's end. Nothing
// is kept here between requests: capture_quads starts the capture in the gpu module, and a later
// get_quads fetches its result.
void psx_debug_cmd_gpu_state(int32_t id, const char *) {
    DisplayInfo d;
    // Zeroed first, like the two structs below, so a field the getter does not fill prints as 0
    // and not as stack garbage.
    memset(&d, 0, sizeof d);
    psx_gpu_get_display_info(&d);
    // Read once into a local, because calling it again while building the reply would count as a
    // second status read.
    const uint32_t stat = psx_gpu_read_status();
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    psx_gpu_gp0_class_counts(&nop, &fill, &draw, &env, &copy);
    DrawArea a;
    memset(&a, 0, sizeof a);
    psx_gpu_get_draw_area(&a);
    WsStatus w;
    memset(&w, 0, sizeof w);
    psx_ws_get_status(&w);
    // depth is derived from depth24: 24 when it is nonzero, otherwise 15. The 64-bit counters are
    // cast because %llu needs unsigned long long, whatever type uint64_t is on the platform.
    psx_debug_reply(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"depth\":%d,"
        "\"depth24\":%d,\"disabled\":%d,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,"
        "\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%llu,\"last_tag_frame\":%u}}",
        id, d.x, d.y, d.width, d.height, d.depth24 ? 24 : 15, d.depth24, d.disabled, stat,
        (unsigned long long)psx_gpu_gp0_write_count(), (unsigned long long)nop, (unsigned long long)fill,
        (unsigned long long)draw, (unsigned long long)env, (unsigned long long)copy, (unsigned)a.left,
        (unsigned)a.top, (unsigned)a.right, (unsigned)a.bottom, a.offset_x, a.offset_y, w.configured, w.active,
        w.game_mode, w.present_native_43, w.x_margin, w.squash_num, w.squash_den, w.mode, w.nw_extra,
        (unsigned long long)w.cur_frame, (unsigned)w.last_tag_frame);
}

// Tells a client which frames the GP0 ring spans, so it can choose a frame for gpu_frame_dump.
void psx_debug_cmd_gpu_ring_stats(int32_t id, const char *) {
    uint32_t oldest = 0, newest = 0;
    psx_gpu_gp0_ring_frames(&oldest, &newest);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                    "\"newest_frame\":%u}",
                    id, (unsigned long long)psx_gpu_gp0_ring_total(), psx_gpu_gp0_ring_capacity(),
                    psx_gpu_gp0_ring_max_words(), oldest, newest);
}

void psx_debug_cmd_gpu_opcodes(int32_t id, const char *) {
    // The longest entry is 18 characters, so 256 of them would take 4608 bytes; that is why the
    // loop checks whether each append went in.
    char buf[4096];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    int printed = 0;
    for (uint32_t op = 0; op < 256; op++) {
        const uint32_t n = psx_gpu_opcode_count(op);
        if (!n) continue;
        // printed advances only when the append reports success, so the comma depends on entries
        // really written, not on op.
        if (psx_debug_buf_add(buf, sizeof buf, &pos, 3, "%s\"0x%02X\":%u", printed ? "," : "", op, n)) printed++;
    }
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "}}");
    psx_debug_reply_line_checked(buf);
}

// Copies one frame's trace entries into a heap array, then prints them into a second buffer sized
// from the number found. Both belong to this handler, and each exit frees what it has allocated.
void psx_debug_cmd_gpu_frame_dump(int32_t id, const char *line) {
    const int32_t frame = psx_debug_arg_int(line, "frame", -1);
    // The default of -1 marks an absent argument, so a negative frame gets the same answer. The
    // later casts to uint32_t therefore keep the value.
    if (frame < 0) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "missing frame");
        return;
    }
    int32_t count = psx_debug_arg_int(line, "count", 8192);
    // Bounds the first allocation: 0 becomes 1 and 100000 becomes 65536.
    count = count < 1 ? 1 : (count > 65536 ? 65536 : count);
    Gp0TraceEntry *e = (Gp0TraceEntry *)malloc(sizeof(Gp0TraceEntry) * (size_t)count);
    if (!e) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "alloc failed");
        return;
    }
    uint32_t n = psx_gpu_frame_dump((uint32_t)frame, e, (uint32_t)count);
    // Cut to the size of e, so neither the loop nor the text size relies on the dump call staying
    // within count.
    if (n > (uint32_t)count) n = (uint32_t)count;
    // Allows 400 bytes per entry plus 256 for head and closing. With n = 2, cap is 1056 and limit
    // 800; with n = 0, limit is 0 and the entries list stays empty.
    const size_t cap = (size_t)n * 400u + 256u, limit = (size_t)n * 400u;
    char *buf = (char *)malloc(cap);
    if (!buf) {
        free(e);
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "alloc failed");
        return;
    }
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[",
                      id, (unsigned)frame, (int)n, psx_gpu_gp0_ring_max_words());
    for (uint32_t i = 0; i < n && pos < limit; i++) {
        const Gp0TraceEntry &t = e[i];
        psx_debug_buf_add(buf, cap, &pos, 8,
                          "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
                          i ? "," : "", t.seq, (unsigned)t.op, (unsigned)t.n, t.src, t.pc, t.func, t.ra);
        // n is printed as recorded, while w stops at the ring's word maximum, so n can be larger
        // than the number of words listed.
        const uint32_t words = t.n < PSX_GP0_RING_MAX_WORDS ? t.n : PSX_GP0_RING_MAX_WORDS;
        // limit + 224 is 32 bytes below cap, which ends a long word list with some room left for
        // the brackets after it.
        for (uint32_t k = 0; k < words && pos < limit + 224u; k++)
            psx_debug_buf_add(buf, cap, &pos, 8, "%s\"0x%08X\"", k ? "," : "", t.w[k]);
        psx_debug_buf_add(buf, cap, &pos, 4, "]");
        if (t.op == 0x80) {
            psx_debug_buf_add(buf, cap, &pos, 4, ",\"csp\":\"0x%08X\",\"bld\":[", t.csp);
            // The list ends at the first zero word or at PSX_GP0_RING_CHAIN, whichever comes
            // first.
            for (uint32_t k = 0; k < PSX_GP0_RING_CHAIN && t.chain[k]; k++)
                psx_debug_buf_add(buf, cap, &pos, 4, "%s\"0x%08X\"", k ? "," : "", t.chain[k]);
            psx_debug_buf_add(buf, cap, &pos, 3, "]");
        }
        psx_debug_buf_add(buf, cap, &pos, 2, "}");
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
    free(e);
}

// Only starts the capture and answers at once, without quads.
void psx_debug_cmd_capture_quads(int32_t id, const char *) {
    psx_gpu_capture_quads_start();
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_get_quads(int32_t id, const char *) {
    const GpuQuad *q = nullptr;
    uint32_t n = psx_gpu_get_quads(&q);
    // A null pointer forces the count to 0, so the loop never indexes q.
    if (!q) n = 0;
    if (n > PSX_GPU_QUAD_CAPTURE_MAX) n = PSX_GPU_QUAD_CAPTURE_MAX;
    char buf[8192];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, (int)n);
    // An entry starts only while at least 257 of the 8192 bytes remain. The colour mask drops the
    // top byte to fit six hex digits, so 0x2C808080 prints as 0x808080.
    for (uint32_t i = 0; i < n && pos <= 7935u; i++)
        psx_debug_buf_add(buf, sizeof buf, &pos, 3,
                          "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                          i ? "," : "", q[i].x0, q[i].y0, q[i].x1, q[i].y1, q[i].x2, q[i].y2, q[i].x3, q[i].y3,
                          q[i].colour0 & 0xFFFFFFu, q[i].colour1 & 0xFFFFFFu, q[i].colour2 & 0xFFFFFFu,
                          q[i].colour3 & 0xFFFFFFu);
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

void psx_debug_cmd_c0_history(int32_t id, const char *) {
    char buf[8192];
    size_t pos = 0;
    const uint32_t count = psx_gpu_c0_history_count();
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, (int)count);
    // Three limits apply: the reported count, the history size, and a pos that leaves at least 301
    // bytes for the next entry and the closing.
    for (uint32_t i = 0; i < count && i < PSX_GPU_DOWNLOAD_HISTORY_MAX && pos < 7892u; i++) {
        // Declared inside the loop so each entry starts from zeros and cannot show values left
        // from the one before. res has four words, of which the first two are printed.
        uint32_t x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, res[4] = {0, 0, 0, 0}, reads = 0;
        psx_gpu_c0_history_get(i, &x, &y, &w, &h, &func, &sp, &s1, res, &reads);
        psx_debug_buf_add(buf, sizeof buf, &pos, 3,
                          "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                          i ? "," : "", (int)i, (int)x, (int)y, (int)w, (int)h, func, sp, s1, res[0], res[1],
                          (int)reads);
    }
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

void psx_debug_cmd_a0_history(int32_t id, const char *) {
    // Each entry carries registers and ten stack words, so the text goes to the heap and not on
    // the stack.
    constexpr size_t kCap = 65536;
    char *buf = (char *)malloc(kCap);
    if (!buf) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
        return;
    }
    size_t pos = 0;
    const uint32_t count = psx_gpu_a0_history_count();
    psx_debug_buf_add(buf, kCap, &pos, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, (int)count);
    for (uint32_t i = 0; i < count && i < PSX_GPU_UPLOAD_HISTORY_MAX && pos < 65036u; i++) {
        uint32_t x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0;
        uint32_t s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        // Three getters share the index i, and their results together make up one entry.
        psx_gpu_a0_history_get(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        psx_gpu_a0_history_get_caller(i, &func, &sp, &ra, &s1, stk);
        psx_gpu_a0_history_get_regs(i, &s2, &a0, &a1, &frame);
        psx_debug_buf_add(buf, kCap, &pos, 3,
                          "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
                          "\"words\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
                          "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\","
                          "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
                          "\"0x%08X\"]}",
                          i ? "," : "", (int)i, (int)x, (int)y, (int)w, (int)h, fw0, fw1, (int)words, func, sp, ra, s1,
                          s2, a0, a1, frame, stk[0], stk[1], stk[2], stk[3], stk[4], stk[5], stk[6], stk[7], stk[8],
                          stk[9]);
    }
    psx_debug_buf_add(buf, kCap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}
