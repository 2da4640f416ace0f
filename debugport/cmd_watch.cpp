// Commands that arm something other code acts on later: byte watchpoints,
// the dispatch probe's cycle watch and dirty-break latch, the address ranges
// of the read and write traces, the debug turbo and save-state requests.
// Each stores its settings and answers at once. Trace ranges and the cycle
// watch keep physical addresses (the low 29 bits).
#include "debugport/cmd_watch.h"

#include <stdio.h>
#include <string.h>

#include "core/mem.h"
#include "debugport/debug.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/snapshot.h"

namespace {

// Drops the top three address bits, so the cached and uncached mirrors of a location compare
// equal: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

using psx_dump::fail;
using psx_dump::need_hex;

// Stops at the first bad argument, leaving hi unset, so the outputs may be used only on true.
// Callers return silently on false and rely on need_hex to have answered the request.
bool need_range(int32_t id, const char *line, uint32_t *lo, uint32_t *hi) {
    return need_hex(id, line, "lo", lo) && need_hex(id, line, "hi", hi);
}

// rtrace_arm and wtrace_arm: one more range at the end of the table.
void arm_range(int32_t id, const char *line, WtraceRange *ranges, int32_t *count, int32_t max, void (*changed)(void)) {
    // Checked before parsing, so a full table is reported even if the range is malformed too.
    if (*count >= max) return fail(id, "max ranges reached");
    uint32_t lo, hi;
    if (!need_range(id, line, &lo, &hi)) return;
    // A negative count is treated as an empty table: -1 gives slot 0 and leaves the count at 1.
    const int32_t slot = *count < 0 ? 0 : *count;
    ranges[slot].lo = lo & kPhys;
    ranges[slot].hi = hi & kPhys;
    *count = slot + 1;
    // Called only after the range and the count are both in place, so the callback sees the
    // finished table.
    changed();
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                    ranges[slot].lo, ranges[slot].hi);
}

}  // namespace

// Arms the first free byte slot. The address is kept as given, not masked, and watching the same
// address twice uses two slots.
void psx_debug_cmd_watch(int32_t id, const char *line) {
    uint32_t addr;
    if (!need_hex(id, line, "addr", &addr)) return;
    for (uint32_t i = 0; i < PSX_WATCH_SLOTS; i++) {
        PsxWatchSlot &s = g_psx_watch_slots[i];
        if (s.active) continue;
        s.addr = addr;
        // Takes the current byte as the baseline before the slot goes active, so a value left by
        // the slot's former use isn't compared against.
        s.last = (uint8_t)psx_mem_read8(addr);
        s.active = 1;
        psx_debug_reply("{\"id\":%d,\"ok\":true,\"slot\":%u,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    // The 8 is written into the text and has to be kept in step with PSX_WATCH_SLOTS.
    fail(id, "all watchpoint slots full (max 8)");
}

void psx_debug_cmd_cyc_watch(int32_t id, const char *line) {
    uint32_t pc, end = 0;
    // The parser's result is three-way: zero for an absent key, negative for a malformed value,
    // positive for success.
    const int32_t has_pc = psx_debug_arg_hex(line, "pc", &pc);
    if (has_pc == 0) return fail(id, "cyc_watch requires pc");
    if (has_pc < 0) return fail(id, "bad pc");
    // Only a malformed end is refused. An absent one leaves end at 0, which selects a single
    // anchor instead of a region.
    if (psx_debug_arg_hex(line, "end", &end) < 0) return fail(id, "bad end");
    int32_t n = psx_debug_arg_int(line, "n", 16);
    // Clamped to 1..PSX_CYC_WATCH_MAX: n=0 or n=-5 gives 1, and an absent n gives 16 before the
    // upper limit applies.
    n = n < 1 ? 1 : (n > (int32_t)PSX_CYC_WATCH_MAX ? (int32_t)PSX_CYC_WATCH_MAX : n);
    // Disarmed while it changes, so a dispatch in between sees no half state.
    g_psx_cyc_watch_armed = 0;
    g_psx_cyc_watch_anchor_phys = pc & kPhys;
    // The region flag in the reply tests this masked value, so an end of 0x80000000 becomes 0 and
    // counts as no region.
    g_psx_cyc_watch_end_phys = end & kPhys;
    g_psx_cyc_watch_in_region = 0;
    g_psx_cyc_watch_region_start = 0;
    g_psx_cyc_watch_max = (uint32_t)n;
    g_psx_cyc_watch_count = 0;
    // All ones marks "nothing seen yet" here and in the last cycle, since 0 could be a real
    // address or cycle.
    g_psx_cyc_watch_last_target = 0xFFFFFFFFu;
    g_psx_cyc_watch_last_cycle = ~0ull;
    memset(g_psx_cyc_watch_hits, 0, sizeof g_psx_cyc_watch_hits);
    g_psx_cyc_watch_armed = 1;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                    "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                    id, pc, g_psx_cyc_watch_anchor_phys, end, g_psx_cyc_watch_end_phys,
                    g_psx_cyc_watch_end_phys != 0 ? 1 : 0, g_psx_cyc_watch_max);
}

void psx_debug_cmd_dirty_break_range(int32_t id, const char *line) {
    uint32_t lo, hi;
    if (!need_range(id, line, &lo, &hi)) return;
    // Compares the addresses unmasked, as they are also stored. Equal bounds are refused, so this
    // command can't be used to disarm the latch.
    if (lo >= hi) return fail(id, "invalid range");
    g_psx_dirty_break_armed = 0;
    g_psx_dirty_break_lo = lo;
    g_psx_dirty_break_hi = hi;
    // Wipes the previous capture while disarmed, so old register values can't be mistaken for a
    // hit in the new range.
    g_psx_dirty_break_frame = g_psx_dirty_break_sp = g_psx_dirty_break_a3 = g_psx_dirty_break_a2 = 0;
    g_psx_dirty_break_a1 = g_psx_dirty_break_a0 = g_psx_dirty_break_ra = g_psx_dirty_break_target = 0;
    g_psx_dirty_break_armed = 1;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void psx_debug_cmd_rtrace_arm(int32_t id, const char *line) {
    arm_range(id, line, g_psx_rtrace_ranges, &g_psx_rtrace_range_count, PSX_RTRACE_MAX_RANGES,
              psx_rtrace_ranges_changed);
}

// Replaces the whole set instead of adding to it: slot 0 is overwritten and the count drops to at
// most 1, so ranges armed earlier no longer count.
void psx_debug_cmd_wtrace_range(int32_t id, const char *line) {
    uint32_t lo, hi;
    if (!need_range(id, line, &lo, &hi)) return;
    g_psx_wtrace_ranges[0].lo = lo & kPhys;
    g_psx_wtrace_ranges[0].hi = hi & kPhys;
    // Equal bounds turn the ranges off. The test is on masked values, so 0x80001000 with
    // 0x00001000 also gives a count of 0.
    g_psx_wtrace_range_count = g_psx_wtrace_ranges[0].lo == g_psx_wtrace_ranges[0].hi ? 0 : 1;
    psx_wtrace_ranges_changed();
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, g_psx_wtrace_ranges[0].lo,
                    g_psx_wtrace_ranges[0].hi);
}

// Adds to what wtrace_range set: after one non-empty range there, this fills slot 1.
void psx_debug_cmd_wtrace_arm(int32_t id, const char *line) {
    arm_range(id, line, g_psx_wtrace_ranges, &g_psx_wtrace_range_count, PSX_WTRACE_MAX_RANGES,
              psx_wtrace_ranges_changed);
}

void psx_debug_cmd_turbo(int32_t id, const char *line) {
    // -1 stands for an absent key, so "on" is consulted only when "enabled" is absent or negative,
    // and a negative value in both is answered as missing.
    int32_t v = psx_debug_arg_int(line, "enabled", -1);
    if (v < 0) v = psx_debug_arg_int(line, "on", -1);
    if (v < 0) return fail(id, "missing enabled");
    g_psx_debug_turbo = v ? 1 : 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_psx_debug_turbo);
}

void psx_debug_cmd_savestate(int32_t id, const char *line) {
    const int32_t slot = psx_debug_arg_int(line, "slot", -1);
    if (slot < 0) return fail(id, "missing slot");
    char op[16];
    if (!psx_debug_arg_str16(line, "op", op)) return fail(id, "missing op");
    // Only hands the request over. No result is read back, so the ok below confirms acceptance,
    // not a finished save or load.
    if (strcmp(op, "save") == 0) psx_snapshot_request_save(slot);
    else if (strcmp(op, "load") == 0) psx_snapshot_request_load(slot);
    else return fail(id, "op must be save|load");
    // By now op is exactly save or load, so it can go into the JSON without escaping.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}
