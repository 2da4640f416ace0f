// The guest kernel's event control blocks: the newest records of the
// event-walk ring, and a fresh snapshot of the table read straight from
// guest memory. The table's base and size are guest values: at most 32
// blocks are read, and only blocks that end inside RAM.
#include <string.h>

#include "core/mem.h"
#include "debugport/cmd_watch.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"

namespace {

// Guest addresses of the two words that hold the table's base and its size in bytes, not of the
// table itself.
constexpr uint32_t kTableBase = 0x120;
constexpr uint32_t kTableBytes = 0x124;
constexpr uint32_t kBlockBytes = 28;
constexpr uint32_t kRamEnd = 0x200000;

// Builds a little-endian word from single byte reads, so the address need not be aligned: bytes 78
// 56 34 12 give 0x12345678.
uint32_t guest_word(uint32_t addr) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; i++) v |= (uint32_t)(psx_mem_read8(addr + i) & 0xFFu) << (8 * i);
    return v;
}

// Zeroed once, rebuilt per snapshot: too large for a fiber's stack.
EvcbWalkRecord g_snapshot;

}  // namespace

// Streams up to "count" of the newest ring records, 8 by default and never more than the ring
// holds. Nothing has been sent before the check for a missing ring, so the error is the whole
// reply.
void psx_debug_cmd_evcb_walk_dump(int32_t id, const char *line) {
    const int32_t count = psx_dump::clamp(psx_debug_arg_int(line, "count", 8), 1, (int32_t)PSX_EVCB_WALK_RING);
    const EvcbWalkRecord *ring = g_psx_evcb_walk_ring;
    if (!ring) return psx_dump::fail(id, "evcb ring not allocated");
    const uint64_t total = g_psx_evcb_walk.total;
    const uint64_t shown = psx_ring_available(total, (uint64_t)count);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                    "\"snapshots\":[",
                    id, (unsigned long long)total, (unsigned long long)g_psx_evcb_walk.entry_count,
                    (unsigned long long)g_psx_evcb_walk.exit_count, (int)shown);
    const PsxRingWalk w = psx_dump::newest_walk(total, PSX_EVCB_WALK_RING, shown);
    bool first = true;
    psx_ring_walk(ring, w, [&first](const EvcbWalkRecord &r, uint64_t) {
        if (!first) psx_debug_reply(",");
        first = false;
        psx_debug_evcb_record_json(&r);
        return 1;
    });
    psx_debug_reply("]}\n");
}

void psx_debug_cmd_evcb_snapshot(int32_t id, const char *) {
    const CpuContext *ctx = g_psx_cpu_ctx;
    if (!ctx) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "no cpu ptr");
        return;
    }
    EvcbWalkRecord &r = g_snapshot;
    memset(&r, 0, sizeof r);
    // A fresh snapshot has no place in either sequence, so both numbers are set to all ones.
    r.seq = ~0ull;
    r.fn_entry_seq = ~0ull;
    r.tag = 0;
    r.base = guest_word(kTableBase);
    r.total_bytes = guest_word(kTableBytes);
    // 923 is the last size that still divides to 32 blocks, as 33 blocks would take 924 bytes.
    // Larger guest values take the cap.
    r.entry_count = r.total_bytes > 923 ? PSX_EVCB_MAX_ENTRIES : r.total_bytes / kBlockBytes;
    // Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention.
    r.a0 = ctx->gpr[4];
    r.a1 = ctx->gpr[5];
    r.v0 = ctx->gpr[2];
    r.counter_7514 = guest_word(0x7514);
    r.flag_755a = psx_mem_read8(0x755A) & 0xFFu;
    r.flag_75c0 = guest_word(0x75C0);
    r.frame = (uint32_t)g_psx_frame_count;
    if (r.total_bytes >= kBlockBytes) {
        // Drops the segment bits: a base of 0x8000E000 becomes the RAM offset 0xE000.
        const uint32_t base = r.base & (kRamEnd - 1);
        for (uint32_t i = 0; i < r.entry_count; i++) {
            const uint32_t at = base + kBlockBytes * i;
            // Blocks past the end of RAM stay zero from the memset, while entry_count keeps the
            // number the guest's size gave.
            if (at + kBlockBytes > kRamEnd) break;
            GuestEvcb &b = r.entries[i];
            // Five words are read, the first 20 of each block's 28 bytes.
            b.ev_class = guest_word(at);
            b.status = guest_word(at + 4);
            b.spec = guest_word(at + 8);
            b.mode = guest_word(at + 12);
            b.handler = guest_word(at + 16);
        }
    }
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    psx_debug_evcb_record_json(&r);
    psx_debug_reply("}\n");
}
