// Interrupt, timer, BIOS-call and dispatch commands: the interrupt
// controller and root counters, the scheduler's event horizon, the I_MASK
// write trace, the guest critical-section log, the BIOS call traces and the
// dispatch-miss log. Only unknown_dispatch_log's summary changes anything
// (it rebuilds the unique table from the ring).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/bios_hook.h"
#include "core/dispatch.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/threads.h"
#include "core/timers.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/frame.h"

namespace {

// As with fail in the interpreter commands, what is not escaped and must be plain text.
void reply_error(int32_t id, const char *what) {
    psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, what);
}

// Hands a built text to the reply without its closing newline (the reply
// layer ends every piece itself), then frees it.
void reply_take(char *buf, size_t pos) {
    // Takes ownership: the caller must not touch buf afterwards. The newline is overwritten with
    // the terminator, and the pos test keeps an empty text from reading before the buffer.
    if (pos > 0 && buf[pos - 1] == '\n') buf[pos - 1] = 0;
    psx_debug_reply_line_checked(buf);
    free(buf);
}

// The size marks in the loops below are these capacities less a margin: 2096896 is 2 MiB - 256,
// 2096640 is 2 MiB - 512, 2097024 is 2 MiB - 128 and 8387072 is 8 MiB - 1536. Change them
// together.
constexpr size_t k2MiB = 2u * 1024u * 1024u;
constexpr size_t k8MiB = 8u * 1024u * 1024u;

}  // namespace

void psx_debug_cmd_timers_state(int32_t id, const char *) {
    uint16_t values[3] = {}, targets[3] = {};
    uint32_t modes[3] = {}, irqs[3] = {}, fracs[3] = {};
    // One call fetches all three channels. The argument order is values, modes, targets, irq
    // lines, fractions, and values and targets are both uint16_t arrays, so the compiler would not
    // notice if they were swapped.
    psx_timer_save(values, modes, targets, irqs, fracs);
    char buf[768];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int i = 0; i < 3; i++)
        psx_debug_buf_add(buf, sizeof buf, &pos, 0,
                          "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                          i ? "," : "", i, (unsigned)values[i], modes[i], (unsigned)targets[i], (int)irqs[i],
                          fracs[i]);
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

void psx_debug_cmd_cycles_to_next_event(int32_t id, const char *) {
    // Read once, so that the printed i_mask is the same one the four per-device horizons are
    // computed with.
    const uint32_t mask = g_psx_i_mask;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                    "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                    id, g_psx_i_stat, mask, psx_sched_cycles_to_next_event(), psx_timer_cycles_to_next_event(mask),
                    psx_cdrom_cycles_to_next_event(mask), psx_dma_cycles_to_next_event(mask),
                    psx_sio_cycles_to_next_event(mask));
}

void psx_debug_cmd_irq_state(int32_t id, const char *) {
    // Index 12 is the coprocessor 0 status register. Without a CPU context it reads as 0, and the
    // reply then looks the same as one with interrupts off and all three flags clear.
    const uint32_t sr = g_psx_debug_cpu_ctx ? g_psx_debug_cpu_ctx->cop0[12] : 0;
    // pending keeps only sources both raised and enabled: i_stat 0x0D with i_mask 0x09 gives 0x09.
    // IEc, IM2 and BEV are bits 0, 10 and 22 of the status register, so 0x00400401 shows all three
    // as 1.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
                    "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
                    id, g_psx_i_stat, g_psx_i_mask, g_psx_i_stat & g_psx_i_mask, sr, (int)(sr & 1),
                    (int)((sr >> 10) & 1), (int)((sr >> 22) & 1), psx_dma_read_dpcr(), psx_dma_read_dicr());
}

void psx_debug_cmd_imask_trace(int32_t id, const char *line) {
    int32_t count = psx_debug_arg_int(line, "count", 64);
    const int32_t only_b7c = psx_debug_arg_int(line, "only_b7c", 0);
    if (count < 1) count = 1;
    if (count > (int32_t)PSX_IMASK_TRACE_SIZE) count = (int32_t)PSX_IMASK_TRACE_SIZE;
    uint32_t next = 0;
    uint64_t total = 0;
    const ImaskTraceEntry *ring = psx_mem_imask_trace_get(&next, &total);
    uint64_t n = (uint64_t)count;
    // n is cut to what has been recorded, and to 0 without a ring, before the header prints it as
    // count.
    if (n > total) n = total;
    if (!ring) n = 0;
    char piece[256];
    snprintf(piece, sizeof piece,
             "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
             (int)psx_mem_imask_sio_on_count(), (int)psx_mem_imask_sio_off_count(), (int)total, (int)n);
    psx_debug_reply_line_checked(piece);
    int printed = 0;
    for (uint64_t i = 0; i < n; i++) {
        // next is the slot after the newest entry, so this reads the last n oldest first. With a
        // size of 8, next = 3 and n = 5, i = 0 gives 6 and i = 4 gives 10 & 7 = 2, just before
        // next. Adding the size first keeps the sum from going negative, and the mask needs a
        // power of two.
        const ImaskTraceEntry &e = ring[(next + PSX_IMASK_TRACE_SIZE - n + i) & (PSX_IMASK_TRACE_SIZE - 1)];
        // Filters inside the window already chosen, so fewer entries than the header's count may
        // follow. The comma therefore hangs on printed, not on i.
        if (only_b7c && !e.bit7_off) continue;
        snprintf(piece, sizeof piece,
                 "%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                 "\"b7c\":%d,\"exc\":%d}",
                 printed++ ? "," : "", e.old_mask, e.new_mask, e.last_func_addr, e.last_store_pc, (int)e.width_bits,
                 (int)e.bit7_on, (int)e.bit7_off, (int)e.in_handler);
        psx_debug_reply_line_checked(piece);
    }
    psx_debug_reply_line_checked("]}");
}

void psx_debug_cmd_critsec_ring(int32_t id, const char *line) {
    char text[32];
    int32_t want = 32;
    if (psx_debug_arg_str32(line, "count", text)) {
        // A bare decimal token reaches us rewritten as hex text; read it back.
        char *end = nullptr;
        const long v = strtol(text, &end, text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 10);
        // The whole token must be a number from 1 to 256. Anything else keeps the default of 32
        // instead of being clamped, so 300 yields 32 records, not 256.
        if (end != text && *end == 0 && v >= 1 && v <= 256) want = (int32_t)v;
    }
    CritsecLogEntry *recs = (CritsecLogEntry *)malloc(sizeof(CritsecLogEntry) * PSX_CRITSEC_LOG);
    // A record takes at most 160 characters and the header about 160, so 220 a record plus 256
    // fits all of them. For 32 records this is 7296 bytes.
    const size_t cap = (size_t)want * 220u + 256u;
    char *buf = (char *)malloc(cap);
    // free accepts null, so one branch covers either allocation failing and releases the one that
    // worked.
    if (!recs || !buf) {
        free(recs);
        free(buf);
        reply_error(id, "alloc failed");
        return;
    }
    uint64_t total = 0, enters = 0, exits = 0;
    const uint32_t n = psx_thread_critsec_log_get(recs, (uint32_t)want, &total, &enters, &exits);
    size_t pos = 0;
    // The unsigned difference is printed as signed, so more exits than enters shows as a negative
    // balance: 5 enters and 7 exits give -2.
    psx_debug_buf_add(buf, cap, &pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"enters\":%llu,\"exits\":%llu,\"balance\":%lld,"
                      "\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)enters, (unsigned long long)exits,
                      (long long)(enters - exits));
    for (uint32_t i = 0; i < n; i++) {
        const CritsecLogEntry &r = recs[i];
        psx_debug_buf_add(buf, cap, &pos, 3,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"which\":\"%s\",\"epc\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"sr_before\":\"0x%08X\",\"sr_after\":\"0x%08X\"}",
                          i ? "," : "", (unsigned long long)r.sequence, (unsigned long long)r.cycle,
                          r.kind == 1 ? "enter" : "exit", r.epc, r.ra, r.sr_before, r.sr_after);
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}\n");
    // The records are already formatted into buf, so they can go before the reply is sent.
    free(recs);
    reply_take(buf, pos);
}

void psx_debug_cmd_hle_dump(int32_t id, const char *line) {
    // -1 turns off since, fn and route, because 0 is a real value for each. tail works the other
    // way: 0 or less asks for the short status reply.
    const int32_t tail = psx_debug_arg_int(line, "tail", 0), since = psx_debug_arg_int(line, "since", -1);
    const int32_t fn = psx_debug_arg_int(line, "fn", -1), route = psx_debug_arg_int(line, "route", -1);
    const uint64_t total = psx_bios_trace_count();
    if (tail <= 0) {
        char head[256];
        snprintf(head, sizeof head,
                 "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}",
                 id, psx_bios_backend_name(), psx_bios_hle_boot_on(), psx_bios_hle_boot_pending(),
                 (unsigned long long)total);
        psx_debug_reply_line_checked(head);
        return;
    }
    uint64_t start;
    // Without since, the window is the newest tail records, so a total of 1000 and a tail of 50
    // start at 950. With since, tail only has to be positive and its size is ignored. fn and route
    // filter inside the window and do not widen it.
    if (since < 0) {
        uint64_t n = total < PSX_BIOS_TRACE_CAPACITY ? total : PSX_BIOS_TRACE_CAPACITY;
        if ((uint64_t)tail < n) n = (uint64_t)tail;
        start = total - n;
    } else {
        start = (uint64_t)since;
        // Moves a start that is too old up to the oldest record the ring can hold. Adding on the
        // left avoids total - capacity, which would wrap while the ring is not yet full.
        if (start + PSX_BIOS_TRACE_CAPACITY < total) start = total - PSX_BIOS_TRACE_CAPACITY;
    }
    char *buf = (char *)malloc(k8MiB);
    if (!buf) {
        reply_error(id, "oom");
        return;
    }
    size_t pos = 0;
    psx_debug_buf_add(buf, k8MiB, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)start);
    int truncated = 0, printed = 0;
    for (uint64_t seq = start; seq < total; seq++) {
        const BiosCallTraceEntry *e = psx_bios_trace_entry(seq);
        // A sequence number may have no entry to give; it is passed over without ending the dump.
        if (!e) continue;
        if (fn >= 0 && e->function != (uint32_t)fn) continue;
        if (route >= 0 && e->handled != (uint32_t)route) continue;
        // Placed after the filters, so truncated is set only when a matching record was really
        // left out. The caller can go on with since set to the number after the last seq received.
        if (pos > 8387072u) {
            truncated = 1;
            break;
        }
        psx_debug_buf_add(buf, k8MiB, &pos, 32,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                          printed++ ? "," : "", (unsigned long long)e->seq, (unsigned long long)e->cycle_first,
                          (unsigned long long)e->cycle_last, e->kind, e->function, e->a0, e->a1, e->a2, e->a3, e->ra,
                          e->result, e->repeat, e->tcb, (unsigned)e->in_handler, (unsigned)e->handled);
    }
    psx_debug_buf_add(buf, k8MiB, &pos, 0, "],\"truncated\":%d}\n", truncated);
    reply_take(buf, pos);
}

void psx_debug_cmd_bioscall_dump(int32_t id, const char *line) {
    const int32_t tail = psx_debug_arg_int(line, "tail", 0), index = psx_debug_arg_int(line, "index", -1);
    uint32_t table = 0;
    const int32_t has_table = psx_debug_arg_num(line, "table", &table);
    // Negative is a malformed table, 0 an absent one and positive a filter to apply. This is
    // settled before the allocation, so the error path has nothing to free.
    if (has_table < 0) {
        reply_error(id, "bad table");
        return;
    }
    char *buf = (char *)malloc(k2MiB);
    if (!buf) {
        reply_error(id, "oom");
        return;
    }
    size_t pos = 0;
    int printed = 0;
    // Two replies share the buffer and the closing text: without a tail, counts per table and
    // index; with one, the latest calls in order. The index and table filters work on both, while
    // total and unique in the header stay unfiltered.
    if (tail <= 0) {
        psx_debug_buf_add(buf, k2MiB, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                          (unsigned long long)g_psx_bioscall_total, g_psx_bioscall_unique);
        for (uint32_t s = 0; s < PSX_BIOSCALL_SLOTS; s++) {
            const BiosCallSlot &c = g_psx_bioscall_slots[s];
            // A zero count marks an unused slot, so entries come in slot order and not by
            // frequency.
            if (!c.count) continue;
            if (index >= 0 && c.index != (uint32_t)index) continue;
            if (has_table > 0 && c.table != table) continue;
            if (pos > 2096896u) break;
            psx_debug_buf_add(buf, k2MiB, &pos, 8, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}",
                              printed++ ? "," : "", c.table, c.index, (unsigned long long)c.count);
        }
    } else {
        const uint64_t total = g_psx_bioscall_total;
        uint64_t n = (uint64_t)tail;
        // n ends as the smallest of tail, total and the ring size. The cut to total also keeps
        // total - n from wrapping: a total of 40 with a tail of 100 starts at 0.
        if (n > total) n = total;
        if (n > PSX_BIOSCALL_RING) n = PSX_BIOSCALL_RING;
        psx_debug_buf_add(buf, k2MiB, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id,
                          (unsigned long long)total, (int)n);
        for (uint64_t seq = total - n; seq < total; seq++) {
            // The low bits of the sequence number are the slot, which needs a power-of-two ring.
            const BiosCallEntry &e = g_psx_bioscall_ring[seq & (PSX_BIOSCALL_RING - 1)];
            if (index >= 0 && e.index != (uint32_t)index) continue;
            if (has_table > 0 && e.table != table) continue;
            if (pos > 2096640u) break;
            psx_debug_buf_add(buf, k2MiB, &pos, 8,
                              "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                              "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                              printed++ ? "," : "", (unsigned long long)e.seq, e.table, e.index, e.func, e.a0, e.a1,
                              e.a2, e.a3, e.ra, e.current_func, (unsigned)e.in_exc, e.frame);
        }
    }
    psx_debug_buf_add(buf, k2MiB, &pos, 0, "]}\n");
    reply_take(buf, pos);
}

void psx_debug_cmd_unknown_dispatch_log(int32_t id, const char *line) {
    const int32_t tail = psx_debug_arg_int(line, "tail", 0);
    const uint64_t total = psx_trace_dispatch_miss_total();
    char *buf = (char *)malloc(k2MiB);
    if (!buf) {
        reply_error(id, "oom");
        return;
    }
    size_t pos = 0;
    int printed = 0;
    DispatchMissEntry e;
    if (tail >= 1) {
        uint64_t n = (uint64_t)tail;
        if (n > total) n = total;
        if (n > PSX_DISPATCH_MISS_RING) n = PSX_DISPATCH_MISS_RING;
        psx_debug_buf_add(buf, k2MiB, &pos, 0,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
                          (unsigned long long)total, g_psx_dispatch_miss_unique, (int)n);
        for (uint64_t seq = total - n; seq < total; seq++) {
            if (pos > 2096896u) break;
            // Copies the record into e, which the rebuild at the end of the summary uses too.
            psx_trace_dispatch_miss_get(seq, &e);
            psx_debug_buf_add(buf, k2MiB, &pos, 8,
                              "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\","
                              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                              printed++ ? "," : "", (unsigned long long)e.seq, e.addr, e.phys, e.ra, e.a0, e.a1,
                              e.frame);
        }
        psx_debug_buf_add(buf, k2MiB, &pos, 0, "]}\n");
        // Leaves before the summary code, so a tail request does not touch the unique table.
        reply_take(buf, pos);
        return;
    }
    // unique is printed before the rebuild and so describes the table as it stood, which may
    // include addresses whose misses have since left the ring.
    psx_debug_buf_add(buf, k2MiB, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id,
                      (unsigned long long)total, g_psx_dispatch_miss_unique);
    // Picks the largest count again in each round, up to 200 addresses. The sort is destructive: a
    // printed slot's count is zeroed so the next round finds the runner-up. Counts 3, 7, 7 in
    // slots 0 to 2 come out as slots 1, 2, 0, since the strict comparison gives a tie to the lower
    // slot.
    for (int round = 0; round < 200; round++) {
        // The table size is no valid index, so it stands for "none found"; the loop ends when
        // every count is zero.
        uint32_t best = PSX_DISPATCH_MISS_SLOTS;
        for (uint32_t s = 0; s < PSX_DISPATCH_MISS_SLOTS; s++)
            if (g_psx_dispatch_miss_slots[s].count &&
                (best == PSX_DISPATCH_MISS_SLOTS ||
                 g_psx_dispatch_miss_slots[s].count > g_psx_dispatch_miss_slots[best].count))
                best = s;
        if (best == PSX_DISPATCH_MISS_SLOTS || pos > 2097024u) break;
        psx_debug_buf_add(buf, k2MiB, &pos, 8, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", printed++ ? "," : "",
                          g_psx_dispatch_miss_slots[best].phys,
                          (unsigned long long)g_psx_dispatch_miss_slots[best].count);
        g_psx_dispatch_miss_slots[best].count = 0;
    }
    // Rebuild from the ring so the next summary counts the kept misses only.
    memset(g_psx_dispatch_miss_slots, 0, sizeof g_psx_dispatch_miss_slots);
    // Must be reset along with the slots, because the loop below counts each address again as it
    // claims a slot.
    g_psx_dispatch_miss_unique = 0;
    const uint64_t kept = total < PSX_DISPATCH_MISS_RING ? total : PSX_DISPATCH_MISS_RING;
    for (uint64_t seq = total - kept; seq < total; seq++) {
        psx_trace_dispatch_miss_get(seq, &e);
        if (e.phys == 0) continue;  // address 0 marks an empty slot
        // The hash drops the two low bits, which are zero for word-aligned code: 0x1234 becomes
        // 0x48D before the mask. The mask needs a power-of-two slot count.
        uint32_t slot = (e.phys >> 2) & (PSX_DISPATCH_MISS_SLOTS - 1);
        // Linear probing, bounded by the table size. If the table is full and the address is not
        // in it, the miss is left out of the summary instead of looping for ever.
        for (uint32_t probe = 0; probe < PSX_DISPATCH_MISS_SLOTS; probe++) {
            DispatchMissSlot &s = g_psx_dispatch_miss_slots[slot];
            if (s.phys == e.phys && s.count) {
                s.count++;
                break;
            }
            // The first empty slot proves the address is not further along the chain, since slots
            // are only filled during the rebuild. The match test above has to come first.
            if (s.phys == 0 && s.count == 0) {
                s.phys = e.phys;
                s.count = 1;
                g_psx_dispatch_miss_unique++;
                break;
            }
            // Wraps from the last slot to slot 0.
            slot = (slot + 1) & (PSX_DISPATCH_MISS_SLOTS - 1);
        }
    }
    psx_debug_buf_add(buf, k2MiB, &pos, 0, "]}\n");
    reply_take(buf, pos);
}

// miss_unique is the figure that an unknown_dispatch_log summary recomputes, so it can drop
// between two calls while miss_total does not follow it.
void psx_debug_cmd_dispatch_stats(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d}", id,
                    (unsigned long long)g_psx_static_hits, (unsigned long long)g_psx_dispatch_miss_total,
                    g_psx_dispatch_miss_unique);
}

// Nothing records recent dispatch targets, so the tail is always empty.
void psx_debug_cmd_dispatch_tail(int32_t id, const char *line) {
    // count is accepted so that requests carrying it still work, but its value has no effect on
    // the reply.
    char unused[32];
    (void)psx_debug_arg_str32(line, "count", unused);
    char head[128];
    snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"addrs\":[", id, 0ull, 0);
    psx_debug_reply_line_checked(head);
    psx_debug_reply_line_checked("]}");
}

// The empty tail's slots read as zero, so only address 0 is "found".
void psx_debug_cmd_dispatch_check(int32_t id, const char *line) {
    // Preset to 0, the address a request without addr is checked with. Such a request is not an
    // error; only a malformed value is.
    uint32_t addr = 0;
    if (psx_debug_arg_num(line, "addr", &addr) < 0) {
        reply_error(id, "bad addr");
        return;
    }
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}", id, addr,
                    addr == 0 ? "true" : "false", 0ull);
}
