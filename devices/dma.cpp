// DMA controller.
//
// GPU, SPU and OTC transfers move every word inside the CHCR write that
// starts them; their completion (flag and interrupt) waits on a per-channel
// timer the scheduler counts down. MDEC and CD-ROM transfers are paced: the
// scheduler's tick moves as many words as the elapsed cycles pay for while
// the device is ready, and the last word completes the channel.
#include "devices/dma.h"

#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "core/dispatch.h"
#include "core/mem.h"
#include "core/irq.h"
#include "core/psx_core.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "diagnostics/crash.h"
#include "diagnostics/event_ring.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"

// These five values tell code reached from a memory write which transfer is writing. Depth is a
// counter, not a flag, because the tick raises it once around all its work and the MDEC-out step
// raises it again inside. The channel goes back to -1 when a start or a tick ends.
int32_t g_psx_dma_active_depth = 0;
int32_t g_psx_dma_active_channel = -1;
uint32_t g_psx_dma_active_pc = 0;
uint32_t g_psx_dma_active_addr = 0;
uint32_t g_psx_dma_active_bcr = 0;

namespace {

// Keeps an address word-aligned and inside 2 MB, so a transfer running off the end of RAM wraps:
// 0x200004 becomes 0x000004.
constexpr uint32_t kAddrMask = 0x1FFFFCu;
// MADR holds 24 bits; the top byte reads 0.
constexpr uint32_t kMadrBits = 0x00FFFFFFu;
// A linked-list next address with this bit set ends the list.
constexpr uint32_t kListEnd = 0x00800000u;
// This is the same bit as the force bit of DICR, so setting it makes bit 31 read 1 whatever the
// enables say.
constexpr uint32_t kDicrBusError = 0x00008000u;
constexpr uint32_t kDicrAddr = 0x1F8010F4u;
// Bits of DICR a write takes as written: 0-6, force 15, enables 16-23.
constexpr uint32_t kDicrCtrl = 0x00FF807Fu;
// One completion flag per channel, bit 24 for channel 0 up to bit 30 for channel 6. Writing 1 to a
// flag clears it.
constexpr uint32_t kDicrFlags = 0x7F000000u;
constexpr uint32_t kChcrStart = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
constexpr uint32_t kOtcChcrBits = 0x51000000u;
constexpr uint32_t kMdecOutCost = 14;
// Bounds a linked list that loops back on itself; without it start_gpu would never return for such
// a list.
constexpr uint32_t kListNodeLimit = 0x40001u;
// 0x80000 words are 2 MB, the whole range kAddrMask can reach. A length of exactly this still
// passes; one word more stops the program.
constexpr uint32_t kInsaneWords = 0x80000u;

enum { kChMdecIn = 0, kChMdecOut = 1, kChGpu = 2, kChCdrom = 3, kChSpu = 4, kChPio = 5, kChOtc = 6 };
enum : uint8_t { kEvDmaKick = 5, kEvDmaDone = 6 };

struct ChannelRegs {
    uint32_t madr, bcr, chcr;
};

// State of a paced transfer between ticks. left never exceeds total, since total - left is the
// number of words moved and manual mode derives the current address from it. budget holds cycles
// earned but not yet spent on words.
struct Progress {
    uint8_t active;
    uint8_t armed;
    uint32_t total;
    uint32_t left;
    uint32_t budget;
};

// A delayed completion: by the time it is armed the words have already moved. words is kept after
// the timer runs out, while pending and left go to 0.
struct Timer {
    uint8_t pending;
    uint32_t words;
    uint32_t left;
};

ChannelRegs g_ch[7];
// Each channel has four bits here, the top one being its enable. The digits 1 to 7 all leave that
// bit clear, so every channel starts disabled.
uint32_t g_dpcr = 0x07654321u;
// Stored form: bit 31 is never kept here but worked out by dicr_read_form on each read. Compare
// master_flag before and after a change to find the moment an interrupt is due.
uint32_t g_dicr = 0;
Progress g_mdec_in, g_mdec_out, g_cd;
// Where the CD-ROM transfer began. MADR may advance during the transfer, but the read log and the
// overlay capture need the start at the end.
uint32_t g_cd_dest = 0;
Timer g_timer[7];
// The paced steps run long after the CHCR write, when g_psx_last_store_pc has moved on, so the PC
// that started each channel is kept here.
uint32_t g_start_pc[7];

// A ring indexed by masking the running total, so the capacity must be a power of two. The total
// counts entries ever recorded, not those still held.
DmaTraceEntry g_trace[PSX_DMA_TRACE_CAPACITY];
uint64_t g_trace_total = 0;

DmaCdHistoryEntry g_history[PSX_DMA_CD_HISTORY_CAPACITY];
uint64_t g_history_total = 0;
// The record of the CD-ROM transfer in flight. It enters the ring in history_close, so readers of
// the ring do not see a half-filled entry.
DmaCdHistoryEntry g_history_open;
bool g_history_is_open = false;

struct CdReadLogEntry {
    int32_t lba;
    uint32_t dest;
    uint32_t size;
};
CdReadLogEntry g_read_log[PSX_DMA_CD_READ_LOG_CAPACITY];
uint32_t g_read_log_total = 0;

// Bit 31: the force bit, or the master enable with a flag whose own enable is set.
inline uint32_t dicr_read_form(uint32_t stored) {
    // The two shifts line up each enable (16-22) with its flag (24-30). Stored 0x04840000 has the
    // master enable, channel 2's enable and channel 2's flag, so it reads as 0x84840000; without
    // bit 23 it would read unchanged.
    const bool master = (stored & 0x8000u) || ((stored & 0x800000u) && ((stored >> 16) & (stored >> 24) & 0x7Fu));
    return stored | (master ? 0x80000000u : 0u);
}
inline bool master_flag(uint32_t stored) { return (dicr_read_form(stored) >> 31) != 0; }

// Channel 2, for example, is enabled by bit 11 of DPCR.
inline bool enabled(int ch) { return (g_dpcr >> (4 * ch + 3)) & 1u; }
inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3u; }
// CHCR bit 1 picks the direction. Both ends wrap: 0x1FFFFC steps up to 0, and 0 steps down to
// 0x1FFFFC.
inline uint32_t next_addr(uint32_t addr, uint32_t chcr) {
    return ((chcr & 2u) ? addr - 4u : addr + 4u) & kAddrMask;
}
// Manual mode (and the unused mode 3) leaves MADR as written; the others
// write the next address back.
inline bool writes_back(uint32_t chcr) { return sync_mode(chcr) == 1 || sync_mode(chcr) == 2; }
// The address after `done` words from start.
inline uint32_t advance_addr(uint32_t start, uint32_t done, uint32_t chcr) {
    // Gives the same address as calling next_addr `done` times. Unsigned wraparound does no harm,
    // because the mask keeps just the low bits.
    return ((chcr & 2u) ? start - 4u * done : start + 4u * done) & kAddrMask;
}
// Block mode counts the blocks still to move in BCR's top half (BS stays);
// the last block finished leaves 0 there.
inline void count_blocks(ChannelRegs &r, uint32_t words_left) {
    if (sync_mode(r.chcr) != 1) return;
    const uint32_t bs = (r.bcr & 0xFFFFu) ? (r.bcr & 0xFFFFu) : 0x10000u;
    // A partly moved block still counts as one to go: with BS 0x20 and 0x50 words left, 2 full
    // blocks and a remainder make 3, and BCR becomes 0x00030020.
    const uint32_t blocks = words_left / bs + (words_left % bs ? 1u : 0u);
    // A BS written smaller in the middle of a transfer could count past 16 bits.
    r.bcr = (r.bcr & 0xFFFFu) | ((blocks > 0xFFFFu ? 0xFFFFu : blocks) << 16);
}
// Pins the budget at the maximum, where a plain sum would wrap round to a small number and lose
// the cycles already earned.
inline uint32_t sat_add(uint32_t a, uint32_t b) {
    const uint32_t s = a + b;
    return s < a ? 0xFFFFFFFFu : s;
}

// Words of a transfer. The GPU multiplies BCR's block fields as they stand
// unless `substitute`; the CD-ROM takes its count from the controller when
// BCR's low field is 0 (*from_controller then set).
uint64_t transfer_words(int ch, uint32_t bcr, uint32_t chcr, bool substitute, bool *from_controller) {
    // In block mode BCR 0x00100020 gives 0x20 * 0x10 = 0x200 words. BCR 0x00000010 gives 0 for the
    // GPU as it stands, but 0x10 with `substitute`, where a block count of 0 becomes 1. The other
    // modes ignore the top half and read a low field of 0 as 0x10000.
    if (from_controller) *from_controller = false;
    const uint32_t lo = bcr & 0xFFFFu, hi = bcr >> 16;
    if (ch == kChCdrom && lo == 0) {
        if (from_controller) *from_controller = true;
        return psx_cdrom_dma_word_count();
    }
    if (sync_mode(chcr) == 1) {
        if (ch == kChGpu && !substitute) return (uint64_t)lo * hi;
        return (uint64_t)(lo ? lo : 0x10000u) * (hi ? hi : 1u);
    }
    return lo ? lo : 0x10000u;
}

// Call this after the change being recorded: the "after" values are read from the live registers
// here, so the caller must save DICR, in read form, and I_STAT beforehand. A channel of -1 marks
// an entry that belongs to no channel, and its channel registers are recorded as 0.
void psx_dma_trace_record(uint32_t kind, int32_t ch, uint32_t words, uint32_t reg, uint32_t value, uint32_t mask,
                  uint32_t dicr_before, uint32_t i_stat_before) {
    DmaTraceEntry &e = g_trace[g_trace_total & (PSX_DMA_TRACE_CAPACITY - 1)];
    e.seq = g_trace_total++;
    e.frame = (uint32_t)g_psx_frame_count;
    e.kind = kind;
    e.ch = ch;
    e.words = words;
    e.reg_addr = reg;
    e.value = value;
    e.byte_mask = mask;
    if (ch >= 0 && ch < 7) {
        e.madr = g_ch[ch].madr;
        e.bcr = g_ch[ch].bcr;
        e.chcr = g_ch[ch].chcr;
    } else {
        e.madr = e.bcr = e.chcr = 0;
    }
    e.dpcr = g_dpcr;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_read_form(g_dicr);
    e.i_stat_before = i_stat_before;
    e.i_stat_after = g_psx_i_stat;
    e.func = g_psx_last_func_addr;
    e.pc = g_psx_last_store_pc;
}

// ---- CD-ROM history ----------------------------------------------------------

void history_open(uint32_t requested) {
    // Taken before the first word moves, so the controller's read position and the interrupt state
    // are those at the start. Opening again would discard the record in progress; start_cdrom
    // prevents that by returning early while a transfer is active.
    DmaCdHistoryEntry &h = g_history_open;
    memset(&h, 0, sizeof h);
    CdromStatus cs;
    psx_cdrom_get_status(&cs);
    const ChannelRegs &r = g_ch[kChCdrom];
    h.frame_start = (uint32_t)g_psx_frame_count;
    h.start_addr = r.madr & kAddrMask;
    h.requested_words = requested;
    h.bcr = r.bcr;
    h.chcr = r.chcr;
    h.dpcr = g_dpcr;
    h.dicr_start = dicr_read_form(g_dicr);
    h.i_stat_start = g_psx_i_stat;
    h.func = g_psx_last_func_addr;
    h.pc = g_psx_last_store_pc;
    h.lba = cs.last_sector_lba;
    h.sector_size = cs.sector_size;
    h.sector_read_pos_start = cs.sector_read_pos;
    h.mode = cs.mode;
    h.sector_available_start = cs.sector_available != 0;
    g_history_is_open = true;
}

// Keeps the first 16 and the last 16 words. After 20 words, first_words holds words 0-15 and
// last_words holds 4-19; up to 16 words the two are equal.
inline void history_word(uint32_t word) {
    if (!g_history_is_open) return;
    DmaCdHistoryEntry &h = g_history_open;
    h.moved_words++;
    if (h.first_count < 16) h.first_words[h.first_count++] = word;
    if (h.last_count < 16) {
        h.last_words[h.last_count++] = word;
    } else {
        memmove(&h.last_words[0], &h.last_words[1], 15 * sizeof(uint32_t));
        h.last_words[15] = word;
    }
}

void history_close(bool completed, uint32_t final_addr) {
    // A cancel may come with no transfer running, and a transfer resumed from a snapshot has no
    // open record, so having nothing to close is normal.
    if (!g_history_is_open) return;
    DmaCdHistoryEntry &h = g_history_open;
    CdromStatus cs;
    psx_cdrom_get_status(&cs);
    h.frame_end = (uint32_t)g_psx_frame_count;
    h.final_addr = final_addr;
    h.dicr_end = dicr_read_form(g_dicr);
    h.i_stat_end = g_psx_i_stat;
    h.sector_read_pos_end = cs.sector_read_pos;
    h.sector_available_end = cs.sector_available != 0;
    h.completed = completed ? 1 : 0;
    h.seq = g_history_total;
    g_history[g_history_total & (PSX_DMA_CD_HISTORY_CAPACITY - 1)] = h;
    g_history_total++;
    g_history_is_open = false;
}

// ---- transfers ---------------------------------------------------------------

[[noreturn]] void insane_length(int ch, uint64_t words) {
    char msg[160];
    const ChannelRegs &r = g_ch[ch];
    snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%llX words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", ch,
             (unsigned long long)words, r.madr, r.bcr, r.chcr);
    psx_crash_exit(msg);
}

// Delays the flag and the interrupt of a transfer whose words have already moved. Until
// psx_dma_tick has counted the cycles down, CHCR's start bit stays set and the channel reports
// itself as busy.
inline void arm_timer(int ch, uint32_t words, uint32_t cycles) {
    g_timer[ch].pending = 1;
    g_timer[ch].words = words;
    g_timer[ch].left = cycles;
}

void bus_error() {
    // The old value is needed because the interrupt belongs to the 0-to-1 change of the master
    // flag. If it was already 1, the error bit is set without raising another.
    const uint32_t before = g_dicr;
    g_dicr |= kDicrBusError;
    if (!master_flag(before)) psx_irq_raise(PSX_IRQ_DMA, (g_dicr >> 24) & 0x7Fu);
}

inline void gpu_word(uint32_t addr) {
    // The source address has to be set before the write, so that the GPU knows where in RAM this
    // word came from while it handles it.
    psx_gpu_set_source_addr(addr);
    psx_gpu_gp0_write(psx_mem_read32(addr));
}

// Moves the whole transfer before returning and then arms a timer of one cycle per word. MADR and
// the block count therefore already show the end state while CHCR still reads as running.
void start_gpu() {
    ChannelRegs &r = g_ch[kChGpu];
    const uint32_t mode = sync_mode(r.chcr);
    uint32_t addr = r.madr & kAddrMask;
    uint32_t moved = 0;
    if (!(r.chcr & 1u)) {
        // GPUREAD into RAM: block mode only.
        const uint64_t n = mode == 1 ? transfer_words(kChGpu, r.bcr, r.chcr, false, nullptr) : 0;
        // With nothing to move there is no time to wait for, so the channel completes at once.
        // This covers a zero field in block mode as well as the modes that cannot read from the
        // GPU.
        if (n == 0) {
            if (mode == 1) r.madr = addr;
            psx_dma_complete(kChGpu);
            return;
        }
        for (uint64_t i = 0; i < n; i++) {
            g_psx_dma_active_addr = addr;
            psx_mem_write32(addr, psx_gpu_read_data());
            addr = next_addr(addr, r.chcr);
        }
        r.madr = addr;
        count_blocks(r, 0);
        arm_timer(kChGpu, (uint32_t)n, (uint32_t)n);
        return;
    }
    if (mode == 2) {
        // Linked list: each node's header gives its payload size in its top
        // byte and the next node in its low 24 bits.
        uint32_t node = addr;
        uint32_t nodes = 0;
        for (;;) {
            const uint32_t header = psx_mem_read32(node);
            uint32_t p = node;
            // A header of 0x03001000 at node N sends the three words at N+4, N+8 and N+12, then
            // goes on to the node at 0x001000. A size of 0 sends nothing and just follows the
            // link.
            for (uint32_t i = header >> 24; i != 0; i--) {
                p = (p + 4u) & kAddrMask;
                gpu_word(p);
            }
            // The header is a word read from RAM too, so an empty node still costs one cycle and
            // the timer below is never armed with 0.
            moved += (header >> 24) + 1u;
            nodes++;
            if (header & kListEnd) {
                // The usual end marker is 0xFFFFFF; any other address with
                // bit 23 set lies outside RAM and ends the list with a bus
                // error, which forces DICR's master flag.
                r.madr = header & kMadrBits;
                if (r.madr != kMadrBits) bus_error();
                break;
            }
            node = header & kAddrMask;
            // A list cut off here still ends as a normal transfer: MADR points at the node that
            // would have come next, and the timer covers the words sent so far.
            if (nodes == kListNodeLimit) {
                r.madr = node;
                break;
            }
        }
    } else {
        const uint64_t n = transfer_words(kChGpu, r.bcr, r.chcr, false, nullptr);
        // This happens in block mode when either BCR field is 0; in manual mode a low field of 0
        // means 0x10000 words.
        if (n == 0) {
            r.madr = addr;
            psx_dma_complete(kChGpu);
            return;
        }
        for (uint64_t i = 0; i < n; i++) {
            gpu_word(addr);
            addr = next_addr(addr, r.chcr);
        }
        // The count fits 32 bits: psx_dma_start has already rejected a block length above
        // kInsaneWords, and this count is never larger than the one checked there.
        moved = (uint32_t)n;
        if (writes_back(r.chcr)) r.madr = addr;
        count_blocks(r, 0);
    }
    arm_timer(kChGpu, moved, moved);
}

// Moves the words at once and charges 48 cycles for each, so 0x200 words complete 24576 cycles
// later.
void start_spu(uint64_t words) {
    ChannelRegs &r = g_ch[kChSpu];
    uint32_t addr = r.madr & kAddrMask;
    const bool from_ram = r.chcr & 1u;
    for (uint64_t i = 0; i < words; i++) {
        g_psx_dma_active_addr = addr;
        if (from_ram) psx_spu_dma_write32(psx_mem_read32(addr));
        else psx_mem_write32(addr, 0);  // the sound RAM is not read back
        addr = next_addr(addr, r.chcr);
    }
    if (writes_back(r.chcr)) r.madr = addr;
    count_blocks(r, 0);
    const uint64_t cycles = words * 48u;
    arm_timer(kChSpu, (uint32_t)words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)cycles);
}

// Builds a linked list running down through RAM, each word pointing to the one below it. With MADR
// 0x100C and a count of 4, 0x100C gets 0x1008, 0x1008 gets 0x1004, 0x1004 gets 0x1000, and 0x1000
// gets the end marker 0xFFFFFF. MADR stays as written, and the channel completes before this
// returns, with no timer.
void start_otc() {
    const ChannelRegs &r = g_ch[kChOtc];
    const uint32_t count = (r.bcr & 0xFFFFu) ? (r.bcr & 0xFFFFu) : 0x10000u;
    uint32_t a = r.madr & kAddrMask;
    for (uint32_t i = 0; i < count; i++) {
        g_psx_dma_active_addr = a;
        psx_mem_write32(a, i == count - 1 ? 0xFFFFFFu : ((a - 4u) & 0xFFFFFFu));
        a = (a - 4u) & kAddrMask;
    }
    psx_dma_complete(kChOtc);
}

// Sets up the transfer without moving a word; cdrom_step does that on later ticks, at the pace of
// the controller.
void start_cdrom(uint64_t words) {
    ChannelRegs &r = g_ch[kChCdrom];
    if (r.chcr & 1u) {
        // RAM to CD-ROM does not exist: the request just ends.
        r.chcr &= ~(kChcrStart | kChcrTrigger);
        return;
    }
    // CHCR may be written again with the start bit set while a transfer runs. Starting over would
    // lose the count and the position, so the running transfer goes on.
    if (g_cd.active) return;
    g_cd.active = 1;
    g_cd.armed = 0;
    g_cd.total = g_cd.left = (uint32_t)words;
    g_cd.budget = 0;
    g_cd_dest = r.madr & kAddrMask;
    history_open((uint32_t)words);
    // An empty transfer must finish here: cdrom_step returns early unless the controller has a
    // word ready, which may not happen when none was asked for.
    if (words == 0) {
        history_close(true, r.madr & kAddrMask);
        g_cd = Progress{};
        psx_dma_complete(kChCdrom);
    }
}

// Records the length and leaves the moving to psx_dma_mdec_step. The length is never 0, because
// psx_dma_start asks for substituted counts. As with the CD-ROM, a second start during a transfer
// changes nothing.
void start_mdec(int ch, uint64_t words) {
    Progress &p = ch == kChMdecIn ? g_mdec_in : g_mdec_out;
    if (p.active) return;
    p.active = 1;
    p.total = p.left = (uint32_t)words;
    p.budget = 0;
    const uint32_t addr = g_ch[ch].madr & kAddrMask;
    if (ch == kChMdecIn) psx_mdec_trace_dma_in_start(addr, (uint32_t)words);
    else psx_mdec_trace_dma_out_start(addr, (uint32_t)words);
    p.armed = 1;
}

// ---- paced steps ---------------------------------------------------------------

void psx_dma_mdec_step(int ch, uint32_t cycles) {
    ChannelRegs &r = g_ch[ch];
    // Clearing the channel's enable in DPCR pauses the transfer: the progress is kept, and the
    // next tick after the enable returns carries on from it.
    if (!(r.chcr & kChcrStart) || !enabled(ch)) return;
    Progress &p = ch == kChMdecIn ? g_mdec_in : g_mdec_out;
    const bool in = ch == kChMdecIn;
    // Manual mode keeps MADR at the start: the next word is counted from it.
    const bool back = writes_back(r.chcr);
    const uint32_t addr0 = back ? r.madr & kAddrMask : advance_addr(r.madr & kAddrMask, p.total - p.left, r.chcr);
    // MDEC-in needs CHCR bit 0 set (from RAM) and MDEC-out needs it clear. With the wrong
    // direction the channel completes without moving another word.
    if (in != ((r.chcr & 1u) != 0)) {
        if (in) psx_mdec_trace_dma_in_done(addr0, p.total - p.left);
        else psx_mdec_trace_dma_out_done(addr0, p.total - p.left);
        p = Progress{};
        psx_dma_complete(ch);
        return;
    }
    // Checked before the budget grows, so time spent waiting for the device earns nothing and
    // cannot turn into a burst of words later.
    if (in ? !psx_mdec_dma_in_ready() : !psx_mdec_dma_out_ready()) return;
    p.budget = sat_add(p.budget, cycles);
    const uint32_t cost = in ? 1u : kMdecOutCost;
    // For MDEC-out, 100 cycles at 14 a word allow 7 words. They cost 98, and the other 2 cycles
    // stay in the budget for the next tick.
    const uint32_t allowed = p.budget / cost;
    uint32_t addr = addr0;
    uint32_t moved = 0;
    if (in) {
        while (p.left && moved < allowed && psx_mdec_dma_in_ready()) {
            psx_mdec_dma_in_word(psx_mem_read32(addr));
            addr = next_addr(addr, r.chcr);
            p.left--;
            moved++;
        }
    } else {
        // The output direction writes to RAM, so it publishes the active-transfer values for code
        // that looks at those writes; the PC is the one saved at the start.
        g_psx_dma_active_depth++;
        g_psx_dma_active_channel = kChMdecOut;
        g_psx_dma_active_bcr = r.bcr;
        g_psx_dma_active_pc = g_start_pc[kChMdecOut];
        while (p.left && moved < allowed && psx_mdec_dma_out_ready()) {
            g_psx_dma_active_addr = addr;
            psx_mem_write32(addr, psx_mdec_dma_out_word());
            addr = next_addr(addr, r.chcr);
            p.left--;
            moved++;
        }
        g_psx_dma_active_depth--;
    }
    p.budget -= moved * cost;
    if (back) r.madr = addr;
    count_blocks(r, p.left);
    // The trace calls need the total, so they come before the progress is cleared.
    if (p.left == 0) {
        if (in) psx_mdec_trace_dma_in_done(addr, p.total);
        else psx_mdec_trace_dma_out_done(addr, p.total);
        p = Progress{};
        psx_dma_complete(ch);
    }
}

// The CD-ROM's next word in manual mode, counted from its start.
inline uint32_t cd_addr() { return advance_addr(g_cd_dest, g_cd.total - g_cd.left, g_ch[kChCdrom].chcr); }

void cdrom_step(uint32_t cycles) {
    ChannelRegs &r = g_ch[kChCdrom];
    // The start bit, the enable and the direction are tested on each tick, since the program can
    // change them in mid-transfer. As for MDEC, no cycles are earned while the controller has no
    // word.
    if (!g_cd.active || !(r.chcr & kChcrStart) || !enabled(kChCdrom) || (r.chcr & 1u) || !psx_cdrom_dma_has_word())
        return;
    g_cd.budget = sat_add(g_cd.budget, cycles);
    g_psx_dma_active_channel = kChCdrom;
    g_psx_dma_active_bcr = r.bcr;
    g_psx_dma_active_pc = g_start_pc[kChCdrom];
    const bool back = writes_back(r.chcr);
    uint32_t addr = back ? r.madr & kAddrMask : cd_addr();
    uint32_t moved = 0;
    // One word costs one cycle. Readiness is tested again for each word because the controller can
    // run dry in the middle of a tick.
    while (g_cd.left && moved < g_cd.budget && psx_cdrom_dma_has_word()) {
        const uint32_t word = psx_cdrom_dma_read_word();
        g_psx_dma_active_addr = addr;
        psx_mem_write32(addr, word);
        psx_mem_mark_interp_pages(addr, 4);
        history_word(word);
        addr = next_addr(addr, r.chcr);
        g_cd.left--;
        moved++;
    }
    g_cd.budget -= moved;
    if (back) r.madr = addr;
    // With a low field of 0 the length came from the controller, so there is no block size to
    // count with and BCR stays as written.
    if (r.bcr & 0xFFFFu) count_blocks(r, g_cd.left);
    if (g_cd.left != 0) return;

    history_close(true, addr);
    const uint32_t bytes = g_cd.total * 4u;
    // With descending addresses g_cd_dest would be the highest word, not the start of the block,
    // so such transfers are neither logged nor captured.
    if (bytes != 0 && !(r.chcr & 2u) && g_cd_dest < 0x1C0000u) {
        // Clips the size at the end of the 2 MB of RAM, so the capture does not read past it: a
        // destination of 0x100000 with 0x200000 bytes gives a size of 0x100000.
        const uint32_t size = bytes < 0x200000u - g_cd_dest ? bytes : 0x200000u - g_cd_dest;
        const int32_t lba = psx_cdrom_setloc_lba();
        // A negative sector number leaves out the log entry; the capture below is made either way.
        if (lba >= 0) {
            CdReadLogEntry &e = g_read_log[g_read_log_total & (PSX_DMA_CD_READ_LOG_CAPACITY - 1)];
            e = CdReadLogEntry{lba, g_cd_dest, size};
            g_read_log_total++;
        }
        psx_overlay_capture_record(g_cd_dest, size, psx_mem_ram() + g_cd_dest);
    }
    g_cd = Progress{};
    // The CD-ROM does not arm a timer itself, but a restored snapshot can hold one. Left pending,
    // it would complete the channel a second time in the tick's timer loop.
    g_timer[kChCdrom] = Timer{};
    psx_dma_complete(kChCdrom);
}

// ---- register writes -----------------------------------------------------------

void write_dicr(uint32_t value, uint32_t mask) {
    const uint32_t old = g_dicr;
    const uint32_t before_read = dicr_read_form(old);
    const uint32_t i_stat_before = g_psx_i_stat;
    const uint32_t v = value & mask;
    const uint32_t take = kDicrCtrl & mask;
    // Control bits are replaced where the mask covers them, while flags are cleared by writing 1.
    // Writing 0x04840000 over a stored 0x04840000 leaves 0x00840000, and a write with 0 in the
    // flag bits leaves the flags alone.
    uint32_t next = (old & ~take) | (v & take);
    next &= ~(v & kDicrFlags);
    g_dicr = next;
    // A write can raise the interrupt by itself: turning on the master enable, or the enable of a
    // channel whose flag is still set, brings the master flag from 0 to 1.
    if (!master_flag(old) && master_flag(next)) psx_irq_raise(PSX_IRQ_DMA, (next >> 24) & 0x7Fu);
    psx_dma_trace_record(PSX_DMA_TRACE_WRITE, -1, 0, kDicrAddr, value, mask, before_read, i_stat_before);
}

// Handles full and partial writes alike: value and mask must already be shifted to their place in
// the 32-bit word. The address loses its segment and its low two bits, so all mirrors of a
// register land here.
void write_reg(uint32_t address, uint32_t value, uint32_t mask) {
    const uint32_t p = address & 0x1FFFFFFCu;
    if (p == 0x1F8010F0u) {
        g_dpcr = (g_dpcr & ~mask) | (value & mask);
        return;
    }
    if (p == kDicrAddr) {
        write_dicr(value, mask);
        return;
    }
    if (p < 0x1F801080u || p >= 0x1F8010F0u) return;
    // Channels lie 16 bytes apart: 0x1F8010A8 is 0x28 past the base, which gives channel 2 and
    // offset 8, its CHCR.
    const int ch = (int)((p - 0x1F801080u) >> 4);
    ChannelRegs &r = g_ch[ch];
    switch (p & 0xCu) {
    case 0x0: r.madr = ((r.madr & ~mask) | (value & mask)) & kMadrBits; break;
    case 0x4: r.bcr = (r.bcr & ~mask) | (value & mask); break;
    case 0x8:
        r.chcr = (r.chcr & ~mask) | (value & mask);
        // The OTC channel's CHCR takes only bits 24, 28 and 30; bit 1
        // (addresses decreasing) always reads 1.
        if (ch == kChOtc) r.chcr = (r.chcr & kOtcChcrBits) | 2u;
        // A partial write that misses bit 24 changes the other bits but neither starts nor
        // cancels. Otherwise setting the low half of CHCR during a transfer would act on the old
        // start bit again.
        if (!(mask & kChcrStart)) break;
        if (r.chcr & kChcrStart) psx_dma_start(ch);
        else psx_dma_cancel(ch);
        break;
    default: break;
    }
}

inline uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

}  // namespace

// ---- registers ------------------------------------------------------------------

uint32_t psx_dma_read32(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFCu;
    if (p == 0x1F8010F0u) return g_dpcr;
    if (p == kDicrAddr) return dicr_read_form(g_dicr);
    if (p < 0x1F801080u || p >= 0x1F8010F0u) return 0;
    const ChannelRegs &r = g_ch[(p - 0x1F801080u) >> 4];
    switch (p & 0xCu) {
    case 0x0: return r.madr;
    case 0x4: return r.bcr;
    case 0x8: return r.chcr;
    default: return 0;
    }
}

void psx_dma_write32(uint32_t address, uint32_t value) { write_reg(address, value, 0xFFFFFFFFu); }
void psx_dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) { write_reg(address, value, mask); }

uint32_t psx_dma_read_dicr(void) { return dicr_read_form(g_dicr); }
uint32_t psx_dma_read_dpcr(void) { return g_dpcr; }

// ---- channel control -----------------------------------------------------------

void psx_dma_start(int32_t ch) {
    if (ch < 0 || ch > 6) return;
    ChannelRegs &r = g_ch[ch];
    // Both conditions must hold when CHCR is written. A later write to DPCR is just stored, so it
    // does not start a channel whose start bit was set while it was disabled.
    if (!(r.chcr & kChcrStart) || !enabled(ch)) return;
    // The trigger bit drops as soon as the transfer begins; the start bit stays until
    // psx_dma_complete.
    r.chcr &= ~kChcrTrigger;

    bool from_controller = false;
    // This count serves the trace, the length check and the other channels. start_gpu counts again
    // without substitution, so a GPU transfer traced with a length can still move nothing.
    const uint64_t words = transfer_words(ch, r.bcr, r.chcr, true, &from_controller);
    psx_dma_trace_record(PSX_DMA_TRACE_START, ch, (uint32_t)words, 0, 0, 0, dicr_read_form(g_dicr), g_psx_i_stat);
    psx_event_ring_record_aux(kEvDmaKick, (uint8_t)ch, (uint32_t)words);
    // Manual mode cannot exceed 0x10000 words, and in linked-list mode BCR does not give the
    // length, so neither is checked. In block mode BCR 0x10000200 asks for 0x200000 words and
    // stops the program.
    if ((sync_mode(r.chcr) == 1 || from_controller) && words > kInsaneWords) insane_length(ch, words);

    g_psx_dma_active_depth++;
    g_psx_dma_active_channel = ch;
    g_psx_dma_active_pc = g_psx_last_store_pc;
    g_psx_dma_active_bcr = r.bcr;
    g_psx_dma_active_addr = r.madr;
    g_start_pc[ch] = g_psx_last_store_pc;
    switch (ch) {
    case kChMdecIn:
    case kChMdecOut: start_mdec(ch, words); break;
    case kChGpu: start_gpu(); break;
    case kChCdrom: start_cdrom(words); break;
    case kChSpu: start_spu(words); break;
    case kChPio: {
        char msg[96];
        snprintf(msg, sizeof msg, "DMA ch%d: transfer triggered but not implemented (CHCR=0x%08X)", 5, r.chcr);
        psx_crash_exit(msg);
    }
    case kChOtc: start_otc(); break;
    default: break;
    }
    g_psx_dma_active_channel = -1;
    g_psx_dma_active_depth--;
}

// The common end of all transfers, reached from the start functions, the paced steps and the
// timers.
void psx_dma_complete(int32_t ch) {
    if (ch < 0 || ch > 6) return;
    const uint32_t dicr_before = dicr_read_form(g_dicr);
    const uint32_t i_stat_before = g_psx_i_stat;
    // Clears the start and trigger bits (24 and 28) and keeps the rest, so the program can poll
    // CHCR to see that the channel is done.
    g_ch[ch].chcr &= 0xEEFFFFFFu;
    // The channel's enable alone sets its flag; the master enable only
    // decides whether the flag reaches bit 31 and the interrupt.
    if (g_dicr >> (16 + ch) & 1u) {
        const bool was = master_flag(g_dicr);
        g_dicr |= 1u << (24 + ch);
        // The interrupt follows the 0-to-1 change of the master flag. If channel 2's flag is still
        // pending when channel 4 completes, channel 4's flag is set but no new interrupt is
        // raised.
        if (!was && master_flag(g_dicr)) psx_irq_raise(PSX_IRQ_DMA, (g_dicr >> 24) & 0x7Fu);
    }
    psx_dma_trace_record(PSX_DMA_TRACE_COMPLETE, ch, 0, 0, 0, 0, dicr_before, i_stat_before);
    psx_event_ring_record_aux(kEvDmaDone, (uint8_t)ch, g_ch[ch].madr);
}

// Drops the rest of a paced transfer, or the pending completion of one whose words have already
// moved. What is in RAM stays, and neither a flag nor an interrupt results.
void psx_dma_cancel(int32_t ch) {
    if (ch < 0 || ch > 6) return;
    if (ch == kChMdecIn) g_mdec_in = Progress{};
    if (ch == kChMdecOut) g_mdec_out = Progress{};
    if (ch == kChCdrom) {
        // Has to run before g_cd is cleared, because cd_addr works out the final address from the
        // words moved.
        history_close(false, writes_back(g_ch[kChCdrom].chcr) ? g_ch[kChCdrom].madr & kAddrMask : cd_addr());
        g_cd = Progress{};
    }
    g_timer[ch] = Timer{};
}

// ---- scheduler ------------------------------------------------------------------

uint32_t psx_dma_cycles_to_next_event(uint32_t mask) {
    if (!(mask & 0x8u)) return 0xFFFFFFFFu;
    uint32_t e = 0xFFFFFFFFu;
    for (const Progress *p : {&g_mdec_in, &g_mdec_out, &g_cd}) {
        if (!p->active || p->left == 0) continue;
        // Assumes one cycle per word. MDEC-out words cost more, so for them this comes early
        // rather than late, and the scheduler simply asks again.
        const uint32_t d = p->left > p->budget ? p->left - p->budget : 0;
        if (d < e) e = d;
    }
    for (const Timer &t : g_timer)
        if (t.pending && t.left < e) e = t.left;
    return e;
}

void psx_dma_tick(uint32_t cycles) {
    if (cycles == 0) return;
    g_psx_dma_active_depth++;
    // The MDEC step does not test active itself, so it is tested here; cdrom_step makes its own
    // test.
    if (g_mdec_in.active) psx_dma_mdec_step(kChMdecIn, cycles);
    if (g_mdec_out.active) psx_dma_mdec_step(kChMdecOut, cycles);
    cdrom_step(cycles);
    for (int ch = 0; ch < 7; ch++) {
        Timer &t = g_timer[ch];
        if (!t.pending) continue;
        // A tick longer than the time left completes the channel once and drops the excess: 10
        // cycles left and a tick of 16 do not carry 6 over.
        if (t.left <= cycles) {
            // The words stay: the length of the finished transfer, for status.
            t.pending = 0;
            t.left = 0;
            psx_dma_complete(ch);
        } else {
            t.left -= cycles;
        }
    }
    g_psx_dma_active_depth--;
    g_psx_dma_active_channel = -1;
}

// Returns the registers, transfers, trace and CD-ROM history to power-on state. The CD read log
// and its count are kept.
void psx_dma_reset(void) {
    memset(g_ch, 0, sizeof g_ch);
    g_dpcr = 0x07654321u;
    g_dicr = 0;
    g_mdec_in = g_mdec_out = g_cd = Progress{};
    g_cd_dest = 0;
    for (Timer &t : g_timer) t = Timer{};
    memset(g_start_pc, 0, sizeof g_start_pc);
    psx_dma_trace_clear();
    psx_dma_cd_history_clear();
    g_psx_dma_active_depth = 0;
    g_psx_dma_active_channel = -1;
    g_psx_dma_active_pc = g_psx_dma_active_addr = g_psx_dma_active_bcr = 0;
}

// ---- queries ----------------------------------------------------------------------

int psx_dma_transferring(void) {
    // A GPU or SPU transfer counts as running until its timer ends, although its words have
    // already moved.
    if (g_cd.active || g_mdec_in.active || g_mdec_out.active) return 1;
    for (const auto &t : g_timer)
        if (t.pending) return 1;
    return 0;
}

// Makes the same tests as cdrom_step except for a word being ready, so it also holds while the
// transfer waits for the controller.
int psx_dma_cdrom_armed(void) {
    const uint32_t chcr = g_ch[kChCdrom].chcr;
    return g_cd.active && (chcr & kChcrStart) && enabled(kChCdrom) && !(chcr & 1u);
}

void psx_dma_get_status(DmaStatus *out) {
    if (!out) return;
    out->dpcr = g_dpcr;
    out->dicr = dicr_read_form(g_dicr);
    for (int ch = 0; ch < 7; ch++) {
        DmaChannelStatus &s = out->ch[ch];
        s.ch = (uint32_t)ch;
        s.madr = g_ch[ch].madr;
        s.bcr = g_ch[ch].bcr;
        s.chcr = g_ch[ch].chcr;
        // cycles_accum has two meanings: cycles earned for a paced transfer in progress, cycles
        // still to wait for a timer. In the timer case remaining_words is the transfer's full
        // length, and it stays after completion.
        const Progress *p = ch == kChMdecIn ? &g_mdec_in : ch == kChMdecOut ? &g_mdec_out : ch == kChCdrom ? &g_cd : nullptr;
        if (p && p->active) {
            s.active = 1;
            s.remaining_words = p->left;
            s.cycles_accum = p->budget;
        } else {
            s.active = g_timer[ch].pending;
            s.remaining_words = g_timer[ch].words;
            s.cycles_accum = g_timer[ch].left;
        }
    }
}

// The newest entry is at (total - 1) masked by the capacity, and once the total passes the
// capacity the oldest entries have been overwritten. The pointer leads to the live ring, not to a
// copy.
uint64_t psx_dma_trace_get(const DmaTraceEntry **ring) {
    if (ring) *ring = g_trace;
    return g_trace_total;
}
void psx_dma_trace_clear(void) {
    memset(g_trace, 0, sizeof g_trace);
    g_trace_total = 0;
}
uint64_t psx_dma_cd_history_get(const DmaCdHistoryEntry **ring) {
    if (ring) *ring = g_history;
    return g_history_total;
}
void psx_dma_cd_history_clear(void) {
    memset(g_history, 0, sizeof g_history);
    g_history_total = 0;
    // Drops the open record as well, so the CD-ROM transfer in progress goes on but leaves no
    // history entry.
    g_history_is_open = false;
}
uint32_t psx_dma_cd_read_log_count(void) { return g_read_log_total; }
void psx_dma_cd_read_log_get(uint32_t index, int32_t *lba, uint32_t *dest, uint32_t *size) {
    // The index counts from the first read ever logged, not from the oldest still held. An index
    // already overwritten or not yet reached gives sector -1 with zero address and size.
    const bool kept = index < g_read_log_total && g_read_log_total - index <= PSX_DMA_CD_READ_LOG_CAPACITY;
    const CdReadLogEntry e = kept ? g_read_log[index & (PSX_DMA_CD_READ_LOG_CAPACITY - 1)] : CdReadLogEntry{-1, 0, 0};
    if (lba) *lba = e.lba;
    if (dest) *dest = e.dest;
    if (size) *size = e.size;
}

// ---- snapshot ---------------------------------------------------------------------
//
// 7 x {MADR, BCR, CHCR}, DPCR, DICR (stored form), MDEC-in and MDEC-out
// progress {active, armed, 2 zero bytes, total, left, budget, spare 0}, CD-ROM
// progress {active, 3 zero bytes, total, left, budget}, the CD-ROM
// destination, 7 timers {pending, 3 zero bytes, words, cycles left}.

uint32_t psx_dma_snapshot_size(void) { return PSX_DMA_SNAPSHOT_SIZE; }

void psx_dma_snapshot_save(uint8_t *dst) {
    if (!dst) return;
    // The spare bytes must be 0, because the restore rejects a snapshot where they are not.
    memset(dst, 0, PSX_DMA_SNAPSHOT_SIZE);
    for (int ch = 0; ch < 7; ch++) {
        put32(dst + ch * 12, g_ch[ch].madr);
        put32(dst + ch * 12 + 4, g_ch[ch].bcr);
        put32(dst + ch * 12 + 8, g_ch[ch].chcr);
    }
    put32(dst + 84, g_dpcr);
    put32(dst + 88, g_dicr);
    const Progress *mdec[2] = {&g_mdec_in, &g_mdec_out};
    for (int i = 0; i < 2; i++) {
        uint8_t *q = dst + 92 + 20 * i;
        q[0] = mdec[i]->active;
        q[1] = mdec[i]->armed;
        put32(q + 4, mdec[i]->total);
        put32(q + 8, mdec[i]->left);
        put32(q + 12, mdec[i]->budget);
    }
    dst[132] = g_cd.active;
    put32(dst + 136, g_cd.total);
    put32(dst + 140, g_cd.left);
    put32(dst + 144, g_cd.budget);
    put32(dst + 148, g_cd_dest);
    for (int ch = 0; ch < 7; ch++) {
        uint8_t *q = dst + 152 + 12 * ch;
        q[0] = g_timer[ch].pending;
        put32(q + 4, g_timer[ch].words);
        put32(q + 8, g_timer[ch].left);
    }
}

int32_t psx_dma_snapshot_restore(const uint8_t *src, uint32_t size) {
    // All checks come before the first assignment, so a rejected snapshot returns 0 and leaves the
    // running state untouched.
    if (!src || size != PSX_DMA_SNAPSHOT_SIZE) return 0;
    auto zero = [&](uint32_t off, uint32_t n) {
        for (uint32_t i = 0; i < n; i++)
            if (src[off + i]) return false;
        return true;
    };
    auto progress_ok = [&](uint32_t off, bool mdec) {
        if (src[off] > 1) return false;
        if (mdec ? (src[off + 1] > 1 || !zero(off + 2, 2) || !zero(off + 16, 4)) : !zero(off + 1, 3)) return false;
        // More words left than the total would make total - left wrap round and send the transfer
        // to a wrong address.
        return le32(src + off + 8) <= le32(src + off + 4);
    };
    const uint32_t dicr = le32(src + 88);
    // DICR is saved in stored form, so bit 31 set here means the data did not come from a save.
    if (dicr & ~(kDicrCtrl | kDicrFlags)) return 0;
    if (!progress_ok(92, true) || !progress_ok(112, true) || !progress_ok(132, false)) return 0;
    // The destination is later added to the RAM pointer for the capture, so it must be a word
    // address within RAM.
    if (le32(src + 148) & ~kAddrMask) return 0;
    for (int ch = 0; ch < 7; ch++) {
        const uint32_t off = 152 + 12 * ch;
        if (src[off] > 1 || !zero(off + 1, 3)) return 0;
    }

    for (int ch = 0; ch < 7; ch++) {
        g_ch[ch].madr = le32(src + ch * 12) & kMadrBits;
        g_ch[ch].bcr = le32(src + ch * 12 + 4);
        g_ch[ch].chcr = le32(src + ch * 12 + 8);
    }
    g_dpcr = le32(src + 84);
    g_dicr = dicr;
    Progress *mdec[2] = {&g_mdec_in, &g_mdec_out};
    for (int i = 0; i < 2; i++) {
        const uint8_t *q = src + 92 + 20 * i;
        *mdec[i] = Progress{q[0], q[1], le32(q + 4), le32(q + 8), le32(q + 12)};
    }
    // armed is not saved for the CD-ROM, whose start leaves it at 0 as well.
    g_cd = Progress{src[132], 0, le32(src + 136), le32(src + 140), le32(src + 144)};
    g_cd_dest = le32(src + 148);
    for (int ch = 0; ch < 7; ch++) {
        const uint8_t *q = src + 152 + 12 * ch;
        g_timer[ch] = Timer{q[0], le32(q + 4), le32(q + 8)};
    }
    // The history record of a transfer in flight is not part of the state.
    g_history_is_open = false;
    return 1;
}
