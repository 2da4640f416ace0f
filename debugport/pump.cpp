// The pump every safe point calls, and the pad override and turbo state the
// frame callback reads. With no request posted the pump is the heartbeat and
// one relaxed load.
#include "debugport/debug.h"
#include "debugport/mailbox.h"
#include "diagnostics/watchdog.h"

int32_t g_psx_input_override_buttons = -1;
int32_t g_psx_input_override_frames = 0;
int32_t g_psx_debug_turbo = 0;
void (*g_psx_debug_quit_hook)(const char *origin) = nullptr;

int32_t g_psx_debug_posted = 0;
void (*g_psx_debug_run_posted)(void) = nullptr;
void (*g_psx_debug_stop_hook)(void) = nullptr;

void psx_debug_pump(void) {
    // Idle, the heartbeat is a tail call: one relaxed load and a branch on
    // top of it.
    if (__builtin_expect(__atomic_load_n(&g_psx_debug_posted, __ATOMIC_RELAXED) != 0, 0)) {
        psx_watchdog_heartbeat();
        if (g_psx_debug_run_posted) g_psx_debug_run_posted();
        return;
    }
    psx_watchdog_heartbeat();
}

void psx_debug_server_stop(void) {
    if (g_psx_debug_stop_hook) g_psx_debug_stop_hook();
}

void psx_trace_watchpoint_poll(void) {}  // no event socket: nothing to report to

int32_t psx_debug_event_socket_open(void) { return 0; }

int32_t psx_debug_input_override_next(void) {
    if (g_psx_input_override_buttons < 0) return -1;
    if (g_psx_input_override_frames > 0 && --g_psx_input_override_frames == 0) {
        g_psx_input_override_buttons = -1;
        return -1;
    }
    return g_psx_input_override_buttons;
}

int32_t psx_debug_turbo_enabled(void) { return g_psx_debug_turbo ? 1 : 0; }
