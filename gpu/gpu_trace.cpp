// GPU trace ring and debug records. Always on: the rings are allocated on
// first use and kept for the life of the process. Diagnostic reads of guest
// memory go straight to the RAM and scratchpad images, never through the
// bus, so that recording a command cannot trigger I/O side effects.
#include "gpu/gpu_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/mem.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/file_replace.h"

namespace {

// Command number s lives in slot s & (PSX_GP0_RING_CAPACITY - 1), so the capacity must stay a
// power of two. Null until the first command is recorded.
Gp0TraceEntry *g_ring = nullptr;
// Commands recorded since the start, not the number held; it is also the sequence number of the
// next one.
uint64_t g_ring_total = 0;

uint32_t g_opcode_counts[256];
enum { kClassNop, kClassFill, kClassDraw, kClassCopy, kClassEnv, kClassCount };
uint64_t g_class_counts[kClassCount];
uint64_t g_write_count = 0;

// data keeps only the first four words of an upload, while words goes on counting all of them.
struct UploadRecord {
    uint16_t x, y, w, h;
    uint32_t data[4];
    uint32_t words;
    uint32_t func;
    uint32_t sp, ra, s1, s2;
    uint32_t a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};
// Filled from the front and never wrapped: once the array is full, later uploads leave no record.
UploadRecord g_uploads[PSX_GPU_UPLOAD_HISTORY_MAX];
uint32_t g_upload_count = 0;
// The record that incoming data words belong to. Null between uploads, and also during an upload
// that found the history full.
UploadRecord *g_upload_current = nullptr;

struct DownloadRecord {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t sp;
    uint32_t s1;
    uint32_t results[4];
    uint32_t reads;
};
DownloadRecord g_downloads[PSX_GPU_DOWNLOAD_HISTORY_MAX];
uint32_t g_download_count = 0;
// Works as g_upload_current does, for words read back from VRAM.
DownloadRecord *g_download_current = nullptr;

bool g_quad_capture = false;
GpuQuad g_quads[PSX_GPU_QUAD_CAPTURE_MAX];
uint32_t g_quad_count = 0;

// One draw command as the census sees it: the camera, the first vertex and the horizontal extent,
// all in the command's own coordinates with no draw offset added.
struct CensusRecord {
    uint32_t frame;
    uint32_t src;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode;
};
CensusRecord *g_census = nullptr;
uint64_t g_census_total = 0;
bool g_census_on = true;

uint32_t peek(uint32_t address, uint32_t bytes) { return psx_gpu_guest_peek(address, bytes); }

// Wraps the offset into RAM, so a full guest address works too, and a scan running past the top
// continues at the bottom.
uint32_t ram_word(uint32_t offset) { return peek(offset & (PSX_RAM_SIZE - 1), 4); }

// Sign-extends an 11-bit coordinate: 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1.
int32_t sext11(uint32_t v) { return (int32_t)((v & 0x7FF) ^ 0x400) - 0x400; }

uint32_t frame32() { return (uint32_t)g_psx_frame_count; }

// Return addresses of the guest call chain: words on the stack that point
// just past a JAL or JALR in the game's code range.
void scan_call_chain(Gp0TraceEntry &e) {
    const uint32_t sp = psx_trace_cpu_sp();
    e.csp = sp;
    // The mask leaves out the top three address bits, so a stack is accepted through any RAM
    // segment, while a scratchpad address is turned away. The entry then keeps csp with an empty
    // chain.
    if (sp & 0x1F800000u) return;  // the stack is not in RAM
    uint32_t found = 0;
    const uint32_t base = sp & 0x1FFFFCu;
    // Looks at no more than 1 KiB above the stack pointer, nearest words first, so the innermost
    // callers come first. A stale word left in a frame can match as well, so the chain is a list
    // of candidates.
    for (uint32_t i = 0; i < 256 && found < PSX_GP0_RING_CHAIN; i++) {
        const uint32_t t = ram_word(base + 4 * i);
        if (t < 0x80010000u || t > 0x8011FFFFu || (t & 3)) continue;
        // A call returns past its delay slot, so the jump itself sits 8 bytes before the return
        // address.
        const uint32_t insn = ram_word(t - 8);
        const uint32_t major = insn >> 26;
        // Major opcode 3 is JAL; major opcode 0 with function code 9 is JALR.
        if (major == 3 || (major == 0 && (insn & 0x3F) == 9)) e.chain[found++] = t;
    }
}

}  // namespace

// ---- writers ----------------------------------------------------------------

void psx_gpu_trace_word(void) { g_write_count++; }

void psx_gpu_trace_opcode(uint32_t opcode) { g_opcode_counts[opcode & 0xFF]++; }

// Opcodes 0x03-0x1F, 0xE0 and 0xE7-0xFF fall in no class, so the class totals can add up to less
// than the per-opcode counts.
void psx_gpu_trace_class(uint32_t opcode) {
    const uint32_t op = opcode & 0xFF;
    if (op <= 0x01)
        g_class_counts[kClassNop]++;
    else if (op == 0x02)
        g_class_counts[kClassFill]++;
    else if (op >= 0x20 && op <= 0x7F)
        g_class_counts[kClassDraw]++;
    else if (op >= 0x80 && op <= 0xDF)
        g_class_counts[kClassCopy]++;
    else if (op >= 0xE1 && op <= 0xE6)
        g_class_counts[kClassEnv]++;
}

// Takes the source address, store PC, function and return address from global state, so it must
// run while those still describe this command.
void psx_gpu_trace_record(const uint32_t *words, uint32_t n) {
    if (!g_ring) {
        g_ring = static_cast<Gp0TraceEntry *>(std::calloc(PSX_GP0_RING_CAPACITY, sizeof(Gp0TraceEntry)));
        if (!g_ring) return;  // tried again on the next command
    }
    Gp0TraceEntry &e = g_ring[g_ring_total & (PSX_GP0_RING_CAPACITY - 1)];
    // The slot may hold an older command. Clearing it keeps that command's extra words and call
    // chain from showing up in a shorter one.
    std::memset(&e, 0, sizeof e);
    e.frame = frame32();
    e.seq = (uint32_t)g_ring_total;
    e.src = g_psx_gpu.gp0_cmd_source_addr;
    e.pc = g_psx_last_store_pc;
    e.func = g_psx_last_func_addr;
    e.ra = psx_trace_cpu_ra();
    e.op = words ? (uint8_t)(words[0] >> 24) : 0;
    // The length field is one byte and saturates: a 300-word command is stored as 255. Only the
    // first PSX_GP0_RING_MAX_WORDS words are kept, whatever n says.
    e.n = n >= 256 ? 255 : (uint8_t)n;
    const uint32_t keep = n < PSX_GP0_RING_MAX_WORDS ? n : PSX_GP0_RING_MAX_WORDS;
    for (uint32_t i = 0; words && i < keep; i++) e.w[i] = words[i];
    // Only VRAM-to-VRAM copies pay for the stack scan; other entries have csp and chain at zero.
    if (e.op == 0x80) scan_call_chain(e);
    g_ring_total++;
}

// words must hold at least the command word and the first vertex, and for a polygon all of its
// vertices.
void psx_gpu_trace_census(const uint32_t *words) {
    const uint32_t op = words[0] >> 24;
    if (!g_census_on || op < 0x20 || op > 0x7F) return;
    if (!g_census) {
        g_census = static_cast<CensusRecord *>(std::calloc(PSX_GPU_CENSUS_CAPACITY, sizeof(CensusRecord)));
        if (!g_census) {
            // Unlike the command ring, a failed allocation switches the census off;
            // psx_gpu_ws_census_set can turn it on again, which leads to another attempt.
            g_census_on = false;
            return;
        }
    }
    CensusRecord &r = g_census[g_census_total & (PSX_GPU_CENSUS_CAPACITY - 1)];
    r.frame = frame32();
    r.src = g_psx_gpu.gp0_cmd_source_addr;
    // The game keeps its camera position in the scratchpad.
    r.cam_x = (int16_t)peek(0x1F800176u, 2);
    r.cam_y = (int16_t)peek(0x1F800186u, 2);
    // Word 1 is the first vertex, with x in the low half and y in the high half.
    const int32_t x = sext11(words[1]);
    r.x = (int16_t)x;
    r.y = (int16_t)sext11(words[1] >> 16);
    int32_t xmin = x, xmax = x;
    // Only polygons have their other vertices examined. Lines and rectangles keep xmin and xmax
    // equal to the first x, so a rectangle's width is not included.
    if (op < 0x40) {
        // Each vertex takes one word, plus one for a colour if shaded (bit 4) and one for texture
        // coordinates if textured (bit 2). Opcode 0x3C, a shaded textured quad, has stride 3 and
        // its vertices in words 1, 4, 7 and 10.
        const uint32_t stride = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
        const uint32_t vertices = (op & 0x08) ? 4 : 3;
        for (uint32_t k = 1; k < vertices; k++) {
            const int32_t vx = sext11(words[1 + k * stride]);
            if (vx < xmin) xmin = vx;
            if (vx > xmax) xmax = vx;
        }
    }
    r.xmin = (int16_t)xmin;
    r.xmax = (int16_t)xmax;
    r.base_x = (int16_t)g_psx_gpu.draw_area_left;
    r.opcode = (uint8_t)op;
    g_census_total++;
}

void psx_gpu_trace_quad(const int32_t xs[4], const int32_t ys[4], const uint32_t colours[4]) {
    // Quads beyond the array's size are dropped, so a capture holds the first ones drawn after it
    // started.
    if (!g_quad_capture || g_quad_count >= PSX_GPU_QUAD_CAPTURE_MAX) return;
    GpuQuad &q = g_quads[g_quad_count++];
    q.x0 = xs[0], q.x1 = xs[1], q.x2 = xs[2], q.x3 = xs[3];
    q.y0 = ys[0], q.y1 = ys[1], q.y2 = ys[2], q.y3 = ys[3];
    q.colour0 = colours[0] & 0xFFFFFF, q.colour1 = colours[1] & 0xFFFFFF;
    q.colour2 = colours[2] & 0xFFFFFF, q.colour3 = colours[3] & 0xFFFFFF;
}

void psx_gpu_trace_upload_start(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // Detached before the capacity check, so that words of an unrecorded upload are not added to
    // the previous record.
    g_upload_current = nullptr;
    if (g_upload_count >= PSX_GPU_UPLOAD_HISTORY_MAX) return;
    UploadRecord &r = g_uploads[g_upload_count++];
    std::memset(&r, 0, sizeof r);
    r.x = (uint16_t)x, r.y = (uint16_t)y, r.w = (uint16_t)w, r.h = (uint16_t)h;
    r.func = g_psx_last_func_addr;
    r.frame = frame32();
    // Without a CPU context the registers and the stack copy stay zero.
    if (const CpuContext *ctx = g_psx_cpu_ctx) {
        r.sp = ctx->gpr[29];
        r.ra = ctx->gpr[31];
        r.s1 = ctx->gpr[17];
        r.s2 = ctx->gpr[18];
        r.a0 = ctx->gpr[4];
        r.a1 = ctx->gpr[5];
        // Stops at the end of RAM instead of wrapping: with sp at 0x801FFFF8 only two words are
        // copied and the other eight stay zero.
        for (uint32_t k = 0; k < 10 && (r.sp & 0x1FFFFFu) + 4 * k + 4 <= PSX_RAM_SIZE; k++)
            r.stack[k] = peek(r.sp + 4 * k, 4);
    }
    g_upload_current = &r;
}

void psx_gpu_trace_upload_word(uint32_t word) {
    UploadRecord *r = g_upload_current;
    if (!r) return;
    if (r->words < 4) r->data[r->words] = word;
    r->words++;
}

// The finished record stays in the history; only the link for further words is cut.
void psx_gpu_trace_upload_end(void) { g_upload_current = nullptr; }

void psx_gpu_trace_download_start(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // As for uploads, a download that finds the history full must not add its reads to the
    // previous record.
    g_download_current = nullptr;
    if (g_download_count >= PSX_GPU_DOWNLOAD_HISTORY_MAX) return;
    DownloadRecord &r = g_downloads[g_download_count++];
    std::memset(&r, 0, sizeof r);
    r.x = (uint16_t)x, r.y = (uint16_t)y, r.w = (uint16_t)w, r.h = (uint16_t)h;
    r.func = g_psx_last_func_addr;
    if (const CpuContext *ctx = g_psx_cpu_ctx) {
        r.sp = ctx->gpr[29];
        r.s1 = ctx->gpr[17];
    }
    g_download_current = &r;
}

void psx_gpu_trace_download_read(uint32_t word, int32_t finished) {
    DownloadRecord *r = g_download_current;
    if (!r) return;
    if (r->reads < 4) r->results[r->reads] = word;
    r->reads++;
    // Cleared after the word is stored, so the final read is counted too.
    if (finished) g_download_current = nullptr;
}

// ---- read-outs ----------------------------------------------------------------

uint64_t psx_gpu_gp0_ring_total(void) { return g_ring_total; }
uint32_t psx_gpu_gp0_ring_capacity(void) { return PSX_GP0_RING_CAPACITY; }
uint32_t psx_gpu_gp0_ring_max_words(void) { return PSX_GP0_RING_MAX_WORDS; }

// Both results are 0 while nothing is recorded, which looks the same as a ring holding only frame
// 0.
void psx_gpu_gp0_ring_frames(uint32_t *oldest, uint32_t *newest) {
    uint32_t lo = 0, hi = 0;
    if (g_ring && g_ring_total) {
        const uint64_t mask = PSX_GP0_RING_CAPACITY - 1;
        // Before the ring wraps the oldest entry is slot 0; afterwards it is the slot due to be
        // overwritten next. With a capacity of 8 and 10 commands recorded, slot 10 & 7 = 2 holds
        // command 2, the oldest left.
        lo = g_ring_total < PSX_GP0_RING_CAPACITY ? g_ring[0].frame : g_ring[g_ring_total & mask].frame;
        hi = g_ring[(g_ring_total - 1) & mask].frame;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
}

// Copies matching entries oldest first and stops at capacity, so a result equal to capacity may
// mean that the frame had more.
uint32_t psx_gpu_frame_dump(uint32_t frame, Gp0TraceEntry *dst, uint32_t capacity) {
    if (!g_ring || !dst) return 0;
    const uint64_t held = g_ring_total < PSX_GP0_RING_CAPACITY ? g_ring_total : PSX_GP0_RING_CAPACITY;
    uint32_t copied = 0;
    for (uint64_t s = g_ring_total - held; s < g_ring_total && copied < capacity; s++) {
        const Gp0TraceEntry &e = g_ring[s & (PSX_GP0_RING_CAPACITY - 1)];
        if (e.frame == frame) dst[copied++] = e;
    }
    return copied;
}

uint32_t psx_gpu_opcode_count(uint32_t opcode) { return g_opcode_counts[opcode & 0xFF]; }

// Any pointer may be null. Note that env comes before copy here, the reverse of the class enum.
void psx_gpu_gp0_class_counts(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env, uint64_t *copy) {
    if (nop) *nop = g_class_counts[kClassNop];
    if (fill) *fill = g_class_counts[kClassFill];
    if (draw) *draw = g_class_counts[kClassDraw];
    if (env) *env = g_class_counts[kClassEnv];
    if (copy) *copy = g_class_counts[kClassCopy];
}

uint64_t psx_gpu_gp0_write_count(void) { return g_write_count; }

uint32_t psx_gpu_a0_history_count(void) { return g_upload_count; }

// Index 0 is the first upload recorded. An index out of range returns 0 and leaves the outputs
// untouched; words can still grow while that upload is running.
int32_t psx_gpu_a0_history_get(uint32_t i, uint32_t *x, uint32_t *y, uint32_t *w, uint32_t *h, uint32_t *data0,
                               uint32_t *data1, uint32_t *words) {
    if (i >= g_upload_count) return 0;
    const UploadRecord &r = g_uploads[i];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (data0) *data0 = r.data[0];
    if (data1) *data1 = r.data[1];
    if (words) *words = r.words;
    return 1;
}

// stack, when given, must have room for all ten words.
int32_t psx_gpu_a0_history_get_caller(uint32_t i, uint32_t *func, uint32_t *sp, uint32_t *ra, uint32_t *s1,
                                      uint32_t stack[10]) {
    if (i >= g_upload_count) return 0;
    const UploadRecord &r = g_uploads[i];
    if (func) *func = r.func;
    if (sp) *sp = r.sp;
    if (ra) *ra = r.ra;
    if (s1) *s1 = r.s1;
    if (stack) std::memcpy(stack, r.stack, sizeof r.stack);
    return 1;
}

int32_t psx_gpu_a0_history_get_regs(uint32_t i, uint32_t *s2, uint32_t *a0, uint32_t *a1, uint32_t *frame) {
    if (i >= g_upload_count) return 0;
    const UploadRecord &r = g_uploads[i];
    if (s2) *s2 = r.s2;
    if (a0) *a0 = r.a0;
    if (a1) *a1 = r.a1;
    if (frame) *frame = r.frame;
    return 1;
}

uint32_t psx_gpu_c0_history_count(void) { return g_download_count; }

// results receives four words even if fewer were read, the rest being zero; reads may be larger
// than four.
int32_t psx_gpu_c0_history_get(uint32_t i, uint32_t *x, uint32_t *y, uint32_t *w, uint32_t *h, uint32_t *func,
                               uint32_t *sp, uint32_t *s1, uint32_t results[4], uint32_t *reads) {
    if (i >= g_download_count) return 0;
    const DownloadRecord &r = g_downloads[i];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (func) *func = r.func;
    if (sp) *sp = r.sp;
    if (s1) *s1 = r.s1;
    if (results) std::memcpy(results, r.results, sizeof r.results);
    if (reads) *reads = r.reads;
    return 1;
}

void psx_gpu_capture_quads_start(void) {
    g_quad_capture = true;
    g_quad_count = 0;
}

// Ends the capture. The pointer refers to the static array, so the quads last only until the next
// capture overwrites them.
uint32_t psx_gpu_get_quads(const GpuQuad **out) {
    g_quad_capture = false;
    if (out) *out = g_quads;
    return g_quad_count;
}

// Switching off keeps the rows already recorded, and they can still be dumped.
int32_t psx_gpu_ws_census_set(int32_t on) {
    g_census_on = on != 0;
    return g_census_on ? 1 : 0;
}

uint64_t psx_gpu_ws_census_seq(void) { return g_census_total; }

// Writes the held rows whose frame lies in lo..hi, both ends included, and returns their number.
// With no census it returns 0 without creating the file; 0xFFFFFFFF means the file could not be
// opened.
uint32_t psx_gpu_ws_census_dump(uint32_t lo, uint32_t hi, const char *path) {
    if (!g_census) return 0;
    FILE *f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return 0xFFFFFFFFu;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode\n", f);
    const uint64_t held = g_census_total < PSX_GPU_CENSUS_CAPACITY ? g_census_total : PSX_GPU_CENSUS_CAPACITY;
    uint32_t rows = 0;
    for (uint64_t s = g_census_total - held; s < g_census_total; s++) {
        const CensusRecord &r = g_census[s & (PSX_GPU_CENSUS_CAPACITY - 1)];
        if (r.frame < lo || r.frame > hi) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X\n", r.frame, r.src, r.cam_x, r.cam_y, r.x, r.y, r.xmin,
                     r.xmax, r.base_x, r.opcode);
        rows++;
    }
    std::fclose(f);
    return rows;
}

uint32_t psx_gpu_ws_census_dump_stream(uint32_t lo, uint32_t hi, PlatformFileStream *s) {
    static const char kHeader[] = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode\n";
    // The header goes out before the census is checked, so an empty census still yields a valid
    // table, unlike the path version. The stream is left open for the caller.
    if (!s || platform_file_stream_write(s, kHeader, sizeof kHeader - 1) != 0) return 0xFFFFFFFFu;
    if (!g_census) return 0;
    // Rows go out in chunks of about 64 KiB (static: the emulation thread's
    // stack may be small); a row is at most 80 bytes.
    static char chunk[65536];
    size_t used = 0;
    const uint64_t held = g_census_total < PSX_GPU_CENSUS_CAPACITY ? g_census_total : PSX_GPU_CENSUS_CAPACITY;
    uint32_t rows = 0;
    for (uint64_t n = g_census_total - held; n < g_census_total; n++) {
        const CensusRecord &r = g_census[n & (PSX_GPU_CENSUS_CAPACITY - 1)];
        if (r.frame < lo || r.frame > hi) continue;
        // 128 bytes is more than the longest row, so snprintf never truncates and its result is
        // the true length. At 65409 bytes used, 127 remain and the chunk is flushed first.
        if (sizeof chunk - used < 128) {
            if (platform_file_stream_write(s, chunk, used) != 0) return 0xFFFFFFFFu;
            used = 0;
        }
        const int k = std::snprintf(chunk + used, sizeof chunk - used, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X\n",
                                    r.frame, r.src, r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax, r.base_x, r.opcode);
        if (k > 0) used += (size_t)k;
        rows++;
    }
    // Sends the last, partly filled chunk.
    if (used && platform_file_stream_write(s, chunk, used) != 0) return 0xFFFFFFFFu;
    return rows;
}

void psx_gpu_get_draw_area(DrawArea *out) {
    if (!out) return;
    const GpuState &s = g_psx_gpu;
    out->left = (int32_t)s.draw_area_left;
    out->top = (int32_t)s.draw_area_top;
    out->right = (int32_t)s.draw_area_right;
    out->bottom = (int32_t)s.draw_area_bottom;
    out->offset_x = s.draw_offset_x;
    out->offset_y = s.draw_offset_y;
}

uint16_t psx_gpu_vram_peek(uint32_t x, uint32_t y) {
    // Coordinates outside VRAM give 0, which cannot be told from a black pixel. The pixel itself
    // comes from the renderer, not straight from g_psx_vram.
    if (x >= PSX_VRAM_WIDTH || y >= PSX_VRAM_HEIGHT) return 0;
    return psx_render_read_pixel((int32_t)x, (int32_t)y);
}

// Side-effect-free guest reads: the RAM image (2 MiB mirrored over 8 MiB)
// and the scratchpad image; 0 for any other address.
uint32_t psx_gpu_guest_peek(uint32_t address, uint32_t bytes) {
    if (bytes != 1 && bytes != 2) bytes = 4;
    // Drops the segment bits and aligns downwards: a 4-byte read at 0x80012346 becomes 0x00012344.
    // The alignment also keeps a read from running past the end of either image.
    const uint32_t p = (address & 0x1FFFFFFFu) & ~(bytes - 1);
    const uint8_t *src = nullptr;
    if (p < 0x800000u)
        src = &g_psx_ram[p & (PSX_RAM_SIZE - 1)];
    else if (p >= 0x1F800000u && p < 0x1F800000u + PSX_SCRATCHPAD_SIZE)
        src = &g_psx_scratchpad[p - 0x1F800000u];
    if (!src) return 0;
    // Starting from zero makes 1- and 2-byte reads zero-extended, and building the value byte by
    // byte keeps it little-endian on any host.
    uint8_t b[4] = {0, 0, 0, 0};
    std::memcpy(b, src, bytes);
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
