// Snapshot files, save-state slots and the boot-state capture.
//
// A save assembles the whole image in memory and hands it to the atomic
// writer, so the previous file survives any failure. A load reads and checks
// every section before it touches the machine, then applies the device blobs
// (undoing them if one refuses) and last the memory images, which cannot fail.
#include "frontend/snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/threads.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/file_replace.h"

namespace {

constexpr uint32_t kSentinelPc = 0x80000048u;
constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
constexpr uint32_t kDirCap = 512;    // folder and armed path: at most 511 characters
constexpr uint32_t kNameCap = 600;   // slot file name: at most 599 characters
// Tags 1-14 must all be there; the MDEC's may be missing (files written
// before it existed), and the MDEC is then reset.
constexpr uint32_t kTagMaskAll = 0x7FFEu;
constexpr uint32_t kTagMdec = PSX_SNAPSHOT_TAG_MDEC;

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }

int32_t buffer_reserve(SnapshotBuffer *b, uint64_t extra) {
    if (b->failed) return 0;
    if (b->size + extra <= b->cap) return 1;
    uint64_t cap = b->cap ? b->cap : 4u << 20;
    while (cap < b->size + extra) cap *= 2;
    uint8_t *p = (uint8_t *)realloc(b->data, cap);
    if (!p) {
        b->failed = 1;
        return 0;
    }
    b->data = p;
    b->cap = cap;
    return 1;
}

int32_t buffer_append(SnapshotBuffer *b, const void *bytes, uint64_t n) {
    if (!buffer_reserve(b, n)) return 0;
    if (n) memcpy(b->data + b->size, bytes, n);
    b->size += n;
    return 1;
}

// The device sections: size, save and restore of each blob, in the order a
// load applies them.
struct DeviceSection {
    uint32_t tag;
    uint32_t (*size)(void);
    void (*save)(uint8_t *);
    int (*restore)(const uint8_t *, uint32_t);
};

int gpu_restore(const uint8_t *p, uint32_t n) { return psx_gpu_snapshot_restore(p, n) != 0; }
int spu_restore(const uint8_t *p, uint32_t n) { return psx_spu_snapshot_restore(p, n) != 0; }
int cdrom_restore(const uint8_t *p, uint32_t n) { return psx_cdrom_snapshot_restore(p, n) != 0; }
int dma_restore(const uint8_t *p, uint32_t n) { return psx_dma_snapshot_restore(p, n) != 0; }
int sio_restore(const uint8_t *p, uint32_t n) { return psx_sio_snapshot_restore(p, n) != 0; }
int mdec_restore(const uint8_t *p, uint32_t n) { return psx_mdec_snapshot_restore(p, n) != 0; }
int timer_restore(const uint8_t *p, uint32_t n) { return psx_timer_snapshot_restore(p, n) != 0; }

const DeviceSection kDevices[] = {
    {5, psx_timer_snapshot_size, psx_timer_snapshot_save, timer_restore},
    {7, psx_gpu_snapshot_size, psx_gpu_snapshot_save, gpu_restore},
    {9, psx_spu_snapshot_size, psx_spu_snapshot_save, spu_restore},
    {11, psx_cdrom_snapshot_size, psx_cdrom_snapshot_save, cdrom_restore},
    {12, psx_dma_snapshot_size, psx_dma_snapshot_save, dma_restore},
    {13, psx_sio_snapshot_size, psx_sio_snapshot_save, sio_restore},
    {kTagMdec, psx_mdec_snapshot_size, psx_mdec_snapshot_save, mdec_restore},
};
constexpr int kDeviceCount = (int)(sizeof kDevices / sizeof kDevices[0]);

// The payload size a tag must have; 14 (the bitmap) takes any multiple of 4.
uint64_t expected_size(uint32_t tag) {
    switch (tag) {
    case 1: return PSX_CPU_SNAPSHOT_BYTES;
    case 2: return PSX_RAM_SIZE;
    case 3: return PSX_SCRATCHPAD_SIZE;
    case 4: return 8;
    case 6: return 8;
    case 8: return kVramBytes;
    case 10: return psx_spu_ram_size();
    case kTagMdec: return 0;  // its size follows its state: checked by its restore
    default: break;
    }
    for (const DeviceSection &d : kDevices)
        if (d.tag == tag) return d.size();
    return 0;
}

void log_incomplete() { fputs("boot_state: snapshot incomplete -> normal boot + recapture\n", stdout); }

// Reads exactly n bytes; 0 on a short read or an error.
int read_exact(int fd, void *dst, uint64_t n) {
    uint8_t *p = (uint8_t *)dst;
    while (n) {
        ssize_t got = read(fd, p, n > (1u << 30) ? (1u << 30) : n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        p += got;
        n -= (uint64_t)got;
    }
    return 1;
}

// Opens a regular file only: a FIFO or a device would block or never end.
int open_regular(const char *path, uint64_t *size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = (uint64_t)st.st_size;
    return fd;
}

// The sections as read, by tag. The buffers are kept from load to load (a
// fresh 2 MiB one costs a page fault per page every time); an unusually
// large one is let go after each load.
struct Payloads {
    uint8_t *data[PSX_SNAPSHOT_SECTIONS + 1];
    uint64_t size[PSX_SNAPSHOT_SECTIONS + 1];
    uint64_t cap[PSX_SNAPSHOT_SECTIONS + 1];
    uint32_t seen;  // the tags the last read found
    // A buffer of at least n bytes for tag, or null.
    uint8_t *room(uint32_t tag, uint64_t n) {
        if (n == 0) n = 1;
        if (cap[tag] < n) {
            free(data[tag]);
            data[tag] = (uint8_t *)malloc(n);
            cap[tag] = data[tag] ? n : 0;
        }
        return data[tag];
    }
    void trim() {
        for (uint32_t t = 0; t <= PSX_SNAPSHOT_SECTIONS; t++)
            if (cap[t] > (8u << 20)) {
                free(data[t]);
                data[t] = nullptr;
                cap[t] = 0;
            }
    }
};
Payloads g_payloads;

// A pc execution can resume at: main RAM (any of its mirrors) or the BIOS
// ROM, through KUSEG, KSEG0 or KSEG1. Anything else would end the run at the
// first dispatch, after the player's machine was already replaced.
bool resumable(uint32_t pc) {
    for (uint32_t base : {0x00000000u, 0x80000000u, 0xA0000000u}) {
        if (pc < base) continue;
        const uint32_t off = pc - base;
        if (off < 0x00800000u || (off >= 0x1FC00000u && off < 0x1FC80000u)) return true;
    }
    return false;
}

// The resume pc of the latest file refused for it (the slot service names it).
uint32_t g_refused_pc = 0;

// Phase one: every section read and checked; nothing in the machine changes.
// Returns 1 complete, 0 silent failure, -1 stale header, -2 incomplete, -3
// a resume pc outside RAM and BIOS.
int read_all(const char *path, uint32_t id1, uint32_t id2, Payloads &out) {
    uint64_t file_size = 0;
    int fd = open_regular(path, &file_size);
    if (fd < 0) return 0;
    uint8_t h[36];
    if (!read_exact(fd, h, sizeof h)) {
        close(fd);
        return 0;
    }
    if (get32(h) != PSX_SNAPSHOT_MAGIC || get32(h + 4) != PSX_SNAPSHOT_VERSION || get32(h + 8) != id1 ||
        get32(h + 12) != id2 || get32(h + 16) != PSX_SNAPSHOT_CODEGEN_HASH || get32(h + 20) != PSX_SNAPSHOT_ABI ||
        get32(h + 24) != PSX_SNAPSHOT_CODEGEN_VERSION) {
        close(fd);
        return -1;
    }
    const uint32_t count = get32(h + 28);
    uint64_t pos = sizeof h;
    uint32_t seen = 0;
    bool whole = true;
    for (uint32_t i = 0; i < count && whole; i++) {
        whole = false;
        uint8_t sh[16];
        if (!read_exact(fd, sh, sizeof sh)) break;
        pos += sizeof sh;
        const uint32_t tag = get32(sh);
        const uint64_t size = get64(sh + 8);
        // Sizes are checked before anything is allocated: against the limit,
        // the tag's own size and what the file still holds.
        if (size > PSX_SNAPSHOT_MAX_PAYLOAD || tag == 0 || tag > PSX_SNAPSHOT_SECTIONS) break;
        if (tag == kTagMdec) {
            if (size < PSX_MDEC_SNAPSHOT_FIXED_SIZE) break;
        } else if (tag == 14 ? (size % 4) != 0 : size != expected_size(tag)) {
            break;
        }
        if (size > file_size - pos) break;
        // A repeated tag is read over the earlier copy: the later one wins.
        uint8_t *buf = out.room(tag, size);
        if (!buf || !read_exact(fd, buf, size)) break;
        pos += size;
        out.size[tag] = size;
        seen |= 1u << tag;
        whole = true;
    }
    close(fd);
    out.seen = seen;
    if (!whole || (seen & kTagMaskAll) != kTagMaskAll) return -2;
    // The resume pc must be dispatchable and the cycle count must not be near
    // the point where it wraps.
    uint32_t pc = get32(out.data[1] + 128);
    if (pc == 0) pc = id2;
    if (pc == kSentinelPc || (pc & 3u) != 0) return -2;
    if (!resumable(pc)) {
        g_refused_pc = pc;
        return -3;
    }
    if (get64(out.data[6]) >= (1ull << 63)) return -2;
    return 1;
}

// Phase two's first half: the device blobs, undone if any refuses. A file
// without the MDEC's section leaves the MDEC reset.
int apply_devices(const Payloads &in) {
    uint8_t *backup[kDeviceCount] = {};
    uint32_t backup_size[kDeviceCount] = {};
    int ok = 1;
    for (int i = 0; i < kDeviceCount; i++) {
        backup_size[i] = kDevices[i].size();
        backup[i] = (uint8_t *)malloc(backup_size[i] ? backup_size[i] : 1);
        if (!backup[i]) {
            ok = 0;
            break;
        }
        kDevices[i].save(backup[i]);
    }
    int applied = 0;
    if (ok) {
        for (; applied < kDeviceCount; applied++) {
            const DeviceSection &d = kDevices[applied];
            if (!(in.seen & (1u << d.tag))) continue;
            if (!d.restore(in.data[d.tag], (uint32_t)in.size[d.tag])) {
                ok = 0;
                break;
            }
        }
        if (!ok)
            for (int i = applied - 1; i >= 0; i--) kDevices[i].restore(backup[i], backup_size[i]);
    }
    for (int i = 0; i < kDeviceCount; i++) free(backup[i]);
    if (ok && !(in.seen & (1u << kTagMdec))) psx_mdec_reset();
    return ok;
}

void apply_memory(const Payloads &in, uint32_t id2, CpuContext *ctx) {
    const uint8_t *cpu = in.data[1];
    for (int r = 0; r < 32; r++) ctx->gpr[r] = get32(cpu + 4 * r);
    ctx->gpr[0] = 0;
    ctx->pc = get32(cpu + 128);
    if (ctx->pc == 0) ctx->pc = id2;
    ctx->hi = get32(cpu + 132);
    ctx->lo = get32(cpu + 136);
    for (int r = 0; r < 32; r++) {
        ctx->cop0[r] = get32(cpu + 140 + 4 * r);
        ctx->gte_data[r] = get32(cpu + 268 + 4 * r);
        ctx->gte_ctrl[r] = get32(cpu + 396 + 4 * r);
    }
    memcpy(psx_mem_ram(), in.data[2], PSX_RAM_SIZE);
    memcpy(psx_mem_scratchpad(), in.data[3], PSX_SCRATCHPAD_SIZE);
    // Bits above the eleven lines could never be acknowledged.
    __atomic_store_n(&g_psx_i_stat, get32(in.data[4]) & 0x7FFu, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_i_mask, get32(in.data[4] + 4) & 0x7FFu, __ATOMIC_RELAXED);
    const uint64_t cycles = get64(in.data[6]);
    __atomic_store_n(&g_psx_cycles, cycles, __ATOMIC_RELAXED);
    // The section's buffer is ours and malloc-aligned: its little-endian
    // pixels go to VRAM as they are (swapped in place on a big-endian host).
    uint16_t *vram = (uint16_t *)in.data[8];
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    for (uint32_t i = 0; i < kVramBytes / 2; i++) vram[i] = __builtin_bswap16(vram[i]);
#endif
    psx_render_write_rect(0, 0, 1024, 512, vram);
    memcpy(psx_spu_ram(), in.data[10], psx_spu_ram_size());
    uint32_t words[64];
    uint32_t n = (uint32_t)(in.size[14] / 4);
    if (n > 64) n = 64;
    for (uint32_t i = 0; i < n; i++) words[i] = get32(in.data[14] + 4 * i);
    psx_mem_interp_bitmap_restore(words, n);

    // RAM was replaced behind the text-image guard: every guarded page is
    // judged again against RAM at its next dispatch.
    for (uint32_t w = 0; w < PSX_PAGE_BITMAP_WORDS; w++) {
        g_psx_text_guard_written[w] = 0;
        g_psx_text_guard_changed[w] = 0;
    }
    if (g_psx_text_guard_image && g_psx_text_guard_end > g_psx_text_guard_start) {
        for (uint32_t page = g_psx_text_guard_start >> 12; page <= (g_psx_text_guard_end - 1) >> 12; page++)
            if (page / 32 < PSX_PAGE_BITMAP_WORDS) g_psx_text_guard_written[page / 32] |= 1u << (page & 31);
    }
    // Stamps from the abandoned timeline would charge the whole difference.
    ctx->hilo_ready_cycle = cycles;
    ctx->gte_ready_cycle = cycles;
    memset(ctx->load_credit, 0, sizeof ctx->load_credit);
    ctx->inflight_reg = PSX_NO_LOAD_REG;
    ctx->prev_load_reg = PSX_NO_LOAD_REG;
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
    ctx->pending_load_cycles = 0;
}

// ---- slots and boot state -------------------------------------------------------

struct SlotState {
    int32_t configured;
    char directory[kDirCap];
    uint32_t identity1, identity2;
    int32_t pending_save, pending_load;
    char boot_path[kDirCap];
    uint32_t boot_id1, boot_id2;
};
SlotState g_slots = {0, "", 0, 0, -1, -1, "", 0, 0};

}  // namespace

int32_t psx_snapshot_write_section(SnapshotBuffer *out, uint32_t tag, const void *payload, uint64_t size) {
    if (!out) return 0;
    uint8_t h[16];
    put32(h, tag);
    put32(h + 4, 0);
    put64(h + 8, size);
    if (!buffer_append(out, h, sizeof h)) return 0;
    return buffer_append(out, payload, size);
}

int32_t psx_snapshot_write_device_section(SnapshotBuffer *out, uint32_t tag, SnapshotSizeFn size_fn,
                                          SnapshotSaveFn save_fn) {
    if (!out || !size_fn || !save_fn) return 0;
    const uint32_t n = size_fn();
    uint8_t *buf = (uint8_t *)calloc(n ? n : 1, 1);
    if (!buf) {
        out->failed = 1;
        return 0;
    }
    save_fn(buf);
    int32_t ok = psx_snapshot_write_section(out, tag, buf, n);
    free(buf);
    return ok;
}

void psx_snapshot_buffer_free(SnapshotBuffer *buf) {
    if (!buf) return;
    free(buf->data);
    *buf = SnapshotBuffer{};
}

namespace {

// Assembles the image into out, reusing what it already holds.
int32_t build_into(const CpuContext *ctx, uint32_t identity1, uint32_t identity2, SnapshotBuffer *out) {
    out->size = 0;
    out->failed = 0;
    uint8_t h[36];
    const uint32_t words[9] = {PSX_SNAPSHOT_MAGIC,        PSX_SNAPSHOT_VERSION, identity1,
                               identity2,                 PSX_SNAPSHOT_CODEGEN_HASH, PSX_SNAPSHOT_ABI,
                               PSX_SNAPSHOT_CODEGEN_VERSION, PSX_SNAPSHOT_SECTIONS, 0};
    for (int i = 0; i < 9; i++) put32(h + 4 * i, words[i]);
    buffer_append(out, h, sizeof h);

    uint8_t cpu[PSX_CPU_SNAPSHOT_BYTES];
    for (int r = 0; r < 32; r++) put32(cpu + 4 * r, ctx->gpr[r]);
    put32(cpu + 128, ctx->pc);
    put32(cpu + 132, ctx->hi);
    put32(cpu + 136, ctx->lo);
    for (int r = 0; r < 32; r++) {
        put32(cpu + 140 + 4 * r, ctx->cop0[r]);
        put32(cpu + 268 + 4 * r, ctx->gte_data[r]);
        put32(cpu + 396 + 4 * r, ctx->gte_ctrl[r]);
    }
    psx_snapshot_write_section(out, 1, cpu, sizeof cpu);
    psx_snapshot_write_section(out, 2, psx_mem_ram(), PSX_RAM_SIZE);
    psx_snapshot_write_section(out, 3, psx_mem_scratchpad(), PSX_SCRATCHPAD_SIZE);
    uint8_t irq[8];
    put32(irq, g_psx_i_stat);
    put32(irq + 4, g_psx_i_mask);
    psx_snapshot_write_section(out, 4, irq, sizeof irq);
    psx_snapshot_write_device_section(out, 5, psx_timer_snapshot_size, psx_timer_snapshot_save);
    uint8_t cyc[8];
    put64(cyc, __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED));
    psx_snapshot_write_section(out, 6, cyc, sizeof cyc);
    psx_snapshot_write_device_section(out, 7, psx_gpu_snapshot_size, psx_gpu_snapshot_save);
    // VRAM is read straight into its section (every section before it has
    // an even size, so the pixels are aligned).
    if (psx_snapshot_write_section(out, 8, nullptr, 0) && buffer_reserve(out, kVramBytes)) {
        put64(out->data + out->size - 8, kVramBytes);
        uint16_t *vram = (uint16_t *)(out->data + out->size);
        psx_render_read_rect(0, 0, 1024, 512, vram);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        for (uint32_t i = 0; i < kVramBytes / 2; i++) vram[i] = __builtin_bswap16(vram[i]);
#endif
        out->size += kVramBytes;
    }
    psx_snapshot_write_device_section(out, 9, psx_spu_snapshot_size, psx_spu_snapshot_save);
    psx_snapshot_write_section(out, 10, psx_spu_ram(), psx_spu_ram_size());
    psx_snapshot_write_device_section(out, 11, psx_cdrom_snapshot_size, psx_cdrom_snapshot_save);
    psx_snapshot_write_device_section(out, 12, psx_dma_snapshot_size, psx_dma_snapshot_save);
    psx_snapshot_write_device_section(out, 13, psx_sio_snapshot_size, psx_sio_snapshot_save);
    const uint32_t nwords = psx_mem_interp_bitmap_words();
    uint8_t bitmap[4 * 64];
    const uint32_t n = nwords > 64 ? 64 : nwords;
    for (uint32_t i = 0; i < n; i++) put32(bitmap + 4 * i, psx_mem_interp_bitmap_word(i));
    psx_snapshot_write_section(out, 14, bitmap, 4ull * n);
    psx_snapshot_write_device_section(out, kTagMdec, psx_mdec_snapshot_size, psx_mdec_snapshot_save);
    return out->failed ? 0 : 1;
}

// The save's image buffer, kept from save to save: a fresh 4 MiB one costs a
// page fault per page every time.
SnapshotBuffer g_save_image;

}  // namespace

int32_t psx_snapshot_build(const CpuContext *ctx, uint32_t identity1, uint32_t identity2, SnapshotBuffer *out) {
    if (!ctx || !out) return 0;
    *out = SnapshotBuffer{};
    if (build_into(ctx, identity1, identity2, out)) return 1;
    psx_snapshot_buffer_free(out);
    return 0;
}

int32_t psx_snapshot_save(const CpuContext *ctx, uint32_t identity1, uint32_t identity2, const char *path) {
    if (!ctx || !path || !*path) return 0;
    if (!build_into(ctx, identity1, identity2, &g_save_image)) return 0;
    char err[256];
    const int e = platform_file_replace(path, g_save_image.data, g_save_image.size, err, sizeof err);
    if (e != 0) {
        fprintf(stderr, "savestate: cannot write %s (%s)\n", path, err);
        return 0;
    }
    printf("boot_state: complete snapshot saved -> %s\n", path);
    fflush(stdout);
    return 1;
}

int32_t psx_snapshot_load(const char *path, uint32_t identity1, uint32_t identity2, CpuContext *ctx) {
    if (!path || !ctx) return 0;
    Payloads &in = g_payloads;
    const int r = read_all(path, identity1, identity2, in);
    if (r == 1 && !apply_devices(in)) {
        in.trim();
        log_incomplete();
        return 0;
    }
    if (r != 1) {
        in.trim();
        if (r == -1) fputs("boot_state: snapshot absent/stale -> normal boot + recapture\n", stdout);
        if (r == -2) log_incomplete();
        fflush(stdout);
        return 0;
    }
    apply_memory(in, identity2, ctx);
    in.trim();
    // Interrupt lines, masks and SR all come from the file.
    psx_irq_attention_set();
    printf("boot_state: complete snapshot restored, entering game at 0x%08X\n", identity2);
    fflush(stdout);
    return 1;
}

void psx_snapshot_configure_slots(const char *directory, uint32_t identity1, uint32_t identity2) {
    const char *dir = directory ? directory : "";
    if (strlen(dir) >= kDirCap) {
        // A cut folder would put the slots somewhere else.
        fprintf(stderr, "savestate: folder name too long, slots disabled: %.64s...\n", dir);
        g_slots.configured = 0;
        return;
    }
    snprintf(g_slots.directory, sizeof g_slots.directory, "%s", dir);
    g_slots.identity1 = identity1;
    g_slots.identity2 = identity2;
    g_slots.configured = 1;
}

int32_t psx_snapshot_slot_path(int32_t slot, char *out, uint32_t cap) {
    if (!g_slots.configured || !out || cap == 0 || slot < 0 || slot > 11) return 0;
    char name[kNameCap];
    const int n = snprintf(name, sizeof name, "%s%sstate_%08X_slot%02d.pst", g_slots.directory,
                           g_slots.directory[0] ? "/" : "", g_slots.identity2, (int)slot);
    if (n < 0 || (uint32_t)n >= sizeof name || (uint32_t)n >= cap) return 0;
    memcpy(out, name, (size_t)n + 1);
    return 1;
}

void psx_snapshot_request_save(int32_t slot) {
    if (!g_slots.configured) {
        fputs("savestate: not configured\n", stderr);
        return;
    }
    if ((uint32_t)slot > 11u) return;
    g_slots.pending_save = slot;
    psx_irq_attention_set();
}

void psx_snapshot_request_load(int32_t slot) {
    if (!g_slots.configured) {
        fputs("savestate: not configured\n", stderr);
        return;
    }
    if ((uint32_t)slot > 11u) return;
    if (!psx_sched_hle_enabled()) {
        fputs("savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
              "states.\n",
              stderr);
        return;
    }
    g_slots.pending_load = slot;
    psx_irq_attention_set();
}

int32_t psx_snapshot_requested(void) { return g_slots.pending_save >= 0 || g_slots.pending_load >= 0; }

// No object with a destructor lives here: a load long-jumps out of this frame.
void psx_snapshot_service(CpuContext *ctx, uint32_t pc) {
    if (!ctx) return;
    char name[kNameCap];
    const int32_t s = g_slots.pending_save;
    if (s >= 0) {
        g_slots.pending_save = -1;
        if (s <= 11) {
            if (!psx_snapshot_slot_path(s, name, sizeof name)) {
                fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> (name too long)\n", (int)s, pc);
            } else {
                static CpuContext copy;
                copy = *ctx;
                copy.pc = pc;
                const int32_t ok = psx_snapshot_save(&copy, g_slots.identity1, g_slots.identity2, name);
                fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", (int)s,
                        pc, name);
            }
        }
    }
    const int32_t l = g_slots.pending_load;
    if (l >= 0) {
        g_slots.pending_load = -1;
        if (l <= 11) {
            if (!psx_snapshot_slot_path(l, name, sizeof name)) {
                fprintf(stderr, "savestate: LOAD FAILED slot %d (missing/mismatched) (name too long)\n", (int)l);
                return;
            }
            const uint64_t before = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
            g_refused_pc = 0;
            if (psx_snapshot_load(name, g_slots.identity1, g_slots.identity2, ctx)) {
                psx_sched_resync();
                psx_irq_timeline_moved(before, __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED));
                fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X\n", (int)l, ctx->pc);
                psx_sched_resume_at(ctx->pc);
            }
            if (g_refused_pc != 0)
                fprintf(stderr, "savestate: LOAD FAILED slot %d (resume pc 0x%08X outside RAM and BIOS)\n", (int)l,
                        g_refused_pc);
            else
                fprintf(stderr, "savestate: LOAD FAILED slot %d (missing/mismatched) %s\n", (int)l, name);
        }
    }
}

void psx_snapshot_set_boot_state_path(const char *path, uint32_t identity1, uint32_t identity2) {
    const char *p = path ? path : "";
    if (strlen(p) >= kDirCap) {
        // A cut path would name another file.
        fprintf(stderr, "boot_state: path too long, capture not armed: %.64s...\n", p);
        g_slots.boot_path[0] = '\0';
        return;
    }
    snprintf(g_slots.boot_path, sizeof g_slots.boot_path, "%s", p);
    g_slots.boot_id1 = identity1;
    g_slots.boot_id2 = identity2;
}

void psx_snapshot_capture_boot_state(CpuContext *ctx) {
    if (!ctx || !g_slots.boot_path[0]) return;
    static CpuContext copy;
    copy = *ctx;
    copy.pc = g_slots.boot_id2;
    psx_snapshot_save(&copy, g_slots.boot_id1, g_slots.boot_id2, g_slots.boot_path);
    g_slots.boot_path[0] = '\0';
}

void psx_snapshot_reset_slots(void) {
    g_slots = SlotState{0, "", 0, 0, -1, -1, "", 0, 0};
}
