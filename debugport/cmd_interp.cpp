// Interpreted-code inspection: the interpreter's watches and freezes, its
// logs as replies or files, the block runner's statistics and last abort,
// and the dispatch probe's break latch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/function_entry.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "debugport/outfile.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "diagnostics/trace.h"

namespace {

// Indexed by MIPS general register number, so entry 29 is sp and entry 31 is ra. add_regs pairs
// the names by position with a 32-word snapshot and prints them as JSON keys, so reordering them
// would mislabel the values.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// msg goes into the JSON unescaped, so pass only text without quotes or backslashes. The void
// return lets callers answer and leave in one statement, as in return fail(id, "oom").
void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

// An optional hex argument: false after answering "bad <key>"; *given says
// whether it was present.
bool opt_hex(int32_t id, const char *line, const char *key, uint32_t *out, bool *given) {
    // Negative means a malformed value, zero an absent key and positive a value read into *out.
    // log_reply presets its bounds and counts on an absent key leaving them alone; callers that
    // preset nothing must test *given before using *out.
    const int32_t r = psx_debug_arg_hex(line, key, out);
    *given = r > 0;
    if (r >= 0) return true;
    // Holds "bad " and a key of up to 43 characters; snprintf would cut a longer one.
    char msg[48];
    snprintf(msg, sizeof msg, "bad %s", key);
    fail(id, msg);
    return false;
}

// Adds only the 32 name and value pairs; the caller writes the braces around them. They take 577
// characters, 19 for the first and 18 for each later one, so both callers' 2048-byte buffers have
// ample room for them and the header.
void add_regs(char *buf, size_t cap, size_t *pos, const uint32_t *regs) {
    for (int i = 0; i < 32; i++)
        psx_debug_buf_add(buf, cap, pos, 4, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], regs[i]);
}

// A count of 0 or below becomes 1, so a request cannot ask for an empty list this way.
int32_t clamp_count(int32_t v, int32_t cap) { return v < 1 ? 1 : (v > cap ? cap : v); }

// The acquire load pairs with a release store of the pointer, so that a reader who sees the ring
// also sees what was written before it was published. The result can be null; both log functions
// then treat the ring as empty.
const DirtyBlockEntry *block_ring() { return __atomic_load_n(&g_psx_dirty_block_ring, __ATOMIC_ACQUIRE); }

// Returns the record's length without the terminator. snprintf reports the length it wanted, not
// what fitted, so the caller must have room for a whole record: about 500 characters with the task
// fields. With too little room, n could pass cap and cap - n would wrap to a huge size.
int fmt_insn(char *out, size_t cap, const char *sep, const InsnLogEntry &e, bool with_task) {
    int n = snprintf(out, cap,
                     "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                     "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                     "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"",
                     sep, (unsigned long long)e.seq, e.pc, e.insn, e.next_pc, e.result_pc, e.s0_before, e.s0_after, e.sp,
                     e.ra, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2);
    // Only the reply form carries the task fields; log_file passes false, so dumped records are
    // about 100 characters shorter.
    if (with_task)
        n += snprintf(out + n, cap - (size_t)n,
                      ",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\","
                      "\"task_submode\":\"0x%08X\"",
                      e.tcb, e.task_ptr, e.task_mode, e.task_submode);
    n += snprintf(out + n, cap - (size_t)n, ",\"frame\":%u,\"transferred\":%u}", e.frame, (unsigned)e.transferred);
    return n;
}

// Like fmt_insn, returns the full length and needs the whole record to fit. Flow records appear
// only in replies, so there is no file form.
int fmt_flow(char *out, size_t cap, const char *sep, const DirtyFlowEntry &e) {
    return snprintf(out, cap,
                    "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                    "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                    sep, (unsigned long long)e.seq, e.branch_pc, e.target_pc, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp,
                    e.frame);
}

// The reply form prints sp before the temporaries, the file form after.
int fmt_block(char *out, size_t cap, const char *sep, const DirtyBlockEntry &e, bool file_form) {
    if (file_form)
        return snprintf(out, cap,
                        "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                        "\"sp\":\"0x%08X\",\"frame\":%u}",
                        sep, (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2,
                        e.sp, e.frame);
    return snprintf(out, cap,
                    "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                    "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                    "\"t2\":\"0x%08X\",\"frame\":%u}",
                    sep, (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.t0, e.t1, e.t2,
                    e.frame);
}

// Selects the ring, its counter, the record layout and the filter keys in log_reply. log_file
// tells only kInsn from the rest and handles any other kind as kBlock, so kFlow must not be passed
// to it.
enum LogKind { kInsn, kFlow, kBlock };

// Newest first through the ring, keeping records inside [lo, hi).
void log_reply(int32_t id, const char *line, LogKind kind) {
    // Instruction records are filtered by their own pc, flow and block records by the address they
    // went to, and the argument names follow that.
    const char *lo_key = kind == kInsn ? "pc_lo" : "target_lo";
    const char *hi_key = kind == kInsn ? "pc_hi" : "target_hi";
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    bool given;
    // opt_hex has already answered when it returns false, so this must return without a second
    // reply. The || stops at the first bad key, which keeps it to one error.
    if (!opt_hex(id, line, lo_key, &lo, &given) || !opt_hex(id, line, hi_key, &hi, &given)) return;
    // Only instruction records hold s0 before and after, so the other kinds ignore this argument.
    // The filter further down relies on it being 0 for them, because it reads the instruction
    // ring.
    const int32_t changed_only = kind == kInsn && psx_debug_arg_int(line, "changed_only", 0) != 0;

    const DirtyBlockEntry *blocks = kind == kBlock ? block_ring() : nullptr;
    const uint64_t capacity = kind == kBlock ? PSX_DIRTY_BLOCK_RING : (kind == kFlow ? PSX_DIRTY_FLOW_RING : PSX_INSN_RING);
    // Masking replaces a modulo, which holds only while each ring size is a power of two.
    const uint64_t mask = capacity - 1;
    uint64_t total = kind == kInsn ? g_psx_insn_log_seq : (kind == kFlow ? g_psx_dirty_flow_total : g_psx_dirty_block_seq);
    // An unmapped block ring holds nothing to read, whatever its count says.
    const uint64_t available = (kind == kBlock && !blocks) ? 0 : (total < capacity ? total : capacity);
    // Limits the records printed, not the records looked at: a narrow filter can walk the whole
    // ring to find this many matches.
    const int32_t count = clamp_count(psx_debug_arg_int(line, "count", 256), (int32_t)capacity);
    const size_t cap = kind == kInsn ? 16u << 20 : (kind == kFlow ? 2u << 20 : 4u << 20);
    // The loop stops adding once the text passes this mark. A record that starts right at it still
    // has the margin plus the extra 2048 bytes of the allocation, far more than the longest record
    // needs.
    const size_t stop_at = cap - (kind == kInsn ? 768 : 256);

    // Room past the limit for the last record and the tail.
    char *buf = (char *)malloc(cap + 2048);
    if (!buf) return fail(id, "oom");
    int n;
    if (kind == kInsn)
        n = snprintf(buf, cap,
                     "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                     "\"changed_only\":%d,\"entries\":[",
                     id, (unsigned long long)total, (unsigned long long)available, lo, hi, changed_only);
    else
        n = snprintf(buf, cap,
                     "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\","
                     "\"target_hi\":\"0x%08X\",\"entries\":[",
                     id, (unsigned long long)total, (unsigned long long)available, lo, hi);
    const size_t room = cap + 2048;
    size_t pos = (size_t)n;
    int32_t emitted = 0;
    for (uint64_t i = 0; i < available && emitted < count; i++) {
        // total - 1 is the newest record. With a ring of 8 and a total of 10, i = 0 reads slot 9 &
        // 7 = 1 and i = 7 reads slot 2, the oldest one kept. available keeps i below total, so the
        // subtraction cannot wrap.
        const uint64_t slot = (total - 1 - i) & mask;
        uint32_t key;
        if (kind == kInsn) key = g_psx_insn_ring[slot].pc;
        else if (kind == kFlow) key = g_psx_dirty_flow_ring[slot].target_pc;
        else key = blocks[slot].target;
        // hi is exclusive, so its default of 0xFFFFFFFF takes in every address but that last one.
        if (key < lo || key >= hi) continue;
        if (changed_only && g_psx_insn_ring[slot].s0_before == g_psx_insn_ring[slot].s0_after) continue;
        // Tested after the filters, so only a matching record can end the list. The reply stays
        // valid JSON, and emitted tells how many records went out.
        if (pos > stop_at) break;
        const char *sep = emitted ? "," : "";
        if (kind == kInsn) pos += (size_t)fmt_insn(buf + pos, room - pos, sep, g_psx_insn_ring[slot], true);
        else if (kind == kFlow) pos += (size_t)fmt_flow(buf + pos, room - pos, sep, g_psx_dirty_flow_ring[slot]);
        else pos += (size_t)fmt_block(buf + pos, room - pos, sep, blocks[slot], false);
        emitted++;
    }
    snprintf(buf + pos, room - pos, "],\"emitted\":%d}", emitted);
    psx_debug_reply_line(buf);
    free(buf);
}

// Streams the kept records oldest first through the writer; the text is
// never held whole (a full block ring is about a gigabyte).
void log_file(int32_t id, const char *line, LogKind kind) {
    // Holds the path argument; p points at it or at a default name, so it must live until the
    // final reply has printed p.
    char path[512];
    const char *p = psx_debug_arg_str512(line, "path", path);
    // Asked straight after fetching the path, so the answer concerns that argument.
    // psx_debug_out_begin gets the flag with the path; a default name passes 0.
    const int32_t cut = p ? psx_debug_arg_was_cut() : 0;
    if (!p) p = kind == kInsn ? "dirty_insn_log.json" : "dirty_block_log.json";
    const DirtyBlockEntry *blocks = kind == kBlock ? block_ring() : nullptr;
    const uint64_t capacity = kind == kBlock ? PSX_DIRTY_BLOCK_RING : PSX_INSN_RING;
    const uint64_t total = kind == kInsn ? g_psx_insn_log_seq : g_psx_dirty_block_seq;
    const uint64_t available = (kind == kBlock && !blocks) ? 0 : (total < capacity ? total : capacity);

    PlatformFileStream s;
    // Opened before the buffer is allocated, so from here on every exit has to go through
    // psx_debug_out_end, including the one for a failed malloc.
    const int32_t r = psx_debug_out_begin(p, cut, &s);
    if (r == -1) return fail(id, "path refused");
    if (r != 0) return fail(id, "open failed");

    const size_t cap = 1u << 20;
    char *buf = (char *)malloc(cap);
    if (!buf) {
        psx_debug_out_end(&s, 0);
        return fail(id, "oom");
    }
    size_t pos = 0;
    bool ok = true;
    buf[pos++] = '[';
    // Sequence numbers run up from the oldest kept record. With a ring of 8 and a total of 10 they
    // are 2 to 9. With nothing available the loop does not run and the file holds just [ and ].
    for (uint64_t seq = total - available; seq < total && ok; seq++) {
        const char *sep = seq == total - available ? "" : ",\n";
        const uint64_t slot = seq & (capacity - 1);
        if (kind == kInsn) pos += (size_t)fmt_insn(buf + pos, cap - pos, sep, g_psx_insn_ring[slot], false);
        else pos += (size_t)fmt_block(buf + pos, cap - pos, sep, blocks[slot], true);
        // Flushing above this mark leaves at least 1024 bytes for the next record, or for the
        // closing two characters. A failed write clears ok, which ends the loop and skips the last
        // write.
        if (pos > cap - 1024) {
            ok = platform_file_stream_write(&s, buf, pos) == 0;
            pos = 0;
        }
    }
    buf[pos++] = ']';
    buf[pos++] = '\n';
    if (ok) ok = platform_file_stream_write(&s, buf, pos) == 0;
    free(buf);
    // psx_debug_out_end has to stay on the left of the ||, so that the stream is ended even when a
    // write has already failed. It is told whether the writes succeeded, and its own failure also
    // counts as "write failed".
    if (psx_debug_out_end(&s, ok ? 1 : 0) != 0 || !ok) return fail(id, "write failed");
    char esc[1024];
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%llu}", id, psx_debug_json_escape(esc, p),
                    (unsigned long long)available);
}

}  // namespace

void psx_debug_cmd_ra_load_watch(int32_t id, const char *line) {
    uint32_t v;
    bool given;
    if (!opt_hex(id, line, "value", &v, &given)) return;
    // A new value drops the old capture by clearing valid. The other capture fields are not wiped,
    // so while valid is 0 the load_pc, insn and regs in the reply are leftovers. Without a value
    // the command only reports.
    if (given) {
        g_psx_ra_watch_value = v;
        g_psx_ra_watch_valid = 0;
    }
    char buf[2048];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 4,
                      "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                      "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
                      id, g_psx_ra_watch_value, g_psx_ra_watch_valid, g_psx_ra_watch_load_pc, g_psx_ra_watch_insn,
                      g_psx_ra_watch_before_ra, g_psx_ra_watch_src_addr);
    add_regs(buf, sizeof buf, &pos, g_psx_ra_watch_regs);
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "}}");
    psx_debug_reply_line(buf);
}

// Changes nothing, so it can be polled. Check valid first: insn_freeze_target clears that flag but
// leaves the pc and registers as they were.
void psx_debug_cmd_insn_freeze_snapshot(int32_t id, const char *) {
    char buf[2048];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 4,
                      "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                      "\"target\":\"0x%08X\",\"regs\":{",
                      id, g_psx_freeze_snap_valid, g_psx_freeze_snap_pc, g_psx_freeze_snap_insn, g_psx_freeze_snap_tcb,
                      g_psx_freeze_target);
    add_regs(buf, sizeof buf, &pos, g_psx_freeze_snap_regs);
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "}}");
    psx_debug_reply_line(buf);
}

void psx_debug_cmd_insn_freeze_target(int32_t id, const char *line) {
    uint32_t t;
    bool given;
    if (!opt_hex(id, line, "target", &t, &given)) return;
    // Stored as sent, without the address mask that insn_freeze applies. The two lines below run
    // even when no target is given, so a bare request keeps the target and resets the frozen flag
    // and snapshot.
    if (given) g_psx_freeze_target = t;
    g_psx_trace_frozen = 0;
    g_psx_freeze_snap_valid = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_psx_freeze_target);
}

// Read-only view of what insn_freeze sets up. The frozen flag is shared: insn_freeze and
// insn_freeze_target both clear it, so either command lifts a freeze caused by the other.
void psx_debug_cmd_insn_freeze_status(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                    "\"insn_log_seq\":%llu}",
                    id, g_psx_insn_freeze_addr, g_psx_insn_freeze_nth, g_psx_insn_freeze_count, g_psx_trace_frozen,
                    (unsigned long long)g_psx_insn_log_seq);
}

void psx_debug_cmd_insn_freeze(int32_t id, const char *line) {
    uint32_t a;
    bool given;
    if (!opt_hex(id, line, "addr", &a, &given)) return;
    // Drops the top three address bits, so the cached and uncached views of one location match:
    // 0x80012340 and 0xA0012340 both become 0x00012340.
    if (given) g_psx_insn_freeze_addr = a & 0x1FFFFFFFu;
    // Goes back to 1 when nth is absent, even if an earlier request set another number. The hit
    // count restarts at 0 as well, so nth counts from this request.
    g_psx_insn_freeze_nth = (uint32_t)psx_debug_arg_int(line, "nth", 1);
    g_psx_insn_freeze_count = 0;
    g_psx_trace_frozen = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_psx_insn_freeze_addr,
                    g_psx_insn_freeze_nth);
}

void psx_debug_cmd_dirty_insn_gate(int32_t id, const char *line) {
    uint32_t lo, hi;
    bool lo_given, hi_given;
    // Both bounds are parsed before either is stored, so a bad hi leaves the gate as it was
    // instead of half changed.
    if (!opt_hex(id, line, "lo", &lo, &lo_given) || !opt_hex(id, line, "hi", &hi, &hi_given)) return;
    if (lo_given) g_psx_insn_gate_lo = lo;
    if (hi_given) g_psx_insn_gate_hi = hi;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_psx_insn_gate_lo,
                    g_psx_insn_gate_hi);
}

// Reports the latch without altering it. paused is a constant here, not a state that is read.
void psx_debug_cmd_dirty_break_state(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                    "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                    "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                    id, g_psx_dirty_break_armed ? "true" : "false", g_psx_dirty_break_lo, g_psx_dirty_break_hi,
                    (unsigned long long)g_psx_dirty_break_hits, g_psx_dirty_break_target, g_psx_dirty_break_ra,
                    g_psx_dirty_break_a0, g_psx_dirty_break_a1, g_psx_dirty_break_a2, g_psx_dirty_break_a3,
                    g_psx_dirty_break_sp, g_psx_dirty_break_frame);
}

void psx_debug_cmd_dirty_break_clear(int32_t id, const char *) {
    // Only disarms. The range, hit count and captured registers stay, so dirty_break_state can
    // still show the last hit.
    g_psx_dirty_break_armed = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_dirty_ram_unsupported(int32_t id, const char *) {
    char reason[1024];
    // The message is free text, so quotes or backslashes in it would break the JSON if it were
    // printed directly.
    psx_debug_json_escape(reason, g_psx_dirty_unsupported_msg);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
                    "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
                    "\"reason\":\"%s\"}",
                    id, (unsigned long long)g_psx_dirty_aborts, (unsigned long long)g_psx_dirty_midblock_count,
                    g_psx_dirty_unsup_entry, g_psx_dirty_unsup_entry_ra, g_psx_dirty_unsup_entry_sp,
                    g_psx_dirty_unsup_entry_insns, g_psx_dirty_unsup_last_pc, g_psx_dirty_unsup_last_insn, reason);
}

void psx_debug_cmd_dirty_ram_stats(int32_t id, const char *) {
    char buf[16384];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 64,
                      "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                      "\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                      id, (unsigned long long)g_psx_dirty_blocks, (unsigned long long)g_psx_dirty_insns,
                      (unsigned long long)g_psx_dirty_aborts, (unsigned long long)g_psx_dirty_guard_yields,
                      psx_mem_interp_bitmap_word0());
    bool first = true;
    // Entries come in hash-slot order, not sorted by hits. The mark is 129 bytes short of the
    // buffer's end, so a crowded table cannot use up the space needed to open the word list and
    // close the reply.
    for (uint32_t i = 0; i < PSX_DIRTY_ENTRY_SLOTS && pos <= 16255; i++) {
        const DirtyEntryStat &e = g_psx_dirty_entry_hash[i];
        if (!e.pc || !e.hits) continue;
        if (!psx_debug_buf_add(buf, sizeof buf, &pos, 64, "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}",
                               first ? "" : ",", e.pc, (unsigned long long)e.hits, (unsigned long long)e.insns,
                               (unsigned long long)e.fresh))
            break;
        // Slots are skipped, so the comma depends on whether a record was printed, not on i.
        first = false;
    }
    psx_debug_buf_add(buf, sizeof buf, &pos, 8, "],\"dirty_bitmap_words\":[");
    const uint32_t words = psx_mem_interp_bitmap_words();
    // Every word is printed, zeros included, so a word's place in the list is its index. Here i
    // alone can decide the comma.
    for (uint32_t i = 0; i < words && pos <= 16319; i++)
        if (!psx_debug_buf_add(buf, sizeof buf, &pos, 8, "%s\"0x%08X\"", i ? "," : "", psx_mem_interp_bitmap_word(i)))
            break;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line(buf);
}

void psx_debug_cmd_dirty_insn_log(int32_t id, const char *line) { log_reply(id, line, kInsn); }
void psx_debug_cmd_dirty_flow_log(int32_t id, const char *line) { log_reply(id, line, kFlow); }
void psx_debug_cmd_dirty_block_log(int32_t id, const char *line) { log_reply(id, line, kBlock); }
void psx_debug_cmd_dirty_insn_dump_file(int32_t id, const char *line) { log_file(id, line, kInsn); }
void psx_debug_cmd_dirty_block_dump_file(int32_t id, const char *line) { log_file(id, line, kBlock); }
