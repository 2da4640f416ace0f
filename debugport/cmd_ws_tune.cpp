// Widescreen tuning: the GTE's horizontal squash, the forced margin and the
// ring of recent backdrop draws.
#include "debugport/cmd_ws_tune.h"

#include <stdlib.h>

#include "core/gte.h"
#include "debugport/request.h"
#include "gpu/widescreen.h"

namespace {

constexpr int32_t kRingReplyBytes = 65536;
// The ring writer's room: the reply less its head and closing text.
constexpr int32_t kRingRoom = 0xFFFC;

void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

}  // namespace

void psx_debug_cmd_ws_aspect(int32_t id, const char *line) {
    const int32_t num = psx_debug_arg_int(line, "num", -1), den = psx_debug_arg_int(line, "den", -1);
    if (num <= 0 || den <= 0) return fail(id, "need num>0 den>0 (4 3 = squash off)");
    psx_gte_set_aspect(num, den);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void psx_debug_cmd_ws_margin(int32_t id, const char *line) {
    const int32_t value = psx_debug_arg_int(line, "value", -2);
    if (value < -1) return fail(id, "missing value (>=0 to force, -1 to clear)");
    psx_ws_set_margin_override(value);
    WsStatus st{};
    psx_ws_get_status(&st);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"active\":%d}", id, value, st.x_margin,
                    st.active);
}

void psx_debug_cmd_ws_backdrop_ring(int32_t id, const char *) {
    char *buf = (char *)malloc(kRingReplyBytes);
    if (!buf) return fail(id, "alloc failed");
    size_t pos = 0;
    psx_debug_buf_add(buf, kRingReplyBytes, &pos, 0, "{\"id\":%d,\"ok\":true,", id);
    pos += (size_t)psx_ws_backdrop_ring_json(buf + pos, kRingRoom - (int32_t)pos);
    buf[pos++] = '}';
    buf[pos] = '\0';
    psx_debug_reply_line_checked(buf);
    free(buf);
}
