// The native overlay tier from outside: its candidates, block list, shadow
// diff, IRQ suppression, capture file and compile runner.
#include <stdio.h>
#include <stdlib.h>

#include "debugport/request.h"
#include "debugport/table.h"
#include "overlay/overlay.h"

namespace {

void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

// An optional hex argument: false after answering "bad <key>".
bool opt_hex(int32_t id, const char *line, const char *key, uint32_t *out, bool *given) {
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

}  // namespace

void psx_debug_cmd_overlay_rescan(int32_t id, const char *) {
    psx_overlay_rescan();
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_autocompile_run(int32_t id, const char *) {
    const OverlayBackendOps *ops = psx_overlay_backend_ops();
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
    const int32_t n = psx_overlay_autocompile_status_json(status, (int32_t)sizeof status);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"last_pressure\":%llu,"
                    "\"compile\":%s}",
                    id, (int)enabled, triggers, (unsigned long long)pressure, object_or_null(status, n));
}

void psx_debug_cmd_overlay_capture_dump(int32_t id, const char *) {
    psx_overlay_capture_write();
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, (int)psx_overlay_capture_count());
}

void psx_debug_cmd_overlay_cps_probe(int32_t id, const char *line) {
    uint32_t addr;
    bool given;
    if (!opt_hex(id, line, "addr", &addr, &given)) return;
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
    if (!opt_hex(id, line, "addr", &addr, &given)) return;
    if (psx_debug_arg_int(line, "clear", 0)) psx_overlay_native_block_clear();
    if (given) psx_overlay_native_block_add(addr);
    uint32_t list[64];
    const int32_t count = psx_overlay_native_block_list(list, 64);
    char buf[1200];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 4, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id,
                      count, (unsigned long long)psx_overlay_native_block_hits());
    const int32_t shown = count < 0 ? 0 : (count > 64 ? 64 : count);
    for (int32_t i = 0; i < shown; i++)
        if (!psx_debug_buf_add(buf, sizeof buf, &pos, 4, "%s\"0x%08X\"", i ? "," : "", list[i])) break;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line(buf);
}

void psx_debug_cmd_overlay_native_off(int32_t id, const char *) {
    psx_overlay_set_native_exec(0);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"native_exec\":0}", id);
}

void psx_debug_cmd_overlay_native_on(int32_t id, const char *) {
    psx_overlay_set_native_exec(1);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"native_exec\":1}", id);
}

void psx_debug_cmd_overlay_shadow_detail(int32_t id, const char *) {
    static char detail[8192];
    const int32_t n = psx_overlay_shadow_detail_json(detail, (int32_t)sizeof detail);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"detail\":%s}", id, object_or_null(detail, n));
}

void psx_debug_cmd_overlay_shadow_dump(int32_t id, const char *) {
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
    if (n <= 0) n = 1;
    psx_overlay_irq_set_suppress(1, (uint32_t)n);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void psx_debug_cmd_overlay_irq_suppress_off(int32_t id, const char *) {
    int32_t on = 0;
    uint32_t n = 0;
    uint64_t skipped = 0;
    psx_overlay_irq_get_suppress(&on, &n, &skipped);
    psx_overlay_irq_set_suppress(0, 0);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                    (unsigned long long)skipped);
}

void psx_debug_cmd_overlay_irq_suppress_on(int32_t id, const char *) {
    psx_overlay_irq_set_suppress(1, 0);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void psx_debug_cmd_overlay_native_ring(int32_t id, const char *) {
    static char ring[2u << 20];
    const int32_t n = psx_overlay_native_ring_json(ring, (int32_t)sizeof ring);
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
