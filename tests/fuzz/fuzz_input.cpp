// libFuzzer target over the two pad mapping readers: "input.ini" and
// "keybinds.ini" of any bytes, read from a private folder. Whatever they
// hold, the dead zone stays in range, every controller source names a real
// button or axis, and an existing bindings file is never rewritten.
//
// Input: a 16-bit little-endian length, that many bytes of "input.ini", the
// rest "keybinds.ini".
#include <SDL.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devices/sio.h"
#include "frontend/input.h"

// What the readers need from the rest of the runtime.
std::filesystem::path psx_frontend_exe_dir(const char *) { return "."; }
extern "C" {
void psx_pad_set_connected(int, int) {}
void psx_pad_set_dualshock(int, int) {}
void psx_pad_set_buttons(int, uint16_t) {}
void psx_pad_set_analog(int, int, uint8_t, uint8_t, uint8_t, uint8_t) {}
void psx_pad_set_axes(int, uint8_t, uint8_t, uint8_t, uint8_t) {}
void psx_pad_request_analog(int, int) {}
}

namespace {

std::string g_dir;

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A new file each time: truncating one in place makes some file systems
// write it out on close, which costs milliseconds a run.
void put(const std::string &path, const uint8_t *data, size_t size) {
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), (std::streamsize)size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // In memory where there is such a folder: the run writes two files an input.
    const bool shm = access("/dev/shm", W_OK) == 0;
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s/corvane-fuzz-input-XXXXXX", shm ? "/dev/shm" : "/tmp");
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();  // the readers' log lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t n = std::min<size_t>(size - 2, data[0] | (size_t)data[1] << 8);
    const std::string input_ini = g_dir + "/input.ini", keybinds_ini = g_dir + "/keybinds.ini";
    put(input_ini, data + 2, n);
    put(keybinds_ini, data + 2 + n, size - 2 - n);
    const std::string keybinds_before = slurp(keybinds_ini);

    psx_input_keybinds_reset(1);
    psx_input_keybinds_reset(2);
    g_psx_pad_deadzone = 12000;
    psx_input_load_ini_in(g_dir.c_str());

    if (g_psx_pad_deadzone < 0 || g_psx_pad_deadzone > 32767) std::abort();
    for (const PadButtonMap &e : g_psx_pad_button_map)
        for (const PadBinding &b : e.sources) {
            if (b.kind == 1 && (b.index < 0 || b.index >= SDL_CONTROLLER_BUTTON_MAX)) std::abort();
            if ((b.kind == 2 || b.kind == 3) && (b.index < 0 || b.index >= SDL_CONTROLLER_AXIS_MAX)) std::abort();
            if (b.kind < 1 || b.kind > 3) std::abort();
        }
    if (slurp(keybinds_ini) != keybinds_before) std::abort();

    // Every key held: each bound scancode is looked up in SDL's table.
    static uint8_t all[SDL_NUM_SCANCODES];
    std::fill(std::begin(all), std::end(all), 1);
    for (int player = 1; player <= 2; player++) {
        uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        psx_input_keybinds_buttons(all, player);
        psx_input_keybinds_sticks(all, player, sticks);
        psx_input_keybinds_dpad_active(all, player);
    }
    // The device name of a slot from the same bytes.
    psx_input_configure_slot(0, std::string(reinterpret_cast<const char *>(data + 2), n), 0);
    if (g_psx_host_pads[0].guid[39] != 0) std::abort();
    return 0;
}
