// Report pass-through: other subsystems write their state as one JSON value;
// these commands arm the checks that take settings and wrap the value under
// one key. A writer that fills its buffer (or reports a failure) would leave
// a value cut mid-way, so such a reply becomes an error instead.
#include "debugport/cmd_report.h"

#include <stdlib.h>
#include <string.h>

#include "debugport/request.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/latency.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "frontend/game_options.h"
#include "gpu/vk_renderer.h"
#include "xlate/xlate.h"

namespace {

constexpr size_t kCeProfileBuf = 49152;
constexpr size_t kXprobeBuf = 56000;
constexpr size_t kStackProfileBuf = 24576;
constexpr size_t kGameOptionsBuf = 3072;
constexpr size_t kVkPerfBuf = 49152;
constexpr size_t kLatencyBuf = 2048;
constexpr size_t kLatencyFramesBuf = 16384;
constexpr size_t kXlateBuf = 1048576;
constexpr size_t kLockstepBuf = 4096;
constexpr size_t kLockstepFuncBuf = 8192;
constexpr int32_t kRingTailMax = 4000;
constexpr size_t kRingEntryBytes = 256;

size_t g_writer_cap = 0;

char g_ce_buf[kCeProfileBuf];
char g_xprobe_buf[kXprobeBuf];
char g_sp_buf[kStackProfileBuf];
char g_vk_buf[kVkPerfBuf];
char g_lat_buf[kLatencyBuf];
char g_lat_frames_buf[kLatencyFramesBuf];
char g_xlate_buf[kXlateBuf];

size_t cap_of(size_t own) { return g_writer_cap && g_writer_cap < own ? g_writer_cap : own; }

void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

// A writer's length is whole only when it is positive and below the capacity.
bool whole(int64_t len, size_t cap) { return len > 0 && (size_t)len < cap; }

// Runs writer into buf (capacity cap_of(own)) and wraps its value under key.
template <typename Writer>
void wrap(int32_t id, const char *key, char *buf, size_t own, Writer writer) {
    const size_t cap = cap_of(own);
    buf[0] = '\0';
    const int64_t len = writer(buf, cap);
    if (!whole(len, cap)) return fail(id, "reply too large");
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf);
}

void lockstep_common(int32_t id, const char *line, bool func) {
    const int32_t lo = psx_debug_arg_int(line, "lo", -1), hi = psx_debug_arg_int(line, "hi", -1);
    const int32_t record_only = psx_debug_arg_int(line, "record_only", -1);
    if (record_only >= 0) (func ? psx_lockstep_func_set_record_only : psx_lockstep_set_record_only)(record_only);
    if (lo >= 0 && hi >= 0) (func ? psx_lockstep_func_set_window : psx_lockstep_set_window)((uint32_t)lo, (uint32_t)hi);
    char buf[kLockstepFuncBuf];
    wrap(id, func ? "lockstep_func" : "lockstep", buf, func ? kLockstepFuncBuf : kLockstepBuf,
         [func](char *b, size_t c) { return (func ? psx_lockstep_func_json : psx_lockstep_block_json)(b, c); });
}

}  // namespace

void psx_debug_report_set_writer_cap(size_t cap) { g_writer_cap = cap; }

void psx_debug_cmd_ce_profile(int32_t id, const char *) {
    wrap(id, "ce", g_ce_buf, kCeProfileBuf, psx_trace_ce_profile_json);
}

void psx_debug_cmd_xprobe_arm(int32_t id, const char *line) {
    const int32_t frame_trip = psx_debug_arg_int(line, "frame_trip", 0);
    const int32_t stk_kb = psx_debug_arg_int(line, "stk_kb", 0);
    const int32_t warmup = psx_debug_arg_int(line, "warmup", 0);
    psx_xprobe_arm(frame_trip, stk_kb, warmup);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                    warmup);
}

void psx_debug_cmd_xprobe(int32_t id, const char *) { wrap(id, "xprobe", g_xprobe_buf, kXprobeBuf, psx_xprobe_json); }

void psx_debug_cmd_stack_profile(int32_t id, const char *) {
    wrap(id, "sp", g_sp_buf, kStackProfileBuf,
         [](char *b, size_t c) { return psx_frontend_stack_profile_json(b, (int32_t)c); });
}

void psx_debug_cmd_game_options(int32_t id, const char *) {
    // The options writer leaves entries out and still closes its text when
    // the buffer is short; only an empty text (not even the head fit) fails.
    char buf[kGameOptionsBuf];
    const size_t cap = cap_of(kGameOptionsBuf);
    buf[0] = '\0';
    psx_config_options_json(buf, (int)cap);
    if (!buf[0]) return fail(id, "reply too large");
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"go\":%s}", id, buf);
}

void psx_debug_cmd_vk_perf(int32_t id, const char *line) {
    (void)psx_debug_arg_int(line, "count", 60);  // the writer has no frame timings to cut
    wrap(id, "vk_perf", g_vk_buf, kVkPerfBuf, psx_vk_perf_json);
}

void psx_debug_cmd_latency(int32_t id, const char *line) {
    const int32_t window = psx_debug_arg_int(line, "window", 240);
    const int32_t raw = psx_debug_arg_int(line, "raw", 0);
    const int32_t count = psx_debug_arg_int(line, "count", 120);
    const size_t cap = cap_of(kLatencyBuf);
    g_lat_buf[0] = '\0';
    if (!whole(psx_latency_json(g_lat_buf, cap, window), cap)) return fail(id, "reply too large");
    if (!raw) return psx_debug_reply("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, g_lat_buf);
    const size_t fcap = cap_of(kLatencyFramesBuf);
    g_lat_frames_buf[0] = '\0';
    if (!whole(psx_latency_frames_json(g_lat_frames_buf, fcap, count), fcap)) return fail(id, "reply too large");
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, g_lat_buf, g_lat_frames_buf);
}

void psx_debug_cmd_xlate(int32_t id, const char *line) {
    char sub[32];
    if (!psx_debug_arg_str32(line, "sub", sub)) strcpy(sub, "stats");
    const size_t cap = cap_of(kXlateBuf);
    g_xlate_buf[0] = '\0';
    const int len = psx_xlate_debug_command(sub, g_xlate_buf, (int)cap);
    if (len <= 0) return fail(id, "xlate failed");
    if ((size_t)len >= cap) return fail(id, "reply too large");
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, g_xlate_buf);
}

void psx_debug_cmd_lockstep(int32_t id, const char *line) { lockstep_common(id, line, false); }

void psx_debug_cmd_lockstep_func(int32_t id, const char *line) { lockstep_common(id, line, true); }

void psx_debug_cmd_event_ring_tail(int32_t id, const char *line) {
    int32_t n = psx_debug_arg_int(line, "n", 64);
    if (n < 1) n = 1;
    if (n > kRingTailMax) n = kRingTailMax;
    const size_t own = ((size_t)n + 2) * kRingEntryBytes;
    char *buf = (char *)malloc(own);
    if (!buf) return fail(id, "alloc failed");
    const size_t cap = cap_of(own);
    size_t pos = 0;
    if (!psx_debug_buf_add(buf, cap, &pos, 2, "{\"id\":%d,\"ok\":true,\"ring\":", id)) {
        free(buf);
        return fail(id, "reply too large");
    }
    // Room for the closing brace stays outside what the ring writer may fill.
    const size_t room = cap - pos - 1;
    const int32_t len = psx_event_ring_tail_json(buf + pos, room, n);
    if (!whole(len, room)) {
        free(buf);
        return fail(id, "reply too large");
    }
    pos += (size_t)len;
    buf[pos++] = '}';
    buf[pos] = '\0';
    psx_debug_reply_line_checked(buf);
    free(buf);
}
