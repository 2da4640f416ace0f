// Guest memory map and bus.
//
// RAM is the hot path: a context access tests the lockstep mode, then one
// mask test on the address, and loads or stores the image directly. Word and
// halfword accesses drop the low address bits below their width when indexing
// a memory image, as the console's bus does; guest code never gets here with
// a misaligned address (the tiers raise the address-error trap first), and it
// keeps every host index inside its image.
#include "core/mem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/irq.h"
#include "core/sched.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "frontend/game_options.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"

alignas(64) uint8_t g_psx_ram[PSX_RAM_SIZE];
alignas(64) uint8_t g_psx_scratchpad[PSX_SCRATCHPAD_SIZE];
alignas(64) uint8_t g_psx_bios[PSX_BIOS_SIZE];

uint32_t g_psx_last_store_pc = 0;

uint32_t g_psx_mem_control[16];
uint32_t g_psx_ram_size_reg = 0;
uint32_t g_psx_cache_control = 0;
uint32_t g_psx_i_stat = 0;
uint32_t g_psx_i_mask = 0;
// The interrupt service's attention word (core/psx_core.h) lives with the
// registers that set it most, so that the bus links without the service.
uint64_t g_psx_irq_attention_at = 0;
uint64_t g_psx_block_limit[4] = {0, 0, 0, 0};
uint64_t g_psx_chain_limit[4] = {0, 0, 0, 0};
uint64_t g_psx_irq_attention_due = 0;

uint32_t *g_psx_sr_ptr = nullptr;
uint64_t g_psx_io_cycles = 0;
int32_t g_psx_io_access_cost = 0;
uint64_t g_psx_vblank_ack_count = 0;
int32_t g_psx_read_watch_on = 0;
int32_t g_psx_mem_accessor_busy = 0;

uint32_t g_psx_interp_pages[PSX_PAGE_BITMAP_WORDS];
uint32_t g_psx_interp_pages_gen = 1;
uint32_t g_psx_page_watch_bits[PSX_PAGE_BITMAP_WORDS];
uint32_t g_psx_page_write_counts[PSX_RAM_PAGES];
uint32_t g_psx_text_guard_written[PSX_PAGE_BITMAP_WORDS];
uint32_t g_psx_text_guard_changed[PSX_PAGE_BITMAP_WORDS];
uint32_t g_psx_text_guard_clean[PSX_PAGE_BITMAP_WORDS];
uint8_t *g_psx_text_guard_image = nullptr;
int32_t g_psx_page_switches = -1;
uint32_t g_psx_text_guard_start = 0;
uint32_t g_psx_text_guard_end = 0;
const TextCodeMap *g_psx_text_code_map = nullptr;

// The kernel area (pages 0-15) and the watched word's page from the start.
uint32_t g_psx_store_slow_pages[PSX_PAGE_BITMAP_WORDS] = {0xFFFFu, 0u, 0u, 1u << ((PSX_WATCHED_WORD_ADDR >> 12) & 31)};
int32_t g_psx_mem_slow = 0;

uint32_t g_psx_bios_checksum = 0;

ImaskTraceEntry g_psx_imask_trace[PSX_IMASK_TRACE_SIZE];
uint32_t g_psx_imask_trace_next = 0;
uint64_t g_psx_imask_trace_total = 0;
uint64_t g_psx_imask_sio_on = 0;
uint64_t g_psx_imask_sio_off = 0;

WatchedWordWrite g_psx_d44_ring[32];
uint64_t g_psx_d44_ring_seq = 0;

namespace {

constexpr uint32_t kIoBase = 0x1F801000;
constexpr uint32_t kIStat = 0x1F801070;
constexpr uint32_t kIMask = 0x1F801074;
constexpr uint32_t kIrqBits = 0x7FF;

#define PSX_LIKELY(x) __builtin_expect(!!(x), 1)
#define PSX_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Bits 23-28 clear and below 0xC0000000: one of the RAM mirrors.
inline bool is_ram(uint32_t a) { return (a & 0x1F800000u) == 0 && a < 0xC0000000u; }

inline uint32_t ld32(const uint8_t *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t ld16(const uint8_t *p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void st32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void st16(uint8_t *p, uint32_t v) { uint16_t h = (uint16_t)v; std::memcpy(p, &h, 2); }

inline uint32_t width_mask(uint32_t bytes) {
    return bytes == 4 ? 0xFFFFFFFFu : (bytes == 2 ? 0xFFFFu : 0xFFu);
}

// Lane shift of a narrow access: 16-bit by address bit 1, 8-bit by the byte.
inline uint32_t lane_shift(uint32_t p, uint32_t bytes) {
    return bytes == 2 ? ((p & 2) ? 16u : 0u) : 8u * (p & 3);
}

inline uint32_t lane_merge(uint32_t old_word, uint32_t value, uint32_t p, uint32_t bytes) {
    uint32_t s = lane_shift(p, bytes);
    uint32_t m = width_mask(bytes) << s;
    return (old_word & ~m) | ((value << s) & m);
}

inline void bitmap_set(uint32_t *bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void bitmap_clear(uint32_t *bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }
inline bool bitmap_test(const uint32_t *bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1u; }

// Guarded pages whose code bytes may no longer match the image: a store that
// changed a code byte, a DMA transfer or a restored snapshot put them here,
// and they stay until their code is found equal. A changed page stays here
// too, so that one test over a function's pages sees both.
uint32_t g_guard_suspect[PSX_PAGE_BITMAP_WORDS];

// A new suspect may stand in any entry's span: every cached verdict goes.
inline void guard_suspect_set(uint32_t page) {
    bitmap_set(g_guard_suspect, page);
    std::memset(g_psx_text_guard_clean, 0, sizeof g_psx_text_guard_clean);
}

// Whether the word holding guarded RAM offset off is translated code.
inline bool guard_code_at(uint32_t off) {
    const TextCodeMap *m = g_psx_text_code_map;
    if (!m) return true;
    if (off < m->base || ((off - m->base) >> 2) >= m->words) return false;
    const uint32_t i = (off - m->base) >> 2;
    return (m->bits[i >> 5] >> (i & 31)) & 1u;
}

// Page span [first, last] of a range; false when the range selects nothing.
bool page_span(uint32_t p, uint32_t len, uint32_t *first, uint32_t *last) {
    if (len == 0 || p > 0x1FFFFF) return false;
    uint64_t end = (uint64_t)p + len - 1;
    *first = p >> 12;
    *last = end > 0x1FFFFF ? 511u : (uint32_t)(end >> 12);
    return true;
}

static_assert((PSX_WATCHED_WORD_ADDR >> 17) == 3, "the watched word's page is in the fourth word");

bool g_store_slow_all = false;
uint32_t g_trace_pages[PSX_PAGE_BITMAP_WORDS];

// The store-slow pages from what the store path checks per page.
void refresh_store_slow_pages() {
    if (g_store_slow_all) {
        for (uint32_t w = 0; w < PSX_PAGE_BITMAP_WORDS; w++) g_psx_store_slow_pages[w] = 0xFFFFFFFFu;
        return;
    }
    for (uint32_t w = 0; w < PSX_PAGE_BITMAP_WORDS; w++)
        g_psx_store_slow_pages[w] = g_psx_page_watch_bits[w] | g_trace_pages[w];
    g_psx_store_slow_pages[0] |= 0xFFFFu;
    bitmap_set(g_psx_store_slow_pages, PSX_WATCHED_WORD_ADDR >> 12);
    if (g_psx_text_guard_image && g_psx_text_guard_end > g_psx_text_guard_start)
        for (uint32_t page = g_psx_text_guard_start >> 12; page <= (g_psx_text_guard_end - 1) >> 12; page++)
            bitmap_set(g_psx_store_slow_pages, page);
}

int g_force_interp = -1;
int g_shellwin_interp = -1;
// Read once, both together, for the inline page tests.
inline bool page_switch(int *cache) {
    if (__builtin_expect(*cache < 0, 0)) {
        psx_env_switch(&g_force_interp, "PSX_FORCE_INTERP", false);
        psx_env_switch(&g_shellwin_interp, "PSX_SHELLWIN_INTERP", false);
        g_psx_page_switches = g_force_interp | g_shellwin_interp << 1;
    }
    return *cache != 0;
}
bool force_interp() { return page_switch(&g_force_interp); }
bool shellwin_interp() { return page_switch(&g_shellwin_interp); }
inline bool in_shell_window(uint32_t p) { return p >= 0x30000 && p <= 0x5AFFF; }

// ---- RAM store path -------------------------------------------------------

inline uint32_t ram_load(uint32_t off, uint32_t bytes) {
    if (bytes == 4) return ld32(g_psx_ram + off);
    if (bytes == 2) return ld16(g_psx_ram + off);
    return g_psx_ram[off];
}

void ram_store(uint32_t off, uint32_t value, uint32_t bytes) {
    uint32_t old_value = ram_load(off, bytes);
    value &= width_mask(bytes);

    if (bytes == 4 && off == PSX_WATCHED_WORD_ADDR) {
        WatchedWordWrite &w = g_psx_d44_ring[g_psx_d44_ring_seq & 31];
        w.seq = g_psx_d44_ring_seq;
        w.new_value = value;
        w.old_value = old_value;
        w.store_pc = g_psx_last_store_pc;
        w.dma_depth = g_psx_dma_active_depth;
        w.dma_channel = g_psx_dma_active_channel;
        w.dma_addr = g_psx_dma_active_addr;
        w.dma_bcr = g_psx_dma_active_bcr;
        w.frame = (uint32_t)g_psx_frame_count;
        g_psx_d44_ring_seq++;
    }

    // The traces test their flags here: disarmed, each costs one test.
    if (PSX_UNLIKELY(g_psx_trace_hooks_on)) {
        psx_trace_write_hook(off, value, old_value, bytes);
        psx_trace_write_all_hook(off, value, bytes);
    }
    if (PSX_UNLIKELY(g_psx_parity_on)) {
        uint32_t pc = g_psx_last_store_pc;
        if (g_psx_dma_active_depth > 0 && g_psx_dma_active_pc != 0) pc = g_psx_dma_active_pc;
        psx_parity_watch_write(off, bytes, pc);
    }
    if (PSX_UNLIKELY(g_psx_card_write_armed)) psx_trace_card_write(off, value, bytes);

    const uint32_t page = off >> 12;
    if (off <= 0xFFFF && !bitmap_test(g_psx_interp_pages, page)) {
        bitmap_set(g_psx_interp_pages, page);
        g_psx_interp_pages_gen++;
    }

    if (g_psx_text_guard_image && off >= g_psx_text_guard_start &&
        (uint64_t)off + bytes <= g_psx_text_guard_end) {
        const uint8_t *img = g_psx_text_guard_image + (off - g_psx_text_guard_start);
        uint8_t now[4];
        std::memcpy(now, &value, 4);
        if (std::memcmp(now, img, bytes) != 0) {
            bitmap_set(g_psx_text_guard_written, page);
            // Data beside code leaves the translation alone.
            if (guard_code_at(off)) guard_suspect_set(page);
        }
    }

    if (bitmap_test(g_psx_page_watch_bits, page)) {
        g_psx_page_write_counts[page]++;
        psx_overlay_note_ram_write(off, bytes);
    }

    if (bytes == 4) st32(g_psx_ram + off, value);
    else if (bytes == 2) st16(g_psx_ram + off, value);
    else g_psx_ram[off] = (uint8_t)value;
}

// ---- I/O ------------------------------------------------------------------

inline void io_enter() {
    psx_sched_sync();
    g_psx_io_cycles += (uint64_t)(int64_t)g_psx_io_access_cost;
}

uint32_t istat_read() {
    psx_sio_catch_up(0);
    return g_psx_i_stat;
}

// Reads of a plain 32-bit register as narrow lanes.
inline uint32_t lane_read(uint32_t word, uint32_t p, uint32_t bytes) {
    return bytes == 4 ? word : word >> lane_shift(p, bytes);
}

uint32_t io_route_read(uint32_t address, uint32_t p, uint32_t bytes) {
    if (p <= 0x1F80103F) {  // memory control
        if (bytes == 4) return p <= 0x1F80103C ? g_psx_mem_control[(p - kIoBase) >> 2] : 0;
        return lane_read(g_psx_mem_control[(p - kIoBase) >> 2], p, bytes);
    }
    if (p <= 0x1F80105F) {  // serial ports
        if (bytes == 1) return p <= 0x1F80104F ? psx_sio_read(p & ~3u) : 0;
        return psx_sio_read(p);
    }
    if (p >= 0x1F801060 && p <= 0x1F801063) {
        if (bytes == 4) return p == 0x1F801060 ? g_psx_ram_size_reg : 0;
        return lane_read(g_psx_ram_size_reg, p, bytes);
    }
    if (p >= kIStat && p <= 0x1F801073) {
        if (bytes == 4 && p != kIStat) return 0;
        if (bytes == 2 && p > 0x1F801072) return 0;
        return lane_read(istat_read(), p, bytes);
    }
    if (p >= kIMask && p <= 0x1F801077) {
        if (bytes == 4 && p != kIMask) return 0;
        if (bytes == 2 && p > 0x1F801076) return 0;
        return lane_read(g_psx_i_mask, p, bytes);
    }
    if (p >= 0x1F801080 && p <= 0x1F8010FF) {
        if (bytes == 4) return psx_dma_read32(p);
        return lane_read(psx_dma_read32(p & ~3u), p, bytes);
    }
    if (p >= 0x1F801100 && p <= 0x1F80112F) {
        return bytes == 1 ? 0 : psx_timer_read(p);
    }
    if (p >= 0x1F801800 && p <= 0x1F801803) {
        return bytes == 2 ? 0 : psx_cdrom_read8(p);
    }
    if (p == 0x1F801810) return bytes == 4 ? psx_gpu_read_data() : 0;
    if (p == 0x1F801814) return bytes == 4 ? psx_gpu_read_status() : 0;
    if (p >= 0x1F801820 && p <= 0x1F801827) {
        if (bytes == 4) return (p == 0x1F801820 || p == 0x1F801824) ? psx_mdec_read32(address) : 0;
        return lane_read(psx_mdec_read32(address & 0x1FFFFFFCu), p, bytes);
    }
    if (p >= 0x1F801C00 && p <= 0x1F801FFF) {
        if (bytes == 1) return 0;
        if (bytes == 2) return psx_spu_read16(p);
        // The SPU bus is 16 bits wide: a word access is two halfword accesses, low first.
        uint32_t lo = psx_spu_read16(p);
        uint32_t hi = psx_spu_read16(p + 2);
        return lo | (hi << 16);
    }
    return 0;  // expansion region 2 and unlisted registers
}

// Registers whose reads bring no device event nearer: memory control, the
// serial ports, I_STAT and I_MASK, DMA, a root counter's value and target,
// and the GPU. A root counter's mode read clears its reached bits, and the
// MDEC's reads move its FIFOs: those take the full sync.
inline bool read_keeps_events(uint32_t p) {
    if (p <= 0x1F8010FF) return true;
    if (p <= 0x1F80112F) return (p & 0xCu) != 4u;
    return p == 0x1F801810 || p == 0x1F801814;
}

// Reads of the CD-ROM and SPU registers, and of the registers above, bring
// no event nearer: the scheduler keeps its horizon across them, and a
// CD-ROM poll steps the CD-ROM alone.
uint32_t io_read(uint32_t address, uint32_t p, uint32_t bytes) {
    if (p >= 0x1F801800 && p <= 0x1F801803) {
        psx_sched_sync_cdrom_read();
        g_psx_io_cycles += (uint64_t)(int64_t)g_psx_io_access_cost;
    } else if ((p >= 0x1F801C00 && p <= 0x1F801FFF) || read_keeps_events(p)) {
        psx_sched_sync_read();
        g_psx_io_cycles += (uint64_t)(int64_t)g_psx_io_access_cost;
    } else {
        io_enter();
    }
    uint32_t v = io_route_read(address, p, bytes) & width_mask(bytes);
    if (PSX_UNLIKELY(g_psx_record_frame >= 0) || PSX_UNLIKELY(g_psx_rtrace_io_on && psx_trace_rtrace_io_hit(p)))
        psx_trace_mmio_read(p, v, bytes);
    return v;
}

void istat_ack(uint32_t value, uint32_t p, uint32_t bytes) {
    uint32_t s = bytes == 4 ? 0 : lane_shift(p, bytes);
    uint32_t lane = (width_mask(bytes) << s) & kIrqBits;
    uint32_t clear = lane & ~(value << s);
    uint32_t old = g_psx_i_stat;
    psx_rstore(g_psx_i_stat, old & ~clear);
    psx_irq_attention_set();
    if ((old & 1u) && !(g_psx_i_stat & 1u)) psx_counter_add(&g_psx_vblank_ack_count, 1);
}

void imask_write(uint32_t new_value, uint32_t bytes) {
    uint32_t old = g_psx_i_mask;
    psx_rstore(g_psx_i_mask, new_value & kIrqBits);
    psx_irq_attention_set();
    psx_mem_imask_trace(old, g_psx_i_mask, bytes * 8);
}

// The registers inside the CPU (memory control, RAM_SIZE, I_STAT, I_MASK,
// DMA) ignore the byte enables: a byte or halfword store latches the whole
// bus word, the store's register shifted to the addressed lane.
inline bool on_die(uint32_t p) { return p <= 0x1F80103F || (p >= 0x1F801060 && p <= 0x1F8010FF); }

void io_route_write(uint32_t address, uint32_t p, uint32_t value, uint32_t bytes, uint32_t bus) {
    const uint32_t width = bytes;  // as stored, for the I_MASK trace
    if (bytes != 4 && (p & (bytes - 1)) == 0 && on_die(p)) {
        p &= ~3u;
        value = bus;
        bytes = 4;
    }
    if (p <= 0x1F80103F) {
        uint32_t &w = g_psx_mem_control[(p - kIoBase) >> 2];
        if (bytes == 4) {
            if (p <= 0x1F80103C) w = value;
        } else {
            w = lane_merge(w, value, p, bytes);
        }
        return;
    }
    if (p <= 0x1F80105F) {
        if (bytes == 1) psx_sio_write(p & ~3u, value);
        else psx_sio_write(p, value);
        return;
    }
    if (p >= 0x1F801060 && p <= 0x1F801063) {
        if (bytes == 4) {
            if (p == 0x1F801060) g_psx_ram_size_reg = value;
        } else {
            g_psx_ram_size_reg = lane_merge(g_psx_ram_size_reg, value, p, bytes);
        }
        return;
    }
    if (p >= kIStat && p <= 0x1F801073) {
        if (bytes == 4 && p != kIStat) return;
        if (bytes == 2 && p > 0x1F801072) return;
        istat_ack(value, p, bytes);
        return;
    }
    if (p >= kIMask && p <= 0x1F801077) {
        if (bytes == 4) {
            if (p == kIMask) imask_write(value, width);
            return;
        }
        if (bytes == 2 && p > 0x1F801076) return;
        imask_write(lane_merge(g_psx_i_mask, value, p, bytes), bytes);
        return;
    }
    if (p >= 0x1F801080 && p <= 0x1F8010FF) {
        if (bytes == 4) {
            psx_dma_write32(p, value);
        } else {
            uint32_t s = lane_shift(p, bytes);
            psx_dma_write_masked(p & ~3u, value << s, width_mask(bytes) << s);
        }
        return;
    }
    if (p >= 0x1F801100 && p <= 0x1F80112F) {
        if (bytes == 1) {
            uint32_t word = psx_timer_read(p & ~3u);
            psx_timer_write(p & ~3u, lane_merge(word, value, p, bytes));
        } else {
            psx_timer_write(p, value);
        }
        return;
    }
    if (p >= 0x1F801800 && p <= 0x1F801803) {
        if (bytes != 2) psx_cdrom_write8(p, (uint8_t)value);
        return;
    }
    if (p == 0x1F801810) {
        if (bytes != 4) return;
        uint32_t source = 0x1F801810;
        if (g_psx_last_store_pc == 0xBFC38B1C && g_psx_cpu_ctx)
            source = (g_psx_cpu_ctx->gpr[4] - 4) & 0x1FFFFCu;
        psx_gpu_set_source_addr(source);
        psx_gpu_gp0_write(value);
        return;
    }
    if (p == 0x1F801814) {
        if (bytes == 4) psx_gpu_gp1_write(value);
        return;
    }
    if (p >= 0x1F801820 && p <= 0x1F801827) {
        if (bytes == 4) {
            if (p == 0x1F801820 || p == 0x1F801824) psx_mdec_write32(address, value);
        } else {
            uint32_t reg = p & ~3u;
            psx_mdec_write32(reg, lane_merge(psx_mdec_read32(reg), value, p, bytes));
        }
        return;
    }
    if (p >= 0x1F801C00 && p <= 0x1F801FFF) {
        if (bytes == 1) {
            // The SPU's bus is 16 bits wide: a byte store writes the halfword
            // the bus carries at its lane.
            psx_spu_write16(p & ~1u, (uint16_t)(bus >> (p & 2 ? 16 : 0)));
        } else if (bytes == 2) {
            psx_spu_write16(p, (uint16_t)value);
        } else if (bytes == 4) {
            psx_spu_write16(p, (uint16_t)value);
            psx_spu_write16(p + 2, (uint16_t)(value >> 16));
        }
        return;
    }
    // expansion region 2 and unlisted registers: dropped
}

void io_write(uint32_t address, uint32_t p, uint32_t value, uint32_t bytes) {
    io_enter();
    // What the CPU drives on the data bus: a narrow store's whole register,
    // shifted to the lane.
    const uint32_t bus = bytes == 4 ? value : value << lane_shift(p, bytes);
    value &= width_mask(bytes);
    io_route_write(address, p, value, bytes, bus);
}

// ---- raw accessors, non-RAM part -------------------------------------------

uint32_t read_slow(uint32_t address, uint32_t bytes) {
    if (address == PSX_CACHE_CONTROL_ADDR) return bytes == 4 ? g_psx_cache_control : 0;
    if (address > 0xBFFFFFFFu) return 0;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x1F000000 && p <= 0x1F7FFFFF) return width_mask(bytes);
    if (p >= 0x1F800000 && p <= 0x1F8003FF) {
        if (bytes == 4) return ld32(g_psx_scratchpad + (p & 0x3FC));
        if (bytes == 2) return ld16(g_psx_scratchpad + (p & 0x3FE));
        return g_psx_scratchpad[p & 0x3FF];
    }
    if (p >= 0x1F801000 && p <= 0x1F803FFF) return io_read(address, p, bytes);
    if (p >= 0x1FC00000 && p <= 0x1FC7FFFF) {
        if (bytes == 4) return ld32(g_psx_bios + (p & 0x7FFFC));
        if (bytes == 2) return ld16(g_psx_bios + (p & 0x7FFFE));
        return g_psx_bios[p & 0x7FFFF];
    }
    return 0;
}

void write_slow(uint32_t address, uint32_t value, uint32_t bytes) {
    if (address > 0xBFFFFFFFu) return;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x1F800000 && p <= 0x1F8003FF) {
        uint32_t off = p & (0x400u - bytes);
        value &= width_mask(bytes);
        if (bytes == 4) st32(g_psx_scratchpad + off, value);
        else if (bytes == 2) st16(g_psx_scratchpad + off, value);
        else g_psx_scratchpad[off] = (uint8_t)value;
        return;
    }
    if (p >= 0x1F801000 && p <= 0x1F803FFF) io_write(address, p, value, bytes);
    // expansion region 1, BIOS and everything else: dropped
}

inline uint32_t ram_index(uint32_t address, uint32_t bytes) {
    return address & (PSX_RAM_SIZE - bytes);
}

template <uint32_t Bytes>
inline uint32_t raw_read(uint32_t address) {
    if (PSX_LIKELY(is_ram(address))) {
        const uint32_t off = ram_index(address, Bytes);
        uint32_t v = ram_load(off, Bytes);
        if (Bytes == 4 && PSX_UNLIKELY(g_psx_read_watch_on)) psx_trace_ram_read(off, v);
        return v;
    }
    return read_slow(address, Bytes);
}

template <uint32_t Bytes>
inline void raw_write(uint32_t address, uint32_t value) {
    if (PSX_LIKELY(is_ram(address))) {
        ram_store(ram_index(address, Bytes), value, Bytes);
        return;
    }
    write_slow(address, value, Bytes);
}

inline bool lockstep_recordable() {
    return g_psx_mem_accessor_busy == 0 && g_psx_hook_bypass_depth == 0 && g_psx_dma_active_depth <= 0;
}

template <uint32_t Bytes>
uint32_t ctx_read_lockstep(uint32_t address) {
    if (g_psx_lockstep_mode == 2) return psx_lockstep_load(address, Bytes, 0);
    if (g_psx_lockstep_mode == 1 && lockstep_recordable()) {
        g_psx_mem_accessor_busy = 1;
        uint32_t v = raw_read<Bytes>(address);
        g_psx_mem_accessor_busy = 0;
        if (!psx_irq_in_handler()) psx_lockstep_load(address, Bytes, v);
        return v;
    }
    return raw_read<Bytes>(address);
}

template <uint32_t Bytes>
inline void ctx_write_plain(uint32_t address, uint32_t value) {
    if (Bytes == 4 && address == PSX_CACHE_CONTROL_ADDR) {
        g_psx_cache_control = value;
        return;
    }
    if (address > 0xBFFFFFFFu) return;
    // An isolated cache swallows the CPU's own stores; DMA words still land.
    if (g_psx_sr_ptr && (*g_psx_sr_ptr & 0x10000u) && g_psx_dma_active_depth <= 0) return;
    // Until every declared init store of a persistent option has run, a CPU
    // store may carry an option's remembered value; one flag otherwise.
    if (PSX_UNLIKELY(g_psx_options_armed)) value = psx_config_options_on_store(address, value, Bytes);
    raw_write<Bytes>(address, value);
}

template <uint32_t Bytes>
void ctx_write_lockstep(uint32_t address, uint32_t value) {
    if (g_psx_lockstep_mode == 2) {
        psx_lockstep_store(address, Bytes, value);
        return;
    }
    if (g_psx_lockstep_mode == 1 && lockstep_recordable()) {
        if (!psx_irq_in_handler()) psx_lockstep_store(address, Bytes, value);
        g_psx_mem_accessor_busy = 1;
        ctx_write_plain<Bytes>(address, value);
        g_psx_mem_accessor_busy = 0;
        return;
    }
    ctx_write_plain<Bytes>(address, value);
}

template <uint32_t Bytes>
inline uint32_t ctx_read(uint32_t address) {
    if (PSX_UNLIKELY(g_psx_lockstep_mode != 0)) return ctx_read_lockstep<Bytes>(address);
    return raw_read<Bytes>(address);
}

template <uint32_t Bytes>
inline void ctx_write(uint32_t address, uint32_t value) {
    if (PSX_UNLIKELY(g_psx_lockstep_mode != 0)) {
        ctx_write_lockstep<Bytes>(address, value);
        return;
    }
    ctx_write_plain<Bytes>(address, value);
}

[[noreturn]] void bios_fatal_open(const char *path) {
    std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
    std::exit(1);
}

}  // namespace

// ---- accessors --------------------------------------------------------------

uint32_t psx_mem_read32_raw(uint32_t a) { return raw_read<4>(a); }
uint32_t psx_mem_read16_raw(uint32_t a) { return raw_read<2>(a); }
uint32_t psx_mem_read8_raw(uint32_t a) { return raw_read<1>(a); }
void psx_mem_write32_raw(uint32_t a, uint32_t v) { raw_write<4>(a, v); }
void psx_mem_write16_raw(uint32_t a, uint32_t v) { raw_write<2>(a, v); }
void psx_mem_write8_raw(uint32_t a, uint32_t v) { raw_write<1>(a, v); }

uint32_t psx_mem_read32(uint32_t a) { return ctx_read<4>(a); }
uint32_t psx_mem_read16(uint32_t a) { return ctx_read<2>(a); }
uint32_t psx_mem_read8(uint32_t a) { return ctx_read<1>(a); }
namespace {
__attribute__((noinline)) void write32_full(uint32_t a, uint32_t v) { ctx_write<4>(a, v); }
}  // namespace
void psx_mem_write32(uint32_t a, uint32_t v) {
    // A RAM store the full path would make alone, as the summed paths' own
    // stores: the limit word for plain writes stays set only while nothing
    // the full path does beyond the store is armed, and the store-slow pages
    // name every page it has more to do for.
    if (PSX_LIKELY(g_psx_block_limit[2] != 0) && is_ram(a)) {
        const uint32_t off = ram_index(a, 4);
        if (PSX_LIKELY(!bitmap_test(g_psx_store_slow_pages, off >> 12))) {
            st32(g_psx_ram + off, v);
            return;
        }
    }
    write32_full(a, v);
}
void psx_mem_write16(uint32_t a, uint32_t v) { ctx_write<2>(a, v); }
void psx_mem_write8(uint32_t a, uint32_t v) { ctx_write<1>(a, v); }

void psx_mem_store_partial(CpuContext *ctx, uint32_t address, uint32_t value, int left) {
    const uint32_t a = address & ~3u, k = address & 3u;
    const uint32_t p = a & 0x1FFFFFFFu;
    const bool io = address < 0xC0000000u && p >= kIoBase && p <= 0x1F803FFF;
    // The bus word and its enabled lanes: SWL the register's top bytes in
    // lanes 0..k, SWR its low bytes in lanes k..3.
    const uint32_t bus = left ? value >> (24 - 8 * k) : value << (8 * k);
    const uint32_t lanes = left ? 0xFu >> (3 - k) : (0xFu << k) & 0xFu;
    if (io && on_die(p)) {
        ctx->write32(a, bus);
    } else if (io && p >= 0x1F801C00 && p <= 0x1F801FFF) {
        // Only the SPU halfwords whose lanes the store enables.
        if (lanes & 3u) ctx->write16(a, bus);
        if (lanes & 0xCu) ctx->write16(a + 2, bus >> 16);
    } else {
        const uint32_t old = ctx->read32(a);
        ctx->write32(a, left ? psx_swl_merge(old, value, k) : psx_swr_merge(old, value, k));
    }
}

uint8_t *psx_mem_ram(void) { return g_psx_ram; }
uint8_t *psx_mem_scratchpad(void) { return g_psx_scratchpad; }

void psx_mem_set_sr_ptr(uint32_t *sr) {
    g_psx_sr_ptr = sr;
    psx_block_limit_drop();
}
uint32_t psx_mem_read_sr(void) { return g_psx_sr_ptr ? *g_psx_sr_ptr : 0; }

// ---- BIOS image ---------------------------------------------------------------

void psx_mem_load_bios(const char *path) {
    std::memset(g_psx_ram, 0, sizeof g_psx_ram);
    std::memset(g_psx_scratchpad, 0, sizeof g_psx_scratchpad);
    if (!path) bios_fatal_open("(null)");

    // A directory or device opens as a stream here; only a regular file is an image.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) bios_fatal_open(path);
    FILE *f = std::fopen(path, "rb");
    if (!f) bios_fatal_open(path);

    static uint8_t staging[PSX_BIOS_SIZE];
    size_t got = std::fread(staging, 1, PSX_BIOS_SIZE, f);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) bios_fatal_open(path);
    if (got < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got, (int)PSX_BIOS_SIZE);
        std::exit(1);
    }
    std::memcpy(g_psx_bios, staging, PSX_BIOS_SIZE);

    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) sum += ld32(g_psx_bios + i);
    g_psx_bios_checksum = sum;
}

uint32_t psx_mem_bios_checksum(void) { return g_psx_bios_checksum; }

// ---- must-interpret pages -------------------------------------------------------

int psx_mem_page_must_interpret(uint32_t p) {
    if (p > 0x1FFFFF) return 0;
    if (force_interp() && p > 0xFFFF) return 1;
    if (shellwin_interp() && in_shell_window(p)) return 1;
    return bitmap_test(g_psx_interp_pages, p >> 12) ? 1 : 0;
}

namespace {

// Whether any page from first to last has its bit in bm.
inline bool any_page(const uint32_t *bm, uint32_t first, uint32_t last) {
    for (uint32_t w = first >> 5; w <= last >> 5; w++) {
        uint32_t m = bm[w];
        if (w == first >> 5) m &= ~0u << (first & 31);
        if (w == last >> 5) m &= ~0u >> (31 - (last & 31));
        if (m) return true;
    }
    return false;
}

// The pages code entered on page may run in, inside the guard.
inline void guard_span(uint32_t page, uint32_t *first, uint32_t *last) {
    uint32_t lo = page, hi = page;
    const TextCodeMap *m = g_psx_text_code_map;
    if (m && page >= (m->base >> 12) && page - (m->base >> 12) < m->pages) {
        const uint32_t k = page - (m->base >> 12);
        if (m->spans[2 * k] <= page) lo = m->spans[2 * k];
        if (m->spans[2 * k + 1] >= page) hi = m->spans[2 * k + 1];
    }
    const uint32_t g0 = g_psx_text_guard_start >> 12, g1 = (g_psx_text_guard_end - 1) >> 12;
    *first = lo < g0 ? g0 : lo;
    *last = hi > g1 ? g1 : (hi > 511 ? 511 : hi);
}

// Whether the code bytes of a guarded page match the image.
bool guard_page_code_equal(uint32_t page) {
    uint32_t a = page << 12, b = a + 0x1000;
    if (a < g_psx_text_guard_start) a = g_psx_text_guard_start;
    if (b > g_psx_text_guard_end) b = g_psx_text_guard_end;
    const uint8_t *img = g_psx_text_guard_image;
    const uint32_t s = g_psx_text_guard_start;
    if (!g_psx_text_code_map) return std::memcmp(g_psx_ram + a, img + (a - s), b - a) == 0;
    for (uint32_t w = a & ~3u; w < b; w += 4) {
        if (!guard_code_at(w)) continue;
        const uint32_t x = w < a ? a : w, y = w + 4 > b ? b : w + 4;
        if (std::memcmp(g_psx_ram + x, img + (x - s), y - x) != 0) return false;
    }
    return true;
}

// A page whose code differs from the image: translated code is no longer
// used there, and the block runner goes through it as through any
// must-interpret page.
void guard_mark_changed(uint32_t page) {
    bitmap_set(g_psx_text_guard_changed, page);
    guard_suspect_set(page);
    if (!bitmap_test(g_psx_interp_pages, page)) {
        bitmap_set(g_psx_interp_pages, page);
        g_psx_interp_pages_gen++;
    }
}

// Judges the suspect pages code entered on page may run in: a page whose
// code matches leaves the suspects, one that differs is changed, and so is
// the entry's page.
__attribute__((noinline)) int guard_judge(uint32_t page, uint32_t first, uint32_t last) {
    bool stale = false;
    for (uint32_t pg = first; pg <= last; pg++) {
        if (!bitmap_test(g_guard_suspect, pg)) continue;
        if (bitmap_test(g_psx_text_guard_changed, pg)) {
            stale = true;
        } else if (guard_page_code_equal(pg)) {
            bitmap_clear(g_guard_suspect, pg);
        } else {
            guard_mark_changed(pg);
            stale = true;
        }
    }
    if (!stale) return 1;
    guard_mark_changed(page);
    return 0;
}

__attribute__((noinline)) int page_runs_compiled_full(uint32_t p) {
    if (g_psx_text_guard_image && p >= g_psx_text_guard_start && p < g_psx_text_guard_end) {
        const uint32_t page = p >> 12;
        if (bitmap_test(g_psx_text_guard_changed, page)) return 0;
        uint32_t first, last;
        guard_span(page, &first, &last);
        if (any_page(g_guard_suspect, first, last) && !guard_judge(page, first, last)) return 0;
        // Nothing in the span is suspect now: entries on this page run
        // compiled until a suspect appears (a page the guard covers whole:
        // entries past its end take the other path).
        if (page << 12 >= g_psx_text_guard_start && (page + 1) << 12 <= g_psx_text_guard_end)
            bitmap_set(g_psx_text_guard_clean, page);
        return 1;
    }
    if (p > 0x1FFFFF) return 1;
    if (force_interp() && p > 0xFFFF) return 0;
    if (shellwin_interp() && in_shell_window(p)) return 0;
    return bitmap_test(g_psx_interp_pages, p >> 12) ? 0 : 1;
}

}  // namespace

// Every direct call asks twice: the common case (no text guard, a RAM page,
// both switches read and off) is the bitmap alone.
int psx_mem_page_runs_compiled(uint32_t p) {
    if (__builtin_expect(!g_psx_text_guard_image && p <= 0x1FFFFF && (g_force_interp | g_shellwin_interp) == 0, 1))
        return bitmap_test(g_psx_interp_pages, p >> 12) ? 0 : 1;
    return page_runs_compiled_full(p);
}

void psx_mem_mark_interp_pages(uint32_t p, uint32_t len) {
    uint32_t first, last;
    if (!page_span(p, len, &first, &last)) return;
    for (uint32_t page = first; page <= last; page++) {
        bitmap_set(g_psx_interp_pages, page);
        // New bytes may have arrived over guarded code.
        if (g_psx_text_guard_image && page <= (g_psx_text_guard_end - 1) >> 12 && page >= g_psx_text_guard_start >> 12)
            guard_suspect_set(page);
    }
    g_psx_interp_pages_gen++;
}

void psx_mem_clear_boot_code_pages(void) {
    if (g_psx_overlay_base <= 0x10000) return;
    uint32_t end = g_psx_overlay_base < PSX_RAM_SIZE ? g_psx_overlay_base : PSX_RAM_SIZE;
    uint32_t last = (end - 1) >> 12;
    for (uint32_t page = 16; page <= last; page++)
        if (!bitmap_test(g_psx_text_guard_changed, page)) bitmap_clear(g_psx_interp_pages, page);
}

uint32_t psx_mem_interp_bitmap_words(void) { return PSX_PAGE_BITMAP_WORDS; }
uint32_t psx_mem_interp_bitmap_word(uint32_t i) { return i < PSX_PAGE_BITMAP_WORDS ? g_psx_interp_pages[i] : 0; }
uint32_t psx_mem_interp_bitmap_word0(void) { return g_psx_interp_pages[0]; }

void psx_mem_interp_bitmap_restore(const uint32_t *words, uint32_t n) {
    if (!words) return;
    if (n > PSX_PAGE_BITMAP_WORDS) n = PSX_PAGE_BITMAP_WORDS;
    for (uint32_t i = 0; i < n; i++) g_psx_interp_pages[i] = words[i];
    // The bitmap comes back with RAM (snapshots): guarded code is judged
    // again at its next entry.
    if (g_psx_text_guard_image && g_psx_text_guard_end > g_psx_text_guard_start)
        for (uint32_t page = g_psx_text_guard_start >> 12; page <= (g_psx_text_guard_end - 1) >> 12; page++)
            guard_suspect_set(page);
}

// ---- write watch -----------------------------------------------------------------

void psx_mem_watch_pages(uint32_t p, uint32_t len) {
    uint32_t first, last;
    if (!page_span(p, len, &first, &last)) return;
    for (uint32_t page = first; page <= last; page++) {
        bitmap_set(g_psx_page_watch_bits, page);
        bitmap_set(g_psx_store_slow_pages, page);
    }
}

void psx_mem_slow_set(int32_t bit, int32_t on) {
    if (on) g_psx_mem_slow |= bit;
    else g_psx_mem_slow &= ~bit;
    psx_block_limit_drop();
}

void psx_mem_store_trace_pages(const uint32_t *bits) {
    for (uint32_t w = 0; w < PSX_PAGE_BITMAP_WORDS; w++) g_trace_pages[w] = bits ? bits[w] : 0u;
    refresh_store_slow_pages();
}

void psx_mem_store_slow_all(int32_t on) {
    g_store_slow_all = on != 0;
    refresh_store_slow_pages();
}

uint32_t psx_mem_watch_write_count(uint32_t p, uint32_t len) {
    uint32_t first, last;
    if (!page_span(p, len, &first, &last)) return 0;
    uint32_t sum = 0;
    for (uint32_t page = first; page <= last; page++) sum += g_psx_page_write_counts[page];
    return sum;
}

// ---- text-image guard ----------------------------------------------------------------

void psx_mem_text_guard_arm(uint32_t p, uint8_t *image, uint32_t size) {
    if (size == 0 || p > 0x1FFFFF || !image) return;
    g_psx_text_guard_image = image;
    g_psx_text_guard_start = p;
    uint32_t room = PSX_RAM_SIZE - p;
    g_psx_text_guard_end = p + (size < room ? size : room);
    std::memset(g_psx_text_guard_written, 0, sizeof g_psx_text_guard_written);
    std::memset(g_psx_text_guard_changed, 0, sizeof g_psx_text_guard_changed);
    std::memset(g_guard_suspect, 0, sizeof g_guard_suspect);
    std::memset(g_psx_text_guard_clean, 0, sizeof g_psx_text_guard_clean);
    refresh_store_slow_pages();
}

void psx_mem_text_guard_update(uint32_t p, const uint8_t *bytes, uint32_t len) {
    if (!g_psx_text_guard_image || !bytes || len == 0) return;
    uint64_t lo = p, hi = (uint64_t)p + len;
    if (lo < g_psx_text_guard_start) lo = g_psx_text_guard_start;
    if (hi > g_psx_text_guard_end) hi = g_psx_text_guard_end;
    if (lo >= hi) return;
    const uint8_t *src = bytes + (lo - p);
    uint8_t *dst = g_psx_text_guard_image + (lo - g_psx_text_guard_start);
    size_t n = (size_t)(hi - lo);
    if (std::memcmp(dst, src, n) == 0) return;
    std::memmove(dst, src, n);
    for (uint64_t page = lo >> 12; page <= (hi - 1) >> 12; page++) {
        bitmap_clear(g_psx_text_guard_changed, (uint32_t)page);
        guard_suspect_set((uint32_t)page);
    }
}

// ---- I_MASK trace ---------------------------------------------------------------------

void psx_mem_imask_trace(uint32_t old_mask, uint32_t new_mask, uint32_t width_bits) {
    ImaskTraceEntry &e = g_psx_imask_trace[g_psx_imask_trace_next];
    e.old_mask = old_mask;
    e.new_mask = new_mask;
    e.last_func_addr = g_psx_last_func_addr;
    e.last_store_pc = g_psx_last_store_pc;
    e.width_bits = (uint8_t)width_bits;
    e.bit7_on = ((new_mask & 0x80) && !(old_mask & 0x80)) ? 1 : 0;
    e.bit7_off = ((old_mask & 0x80) && !(new_mask & 0x80)) ? 1 : 0;
    e.in_handler = psx_irq_in_handler() ? 1 : 0;
    if (e.bit7_on) g_psx_imask_sio_on++;
    if (e.bit7_off) g_psx_imask_sio_off++;
    g_psx_imask_trace_total++;
    g_psx_imask_trace_next = (g_psx_imask_trace_next + 1) % PSX_IMASK_TRACE_SIZE;
}

const ImaskTraceEntry *psx_mem_imask_trace_get(uint32_t *next_index, uint64_t *total) {
    if (next_index) *next_index = g_psx_imask_trace_next;
    if (total) *total = g_psx_imask_trace_total;
    return g_psx_imask_trace;
}

uint64_t psx_mem_imask_sio_on_count(void) { return g_psx_imask_sio_on; }
uint64_t psx_mem_imask_sio_off_count(void) { return g_psx_imask_sio_off; }
