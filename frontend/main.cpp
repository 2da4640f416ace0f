// Program entry: works out the effective settings (built-in defaults, then
// "game.toml", "settings.toml", the launcher and the command line), finds
// the BIOS and the disc, sets up every device and hands the one CPU context
// to the guest scheduler. There is no host loop: the guest calls the host
// back at every VBlank.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bios_hook.h"
#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/precise_slice.h"
#include "core/psx_core.h"
#include "core/threads.h"
#include "core/timers.h"
#include "debugport/debug.h"
#include "devices/cdrom.h"
#include "devices/disc_info.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "diagnostics/crash.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "diagnostics/watchdog.h"
#include "frontend/cmdline.h"
#include "frontend/config.h"
#include "frontend/data_paths.h"
#include "frontend/frame.h"
#include "frontend/game_options.h"
#include "frontend/host.h"
#include "frontend/input.h"
#include "frontend/launcher_handoff.h"
#include "frontend/overlay_setup.h"
#include "frontend/settings.h"
#include "frontend/snapshot.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "overlay/overlay.h"
#include "xlate/xlate.h"

namespace fs = std::filesystem;

namespace {

// The text-image guard clips to 2 MiB of text after the 2048-byte header.
constexpr uint64_t kTextGuardMax = 2u * 1024u * 1024u + 2048u;

using Working = WorkingValues;

// Lives for the whole run: nothing after the context is built moves it.
CpuContext g_ctx;
// Text handed to devices and globals; lives until the process ends.
std::string g_game_config_text;
// Each is assigned in main before its c_str() is handed on. Assigning again later could move the
// text away from a pointer still in use.
std::string g_bios_text, g_disc_text, g_memcard_text;

// Reads the executable's text after its header for the text-image guard:
// regular files only and at most the guard's span, so a FIFO or a device
// never hangs start-up and a huge file does not fill memory.
void arm_text_guard(const GameConfig &cfg) {
    if (cfg.exe_path.empty()) return;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable file from throwing; the guard is then
    // just not armed.
    if (!fs::is_regular_file(cfg.exe_path, ec)) return;
    uint64_t size = fs::file_size(cfg.exe_path, ec);
    // A file of 2048 bytes or fewer is all header and has no text to guard.
    if (ec || size <= 2048) return;
    if (size > kTextGuardMax) size = kTextGuardMax;
    // The limit above includes the header, so the count tops out at exactly 2 MiB. A file of
    // 0x80800 bytes gives 0x80000.
    const uint32_t n = static_cast<uint32_t>(size - 2048);
    std::ifstream in(cfg.exe_path, std::ios::binary);
    if (!in.seekg(2048)) return;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(n));
    if (!buf) return;
    // A short read abandons the guard rather than arming it with a partly filled buffer.
    if (!in.read(reinterpret_cast<char *>(buf), n)) {
        std::free(buf);
        return;
    }
    // The mask drops the segment bits, turning 0x80010000 into 0x00010000. Once armed, the buffer
    // is left with the guard; only the failed read above frees it.
    psx_mem_text_guard_arm(cfg.load_address & 0x1FFFFFFFu, buf, n);
    std::printf("corvane: text image guard armed (0x%08X..0x%08X)\n", cfg.load_address, cfg.load_address + n);
}

// "[runtime] debug_port" of "game.toml"; -1 when absent.
int32_t g_config_debug_port = -1;

// The debug port is opt-in: only a port from the command line (which wins)
// or "game.toml" starts it, and 0 means the default port.
void start_debug_port(const CommandLine &cmd) {
    // A malformed port on the command line stops here, even if "game.toml" names a good one.
    if (cmd.debug_port_bad) {
        std::fprintf(stderr, "corvane: --debug-port wants a decimal port 0..65535; the debug port stays off\n");
        return;
    }
    const int32_t port = cmd.debug_port_given ? cmd.debug_port : g_config_debug_port;
    if (port < 0) return;
    // The message asks the server for its port, since the requested number may be 0.
    if (psx_debug_server_start(port) == 0)
        std::printf("corvane: debug port listening on 127.0.0.1:%d\n", psx_debug_server_port());
    else
        std::printf("corvane: debug port not listening (see standard error)\n");
    std::fflush(stdout);
}

// Lays down the first layer of settings over the built-in defaults. Plain fields overwrite at once
// and optional ones only when present; apply_user_settings then overrides the result. The
// configuration object is gone once main leaves its try block, so strings and lists needed later
// are copied into the working values.
void apply_game_config(const GameConfig &cfg, Working &w) {
    const RuntimeConfig &rt = cfg.runtime;
    if (rt.debug_port) g_config_debug_port = *rt.debug_port;
    w.game_name = cfg.name;
    w.game_id = cfg.id;
    if (cfg.disc_crc) {
        w.disc_crc = *cfg.disc_crc;
        w.has_disc_crc = true;
    }
    // With several discs listed, the first is the one to boot unless a later layer names another.
    if (!cfg.discs.empty()) w.disc = cfg.discs.front().string();
    if (rt.memcard_dir) w.memcard_dir = *rt.memcard_dir;
    if (rt.window_title) w.window_title = *rt.window_title;

    psx_xlate_init(cfg.base_dir.string().c_str(), rt.language.c_str());
    w.language = rt.language;
    w.languages = rt.languages;

    // Kept as text until the drive is set up, where a name other than "instant", "4x" or "2x"
    // becomes speed 1.
    if (rt.disc_speed) w.disc_speed = *rt.disc_speed;
    // Zero stands for no budget given, and main then leaves the drive's own rate in place.
    w.instant_per_frame = rt.instant_max_per_frame ? static_cast<int32_t>(*rt.instant_max_per_frame) : 0;
    if (rt.turbo_loads) {
        g_psx_turbo_loads_enabled = 1;
        std::printf("corvane: turbo_loads enabled (opt-in)\n");
    }

    g_psx_frontend_supersampling = rt.supersampling;
    g_psx_frontend_antialiasing = rt.antialiasing ? 1 : 0;
    g_psx_frontend_texture_filter = rt.texture_filtering;
    g_psx_frontend_renderer = rt.renderer;
    g_psx_frontend_crt_filter = rt.crt_filter;
    g_psx_frontend_aspect_num = rt.aspect_num;
    g_psx_frontend_aspect_den = rt.aspect_den;
    g_psx_frontend_low_latency_input = rt.low_latency_input ? 1 : 0;
    g_psx_frontend_vsync = rt.vsync;
    g_psx_fmv_total_table = rt.fmv_skip_total_table;
    g_psx_fmv_movie_id_addr = rt.fmv_skip_movie_id;
    // Zero keeps the value the global already has, unlike the two addresses above it, which are
    // overwritten even by zero.
    if (rt.fmv_skip_end_total != 0) g_psx_fmv_end_total = rt.fmv_skip_end_total;
    g_psx_fmv_no_xa = rt.fmv_skip_no_xa ? 1 : 0;
    g_psx_ws_sprite_anchor = cfg.sprite_anchor_addr;
    g_psx_ws_hud_squash = cfg.hud_sprt_squash ? 1 : 0;
    g_psx_ws_native_wide = cfg.native_wide ? 1 : 0;
    psx_ws_set_full_2d(cfg.full_2d ? 1 : 0);
    if (!cfg.backdrop_x_sites.empty())
        psx_ws_set_x_sites(cfg.backdrop_x_sites.data(), static_cast<int32_t>(cfg.backdrop_x_sites.size()));
    g_psx_frontend_spu_hq = rt.spu_hq ? 1 : 0;
    g_psx_fmv_auto_skip = rt.auto_skip_fmv ? 1 : 0;
    // Both players' modes are replaced together or not at all.
    if (rt.pad_modes_set) {
        w.p1_mode = rt.p1_mode;
        w.p2_mode = rt.p2_mode;
    }
    w.allow_hybrid = rt.allow_hybrid;
    w.lock_mode = rt.lock_mode;
    if (rt.deadzone) w.deadzone = *rt.deadzone;
    psx_pad_set_legacy_config(rt.legacy_pad_config ? 1 : 0);

    // Checked after the configuration, and it can only turn direct presenting off.
    if (psx_env_set("PSX_GL_FORCE_CPU_PRESENT")) g_psx_frontend_gl_direct_present = 0;

    arm_text_guard(cfg);

    w.fast_boot = rt.fast_boot;
    w.bios_hle = rt.bios_hle;
    w.keep_intro = rt.bios_hle_keep_intro;
    w.entry_pc = cfg.entry_pc;
    psx_sched_set_hle_default(rt.hle_scheduler);

    // Takes the end of the game's text as a physical address: a load address of 0x80010000 plus
    // 0x90000 bytes gives 0x000A0000. A result of 0x10000 or less, as when both fields are zero,
    // leaves the existing base alone.
    const uint32_t floor = (cfg.load_address + cfg.text_size) & 0x1FFFFFFFu;
    if (floor > 0x10000u) g_psx_overlay_base = floor;
    std::printf("corvane: overlay_region_floor = 0x%05X (game text end)\n", g_psx_overlay_base);
}

// Second layer: a value is copied only when its flag says the file held it, so an absent key keeps
// what "game.toml" or the defaults chose. It must therefore run after apply_game_config.
void apply_user_settings(const CorvaneV4::UserSettings &s, const CommandLine &cmd, Working &w) {
    if (s.has_renderer) g_psx_frontend_renderer = s.renderer;
    if (s.has_supersampling) g_psx_frontend_supersampling = s.supersampling;
    if (s.has_window_width) g_psx_frontend_window_width = s.window_width;
    if (s.has_antialiasing) g_psx_frontend_antialiasing = s.antialiasing ? 1 : 0;
    if (s.has_texture_filtering) g_psx_frontend_texture_filter = s.texture_filtering;
    if (s.has_crt_filter) g_psx_frontend_crt_filter = s.crt_filter;
    if (s.has_auto_skip_fmv) g_psx_fmv_auto_skip = s.auto_skip_fmv ? 1 : 0;
    if (s.has_turbo_loads) g_psx_turbo_loads_enabled = s.turbo_loads ? 1 : 0;
    if (s.has_fast_boot) w.fast_boot = s.fast_boot;
    if (s.has_bios_hle) w.bios_hle = s.bios_hle;
    if (s.has_fullscreen) g_psx_frontend_fullscreen = s.fullscreen ? 1 : 0;
    if (s.has_aspect_ratio) {
        g_psx_frontend_aspect_num = s.aspect_num;
        g_psx_frontend_aspect_den = s.aspect_den;
    }
    if (s.has_spu_hq) g_psx_frontend_spu_hq = s.spu_hq ? 1 : 0;
    // The working BIOS path already holds the command line's choice, so a saved path must not
    // replace it. The disc check likewise leaves the game's own path in place, while the command
    // line's disc goes to the chooser separately.
    if (s.has_bios_path && !cmd.bios_given) w.bios = s.bios_path.string();
    if (s.has_disc_path && !cmd.disc_given) w.disc = s.disc_path.string();
    if (s.has_memcard_dir) w.memcard_dir = s.memcard_dir;
    if (s.has_card1) w.card1 = s.card1.string();
    if (s.has_card2) w.card2 = s.card2.string();
    if (s.has_enable1) w.card1_enabled = s.enable1;
    if (s.has_enable2) w.card2_enabled = s.enable2;
    if (s.has_language) w.language = s.language;
    if (s.has_p1_device) w.p1_device = s.p1_device;
    if (s.has_p2_device) w.p2_device = s.p2_device;
    if (s.has_p1_mode) w.p1_mode = s.p1_mode;
    if (s.has_p2_mode) w.p2_mode = s.p2_mode;
    if (s.has_deadzone) w.deadzone = s.deadzone;
    if (s.has_low_latency_input) g_psx_frontend_low_latency_input = s.low_latency_input ? 1 : 0;
    if (s.has_vsync) g_psx_frontend_vsync = s.vsync;
    if (s.has_skip_launcher) w.skip_launcher = s.skip_launcher;
}

// The name the values file takes from the game id: an id that is not a
// plain file name ("/", "\", "." or "..") would write outside the card
// folder, so it falls back to "game".
std::string options_file_stem(const std::string &id) {
    if (id.empty()) return "game";
    if (id == "." || id == ".." || id.find_first_of("/\\") != std::string::npos) {
        std::printf("corvane: game id '%s' is not a file name; game options saved as \"game.options\"\n",
                    id.c_str());
        return "game";
    }
    return id;
}

// Needs the card folder settled, because the values file is placed in it. Nothing is armed when
// there are no definitions, and an exception is reported and swallowed, so broken option
// definitions do not stop the game as a broken "game.toml" does.
void load_game_options(const fs::path &config_path, const Working &w) {
    try {
        const std::vector<GameOptionDef> defs =
            psx_config_load_option_defs(config_path.parent_path() / "game_options.toml");
        if (defs.empty()) return;
        const fs::path values = w.memcard_dir / (options_file_stem(w.game_id) + ".options");
        psx_config_options_load_defs(values.string(), defs);
        std::printf("corvane: game options persistence armed (%d field(s)) -> %s\n", static_cast<int>(defs.size()),
                    values.string().c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvane: game_options.toml ignored: %s\n", e.what());
    }
}

// Writes the last traced function entries and the words around the stack pointer as JSON in the
// working folder. It reads guest memory through the context's hooks, so those must still be in
// place. If the file cannot be opened, the trace is skipped silently.
void write_exit_trace(CpuContext *ctx) {
    FILE *f = std::fopen("psx_cps_exit_trace.json", "wb");
    if (!f) return;
    std::fprintf(f, "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                    "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 ctx->pc, ctx->gpr[31], ctx->gpr[29], (unsigned long long)g_psx_fntrace_seq);
    const uint64_t s = g_psx_fntrace_seq;
    // The counter gives the total ever recorded, and the mask maps it onto a ring of 4,194,304
    // entries. A total of 5 lists entries 0 to 4; a total of 4194310 lists 4194182 to 4194309,
    // with number 4194304 found in slot 0.
    const uint64_t n = s < 128 ? s : 128;
    for (uint64_t k = s - n; k < s; k++) {
        const FntraceEntry &e = g_psx_fntrace[k & 0x3FFFFF];
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     (unsigned long long)k, e.frame, e.target, e.ra, e.sp, e.a0, e.a1, k + 1 < s ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    // Starts 64 bytes below the stack pointer, rounded down to a whole word, and covers 40 words.
    // For 0x801FFF00 that is 0x801FFEC0 to 0x801FFF5C.
    const uint32_t base = (ctx->gpr[29] - 64u) & ~3u;
    for (uint32_t i = 0; i < 40; i++) {
        const uint32_t a = base + 4u * i;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", a, ctx->read32(a),
                     i + 1 < 40 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    std::fclose(f);
}

// Base 0 accepts hexadecimal with "0x", octal with a leading zero, and decimal. Text that is no
// number gives 0, not the fallback, which serves only an unset or empty variable.
uint32_t env_address(const char *name, uint32_t fallback) {
    const char *v = std::getenv(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

void arm_traces() {
    const bool parity = psx_env_set("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = env_address("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = env_address("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int32_t count = 6;
        const char *list = std::getenv("PSX_PARITY_WATCH");
        if (list && *list) {
            // A list replaces the built-in addresses entirely instead of adding to them.
            count = 0;
            std::string text = list;
            size_t start = 0;
            // Empty pieces are skipped and reading stops at six addresses, the size of the array:
            // "0x80010000,,0x80020000" gives two. The last piece ends at the text's length, which
            // puts the next start past it and ends the loop.
            while (start <= text.size() && count < 6) {
                size_t end = text.find(',', start);
                if (end == std::string::npos) end = text.size();
                const std::string piece = text.substr(start, end - start);
                if (!piece.empty()) watch[count++] = static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 0));
                start = end + 1;
            }
        }
        psx_parity_configure(tcb, trigger, 136, 0, watch, count);
        psx_parity_set_armed(1);
        std::printf("corvane: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    // The parity trace turns the device trace on as well, whether or not PSX_DEVTRACE is set.
    if (parity || psx_env_set("PSX_DEVTRACE")) {
        psx_devtrace_set_armed(1);
        std::printf("corvane: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}

}  // namespace

// The numbered steps depend on their order: later setting layers overwrite earlier ones, and the
// devices are then set up from the settled values. Returns 0 after a normal run or when the player
// quits from the launcher, and 1 when something required is missing or the game's entry was never
// reached.
int main(int argc, char **argv) {
    // 1-2. Line-buffered output, then the crash handlers before anything else.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    std::fprintf(stderr, "corvane: main() entered\n");
    std::fflush(stderr);
    psx_crash_install();
    psx_frontend_install_startup_signal_handlers();
    const char *argv0 = argc > 0 ? argv[0] : nullptr;

    // 3. Command line, then PSX_HEADLESS.
    CommandLine cmd = psx_frontend_parse_command_line(argc, argv);
    for (const std::string &a : cmd.ignored) std::printf("corvane: ignoring unknown option '%s'\n", a.c_str());
    psx_frontend_apply_env_headless(cmd);
    g_psx_frontend_headless = cmd.headless ? 1 : 0;

    Working w;
    // Goes in before the settings layers, which leave it alone when it came from the command line.
    w.bios = cmd.bios;

    // 4. The game configuration path.
    bool have_game = false;
    // A relative path is looked up among the data folders. When that finds nothing the text stays
    // as typed, so the load below fails and names it in the message.
    if (cmd.game_given) {
        g_game_config_text = cmd.game;
        if (!fs::path(cmd.game).is_absolute()) {
            const fs::path r = psx_frontend_resolve_data_path(cmd.game.c_str(), argv0);
            if (!r.empty()) g_game_config_text = r.string();
        }
        have_game = true;
    } else {
        // This built-in path may be missing without error; the program then runs with no game
        // configuration.
        const fs::path r = psx_frontend_resolve_data_path("games/tolvern/game.toml", argv0);
        if (!r.empty()) {
            g_game_config_text = r.string();
            have_game = true;
        }
    }
    // The global points into the string's storage, so the string must not change from here on.
    if (have_game) g_psx_game_config_path = g_game_config_text.c_str();

    // 5. The game configuration.
    if (have_game) {
        try {
            const GameConfig cfg = psx_config_load_game(g_game_config_text);
            apply_game_config(cfg, w);
            // Must stay inside the try block, while the configuration it takes is still alive.
            if (cfg.runtime.overlay_cache)
                psx_frontend_overlay_setup(cfg, psx_frontend_exe_dir(argv0), g_game_config_text);
            std::printf("corvane: loaded game config %s (%s, %s)\n", g_game_config_text.c_str(), cfg.name.c_str(),
                        cfg.id.c_str());
            if (!cfg.name.empty()) g_psx_app_name = cfg.name;
        } catch (const std::exception &e) {
            // A configuration that was found but cannot be loaded ends the program, whether it
            // came from the switch or the built-in path.
            std::fprintf(stderr, "corvane: failed to load --game %s: %s\n", g_game_config_text.c_str(), e.what());
            return 1;
        }
    }

    // 6-8. "settings.toml" beside the executable, then the switches.
    const fs::path exe_dir = psx_frontend_exe_dir(argv0);
    // Kept unmodified because the launcher step copies its low-latency and vsync entries into the
    // record it saves.
    const CorvaneV4::UserSettings loaded = psx_config_load_user_settings(exe_dir / "settings.toml");
    apply_user_settings(loaded, cmd, w);
    // These variables beat both files for this run. The launcher neither changes the two globals
    // nor saves from them, so an override does not leak into "settings.toml".
    if (const char *v = std::getenv("PSX_LOW_LATENCY_INPUT")) g_psx_frontend_low_latency_input = std::atoi(v) != 0;
    if (const char *v = std::getenv("PSX_VSYNC")) g_psx_frontend_vsync = std::atoi(v);
    // Has to come before the game options and the cards, which both build paths from this folder.
    if (w.memcard_dir.empty()) w.memcard_dir = exe_dir;

    // 9. Persistent game options.
    if (have_game) load_game_options(g_game_config_text, w);

    // 10. Launcher.
    if (!psx_frontend_launcher_step(cmd, loaded, exe_dir, w)) return 0;

    // 11-12.
    psx_xlate_set_language(w.language.c_str());
    // Applied after the launcher has saved, so a renderer switch wins for this run without being
    // written to the settings file.
    if (cmd.renderer >= 0) g_psx_frontend_renderer = cmd.renderer;
    if (cmd.window_title_given) w.window_title = cmd.window_title;

    // 13-14. BIOS and disc, asking the player for what is missing.
    g_bios_text = psx_frontend_choose_bios(w.bios, argv0).string();
    if (g_bios_text.empty()) {
        std::fprintf(stderr, "corvane: no BIOS selected; exiting.\n");
        return 1;
    }
    // With no game and no disc named, the chooser is skipped and the machine starts with an empty
    // drive.
    if (have_game || cmd.disc_given || !w.disc.empty()) {
        g_disc_text = psx_frontend_choose_disc(w.disc, cmd.disc_given ? cmd.disc.c_str() : nullptr, w.game_id, argv0)
                          .string();
        // Only a configured game insists on a disc.
        if (have_game && g_disc_text.empty()) {
            std::fprintf(stderr, "corvane: no disc image selected; exiting.\n");
            return 1;
        }
    }

    // 15. BIOS.
    std::printf("corvane runtime: loading BIOS from %s\n", g_bios_text.c_str());
    psx_mem_load_bios(g_bios_text.c_str());

    // 16-20. Renderer, scale, widescreen, screen model.
    if (g_psx_frontend_renderer == 2) {
        std::printf("corvane: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                    "instead.\n");
        // Changes the running value only; a saved choice of 2 stays in the settings file.
        g_psx_frontend_renderer = 1;
    }
    // Values other than 1 select backend 0, the software renderer.
    psx_render_select(g_psx_frontend_renderer == 1 ? 1 : 0);
    std::printf("corvane: renderer backend requested: %s\n",
                g_psx_frontend_renderer == 1 ? "opengl" : g_psx_frontend_renderer == 2 ? "vulkan" : "software");
    psx_gpu_reset();
    // Forces the scale into 1 to 4, so 0 becomes 1 and 9 becomes 4. It is then read back, because
    // the code below should use the scale the renderer reports.
    if (g_psx_frontend_supersampling <= 0) g_psx_frontend_supersampling = 1;
    if (g_psx_frontend_supersampling > 4) g_psx_frontend_supersampling = 4;
    psx_render_set_scale(g_psx_frontend_supersampling);
    g_psx_frontend_supersampling = psx_render_get_scale();
    psx_render_set_filter(g_psx_frontend_texture_filter);
    psx_gl_set_present_aspect(g_psx_frontend_aspect_num, g_psx_frontend_aspect_den);
    // Compares with 4:3 by cross-multiplying, which avoids a division: 4:3 gives 12 and 12, while
    // 16:9 gives 48 and 36 and counts as widescreen.
    if (g_psx_frontend_aspect_num * 3 != g_psx_frontend_aspect_den * 4) {
        g_psx_ws_engaged = 0;
        std::printf("corvane: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_psx_frontend_aspect_num,
                    g_psx_frontend_aspect_den,
                    g_psx_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_psx_ws_sprite_anchor != 0 ? " + sprite tags" : "", g_psx_ws_hud_squash ? " + HUD squash" : "");
    }
    psx_gpu_set_screen_model(g_psx_frontend_crt_filter);
    if (g_psx_frontend_supersampling > 1 || g_psx_frontend_texture_filter == 1)
        std::printf("corvane: supersampling %dx (antialiasing %s, texture filter %s)\n", g_psx_frontend_supersampling,
                    g_psx_frontend_antialiasing ? "on" : "off",
                    g_psx_frontend_texture_filter == 1 ? "bilinear" : "nearest");
    if (g_psx_frontend_crt_filter != 0)
        std::printf("corvane: screen-colour model %s\n", g_psx_frontend_crt_filter == 1   ? "crt"
                                                         : g_psx_frontend_crt_filter == 2 ? "composite"
                                                                                          : "trinitron");

    // 21-23. Devices.
    psx_dma_reset();
    psx_mdec_reset();
    psx_timer_reset();
    psx_irq_reset();
    psx_sio_reset();
    psx_input_configure_slot(0, w.p1_device, w.p1_mode);
    psx_input_configure_slot(1, w.p2_device, w.p2_mode);
    // Runs after both slots are configured, since it reads their host pad records. Modes 0 and 1
    // start with analog on and mode 2 with it off; 0x80 centres each stick axis.
    for (int p = 0; p < 2; p++) {
        psx_pad_set_connected(p, g_psx_host_pads[p].kind != 0);
        psx_pad_set_analog(p, g_psx_host_pads[p].mode <= 1, 0x80, 0x80, 0x80, 0x80);
    }
    psx_spu_set_hq(g_psx_frontend_spu_hq);
    if (g_psx_frontend_spu_hq) std::printf("corvane: SPU float-shadow enabled (verified-enhancement)\n");
    psx_spu_reset();

    // 24. The disc, and the region its get-ID answers with.
    psx_cdrom_reset(g_disc_text.empty() ? nullptr : g_disc_text.c_str());
    if (!g_disc_text.empty()) {
        // A region outside the three below sets nothing, so the drive keeps the one it had after
        // its reset.
        const DiscInfo info = psx_disc_identify(g_disc_text, "", 0, false, false);
        if (info.region == "PAL") psx_cdrom_set_region("SCEE");
        else if (info.region == "NTSC-J") psx_cdrom_set_region("SCEI");
        else if (info.region == "NTSC-U") psx_cdrom_set_region("SCEA");
        if (!info.region.empty())
            std::printf("corvane: disc region %s (serial %s)\n", info.region.c_str(), info.serial.c_str());
    }

    // 25. Disc speed and the instant budget (--- disc sector delivery ---).
    psx_cdrom_set_configured_speed(w.disc_speed == "instant" ? 0
                                   : w.disc_speed == "4x"    ? 4
                                   : w.disc_speed == "2x"    ? 2
                                                             : 1);
    if (w.instant_per_frame > 0) psx_cdrom_set_instant_rate(w.instant_per_frame);
    std::printf("corvane: disc_speed=%s (applied post-BIOS, instant budget %d/frame)\n", w.disc_speed.c_str(),
                psx_cdrom_instant_rate());

    // 26-29. Cards (their flush registered after they open), boot trigger.
    g_memcard_text = w.memcard_dir.string();
    // A null path means no card file was named for that slot, which is separate from the slot
    // being switched off.
    const CardSlotConfig cards[2] = {{w.card1.empty() ? nullptr : w.card1.c_str(), w.card1_enabled ? 1 : 0},
                                     {w.card2.empty() ? nullptr : w.card2.c_str(), w.card2_enabled ? 1 : 0}};
    psx_card_open_slots(g_memcard_text.c_str(), cards);
    // Exit handlers run in reverse order, so the game options are saved first and the cards
    // flushed after them. They also cover the early return when host set-up fails.
    std::atexit([] { psx_card_flush_all(); });
    std::atexit(psx_config_options_save);
    // An entry of zero means no game entry is known. The trigger, the snapshot slots and the final
    // check are then all skipped.
    if (w.entry_pc != 0) psx_boot_trigger_set(w.entry_pc);

    // 30-31. Host video, input and audio, then the frame callback.
    if (g_psx_frontend_headless) {
        std::printf("corvane: headless frontend enabled\n");
    } else if (!psx_frontend_host_setup(w.window_title.c_str(), w.deadzone, argv0)) {
        return 1;
    }
    // The watchdog judges frames, so it starts once the host is set up: a
    // slow start (a GL driver loading and compiling its shaders) is no freeze.
    psx_watchdog_start("psx-runtime");
    // Must be in place before the scheduler starts, as main does not get control back until the
    // run ends.
    psx_gpu_set_frame_callback(psx_frontend_frame_callback);

    // 32. The one CPU context.
    std::memset(&g_ctx, 0, sizeof g_ctx);
    CpuContext *ctx = &g_ctx;
    // Follows the memset, which would otherwise wipe the marker for no pending load.
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
    psx_icache_reset();
    ctx->read32 = psx_mem_read32;
    ctx->write32 = psx_mem_write32;
    ctx->read16 = psx_mem_read16;
    ctx->write16 = psx_mem_write16;
    ctx->read8 = psx_mem_read8;
    ctx->write8 = psx_mem_write8;
    // Comes after the plain accessors are assigned, so that they do not overwrite whatever it
    // stores in the context.
    psx_overlay_install_ctx_hooks(ctx);

    // 33. High-level or translated BIOS boot.
    bool hle = w.bios_hle, keep = w.keep_intro;
    // An empty value or one starting with "0" switches this off and anything else switches it on,
    // overriding the files and the launcher alike.
    if (const char *v = std::getenv("PSX_BIOS_HLE")) hle = *v != '\0' && *v != '0';
    if (const char *v = std::getenv("PSX_BIOS_HLE_KEEP_INTRO")) keep = *v != '\0' && *v != '0';
    // High-level boot without the intro needs only a known entry and ignores the fast-boot
    // setting. In the other cases the second argument also requires fast boot: a translated BIOS
    // with an entry and fast boot passes 0 and 1.
    if (hle && !keep) psx_bios_hook_install(1, w.entry_pc != 0);
    else psx_bios_hook_install(hle, w.entry_pc != 0 && w.fast_boot);
    std::printf("corvane: bios_backend=%s  bios_boot=%s\n", psx_bios_backend_name(),
                psx_bios_hle_boot_on() ? "HLE (shell skipped)" : "LLE (real intro)");

    // 34. Reset vector, snapshot slots, the context published.
    ctx->pc = 0xBFC00000u;
    // Bit 22 is the processor's boot exception vector bit, which keeps exceptions in the BIOS ROM
    // until the guest clears it.
    ctx->cop0[PSX_COP0_SR] = 0x00400000u;
    if (w.entry_pc != 0) {
        // Needs the BIOS loaded, since its checksum is passed along with the game's entry.
        psx_snapshot_configure_slots(g_memcard_text.c_str(), psx_mem_bios_checksum(), w.entry_pc);
        // A boot state is written once, when the game's entry is first reached.
        const char *boot_state = std::getenv("PSX_BOOT_STATE");
        if (boot_state && *boot_state)
            psx_snapshot_set_boot_state_path(boot_state, psx_mem_bios_checksum(), w.entry_pc);
    }
    // The pointer stays valid because the context is a global that is never moved.
    psx_mem_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);

    // 35-37.
    std::printf("corvane runtime: executing from PC=0x%08X\n", ctx->pc);
    std::printf("corvane: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_sched_hle_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    arm_traces();
    // Replaces the start-up signal handlers, which have served until now, just before the guest
    // runs.
    psx_frontend_install_signal_handlers();
    psx_trace_set_cpu(ctx);
    start_debug_port(cmd);
    g_psx_debug_quit_hook = psx_frontend_quit;

    // 38.
    psx_sched_run(ctx);

    // End of run.
    write_exit_trace(ctx);
    // The exit trace is already on disk at this point, so halting here does not lose it.
    if (psx_env_set("PSX_EXIT_HALT"))
        psx_crash_exit("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("corvane runtime: execution completed, PC=0x%08X\n", ctx->pc);
    std::printf("corvane runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_psx_slice_fired, (unsigned long long)g_psx_slice_irq_taken,
                (unsigned long long)g_psx_dirty_insns, g_psx_slice_diag_exit_pc, g_psx_slice_diag_reason,
                g_psx_slice_diag_iter, g_psx_slice_diag_dispatchable, g_psx_slice_diag_dirty, g_psx_slice_diag_in_text,
                g_psx_slice_diag_want);
    psx_jit_worker_stop();
    // Flushes the cards while the devices are still up instead of waiting for the exit handler,
    // which calls the same function again.
    psx_card_flush_all();
    psx_overlay_capture_write();
    psx_debug_server_stop();
    psx_frontend_host_teardown();
    std::printf("corvane runtime: %llu frames, %llu VBlank interrupts delivered\n",
                (unsigned long long)g_psx_frame_count, (unsigned long long)g_psx_vblank_deliver_count);
    // A run that ended before the game started (a BIOS that is no BIOS, a
    // disc that does not boot) failed, whatever the guest did on the way.
    if (w.entry_pc != 0 && !psx_boot_trigger_reached()) {
        // Flushing standard output first keeps the two streams in order when both go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "corvane: the game's entry 0x%08X was never reached\n", w.entry_pc);
        return 1;
    }
    return 0;
}
