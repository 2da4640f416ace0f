// Widescreen tuning: the GTE's horizontal squash, the forced margin and the
// ring of recent backdrop draws.
#include "debugport/cmd_ws_tune.h"

#include <stdlib.h>
#include <string.h>

#include "core/gte.h"
#include "debugport/outfile.h"
#include "debugport/request.h"
#include "gpu/gpu_trace.h"
#include "gpu/widescreen.h"

namespace {

// Large enough for the whole reply, which is built in one piece and sent as a single line.
constexpr int32_t kRingReplyBytes = 65536;
// The ring writer's room: the reply less its head and closing text.
constexpr int32_t kRingRoom = 0xFFFC;

void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

}  // namespace

void psx_debug_cmd_ws_aspect(int32_t id, const char *line) {
    // Both parts are required and must be positive. The -1 defaults send a missing one down the
    // same error path as a bad one.
    const int32_t num = psx_debug_arg_int(line, "num", -1), den = psx_debug_arg_int(line, "den", -1);
    if (num <= 0 || den <= 0) return fail(id, "need num>0 den>0 (4 3 = squash off)");
    psx_gte_set_aspect(num, den);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void psx_debug_cmd_ws_margin(int32_t id, const char *line) {
    // The default is -2 because -1 is a real request, the one that clears the override.
    const int32_t value = psx_debug_arg_int(line, "value", -2);
    if (value < -1) return fail(id, "missing value (>=0 to force, -1 to clear)");
    psx_ws_set_margin_override(value);
    WsStatus st{};
    // Read after the override is set, so the reply shows the margin that goes with it.
    psx_ws_get_status(&st);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"active\":%d}", id, value, st.x_margin,
                    st.active);
}

void psx_debug_cmd_ws_backdrop_ring(int32_t id, const char *) {
    char *buf = (char *)malloc(kRingReplyBytes);
    if (!buf) return fail(id, "alloc failed");
    size_t pos = 0;
    psx_debug_buf_add(buf, kRingReplyBytes, &pos, 0, "{\"id\":%d,\"ok\":true,", id);
    // The room shrinks by what the head already took. A writer that stays within it leaves pos at
    // 65532 at most, so the brace and the terminating zero still fit in the 65536 bytes.
    pos += (size_t)psx_ws_backdrop_ring_json(buf + pos, kRingRoom - (int32_t)pos);
    buf[pos++] = '}';
    buf[pos] = '\0';
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_ws_census(int32_t id, const char *line) {
    char action[16];
    if (psx_debug_arg_str16(line, "action", action)) {
        // Exact names only: anything else falls through to the dump.
        if (!strcmp(action, "on") || !strcmp(action, "off")) {
            // Only "on" and "off" get here, so the second letter tells them apart.
            const int32_t on = psx_gpu_ws_census_set(action[1] == 'n');
            return psx_debug_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                                   (unsigned long long)psx_gpu_ws_census_seq());
        }
    }
    const int32_t start = psx_debug_arg_int(line, "start", -1), end = psx_debug_arg_int(line, "end", -1);
    if (start < 0 || end < 0) return fail(id, "missing start/end (or action on|off)");
    char path[256];
    int32_t cut = 0;
    // The cut flag goes along to the opening step, so a shortened path is not passed off as the
    // one asked for. The default name is whole, and cut stays 0.
    if (psx_debug_arg_str256(line, "out", path)) cut = psx_debug_arg_was_cut();
    else strcpy(path, "psx_census.csv");
    PlatformFileStream s;
    const int32_t opened = psx_debug_out_begin(path, cut, &s);
    // -1 stands for a refused path; any other nonzero result is reported as a failure to open.
    if (opened == -1) return fail(id, "path refused");
    if (opened != 0) return fail(id, "census dump: cannot open file");
    const uint32_t rows = psx_gpu_ws_census_dump_stream((uint32_t)start, (uint32_t)end, &s);
    // This count marks a failed write. The stream still has to be ended, with 0 in place of the 1
    // used on success, before the error is answered.
    if (rows == 0xFFFFFFFFu) {
        psx_debug_out_end(&s, 0);
        return fail(id, "census dump: write failed");
    }
    // Ending the stream can fail too, so success is reported only after it.
    if (psx_debug_out_end(&s, 1) != 0) return fail(id, "census dump: write failed");
    char esc[1024];
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, (int32_t)rows,
                    psx_debug_json_escape(esc, path), (unsigned long long)psx_gpu_ws_census_seq());
}
