// libFuzzer target over the snapshot loader. The machine behind it is a set
// of plain buffers and recording device sections, so every path of the
// container (header, section headers, sizes, order, repeats, cuts) is reached
// with full-size payloads, and a refused file must leave the machine exactly
// as it was.
//
// Input: a recipe. Byte 0: bit 0 takes the 36 header bytes from the input
// (else a matching header), bits 1-7 the section count's low bits when bit 0
// is clear. Then 4 bytes a section: tag, size mode, fill byte, and an end
// mode (1 cuts the file after this section's header, 2 in its payload).
#include <fcntl.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/threads.h"
#include "devices/spu.h"
#include "gpu/renderer.h"
#include "core/timers.h"
#include "frontend/snapshot.h"
#include "gpu/gpu.h"

// ---- the machine, as plain buffers -------------------------------------------
uint64_t g_psx_cycles = 0;
uint64_t g_psx_irq_attention_at = 0, g_psx_irq_attention_due = 0;
uint64_t g_psx_block_limit[4];
uint64_t g_psx_chain_limit[4];
uint32_t g_psx_i_stat = 0, g_psx_i_mask = 0;
uint32_t g_psx_text_guard_written[PSX_PAGE_BITMAP_WORDS];
uint32_t g_psx_text_guard_changed[PSX_PAGE_BITMAP_WORDS];
uint8_t *g_psx_text_guard_image = nullptr;
uint32_t g_psx_text_guard_start = 0, g_psx_text_guard_end = 0;
jmp_buf g_psx_sched_jmpbuf;

static uint8_t g_ram[PSX_RAM_SIZE], g_scratch[PSX_SCRATCHPAD_SIZE], g_spu_ram[0x80000];
static uint16_t g_vram[1024 * 512];
static uint32_t g_bitmap[16];

uint8_t *psx_mem_ram(void) { return g_ram; }
uint8_t *psx_mem_scratchpad(void) { return g_scratch; }
uint32_t psx_mem_interp_bitmap_words(void) { return 16; }
uint32_t psx_mem_interp_bitmap_word(uint32_t i) { return i < 16 ? g_bitmap[i] : 0; }
void psx_mem_interp_bitmap_restore(const uint32_t *w, uint32_t n) {
    for (uint32_t i = 0; i < n && i < 16; i++) g_bitmap[i] = w[i];
}
void psx_render_read_rect(int32_t, int32_t, int32_t, int32_t, uint16_t *dst) { memcpy(dst, g_vram, sizeof g_vram); }
void psx_render_write_rect(int32_t, int32_t, int32_t, int32_t, const uint16_t *src) {
    memcpy(g_vram, src, sizeof g_vram);
}
uint8_t *psx_spu_ram(void) { return g_spu_ram; }
uint32_t psx_spu_ram_size(void) { return sizeof g_spu_ram; }
void psx_sched_resync(void) {}
extern "C" void psx_irq_timeline_moved(uint64_t, uint64_t) {}
int psx_sched_hle_enabled(void) { return 1; }
void psx_sched_resume_at(uint32_t) { longjmp(g_psx_sched_jmpbuf, 1); }

// Each device section is a blob the restore copies in, refusing a blob whose
// first byte is 0xEE (a value no save writes).
template <uint32_t N>
struct Blob {
    uint8_t b[N];
    void save(uint8_t *d) const { memcpy(d, b, N); }
    int restore(const uint8_t *s, uint32_t n) {
        if (!s || n != N || s[0] == 0xEE) return 0;
        memcpy(b, s, N);
        return 1;
    }
};
static Blob<PSX_TIMER_SNAPSHOT_SIZE> g_timer;
static Blob<PSX_GPU_SNAPSHOT_BYTES> g_gpu;
static Blob<2740> g_spu;
static Blob<4891> g_cdrom;
static Blob<236> g_dma;
static Blob<549> g_sio;
static Blob<64> g_mdec;

#define SECTION(dev, blob, ret)                                                           \
    extern "C" uint32_t psx_##dev##_snapshot_size(void) { return sizeof blob.b; }        \
    extern "C" void psx_##dev##_snapshot_save(uint8_t *d) { blob.save(d); }               \
    extern "C" ret psx_##dev##_snapshot_restore(const uint8_t *s, uint32_t n) { return blob.restore(s, n); }
SECTION(timer, g_timer, int)
SECTION(gpu, g_gpu, int32_t)
SECTION(spu, g_spu, int32_t)
SECTION(cdrom, g_cdrom, int)
SECTION(dma, g_dma, int32_t)
SECTION(sio, g_sio, int)
SECTION(mdec, g_mdec, int32_t)
// A file without the MDEC's section resets it.
extern "C" void psx_mdec_reset(void) { memset(g_mdec.b, 0, sizeof g_mdec.b); }

// ---- the harness ---------------------------------------------------------------
namespace {

constexpr uint32_t kId1 = 0x1234, kEntry = 0x80010000u;
std::string g_path;
CpuContext g_ctx;

uint32_t machine_crc() {
    uint32_t c = psx_crc32(&g_ctx, PSX_CPU_SNAPSHOT_BYTES);
    const struct {
        const void *p;
        size_t n;
    } parts[] = {{g_ram, sizeof g_ram},     {g_scratch, sizeof g_scratch}, {g_spu_ram, sizeof g_spu_ram},
                 {g_vram, sizeof g_vram},   {g_bitmap, sizeof g_bitmap},   {&g_psx_i_stat, 4},
                 {&g_psx_i_mask, 4},        {&g_psx_cycles, 8},            {g_timer.b, sizeof g_timer.b},
                 {g_gpu.b, sizeof g_gpu.b}, {g_spu.b, sizeof g_spu.b},     {g_cdrom.b, sizeof g_cdrom.b},
                 {g_dma.b, sizeof g_dma.b}, {g_sio.b, sizeof g_sio.b},     {g_mdec.b, sizeof g_mdec.b}};
    for (auto &p : parts) c = psx_crc32_update(c, p.p, p.n);
    return c;
}

uint64_t expected(uint32_t tag) {
    static const uint64_t sizes[16] = {0, 524, PSX_RAM_SIZE, PSX_SCRATCHPAD_SIZE, 8, 52, 8, 276,
                                       1048576, 2740, 0x80000, 4891, 236, 549, 64, 64};
    return tag < 16 ? sizes[tag] : 16;
}

void put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
}
void put64(std::string &s, uint64_t v) {
    put32(s, (uint32_t)v);
    put32(s, (uint32_t)(v >> 32));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // tmpfs: each input is written out as a whole file of full-size sections.
    char tmpl[] = "/dev/shm/corvane_fuzz_snapshot_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_path = std::string(tmpl) + "/s.pst";
    static std::string dir = tmpl;
    atexit([] {
        unlink(g_path.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string file;
    size_t pos = 1;
    if (data[0] & 1) {
        if (size < 37) return 0;
        file.assign((const char *)data + 1, 36);
        pos = 37;
    } else {
        const uint32_t words[9] = {0x50535842u, 2, kId1, kEntry, 0x0F5548CFu, 10, 4, (uint32_t)(data[0] >> 1), 0};
        for (uint32_t w : words) put32(file, w);
    }
    for (; pos + 4 <= size && file.size() < (64u << 20); pos += 4) {
        const uint32_t tag = data[pos];
        const uint8_t mode = data[pos + 1], fill = data[pos + 2], end = data[pos + 3];
        uint64_t n = expected(tag);
        switch (mode % 8) {
        case 1: n = n ? n - 1 : 0; break;
        case 2: n += 1; break;
        case 3: n = 0; break;
        case 4: n = 1ull << 63; break;
        case 5: n = 67108865ull; break;
        case 6: n = ~0ull; break;
        default: break;
        }
        put32(file, tag);
        put32(file, mode >= 128 ? 7u : 0u);
        put64(file, n);
        if (end == 1) break;
        const uint64_t body = n > (8u << 20) ? 0 : n;
        std::string payload(body, (char)fill);
        if (tag == 1 && body >= 132) memset(&payload[128], (mode & 16) ? 0 : 0x40, 4);  // keep pc aligned, or 0
        if (tag == 6 && body == 8) payload[7] = (char)(fill & 0x7F);
        file += end == 2 ? payload.substr(0, body / 2) : payload;
        if (end == 2) break;
    }
    int fd = open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    if (write(fd, file.data(), file.size()) != (ssize_t)file.size()) abort();
    close(fd);

    memset(&g_ctx, 0, sizeof g_ctx);
    g_ctx.gpr[3] = 0x33;
    g_timer.b[0] = g_gpu.b[0] = g_spu.b[0] = 1;
    const uint32_t before = machine_crc();
    FILE *quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    const int32_t ok = psx_snapshot_load(g_path.c_str(), kId1, kEntry, &g_ctx);
    if (!ok && machine_crc() != before) abort();  // a refused file changed the machine
    return 0;
}
