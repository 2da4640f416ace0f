// The in-process JIT from outside: one compile on request, the compile
// worker's queue and records, and the translator's and shard files' counters.
#include <stdio.h>

#include "debugport/request.h"
#include "debugport/table.h"
#include "overlay/jit_worker.h"
#include "overlay/overlay.h"

// Compiles the code at one address on request and reports what the translator covered. A malformed
// address is refused under the "error" key, while a missing, empty or zero address is refused
// under "err", so a client has to look at both. After that the reply has "ok":true even when no
// code came out; "compiled" is 1 if the result holds a code pointer and 0 otherwise. The result is
// zeroed first, so a declined compile does not report stack contents.
void psx_debug_cmd_sljit_try(int32_t id, const char *line) {
    char text[32];
    const char *given = psx_debug_arg_str32(line, "addr", text);
    uint32_t addr = 0;
    if (given && given[0] && psx_debug_arg_num(line, "addr", &addr) < 0) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"bad addr\"}", id);
        return;
    }
    if (addr == 0) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"err\":\"need addr\"}", id);
        return;
    }
    JitCompileResult res{};
    psx_jit_try_compile(addr, &res);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"compiled\":%d,\"insns\":%u,\"code_lo\":\"0x%08X\","
                    "\"code_len\":%u}",
                    id, addr, res.code ? 1 : 0, res.insn_count, res.covered_start, res.covered_len);
}

// Reports the compile worker's counters, timings, cache directory and up to 64 recent records. The
// text is built whole in a fixed buffer, and the record list is cut short when that fills, so the
// reply stays one well-formed object.
void psx_debug_cmd_sljit_async(int32_t id, const char *) {
    uint64_t enqueued = 0, compiled = 0, failed = 0;
    uint32_t queued = 0, last_ms = 0, max_ms = 0;
    psx_jit_worker_counters(&enqueued, &compiled, &failed, &queued);
    psx_jit_worker_compile_ms(&last_ms, &max_ms);
    char dir[768], dir_esc[1024];
    psx_jit_shard_dir(dir, (int)sizeof dir);
    // The directory is escaped before it enters the JSON string, since path characters such as a
    // backslash or a quote would break it.
    psx_debug_json_escape(dir_esc, dir);
    // Static to keep 16 KB off the stack; calls share it, so two of them must not overlap.
    static char buf[16384];
    size_t pos = 0;
    // The 4 reserves room at the end of the buffer for the closing "]}" and its terminator, which
    // take 3 bytes.
    psx_debug_buf_add(buf, sizeof buf, &pos, 4,
                      "{\"id\":%d,\"ok\":true,\"tier_enabled\":%d,\"worker_running\":%d,\"async_on\":%d,"
                      "\"enqueued\":%llu,\"compiled\":%llu,\"failed\":%llu,\"queued_now\":%u,\"last_compile_ms\":%u,"
                      "\"max_compile_ms\":%u,\"cache_dir\":\"%s\",\"recent\":[",
                      id, psx_jit_tier_enabled(), psx_jit_worker_running(), psx_jit_async_enabled(),
                      (unsigned long long)enqueued, (unsigned long long)compiled, (unsigned long long)failed, queued,
                      last_ms, max_ms, dir_esc);
    JitCompileRecord recs[64];
    const int n = psx_jit_worker_recent(recs, 64);
    // Stops once fewer than 161 of the 16384 bytes remain, and also when a record is refused for
    // lack of room; the records already added stay.
    for (int i = 0; i < n && pos <= 16223; i++) {
        const JitCompileRecord &r = recs[i];
        if (!psx_debug_buf_add(buf, sizeof buf, &pos, 4,
                               "%s{\"vaddr\":\"0x%08X\",\"phys\":\"0x%08X\",\"crc\":\"0x%08X\",\"code_lo\":\"0x%08X\","
                               "\"code_len\":%u,\"ms\":%u,\"ok\":%d}",
                               i ? "," : "", r.vaddr, r.phys, r.crc, r.covered_start, r.covered_len, r.ms, r.ok))
            break;
    }
    // The reserve is 0 here because this is the tail that the earlier calls kept room for.
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line(buf);
}

// Gathers the translator's totals and the shard files' load and save counters in one reply. It
// mixes one call that fills several totals with single-value getters, so the numbers are not one
// atomic snapshot.
void psx_debug_cmd_sljit_status(int32_t id, const char *) {
    int available = 0;
    uint64_t compiles = 0, declines = 0, bytes = 0;
    // The second output is not reported here, so nullptr is passed for it.
    psx_jit_get_stats(&available, nullptr, &compiles, &declines, &bytes);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"available\":%d,\"selftest_ok\":%d,\"live\":%d,"
                    "\"compiles\":%llu,\"declines\":%llu,\"bytes_emitted\":%llu,\"shards_registered\":%u,"
                    "\"obsoleted\":%u,\"reloaded\":%u,\"reload_seen\":%u,\"reload_hdrbad\":%u,\"reload_deserfail\":%u,"
                    "\"persist_on\":%d,\"persist_calls\":%u,\"persist_writes\":%u,\"persist_dbg\":%d}",
                    id, psx_overlay_backend_name(psx_overlay_backend_kind()), available, psx_jit_selftest(),
                    psx_jit_get_live(), (unsigned long long)compiles, (unsigned long long)declines,
                    (unsigned long long)bytes, psx_jit_stat_shards_registered(), psx_jit_stat_obsoleted(),
                    psx_jit_stat_reloaded(), psx_jit_stat_reload_seen(), psx_jit_stat_reload_hdrbad(),
                    psx_jit_stat_reload_deserfail(), psx_jit_persist_enabled(), psx_jit_stat_persist_calls(),
                    psx_jit_stat_persist_writes(), psx_jit_persist_last_result());
}
