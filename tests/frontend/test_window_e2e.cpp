// The program in a window, end to end, each run under its own Xvfb server:
// programs built like the demo are copied into private folders (the ini
// files are written beside the executable) and run with --no-launcher.
// Screenshots are read with ImageMagick; audio goes to SDL's disk driver.
#include <gtest/gtest.h>

#include "testrom/bios/standin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each run ends within 150 s whatever hangs (exit status 124 then).
const char kXvfb[] = "timeout -k 10 150 xvfb-run -a -s \"-screen 0 1280x1024x24\" ";

// A private folder holding a copy of the program and its BIOS image, named
// with the test process's id: test runs of other trees beside this one use
// the same temporary folder.
fs::path private_copy(const char *name, const char *program, const char *rom) {
    const fs::path d = fs::path(::testing::TempDir()) / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    fs::copy_file(program, d / "corvane");
    fs::permissions(d / "corvane", fs::perms::owner_all, fs::perm_options::add);
    fs::copy_file(rom, d / "bios.rom");
    return d;
}

// The folder goes when the test passes, and stays to be looked at when not.
struct RemovedOnPass {
    fs::path d;
    ~RemovedOnPass() {
        if (!::testing::Test::HasFailure()) fs::remove_all(d);
    }
};

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

int run(const std::string &cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The environment of every windowed run.
const char kEnv[] =
    "export PSX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true\n"
    "unset PSX_HEADLESS PSX_NO_LAUNCHER\n";

// Bounded waits for a program started in the background as $pid: the
// SIGTERM that ends it, with its status in "status.txt", or "no exit" there
// when it is still running 10 s later (then it is killed). The shell may
// have reaped it already, or not yet: gone or a zombie, it has ended.
const char kRunning[] =
    "running() { local st; st=$(ps -o stat= -p $pid | cut -c1); [ -n \"$st\" ] && [ \"$st\" != Z ]; }\n";
const char kEndByTerm[] =
    "kill -TERM $pid 2>/dev/null\n"
    "for i in $(seq 1 100); do\n"
    "  running || break\n"
    "  sleep 0.1\n"
    "done\n"
    "if running; then\n"
    "  echo 'no exit within 10 s of SIGTERM' > status.txt\n"
    "  kill -KILL $pid\n"
    "  wait $pid\n"
    "  exit 0\n"
    "fi\n"
    "wait $pid\n"
    "echo $? > status.txt\n";

// Starts the program in the folder, waits (60 s at most by the clock, and no
// longer than the program runs) until its window is mapped and viewable and
// shows pixel (x, y) not black, lets it run for settle_s seconds more, takes
// a screenshot "shot.xwd" (again, up to 20 times, while the pixel reads
// black) and the window's geometry "win.txt", then ends it by SIGTERM
// (kEndByTerm). extra_env goes before the program, args after --no-launcher.
// The pixel is read from the screenshot file itself (header size, bytes per
// line and colour count are big-endian words 0, 12 and 19): a full decode
// per poll would take longer than the demo runs on a busy host. The wait is
// bounded by time, not by passes: on a loaded host each pass's screenshot
// takes long enough that 600 passes ran past the run's 150 s.
std::string screenshot_script(int x, int y, const std::string &extra_env, int settle_s, const std::string &args = "") {
    std::ostringstream s;
    s << "set -u\ncd \"$(dirname \"$0\")\"\n" << kEnv << extra_env << "\n"
      << kRunning << "word() { od -An -tu4 --endian=big -j$2 -N4 \"$1\" | tr -d ' '; }\n"
      << "lit() {\n"
         "  local off px\n"
         "  off=$(( $(word $1 0) + $(word $1 76) * 12 + "
      << y << " * $(word $1 48) + " << x
      << " * 4 ))\n"
         "  px=$(od -An -tu1 -j$off -N3 $1 | tr -d ' \\n')\n"
         "  [ -n \"$px\" ] && [ \"$px\" != 000 ]\n"
         "}\n"
         "./corvane --no-launcher "
      << args
      << " bios.rom > run.log 2>&1 &\n"
         "pid=$!\n"
         "deadline=$((SECONDS + 60))\n"
         "while [ $SECONDS -lt $deadline ]; do\n"
         "  sleep 0.1\n"
         "  running || break\n"
         "  xwininfo -name 'Tolvern (Corvane)' > win.txt 2>/dev/null || continue\n"
         "  grep -q 'Map State: IsViewable' win.txt || continue\n"
         "  xwd -root -silent > poll.xwd 2>/dev/null || continue\n"
         "  lit poll.xwd && break\n"
         "done\n"
      << "sleep " << settle_s << "\n"
      << "for i in $(seq 1 20); do\n"
         "  xwd -root -silent > shot.xwd && lit shot.xwd && break\n"
         "  sleep 0.2\n"
         "done\n"
      << kEndByTerm;
    return s.str();
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const Rgb &c) { return os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// The screenshot as rows of RGB bytes through ImageMagick, by its full path.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const size_t i = 3 * ((size_t)y * w + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
Shot read_shot(const fs::path &dir, const std::string &name = "shot") {
    Shot s;
    const fs::path raw = dir / (name + ".rgb");
    if (run("/usr/bin/convert xwd:" + (dir / (name + ".xwd")).string() + " -depth 8 rgb:" + raw.string()) != 0) return s;
    const std::string bytes = slurp(raw);
    s.w = 1280;
    s.h = 1024;
    if (bytes.size() != (size_t)s.w * s.h * 3) return Shot{};
    s.rgb.assign(bytes.begin(), bytes.end());
    return s;
}

int geometry(const std::string &xwininfo, const char *key) {
    const size_t p = xwininfo.find(key);
    return p == std::string::npos ? -1 : std::atoi(xwininfo.c_str() + p + std::strlen(key));
}

uint64_t frames_of(const std::string &log) {
    const std::string key = "corvane runtime: ";
    size_t p = log.rfind(" frames, ");
    if (p == std::string::npos) return 0;
    const size_t b = log.rfind(key, p);
    return b == std::string::npos ? 0 : std::strtoull(log.c_str() + b + key.size(), nullptr, 10);
}

// The four-quadrant scene in a window of its own folder, with the
// renderer's switches; the colours at the quadrant centres, top left, top
// right, bottom left, bottom right.
void four_quadrants(const char *folder, const std::string &args, const Rgb (&want)[4]) {
    const fs::path d = private_copy(folder, CORVANE_WIN_SCENE, WIN_SCENE_ROM);
    const RemovedOnPass removed{d};
    write(d / "run.sh", screenshot_script(320, 272, "export SDL_AUDIODRIVER=dummy", 1, args));
    ASSERT_EQ(run(std::string(kXvfb) + "bash " + (d / "run.sh").string()), 0);
    EXPECT_EQ(slurp(d / "status.txt"), "0\n") << slurp(d / "run.log");
    // Centred in the 1280 x 1024 screen: 1280 x 960 at (0, 32).
    const std::string win = slurp(d / "win.txt");
    EXPECT_EQ(geometry(win, "Absolute upper-left X:"), 0) << win;
    EXPECT_EQ(geometry(win, "Absolute upper-left Y:"), 32) << win;
    EXPECT_EQ(geometry(win, "Width:"), 1280) << win;
    EXPECT_EQ(geometry(win, "Height:"), 960) << win;
    // The 640 x 480 frame fills the window twice over; quadrant centres.
    const Shot shot = read_shot(d);
    ASSERT_EQ(shot.w, 1280) << slurp(d / "run.log");
    EXPECT_EQ(shot.at(320, 32 + 240), want[0]);
    EXPECT_EQ(shot.at(960, 32 + 240), want[1]);
    EXPECT_EQ(shot.at(320, 32 + 720), want[2]);
    EXPECT_EQ(shot.at(960, 32 + 720), want[3]);
}

// At scale 1 the GPU's own read-out composes the frame: c5 << 3.
TEST(WindowEndToEnd, FourQuadrantSceneAndSigterm) {
    four_quadrants("window_scene", "", {{248, 0, 0}, {0, 248, 0}, {0, 0, 248}, {128, 128, 128}});
}

// The OpenGL renderer's fills store c5 / 31 in 8 bits: 31 gives 255 and the
// grey's 16 gives 16 * 255 / 31 = 131.6, 132.
TEST(WindowEndToEnd, FourQuadrantSceneOpenGl) {
    four_quadrants("window_scene_gl", "--renderer opengl", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {132, 132, 132}});
}

// Runs the program in its folder under Xvfb until it ends by itself (60 s at
// most), its status in "status.txt"; env goes before it, args after
// --no-launcher. Returns xvfb-run's status.
int run_to_its_end(const fs::path &d, const std::string &env, const std::string &args) {
    std::ostringstream s;
    s << "set -u\ncd \"$(dirname \"$0\")\"\n" << kEnv << env << " timeout 60 ./corvane --no-launcher " << args
      << " bios.rom > run.log 2>&1\n"
         "echo $? > status.txt\n";
    write(d / "run.sh", s.str());
    return run(std::string(kXvfb) + "bash " + (d / "run.sh").string());
}

// Signed 16-bit stereo frames from the disk driver's file.
std::vector<int16_t> read_audio(const fs::path &p) {
    const std::string bytes = slurp(p);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

TEST(WindowEndToEnd, ToneThroughTheAudioDevice) {
    const fs::path d = private_copy("window_tone", CORVANE_WIN_TONE, WIN_TONE_ROM);
    const RemovedOnPass removed{d};
    const fs::path audio = d / "audio.raw";
    ASSERT_EQ(run_to_its_end(d, "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + audio.string(), ""), 0);
    const std::string log = slurp(d / "run.log");
    ASSERT_EQ(slurp(d / "status.txt"), "0\n") << log;

    // All-zero frames dropped, the zero crossings of the left channel give
    // the square wave's 44100 / 28 = 1575 Hz.
    const std::vector<int16_t> a = read_audio(audio);
    std::vector<int16_t> left;
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        if (a[i] != 0 || a[i + 1] != 0) left.push_back(a[i]);
    ASSERT_GT(left.size(), 44100u / 2) << "less than half a second of sound";
    size_t crossings = 0;
    int last = 0;
    for (int16_t v : left) {
        const int sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
        if (sign != 0 && last != 0 && sign != last) crossings++;
        if (sign != 0) last = sign;
    }
    const double hz = (crossings / 2.0) * 44100.0 / (double)left.size();
    EXPECT_NEAR(hz, 1575.0, 15.75);

    // The one-shot voice's ENDX ends the program in the same frame headless,
    // where the samples are rendered and dropped.
    // The one-shot voice plays 28 samples at 1024 output samples each before
    // its end: 28672 / 735, at least 39 frames of sound.
    const uint64_t windowed = frames_of(log);
    EXPECT_GE(windowed, 39u) << log;
    const std::string headless_log = d / "headless.log";
    EXPECT_EQ(run("cd " + d.string() + " && PSX_HEADLESS=1 PSX_NO_DIALOGS=1 timeout 60 ./corvane bios.rom > " +
                  headless_log + " 2>&1"),
              0);
    EXPECT_EQ(frames_of(slurp(headless_log)), windowed) << slurp(headless_log);
}

// The demo for a second once its sprite shows (it ends five seconds of
// frames after its start): a scene that is not a single colour, and a tune
// that is not silence.
TEST(WindowEndToEnd, DemoDrawsAndPlays) {
    const fs::path d = private_copy("window_demo", CORVANE_DEMO, DEMO_ROM);
    const RemovedOnPass removed{d};
    const fs::path audio = d / "audio.raw";
    write(d / "run.sh", screenshot_script(640, 512, "export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + audio.string(), 1));
    ASSERT_EQ(run(std::string(kXvfb) + "bash " + (d / "run.sh").string()), 0);
    EXPECT_EQ(slurp(d / "status.txt"), "0\n") << slurp(d / "run.log");
    const Shot shot = read_shot(d);
    ASSERT_EQ(shot.w, 1280);
    size_t differing = 0;
    const Rgb first = shot.at(0, 32);
    for (int y = 32; y < 32 + 960; y += 8)
        for (int x = 0; x < 1280; x += 8) differing += shot.at(x, y) == first ? 0 : 1;
    EXPECT_GT(differing, 100u);
    const std::vector<int16_t> a = read_audio(audio);
    size_t loud = 0;
    for (int16_t v : a) loud += (v > 1000 || v < -1000) ? 1 : 0;
    EXPECT_GT(loud, 4410u) << a.size() << " samples";
}

// The demo booted from its disc by the plain stand-in BIOS, at 16:9 with the
// whole 2D picture widened: it sets its drawing area before the widescreen
// engages, so no wide frame can be had, and the 4:3 frame is shown
// pillarboxed in the 1280 x 720 window (960 x 720 from x 160), never
// stretched across it. The sprite's yellow inside stays square (stretched
// it would be a third wider than tall).
void demo_square_at_16_9(const char *folder, const std::string &renderer) {
    const fs::path d = private_copy(folder, CORVANE_DEMO, PLAIN_ROM);
    const RemovedOnPass removed{d};
    ASSERT_EQ(run(std::string(DISC_WRITER) + " " + DEMO_EXE + " " + (d / "demo").string() + " > /dev/null"), 0);
    write(d / "game.toml", slurp(DEMO_TOML) + "\n[widescreen]\nfull_2d = true\n[runtime]\n[video]\naspect_ratio = \"16:9\"\n");
    write(d / "run.sh", screenshot_script(640, 512, "export SDL_AUDIODRIVER=dummy", 1,
                                          renderer + " --game game.toml --disc demo.cue"));
    ASSERT_EQ(run(std::string(kXvfb) + "bash " + (d / "run.sh").string()), 0);
    EXPECT_EQ(slurp(d / "status.txt"), "0\n") << slurp(d / "run.log");
    const std::string win = slurp(d / "win.txt");
    EXPECT_EQ(geometry(win, "Width:"), 1280) << win;
    EXPECT_EQ(geometry(win, "Height:"), 720) << win;
    const Shot shot = read_shot(d);
    ASSERT_EQ(shot.w, 1280) << slurp(d / "run.log");
    // The yellow inside's bounds, around the picture's centre (640, 152 + 360).
    int left = 1280, right = -1, top = 1024, bottom = -1;
    for (int y = 152 + 300; y < 152 + 420; y++)
        for (int x = 560; x < 720; x++) {
            const Rgb c = shot.at(x, y);
            if (c.r > 200 && c.g > 180 && c.b < 60) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    ASSERT_GE(right, left) << "no sprite\n" << slurp(d / "run.log");
    EXPECT_GE(right - left + 1, 30);
    EXPECT_EQ(right - left + 1, bottom - top + 1) << "the square is " << right - left + 1 << " x "
                                                  << bottom - top + 1;
    // The bars beside the picture: the window's first and last 160 columns.
    EXPECT_EQ(shot.at(80, 512), (Rgb{0, 0, 0}));
    EXPECT_EQ(shot.at(1200, 512), (Rgb{0, 0, 0}));
}

TEST(WindowEndToEnd, WideWithoutAWideFrameIsPillarboxed) { demo_square_at_16_9("window_wide_soft", ""); }
TEST(WindowEndToEnd, WideWithoutAWideFrameIsPillarboxedOpenGl) {
    demo_square_at_16_9("window_wide_gl", "--renderer opengl");
}

// What padecho shows: the ID and button word of the pad on port 1, one cell
// per bit (white for a set bit), read at the cells' centres. The 640 x 480
// frame fills the 1280 x 960 window at (0, 32) twice over.
struct PadSeen {
    uint32_t id = 0, buttons = 0;
};
std::ostream &operator<<(std::ostream &os, const PadSeen &p) {
    return os << std::hex << "ID 0x" << p.id << " buttons 0x" << p.buttons << std::dec;
}
PadSeen read_pad(const Shot &shot) {
    PadSeen p;
    const int w = STANDIN_PE_BIT_W, h = STANDIN_PE_ROW_H;
    for (int i = 0; i < 16; i++)
        p.buttons = p.buttons << 1 | (shot.at(2 * (i * w + w / 2), 32 + 2 * (h / 2)).r > 200 ? 1 : 0);
    for (int i = 0; i < 8; i++)
        p.id = p.id << 1 | (shot.at(2 * (i * 2 * w + w), 32 + 2 * (h + h / 2)).r > 200 ? 1 : 0);
    return p;
}

// Runs padecho in its folder: once its cells show, focuses the window and
// types each step through xdotool (XTEST), taking screenshot "stepN.xwd"
// a second after step N; then SIGTERM, status in "status.txt".
std::vector<PadSeen> type_into_padecho(const fs::path &d, const std::vector<std::string> &steps) {
    std::ostringstream s;
    s << "set -u\ncd \"$(dirname \"$0\")\"\n" << kEnv
      << "export SDL_AUDIODRIVER=dummy\n"
      << kRunning << "word() { od -An -tu4 --endian=big -j$2 -N4 \"$1\" | tr -d ' '; }\n"
         "./corvane --no-launcher bios.rom > run.log 2>&1 &\n"
         "pid=$!\n"
         "deadline=$((SECONDS + 60))\n"
         "while [ $SECONDS -lt $deadline ]; do\n"
         "  sleep 0.1\n"
         "  running || break\n"
         "  xwininfo -name 'Tolvern (Corvane)' > /dev/null 2>&1 || continue\n"
         "  xwd -root -silent > poll.xwd 2>/dev/null || continue\n"
         "  off=$(( $(word poll.xwd 0) + $(word poll.xwd 76) * 12 + "
      << 32 + STANDIN_PE_ROW_H << " * $(word poll.xwd 48) + " << STANDIN_PE_BIT_W
      << " * 4 ))\n"
         "  px=$(od -An -tu1 -j$off -N3 poll.xwd | tr -d ' \\n')\n"
         "  [ -n \"$px\" ] && [ \"$px\" != 000 ] && break\n"
         "done\n"
         "timeout 10 xdotool search --name 'Tolvern (Corvane)' windowfocus --sync\n";
    for (size_t i = 0; i < steps.size(); i++)
        s << (steps[i].empty() ? "" : "timeout 10 xdotool " + steps[i] + "\n") << "sleep 1\nxwd -root -silent > step" << i
          << ".xwd\n";
    s << kEndByTerm;
    write(d / "run.sh", s.str());
    std::vector<PadSeen> seen;
    if (run(std::string(kXvfb) + "bash " + (d / "run.sh").string()) != 0) return seen;
    for (size_t i = 0; i < steps.size(); i++) {
        const Shot shot = read_shot(d, "step" + std::to_string(i));
        if (shot.w != 1280) return seen;
        seen.push_back(read_pad(shot));
    }
    return seen;
}

// Keys typed into the window as a player would: the default bindings, the
// mapping files written on the first run, then a rebinding read back.
TEST(WindowEndToEnd, KeysReachThePad) {
    const fs::path d = private_copy("window_keys", CORVANE_PADECHO, PADECHO_ROM);
    const RemovedOnPass removed{d};
    // Cross is X, square Z, start Return, select Right Shift; Up is both the
    // d-pad and the left stick's up, and a d-pad key makes the hybrid pad
    // digital.
    const std::vector<std::string> steps = {
        "",
        "keydown x",
        "keydown z",
        "keyup x z keydown Return Shift_R",
        "keyup Return Shift_R keydown Up",
        "keyup Up",
    };
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x73, 0xFFFF}, {0x73, 0xBFFF}, {0x73, 0x3FFF}, {0x73, 0xFFF6}, {0x41, 0xFFEF}, {0x41, 0xFFFF},
    };
    const std::vector<PadSeen> seen = type_into_padecho(d, steps);
    const std::string log = slurp(d / "run.log");
    ASSERT_EQ(seen.size(), steps.size()) << log;
    EXPECT_EQ(slurp(d / "status.txt"), "0\n") << log;
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(seen[i].id, want[i].first) << "after \"" << steps[i] << "\": " << seen[i];
        EXPECT_EQ(seen[i].buttons, want[i].second) << "after \"" << steps[i] << "\": " << seen[i];
    }
    // The first run wrote both mapping files beside the program.
    EXPECT_TRUE(fs::exists(d / "input.ini"));
    ASSERT_TRUE(fs::exists(d / "keybinds.ini"));
    EXPECT_NE(log.find("[Keybinds] Wrote " + (d / "keybinds.ini").string()), std::string::npos) << log;

    // Cross moved to Space: X presses nothing, Space presses cross.
    std::string binds = slurp(d / "keybinds.ini");
    const std::string cross = "cross     = X\n";
    const size_t at = binds.find(cross);
    ASSERT_NE(at, std::string::npos) << binds;
    binds.replace(at, cross.size(), "cross     = Space\n");
    write(d / "keybinds.ini", binds);
    const std::vector<PadSeen> rebound = type_into_padecho(d, {"keydown x", "keyup x keydown space", "keyup space"});
    ASSERT_EQ(rebound.size(), 3u) << slurp(d / "run.log");
    EXPECT_EQ(slurp(d / "status.txt"), "0\n") << slurp(d / "run.log");
    EXPECT_EQ(rebound[0].buttons, 0xFFFFu) << rebound[0];
    EXPECT_EQ(rebound[1].buttons, 0xBFFFu) << rebound[1];
    EXPECT_EQ(rebound[2].buttons, 0xFFFFu) << rebound[2];
    EXPECT_EQ(slurp(d / "run.log").find("[Keybinds] Wrote"), std::string::npos) << "the edited file was kept";
    EXPECT_NE(slurp(d / "keybinds.ini").find("cross     = Space\n"), std::string::npos);
}

// The demo with a game configuration (so the slots are configured): once its
// sprite shows, focuses the window and types each step, taking screenshot
// "stepN.xwd" a second after step N; then SIGTERM. The sprite's left edge on
// the picture's middle row after each step, -1 where none was seen.
std::vector<int> type_into_demo(const fs::path &d, const std::vector<std::string> &steps) {
    write(d / "game.toml", slurp(DEMO_TOML));
    write(d / "zeros.bin", std::string(20 * 2352, '\0'));
    std::ostringstream s;
    s << "set -u\ncd \"$(dirname \"$0\")\"\n" << kEnv
      << "export SDL_AUDIODRIVER=dummy\n"
      << kRunning << "word() { od -An -tu4 --endian=big -j$2 -N4 \"$1\" | tr -d ' '; }\n"
         "./corvane --no-launcher --game game.toml --disc zeros.bin bios.rom > run.log 2>&1 &\n"
         "pid=$!\n"
         "deadline=$((SECONDS + 60))\n"
         "while [ $SECONDS -lt $deadline ]; do\n"
         "  sleep 0.1\n"
         "  running || break\n"
         "  xwininfo -name 'Tolvern (Corvane)' 2>/dev/null | grep -q 'Map State: IsViewable' || continue\n"
         "  xwd -root -silent > poll.xwd 2>/dev/null || continue\n"
         "  off=$(( $(word poll.xwd 0) + $(word poll.xwd 76) * 12 + 512 * $(word poll.xwd 48) + 640 * 4 ))\n"
         "  px=$(od -An -tu1 -j$off -N3 poll.xwd | tr -d ' \\n')\n"
         "  [ -n \"$px\" ] && [ \"$px\" != 000 ] && break\n"
         "done\n"
         "timeout 10 xdotool search --name 'Tolvern (Corvane)' windowfocus --sync\n";
    for (size_t i = 0; i < steps.size(); i++)
        s << (steps[i].empty() ? "" : "timeout 10 xdotool " + steps[i] + "\n") << "sleep 1\nxwd -root -silent > step" << i
          << ".xwd\n";
    s << kEndByTerm;
    write(d / "run.sh", s.str());
    std::vector<int> left;
    if (run(std::string(kXvfb) + "bash " + (d / "run.sh").string()) != 0) return left;
    for (size_t i = 0; i < steps.size(); i++) {
        const Shot shot = read_shot(d, "step" + std::to_string(i));
        if (shot.w != 1280) return left;
        int x = -1;
        for (int c = 0; c < 1280 && x < 0; c++) {
            const Rgb p = shot.at(c, 512);
            if (p.r > 200 && p.g > 180 && p.b < 60) x = c;
        }
        left.push_back(x);
    }
    return left;
}

// Save states from the keyboard go back in time: Shift+F1 saves where the
// sprite stopped, F1 puts it back there after it moved on, and the game goes
// on from there (the sprite moves again: VBlanks keep coming).
TEST(WindowEndToEnd, SaveStateKeysGoBackInTime) {
    const fs::path d = private_copy("window_states", CORVANE_DEMO, DEMO_ROM);
    const RemovedOnPass removed{d};
    const std::vector<std::string> steps = {
        "",
        "keydown Right",
        "keyup Right key shift+F1",
        "keydown Left",
        "keyup Left key F1",
        "keydown Left",
        "keyup Left",
    };
    const std::vector<int> x = type_into_demo(d, steps);
    const std::string log = slurp(d / "run.log");
    ASSERT_EQ(x.size(), steps.size()) << log;
    EXPECT_EQ(slurp(d / "status.txt"), "0\n") << log;
    for (int v : x) ASSERT_GE(v, 0) << log;
    EXPECT_GT(x[1], x[0]) << log;  // moved right
    EXPECT_LT(x[3], x[2]) << log;  // moved left after the save
    EXPECT_EQ(x[4], x[2]) << log;  // loaded: back where it was saved
    EXPECT_LT(x[5], x[4]) << log;  // and the game goes on
    EXPECT_NE(log.find("savestate: SAVED slot 0"), std::string::npos) << log;
    EXPECT_NE(log.find("savestate: LOADED slot 0"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(d / "state_80010000_slot00.pst"));
}

// A window that cannot be made ends the run with the set-up's line and 1.
TEST(WindowEndToEnd, SetUpFailureEndsWithStatusOne) {
    const fs::path d = private_copy("window_fail", CORVANE_WIN_SCENE, WIN_SCENE_ROM);
    const RemovedOnPass removed{d};
    const std::string log = (d / "run.log").string();
    EXPECT_EQ(run("cd " + d.string() + " && SDL_VIDEODRIVER=no-such-driver PSX_NO_DIALOGS=1 timeout 60 "
                  "./corvane --no-launcher bios.rom > " + log + " 2>&1"),
              1);
    EXPECT_NE(slurp(log).find("SDL_Init failed: "), std::string::npos) << slurp(log);
}

// The watchdog judges the emulation's frames, not the host's set-up: an
// OpenGL library that takes three seconds to load (the watchdog's window is
// two) leaves no freeze dump, and no heartbeat, when the window is refused.
TEST(WindowEndToEnd, ASlowHostSetUpIsNoFreeze) {
    const fs::path d = private_copy("window_slow_setup", CORVANE_WIN_SCENE, WIN_SCENE_ROM);
    const RemovedOnPass removed{d};
    ASSERT_EQ(run_to_its_end(d, std::string("SDL_AUDIODRIVER=dummy SDL_OPENGL_LIBRARY=") + SLOW_GL_LIBRARY,
                             "--renderer opengl"),
              0);
    const std::string log = slurp(d / "run.log");
    EXPECT_EQ(slurp(d / "status.txt"), "1\n") << log;
    EXPECT_NE(log.find("SDL_CreateWindow failed: "), std::string::npos) << log;
    std::string watchdog_files;
    for (const fs::directory_entry &e : fs::directory_iterator(d))
        if (e.path().filename().string().rfind("psx_freeze_", 0) == 0) watchdog_files += e.path().string() + " ";
    EXPECT_EQ(watchdog_files, "");
}

}  // namespace
