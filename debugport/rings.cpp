// The debug unit's rings: storage, the start's mapping and seeding, the
// environment's function filter and one printer per record type.
#include "debugport/rings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugport/request.h"
#include "diagnostics/trace.h"
#include "platform/memory.h"

// Ring storage and its counters meet here with the code that prepares them and the code that turns
// a record into JSON. psx_debug_rings_map has to run before the pointer rings are used, because
// they start null; the probe, sreg and sio_ctrl_reg rings are plain arrays and need no mapping.
// The dump loops then pick records and hand them to the printers one at a time. Apart from the
// event-walk printer, which writes straight to the reply, a printer appends a whole record through
// psx_debug_buf_add or leaves the caller's text and position as they were.
PsxFnTraceState g_psx_fn_trace = {0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0};
FnExitRecord *g_psx_fn_exit_ring = nullptr;
CallFocusRecord *g_psx_call_focus_ring = nullptr;
uint64_t g_psx_call_focus_total = 0;
EvcbWalkRecord *g_psx_evcb_walk_ring = nullptr;
PsxEvcbWalkState g_psx_evcb_walk;

BootWriteRecord *g_psx_wtrace_boot_buf = nullptr;
uint32_t g_psx_wtrace_boot_stored = 0;
uint64_t g_psx_wtrace_boot_total = 0;
int32_t g_psx_wtrace_boot_range_count = 0;
TransWriteRecord *g_psx_wtrace_trans_ring = nullptr;
uint64_t g_psx_wtrace_trans_total = 0;
int32_t g_psx_wtrace_trans_range_count = 0;
PsxWatchSlot g_psx_watch_slots[PSX_WATCH_SLOTS];

ReadTraceRecord *g_psx_mmio_trace_ring = nullptr;
uint64_t g_psx_mmio_trace_total = 0;
uint32_t g_psx_mmio_trace_index = 0;
// Shares its record type with the MMIO ring, and psx_debug_print_read prints both, told apart by
// its gp1 argument. Both rings keep a write index besides the total, so a reset has to clear the
// two together.
ReadTraceRecord *g_psx_gp1_trace_ring = nullptr;
uint64_t g_psx_gp1_trace_total = 0;
uint32_t g_psx_gp1_trace_index = 0;

// Page-aligned, so a clear gives whole pages back.
alignas(4096) ProbeRecord g_psx_probe_ring[PSX_PROBE_RING];
// The totals of the three array rings are not among those psx_debug_rings_map clears, so they
// carry on across a repeated call; a reset through psx_dump::reset_ring sets the total it is given
// to 0.
uint64_t g_psx_probe_total = 0;
alignas(4096) SregTraceRecord g_psx_sreg_trace_ring[PSX_SREG_TRACE_RING];
uint8_t g_psx_sreg_trace_side[PSX_SREG_SIDE_BYTES];
uint64_t g_psx_sreg_trace_total = 0;
alignas(4096) SioCtrlRegRecord g_psx_sio_ctrl_reg_ring[PSX_SIO_CTRL_REG_RING];
uint64_t g_psx_sio_ctrl_reg_total = 0;

namespace {

// The write-trace ranges the start arms: physical [lo, hi).
const WtraceRange kSeedRanges[16] = {
    {0x79EB0, 0x79EC0}, {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954},
    {0x1B6810, 0x1B6830}, {0x7514, 0x7518}, {0x7528, 0x7530},   {0x755A, 0x755C},
    {0x7520, 0x7524},   {0x74A4, 0x74A8},   {0x75C0, 0x75C8},   {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0}, {0x97420, 0x97430},
};

// Stops at the terminator, so it may be called at the very end of the text. The result points into
// the same string.
const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

}  // namespace

// Clears the storage alone. The total and any index are the caller's to zero, as
// psx_dump::reset_ring does just before calling this; otherwise a dump would walk zeroed records
// as if they had been written.
void psx_debug_ring_zero(void *ring, size_t bytes) { platform_zero_region(ring, bytes); }

// Takes two numbers parted by a comma, dash, colon or semicolon, with blanks allowed around the
// separator: 0x80010000-0x80020000 gives lo 0x80010000 and hi 0x80020000. Returns 1 with both set,
// or 0 with neither touched, so a caller's defaults survive bad text.
int32_t psx_fn_filter_parse(const char *text, uint32_t *lo, uint32_t *hi) {
    if (!text || !*text) return 0;
    char *end = nullptr;
    // strtoull would accept a sign and wrap a negative number around to a large one, so signs are
    // refused before each of the two reads. Leading blanks are refused here as well.
    if (*text == '-' || *text == '+' || *text == ' ' || *text == '\t') return 0;
    // Base 0 lets each bound be hex with 0x, octal with a leading 0, or decimal, independently of
    // the other. Reading stops at the separator, which is why a dash can serve as one.
    const unsigned long long a = strtoull(text, &end, 0);
    if (end == text) return 0;
    const char *p = skip_blanks(end);
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return 0;
    p = skip_blanks(p + 1);
    if (*p == '-' || *p == '+') return 0;
    const unsigned long long b = strtoull(p, &end, 0);
    // Blanks may follow the second number but nothing else may, so 1,2,3 is refused instead of
    // being read as 1,2.
    if (end == p || *skip_blanks(end) != '\0') return 0;
    // A number too long for 64 bits comes back from strtoull as its largest value, so the 32-bit
    // test catches that too. Equal or reversed bounds are refused.
    if (a > 0xFFFFFFFFull || b > 0xFFFFFFFFull || a >= b) return 0;
    *lo = (uint32_t)a;
    *hi = (uint32_t)b;
    return 1;
}

// An unset or empty variable changes nothing and prints nothing. Bad text is reported with the
// text itself, and the filter stays as it was, which during the start means the values
// psx_debug_rings_map has just put back.
void psx_fn_filter_from_env(void) {
    const char *v = getenv("PSX_FN_FILTER");
    if (!v || !*v) return;
    uint32_t lo = 0, hi = 0;
    if (!psx_fn_filter_parse(v, &lo, &hi)) {
        fprintf(stderr, "corvane: PSX_FN_FILTER is not lo,hi with lo below hi: %s\n", v);
        return;
    }
    g_psx_fn_trace.filter_lo = lo;
    g_psx_fn_trace.filter_hi = hi;
    g_psx_fn_trace.filter_active = 1;
}

// Brings the trace state to its starting point: storage first, then counters, then the armed
// ranges and filter. The counters and ranges are set again on each call, so a second call drops
// ranges armed since the first and starts the numbering from 0.
void psx_debug_rings_map(void) {
    psx_trace_rings_map();
    platform_map_once(&g_psx_wtrace_boot_buf, PSX_WTRACE_BOOT_RING, "boot write trace");
    platform_map_once(&g_psx_wtrace_trans_ring, PSX_WTRACE_TRANS_RING, "transition write trace");
    platform_map_once(&g_psx_fn_exit_ring, PSX_FN_EXIT_RING, "function-exit ring");
    platform_map_once(&g_psx_call_focus_ring, PSX_CALL_FOCUS_RING, "call-focus ring");
    platform_map_once(&g_psx_evcb_walk_ring, PSX_EVCB_WALK_RING, "event-walk ring");
    platform_map_once(&g_psx_mmio_trace_ring, PSX_MMIO_TRACE_RING, "MMIO trace");
    platform_map_once(&g_psx_gp1_trace_ring, PSX_GP1_TRACE_RING, "GP1 trace");

    // A total numbers the records and an index is the next write position, so they go to 0
    // together. Clearing just one would make a dump look for a sequence number in the wrong slot.
    g_psx_wtrace_total = 0;
    g_psx_wtrace_index = 0;
    g_psx_wtrace_all_total = 0;
    g_psx_wtrace_all_index = 0;
    g_psx_wtrace_boot_total = 0;
    g_psx_wtrace_boot_stored = 0;
    g_psx_wtrace_trans_total = 0;
    g_psx_fn_entry_total = 0;
    // Has to come before psx_fn_filter_from_env below, because the filter bounds and the active
    // flag live in this same state and would be wiped.
    g_psx_fn_trace = PsxFnTraceState{0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0};
    g_psx_call_focus_total = 0;
    g_psx_evcb_walk = PsxEvcbWalkState{};
    g_psx_mmio_trace_total = 0;
    g_psx_mmio_trace_index = 0;
    g_psx_gp1_trace_total = 0;
    g_psx_gp1_trace_index = 0;
    g_psx_rtrace_total = 0;
    g_psx_rtrace_index = 0;

    // The count set next has to match the table's 16 entries. The upper bound is exclusive: the
    // first entry, 0x79EB0 to 0x79EC0, covers 16 bytes and ends with 0x79EBF.
    memcpy(g_psx_wtrace_ranges, kSeedRanges, sizeof kSeedRanges);
    g_psx_wtrace_range_count = 16;
    g_psx_wtrace_boot_range_count = 1;
    g_psx_wtrace_trans_range_count = 1;
    // The whole table is cleared before two entries are filled, so a range armed before this call
    // does not linger behind the count of 2.
    memset(g_psx_rtrace_ranges, 0, sizeof g_psx_rtrace_ranges);
    g_psx_rtrace_ranges[0] = WtraceRange{0x1F801800u, 0x1F801804u};
    g_psx_rtrace_ranges[1] = WtraceRange{0x1F801070u, 0x1F801078u};
    g_psx_rtrace_range_count = 2;
    // Empties every watch slot, so no watch set before this call survives it.
    memset(g_psx_watch_slots, 0, sizeof g_psx_watch_slots);
    psx_fn_filter_from_env();
    // These two calls come last because they announce a change of ranges: the tables and counts
    // they concern must already hold their final values.
    psx_wtrace_ranges_changed();
    psx_rtrace_ranges_changed();
}

// ---- printers ------------------------------------------------------------------

int32_t psx_debug_print_wtrace(char *buf, size_t cap, size_t *pos, size_t keep, const WriteTraceRecord *r, int32_t sep,
                               int32_t with_dma) {
    // This record goes in as two pieces, so the starting position is kept for taking the first
    // piece back if the second is refused.
    const size_t at = *pos;
    // The closing brace is left off because the dma_ch key may still follow. If this piece is
    // refused, psx_debug_buf_add has already restored the text, so returning 0 is enough.
    if (!psx_debug_buf_add(buf, cap, pos, keep,
                           "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                           "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                           "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                           "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u",
                           sep ? "," : "", (unsigned long long)r->seq, r->addr, r->old, r->new_value, r->ra, r->func,
                           r->pc, r->cpu_pc, r->sp, r->v0, r->v1, r->a0, r->a1, r->a2, r->a3, r->t0, r->t1, r->frame,
                           (unsigned)r->w))
        return 0;
    // With with_dma set the object ends in the channel number, otherwise in a bare brace. Both
    // honour the same keep, so even the one-character ending can be refused.
    const int32_t ok = with_dma ? psx_debug_buf_add(buf, cap, pos, keep, ",\"dma_ch\":%d}", (int)r->dma_ch)
                                : psx_debug_buf_add(buf, cap, pos, keep, "}");
    if (!ok) {
        *pos = at;
        // Ends the text where it stood before the record; without this a half-open object would
        // remain in the reply. The first piece went in, so at is known to lie below cap.
        buf[at] = '\0';
    }
    return ok;
}

// The comma travels inside the record's own piece. A refused record therefore leaves no dangling
// comma, and the caller can close the list straight away.
int32_t psx_debug_print_wtrace_all(char *buf, size_t cap, size_t *pos, size_t keep, const AllWriteRecord *r,
                                   int32_t sep) {
    return psx_debug_buf_add(buf, cap, pos, keep,
                             "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                             "\"frame\":%u,\"w\":%u}",
                             sep ? "," : "", (unsigned long long)r->seq, r->addr, r->new_value, r->pc, r->ra, r->frame,
                             (unsigned)r->w);
}

// Produces the same keys in the same order as psx_debug_print_wtrace without its DMA channel, but
// in a single piece, so nothing has to be rolled back.
int32_t psx_debug_print_wtrace_boot(char *buf, size_t cap, size_t *pos, size_t keep, const BootWriteRecord *r,
                                    int32_t sep) {
    return psx_debug_buf_add(
        buf, cap, pos, keep,
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        sep ? "," : "", (unsigned long long)r->seq, r->addr, r->old, r->new_value, r->ra, r->func, r->pc, r->cpu_pc,
        r->sp, r->v0, r->v1, r->a0, r->a1, r->a2, r->a3, r->t0, r->t1, r->frame, (unsigned)r->w);
}

// Differs from the boot form in carrying s0 to s3 and the two stack words stk20 and stk40 in place
// of cpu_pc and the v, a and t registers.
int32_t psx_debug_print_wtrace_trans(char *buf, size_t cap, size_t *pos, size_t keep, const TransWriteRecord *r,
                                     int32_t sep) {
    return psx_debug_buf_add(
        buf, cap, pos, keep,
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
        "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        sep ? "," : "", (unsigned long long)r->seq, r->addr, r->old, r->new_value, r->pc, r->func, r->ra, r->sp, r->s0,
        r->s1, r->s2, r->s3, r->stk20, r->stk40, r->frame, (unsigned)r->w);
}

// With full set, the object also has depth and exit_seq; otherwise just frame follows the
// registers. The two forms share their opening through the macros below.
int32_t psx_debug_print_fn_entry(char *buf, size_t cap, size_t *pos, size_t keep, const FnEntryRecord *r, int32_t sep,
                                 int32_t full) {
// Must be edited together with FN_ENTRY_HEAD_ARGS: each conversion here takes the argument at the
// same place there, and a mismatch would shift every later value.
#define FN_ENTRY_HEAD                                                                                              \
    "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\"," \
    "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
// Expands to a bare argument list that uses the local names sep and r, so it works inside this
// function alone; both macros are undefined again after use.
#define FN_ENTRY_HEAD_ARGS                                                                                       \
    sep ? "," : "", (unsigned long long)r->seq, r->func, r->ra, r->a0, r->a1, r->a2, r->a3, r->t1, r->s0, r->s1, \
        r->s2, r->s3
    // The opening and the ending are adjacent string literals, which the language joins into one
    // format, so the record is still added in a single call.
    const int32_t added =
        full ? psx_debug_buf_add(buf, cap, pos, keep, FN_ENTRY_HEAD "\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
                                 FN_ENTRY_HEAD_ARGS, r->depth, r->frame, (unsigned long long)r->exit_seq)
             : psx_debug_buf_add(buf, cap, pos, keep, FN_ENTRY_HEAD "\"frame\":%u}", FN_ENTRY_HEAD_ARGS, r->frame);
#undef FN_ENTRY_HEAD
#undef FN_ENTRY_HEAD_ARGS
    return added;
}

// The sequence numbers are cast because %llu takes unsigned long long, while a 64-bit integer type
// may be unsigned long on the platform. The other printers do the same.
int32_t psx_debug_print_fn_exit(char *buf, size_t cap, size_t *pos, size_t keep, const FnExitRecord *r, int32_t sep) {
    return psx_debug_buf_add(buf, cap, pos, keep,
                             "%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                             "\"depth\":%u,\"frame\":%u}",
                             sep ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->entry_seq, r->func,
                             r->v0, r->v1, r->depth, r->frame);
}

// Too many values for one readable format, so the record is built key by key from a table and
// taken back as a whole if a key does not fit.
int32_t psx_debug_print_call_focus(char *buf, size_t cap, size_t *pos, size_t keep, const CallFocusRecord *r,
                                   int32_t sep) {
    // Keys in record order; "x" marks a value printed as hex, "u" decimal.
    static const char *const kKeys[PSX_CALL_FOCUS_VALUES] = {
        "xfunc",   "xra",     "xpc",     "uframe",  "xsp",     "xv0",     "xv1",     "xa0",     "xa1",
        "xa2",     "xa3",     "xt0",     "xt1",     "xs0",     "xs1",     "xs2",     "xs3",     "xstk10",
        "xstk14",  "xstk18",  "xstk20",  "xstk40",  "xobj",    "xobj10",  "xobj14",  "xobj18",  "xobj30",
        "uobj30_0", "uobj30_1", "uobj34", "uobj35",  "uobj36",  "uobj37",  "uobj38",  "xobj3c",  "xobj40",
        "uobj44",  "uobj45",  "uobj46",  "uobj49",  "uobj4a",  "uobj50",  "uobje0",  "uobje3",  "uobje4",
        "uobje5",  "uobje6",  "uobje8",  "uobje9",  "uobjea"};
    // Remembered before the comma and seq go in, so a rollback removes those as well.
    const size_t at = *pos;
    int32_t ok = psx_debug_buf_add(buf, cap, pos, keep, "%s{\"seq\":%llu", sep ? "," : "", (unsigned long long)r->seq);
    // The table and r->v run in step, so a new value needs its key at the same index. The first
    // letter picks the format and is skipped in the output: index 3, uframe, prints as "frame" in
    // decimal, while index 0, xfunc, prints as "func" in hex. The loop ends at the first refusal.
    for (int i = 0; ok && i < PSX_CALL_FOCUS_VALUES; i++)
        ok = kKeys[i][0] == 'x' ? psx_debug_buf_add(buf, cap, pos, keep, ",\"%s\":\"0x%08X\"", kKeys[i] + 1, r->v[i])
                                : psx_debug_buf_add(buf, cap, pos, keep, ",\"%s\":%u", kKeys[i] + 1, r->v[i]);
    if (ok) ok = psx_debug_buf_add(buf, cap, pos, keep, "}");
    // Here even the first piece may have been refused because the position was already at or past
    // cap, and then writing a terminator at that position would land outside the buffer.
    if (!ok && at < cap) {
        *pos = at;
        buf[at] = '\0';
    }
    return ok;
}

int32_t psx_debug_print_read(char *buf, size_t cap, size_t *pos, size_t keep, const ReadTraceRecord *r, int32_t sep,
                             int32_t gp1) {
    // The GP1 form leaves out addr, a2, a3, i_stat, i_mask and w; its remaining keys keep the
    // names of the general form.
    if (gp1)
        return psx_debug_buf_add(
            buf, cap, pos, keep,
            "%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"frame\":%u}",
            sep ? "," : "", (unsigned long long)r->seq, r->val, r->func, r->pc, r->cpu_pc, r->ra, r->sp, r->a0, r->a1,
            r->sr, r->epc, r->frame);
    return psx_debug_buf_add(
        buf, cap, pos, keep,
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        sep ? "," : "", (unsigned long long)r->seq, r->addr, r->val, r->func, r->pc, r->cpu_pc, r->ra, r->sp, r->a0,
        r->a1, r->a2, r->a3, r->sr, r->epc, r->i_stat, r->i_mask, r->frame, (unsigned)r->w);
}

// The interrupt words are spelled istat and imask here and in the SIO control printer, but i_stat
// and i_mask in the read printer. Clients look keys up by name, so the spellings cannot be swapped
// freely.
int32_t psx_debug_print_probe(char *buf, size_t cap, size_t *pos, size_t keep, const ProbeRecord *r, int32_t sep) {
    return psx_debug_buf_add(
        buf, cap, pos, keep,
        "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
        "\"in_exc\":%u}",
        sep ? "," : "", (unsigned long long)r->seq, r->pc, r->func, r->store_pc, r->byte_seq, r->ra, r->sp, r->v0, r->v1,
        r->a0, r->a1, r->a2, r->a3, r->sr, r->epc, r->istat, r->imask, r->frame, (unsigned)r->in_exc);
}

// With find set, a shorter object is printed: s4 to s7, prev_s2, prev_s3, a0 to a3, stk28,
// task_ptr and task_submode are left out, and frame moves up behind seq.
int32_t psx_debug_print_sreg(char *buf, size_t cap, size_t *pos, size_t keep, const SregTraceRecord *r, int32_t sep,
                             int32_t find) {
    if (find)
        return psx_debug_buf_add(
            buf, cap, pos, keep,
            "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
            "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
            "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
            sep ? "," : "", (unsigned long long)r->seq, r->frame, r->tcb, r->func, r->ra, r->sp, r->s0, r->s1, r->s2,
            r->s3, r->prev_s0, r->prev_s1, r->stk10, r->stk14, r->stk18, r->stk1c, r->stk20, r->stk40, r->task_state,
            r->task_mode, (unsigned)r->reason);
    return psx_debug_buf_add(
        buf, cap, pos, keep,
        "%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\","
        "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"s6\":\"0x%08X\","
        "\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\","
        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
        "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\","
        "\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
        "\"frame\":%u,\"reason\":%u}",
        sep ? "," : "", (unsigned long long)r->seq, r->tcb, r->func, r->ra, r->sp, r->s0, r->s1, r->s2, r->s3, r->s4,
        r->s5, r->s6, r->s7, r->prev_s0, r->prev_s1, r->prev_s2, r->prev_s3, r->a0, r->a1, r->a2, r->a3, r->stk10,
        r->stk14, r->stk18, r->stk1c, r->stk20, r->stk28, r->stk40, r->task_ptr, r->task_state, r->task_mode,
        r->task_submode, r->frame, (unsigned)r->reason);
}

// Shares the probe printer's registers from ra to imask, and adds value, cpu_pc, width and ctr. It
// has no store_pc and no frame, so a client has to order these records by seq or byte_seq.
int32_t psx_debug_print_sio_ctrl_reg(char *buf, size_t cap, size_t *pos, size_t keep, const SioCtrlRegRecord *r,
                                     int32_t sep) {
    return psx_debug_buf_add(
        buf, cap, pos, keep,
        "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,\"cpu_pc\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
        "\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
        sep ? "," : "", (unsigned long long)r->seq, r->pc, r->func, r->value, r->byte_seq, r->cpu_pc, r->ra, r->sp,
        r->v0, r->v1, r->a0, r->a1, r->a2, r->a3, r->sr, r->epc, r->istat, r->imask, (unsigned)r->width,
        (unsigned)r->in_exc, (unsigned)r->ctr);
}

// The sequence number comes in as an argument, unlike in the other buffer printers, which read it
// from the record. The walk in psx_dump::print_walk passes it along with each record.
int32_t psx_debug_print_fntrace(char *buf, size_t cap, size_t *pos, size_t keep, const FntraceEntry *r, uint64_t seq,
                                int32_t sep) {
    return psx_debug_buf_add(buf, cap, pos, keep,
                             "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                             "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                             sep ? "," : "", (unsigned long long)seq, r->target, r->ra, r->a0, r->a1, r->a2, r->a3,
                             r->s3, r->sp, r->frame);
}

// Writes into the running command's reply, not a caller's buffer, so it does nothing outside the
// pump. Each call below adds a line of its own; the object is spread over several lines, and the
// newlines fall between JSON tokens, where they count as blanks.
void psx_debug_evcb_record_json(const EvcbWalkRecord *r) {
    if (!r) return;
    // A nonzero tag prints as exit and zero as entry. The entry_count shown is the recorded one,
    // so it can be larger than the number of elements in the entries list, which stops at
    // PSX_EVCB_MAX_ENTRIES.
    psx_debug_reply("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                    "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                    "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                    (unsigned long long)r->seq, (unsigned long long)r->fn_entry_seq, r->tag ? "exit" : "entry", r->base,
                    r->total_bytes, r->entry_count, r->a0, r->a1, r->v0, r->counter_7514, r->flag_755a, r->flag_75c0,
                    r->frame);
    // The count comes from guest data: never past the copies held.
    const uint32_t n = r->entry_count < PSX_EVCB_MAX_ENTRIES ? r->entry_count : PSX_EVCB_MAX_ENTRIES;
    for (uint32_t i = 0; i < n; i++) {
        // The comma goes before each element but the first, so a count of 0 gives an empty list
        // and the last element is followed directly by the closing text.
        if (i) psx_debug_reply(",");
        const GuestEvcb &e = r->entries[i];
        psx_debug_reply("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                        "\"fhandler\":\"0x%08X\"}",
                        i, e.ev_class, e.status, e.spec, e.mode, e.handler);
    }
    // Closes the list and the object opened by the first reply, so it has to be sent even when
    // there are no entries.
    psx_debug_reply("]}");
}
