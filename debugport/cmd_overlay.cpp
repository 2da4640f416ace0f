// The native overlay tier from outside: its candidates, block list, shadow
// diff, IRQ suppression, capture file and compile runner.
#include <stdio.h>
#include <stdlib.h>

#include "core/crc32.h"
#include "core/mem.h"
#include "debugport/outfile.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "overlay/overlay.h"

namespace {

// The message goes into the JSON unescaped, so it must contain no quote, backslash or control
// character.
void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

// An optional hex argument: false after answering "bad <key>".
bool opt_hex(int32_t id, const char *line, const char *key, uint32_t *out, bool *given) {
    // A positive result means the key was given, 0 that it is absent and a negative one that its
    // value is malformed. Callers read *out only when *given is true.
    const int32_t r = psx_debug_arg_hex(line, key, out);
    *given = r > 0;
    if (r >= 0) return true;
    char msg[48];
    snprintf(msg, sizeof msg, "bad %s", key);
    fail(id, msg);
    return false;
}

// A tier object inserted as a value: a writer that kept nothing (its buffer
// too small) would otherwise leave the reply without a value.
const char *object_or_null(const char *buf, int32_t len) { return len > 0 ? buf : "null"; }

// Cuts escaped text at limit characters without splitting an escape or a
// multi-byte character, so the value stays valid JSON.
void cut_escaped(char *text, size_t limit) {
    size_t at = 0;
    while (text[at]) {
        const unsigned char c = (unsigned char)text[at];
        size_t step = 1;
        if (c == '\\') step = text[at + 1] == 'u' ? 6 : 2;
        else if (c >= 0xF0) step = 4;
        else if (c >= 0xE0) step = 3;
        else if (c >= 0xC0) step = 2;
        if (at + step > limit) break;
        at += step;
    }
    text[at] = 0;
}

// Bounds overlay_dump, which reads RAM through a plain pointer and so needs its own range check.
constexpr uint32_t kRamBytes = 2u << 20;

}  // namespace

void psx_debug_cmd_overlay_rescan(int32_t id, const char *) {
    psx_overlay_rescan();
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_autocompile_run(int32_t id, const char *) {
    const OverlayBackendOps *ops = psx_overlay_backend_ops();
    // The backend table and its kick entry are both optional. Without either, nothing is started
    // and the reply says started 0, still with ok true.
    const int started = ops && ops->kick ? ops->kick() : 0;
    char name[1024];
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started,
                    psx_debug_json_escape(name, ops ? ops->name : nullptr));
}

void psx_debug_cmd_autocompile_status(int32_t id, const char *) {
    uint32_t enabled = 0, triggers = 0;
    uint64_t pressure = 0;
    psx_overlay_autocompile_trigger_state(&enabled, &triggers, &pressure);
    static char status[4096];
    // The writer's result is checked through object_or_null, so a status that did not fit is sent
    // as null and the reply stays valid JSON.
    const int32_t n = psx_overlay_autocompile_status_json(status, (int32_t)sizeof status);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"last_pressure\":%llu,"
                    "\"compile\":%s}",
                    id, (int)enabled, triggers, (unsigned long long)pressure, object_or_null(status, n));
}

void psx_debug_cmd_overlay_capture_dump(int32_t id, const char *) {
    // The write comes first, so the count in the reply is the one that holds after it.
    psx_overlay_capture_write();
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, (int)psx_overlay_capture_count());
}

void psx_debug_cmd_overlay_cps_probe(int32_t id, const char *line) {
    uint32_t addr;
    bool given;
    if (!opt_hex(id, line, "addr", &addr, &given)) return;
    // Without addr the command only reads the probe. With it, the probe is armed first, so the
    // figures below belong to the newly armed address.
    if (given) psx_overlay_cps_probe_arm(addr);
    uint32_t pc = 0, chosen = 0;
    uint64_t count = 0;
    int32_t ci = 0, ranges = 0, crc_matched = 0, outcome = 0, in_range = 0;
    psx_overlay_cps_probe_get(&pc, &count, &chosen, &ci, &ranges, &crc_matched, &outcome, &in_range);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
                    "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                    id, pc, (unsigned long long)count, chosen, ci, ranges, in_range, crc_matched, outcome);
}

void psx_debug_cmd_overlay_native_block(int32_t id, const char *line) {
    uint32_t addr;
    bool given;
    // A malformed addr returns here, before clear is looked at, so a bad request does not change
    // the block list.
    if (!opt_hex(id, line, "addr", &addr, &given)) return;
    // Clearing comes before adding, so clear=1 together with addr replaces the list with that one
    // address. With neither argument the command just lists.
    if (psx_debug_arg_int(line, "clear", 0)) psx_overlay_native_block_clear();
    if (given) psx_overlay_native_block_add(addr);
    uint32_t list[64];
    const int32_t count = psx_overlay_native_block_list(list, 64);
    // 64 entries of at most 13 bytes make 832, which leaves over 300 bytes for the header and the
    // close.
    char buf[1200];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 4, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id,
                      count, (unsigned long long)psx_overlay_native_block_hits());
    // The reply's count is the figure as returned, while the listing is held to the 64 slots of
    // the array. A negative or larger count therefore cannot make the loop read outside list.
    const int32_t shown = count < 0 ? 0 : (count > 64 ? 64 : count);
    for (int32_t i = 0; i < shown; i++)
        if (!psx_debug_buf_add(buf, sizeof buf, &pos, 4, "%s\"0x%08X\"", i ? "," : "", list[i])) break;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line(buf);
}

void psx_debug_cmd_overlay_native_off(int32_t id, const char *) {
    // The reply's native_exec is the constant just set, not a value read back.
    psx_overlay_set_native_exec(0);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}

void psx_debug_cmd_overlay_native_on(int32_t id, const char *) {
    psx_overlay_set_native_exec(1);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}

void psx_debug_cmd_overlay_shadow_detail(int32_t id, const char *) {
    static char detail[8192];
    // The detail text is built whole before the reply starts, so an empty result can still be
    // replaced by null.
    const int32_t n = psx_overlay_shadow_detail_json(detail, (int32_t)sizeof detail);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"detail\":%s}", id, object_or_null(detail, n));
}

void psx_debug_cmd_overlay_shadow_dump(int32_t id, const char *) {
    // The buffer is static because 256 KiB is a lot to put on the stack. Its content is
    // overwritten by the next call.
    static char shadow[262144];
    const int32_t n = psx_overlay_shadow_dump_json(shadow, (int32_t)sizeof shadow);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"shadow\":%s}", id, object_or_null(shadow, n));
}

void psx_debug_cmd_overlay_diff_off(int32_t id, const char *) {
    psx_overlay_set_diff_mode(0);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":0}", id);
}

void psx_debug_cmd_overlay_diff_on(int32_t id, const char *) {
    psx_overlay_set_diff_mode(1);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"diff_mode\":1}", id);
}

void psx_debug_cmd_overlay_irq_ratelimit(int32_t id, const char *line) {
    int32_t n = psx_debug_arg_int(line, "n", 1);
    // The smallest rate is 1, because 0 as the second argument is what overlay_irq_suppress_on
    // passes for suppression without a rate limit.
    if (n <= 0) n = 1;
    psx_overlay_irq_set_suppress(1, (uint32_t)n);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void psx_debug_cmd_overlay_irq_suppress_off(int32_t id, const char *) {
    int32_t on = 0;
    uint32_t n = 0;
    uint64_t skipped = 0;
    // The skipped count is read before suppression is switched off, so was_suppressed does not
    // depend on what the switch does to the counter. The mode and rate are fetched only because
    // the getter returns all three.
    psx_overlay_irq_get_suppress(&on, &n, &skipped);
    psx_overlay_irq_set_suppress(0, 0);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                    (unsigned long long)skipped);
}

void psx_debug_cmd_overlay_irq_suppress_on(int32_t id, const char *) {
    // Passes 0 as the rate, which sets this apart from overlay_irq_ratelimit, where the rate is at
    // least 1.
    psx_overlay_irq_set_suppress(1, 0);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void psx_debug_cmd_overlay_native_ring(int32_t id, const char *) {
    // The ring text can reach 2 MiB, so it is written into static storage and then copied into a
    // heap buffer sized to its real length.
    static char ring[2u << 20];
    const int32_t n = psx_overlay_native_ring_json(ring, (int32_t)sizeof ring);
    // The extra 128 bytes hold the wrapper, the id and the terminator, and also the word null when
    // the writer returned nothing. A negative length counts as 0 here, as converting it to size_t
    // would give a huge size.
    const size_t cap = (n > 0 ? (size_t)n : 0) + 128;
    char *buf = (char *)malloc(cap);
    if (!buf) return fail(id, "oom");
    snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, object_or_null(ring, n));
    psx_debug_reply_line(buf);
    free(buf);
}

void psx_debug_cmd_overlay_candidates(int32_t id, const char *) {
    static char cands[65536];
    const int32_t n = psx_overlay_candidates_json(cands, (int32_t)sizeof cands);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"candidates\":%s}", id, object_or_null(cands, n));
}

void psx_debug_cmd_overlay_loader_status(int32_t id, const char *) {
    int32_t active = 0, registered = 0, checked = 0, found = 0;
    char root[512], game[64];
    // The pages array starts uninitialised. Only the entries that checked accounts for are read
    // further down.
    uint32_t pages[8], last_crc = 0;
    psx_overlay_get_loader_status(&active, &registered, &checked, root, sizeof root, game, sizeof game, pages, 8,
                                  &last_crc, &found);
    // Escaping can turn one character into six, so the directory and the message are cut after it
    // to fixed lengths. The game id needs no cut: 63 characters give at most 378 bytes. With 766
    // and 510 for the others, the strings take at most 1654 bytes of the reply buffer.
    char root_esc[1024], game_esc[1024], msg_esc[1024];
    psx_debug_json_escape(root_esc, root);
    cut_escaped(root_esc, 766);
    psx_debug_json_escape(game_esc, game);
    psx_debug_json_escape(msg_esc, psx_overlay_last_message());
    cut_escaped(msg_esc, 510);
    // The longest root and message with every counter: well under 4 KiB.
    char buf[4096];
    size_t pos = 0;
    // The object is left open here and extended by the groups below. Each of them keeps 2 bytes
    // free for the last brace and the terminator, which the final call uses by passing 0.
    psx_debug_buf_add(buf, sizeof buf, &pos, 2,
                      "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                      "\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\","
                      "\"last_msg\":\"%s\"",
                      id, active, registered, checked, last_crc, found, root_esc, game_esc, msg_esc);
    // regions_checked reports the full figure, but pages has 8 slots, so at most 8 are listed.
    // With none, the "checked" key is left out instead of being sent as an empty array.
    const int32_t listed = checked < 0 ? 0 : (checked > 8 ? 8 : checked);
    if (listed) {
        psx_debug_buf_add(buf, sizeof buf, &pos, 2, ",\"checked\":[");
        for (int32_t i = 0; i < listed; i++) psx_debug_buf_add(buf, sizeof buf, &pos, 2, "%s\"0x%08X\"", i ? "," : "", pages[i]);
        psx_debug_buf_add(buf, sizeof buf, &pos, 2, "]");
    }
    int32_t libraries = 0, loads = 0;
    uint32_t invalidations = 0, unregistered = 0, wpc = 0, waddr = 0, wsize = 0, revalidations = 0;
    uint64_t native = 0, fallback = 0, stale = 0;
    psx_overlay_get_loader_counters(&libraries, &invalidations, &unregistered, &native, &fallback, &stale, &wpc, &waddr,
                                    &wsize, &loads, &revalidations);
    psx_debug_buf_add(buf, sizeof buf, &pos, 2,
                      ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
                      "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                      "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
                      libraries, (unsigned)loads, invalidations, revalidations, unregistered,
                      (unsigned long long)native, (unsigned long long)fallback, (unsigned long long)stale, wpc, waddr,
                      wsize);
    int32_t valid = 0, fn_hi = 0;
    uint32_t writes = 0, fn_lo = 0, crc_live = 0, attempts = 0, misses = 0, last_reval = 0;
    // fn_hi is signed while fn_lo is not, to match the getter's parameters. It is cast back to
    // unsigned for printing, so both appear as plain 32-bit hex.
    psx_overlay_get_validation_counters(&valid, &writes, &fn_lo, &fn_hi, &crc_live, &attempts, &misses, &last_reval);
    psx_debug_buf_add(buf, sizeof buf, &pos, 2,
                      ",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
                      "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,"
                      "\"last_reval_crc\":\"0x%08X\",\"gen_fastpath\":%llu",
                      valid, writes, fn_lo, (uint32_t)fn_hi, crc_live, attempts, misses, last_reval,
                      (unsigned long long)psx_overlay_stat_gen_fastpath());
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "}");
    psx_debug_reply_line(buf);
}

// Every run of pages marked for interpretation from the start page on, each
// written whole to "<CRC>.bin" in a folder beneath the output folder.
void psx_debug_cmd_overlay_dump(int32_t id, const char *line) {
    // The start used when lo is absent. Only a malformed lo is an error, as the test is for a
    // negative result.
    uint32_t lo = 0x98000u;
    const int32_t lo_given = psx_debug_arg_num(line, "lo", &lo);
    if (lo_given < 0) return fail(id, "bad lo");
    // Drops the segment bits, so 0x80098000 and 0xA0098000 both become 0x00098000. The check
    // against the RAM size must follow the mask, or every such address would be refused.
    lo &= 0x1FFFFFFFu;
    if (lo >= kRamBytes) return fail(id, "bad lo");
    char dir_buf[512];
    const char *dir = psx_debug_arg_str512(line, "dir", dir_buf);
    // Asked directly after the string was fetched, because the query names no argument and so
    // speaks of the latest one. The default folder is not cut and passes 0.
    const int32_t cut = dir ? psx_debug_arg_was_cut() : 0;
    if (!dir) dir = "overlays";
    // The folder is made before any page is looked at, so a refused path ends the command with
    // nothing written. The value -1 is a refusal, and other nonzero values are failures to create
    // it.
    const int32_t made = psx_debug_out_mkdir(dir, cut);
    if (made == -1) return fail(id, "path refused");
    if (made != 0) return fail(id, "open failed");

    const uint32_t end_page = 32u * psx_mem_interp_bitmap_words();
    const uint32_t ram_pages = kRamBytes >> 12;
    // One bitmap word covers 32 pages of 4 KiB. The smaller of the bitmap's reach and the 512
    // pages of RAM ends the scan, which keeps ram + addr + size inside the 2 MiB.
    const uint32_t last = end_page < ram_pages ? end_page : ram_pages;
    const uint8_t *ram = psx_mem_ram();
    // An entry is under 100 bytes, and 512 pages can form at most 256 separate runs, so the full
    // list fits.
    static char buf[65536];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 4, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    bool first = true;
    // Rounds the start down to its page: 0x98123 begins at page 0x98. A run that began earlier is
    // dumped only from this page on.
    uint32_t page = lo >> 12;
    while (page < last) {
        // Bits are numbered from the lowest: page 152 is bit 24 of word 4.
        if (!((psx_mem_interp_bitmap_word(page >> 5) >> (page & 31)) & 1u)) {
            page++;
            continue;
        }
        // The inner loop moves page to the first unmarked page or to the end, so the outer loop
        // resumes after the run. Pages 152 to 154 give address 0x98000 and size 0x3000.
        const uint32_t start = page;
        while (page < last && ((psx_mem_interp_bitmap_word(page >> 5) >> (page & 31)) & 1u)) page++;
        const uint32_t addr = start << 12, size = (page - start) << 12;
        const uint32_t crc = psx_crc32(ram + addr, size);
        char name[16], path[600];
        // Named by content, so two runs with the same bytes share one file name, though each has
        // its own entry with its address.
        snprintf(name, sizeof name, "%08X.bin", crc);
        // A folder of at most 511 characters, the slash, 12 characters of name and the terminator
        // need 525 bytes, within the 600 of path.
        snprintf(path, sizeof path, "%s/%s", dir, name);
        // Passes 0 for the cut flag, as the folder's own flag already went to the mkdir call. A
        // failed write does not end the scan but shows as written false on that entry.
        const bool written = psx_debug_out_write(path, 0, ram + addr, size) == 0;
        if (!psx_debug_buf_add(buf, sizeof buf, &pos, 4,
                               "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\",\"written\":%s}",
                               first ? "" : ",", addr, size, crc, name, written ? "true" : "false"))
            break;
        first = false;
    }
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line(buf);
}

void psx_debug_cmd_overlay_fp_dump(int32_t id, const char *line) {
    char path_buf[512];
    const char *path = psx_debug_arg_str512(line, "path", path_buf);
    // The flag goes to the writer with the path, so the output layer knows when the requested name
    // did not fit in 512 bytes.
    const int32_t cut = path ? psx_debug_arg_was_cut() : 0;
    if (!path) path = "overlay_fp.json";
    char *text = nullptr;
    size_t length = 0;
    // Hands over a heap text that this function must free. The result is the entry count, or
    // negative on failure, so 0 entries still produce a file.
    const int32_t n = psx_overlay_fp_format_json(&text, &length);
    if (n < 0) return fail(id, "oom");
    const int32_t r = psx_debug_out_write(path, cut, text, length);
    // Freed before the write result is examined, so both error returns below leave nothing
    // allocated.
    free(text);
    if (r == -1) return fail(id, "path refused");
    if (r != 0) return fail(id, "write failed");
    // The path comes from the request and may hold quotes or backslashes, so it is escaped before
    // it is echoed.
    char esc[1024];
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, psx_debug_json_escape(esc, path), n);
}
