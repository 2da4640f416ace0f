/*
 * Locates start-up files relative to the working directory and the executable, and settles which
 * BIOS and disc image to run. The two choosers take the same route: a path given by the caller,
 * then the path remembered in a file beside the executable, then a dialog repeated until a pick
 * passes or the user gives up. Each candidate goes through a check that warns about odd images but
 * refuses only unusable ones. Dialogs are external programs run as child processes, whose standard
 * output carries the chosen path. An empty path means failure throughout, and filesystem queries
 * take an error code instead of throwing.
 */
#include "frontend/data_paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/crc32.h"
#include "devices/disc_info.h"
#include "frontend/cmdline.h"
#include "frontend/host.h"
#include "platform/file_replace.h"

// Handed to posix_spawnp so the chooser inherits this process's environment, including DISPLAY and
// WAYLAND_DISPLAY.
extern char **environ;

namespace fs = std::filesystem;

std::string g_psx_app_name = "Corvane";

namespace {

// 512 * 1024 bytes; an image of any other size is refused, not just warned about.
constexpr uint32_t kBiosSize = 524288;
// The same value is spelled out in the warning text of psx_frontend_check_bios_crc, so change both
// together.
constexpr uint32_t kExpectedBiosCrc = 0x37157331;
constexpr const char *kDash = "\xE2\x80\x94";

// The path need not exist, since fs::absolute only prefixes the working directory. Callers read an
// empty result as failure and mostly fall back to the path they had.
fs::path absolute_or_empty(const fs::path &p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a;
}

// A query that fails, for instance on a folder without search permission, counts as absent.
bool path_exists(const fs::path &p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// Follows symbolic links, so a link to a file passes while folders, FIFOs and devices do not.
bool is_regular(const fs::path &p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Names a BIOS or disc path that cannot be used and why, so the player sees
// what was wrong with the path they gave before any prompt. Nothing for a
// regular file (its contents are judged elsewhere) or an empty path.
void say_unusable(const char *what, const fs::path &p) {
    if (p.empty()) return;
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    const char *why = nullptr;
    // Tested before ec because a missing file can set the error code too, and would otherwise be
    // reported as unreadable.
    if (st.type() == fs::file_type::not_found) why = "no such file";
    else if (ec) why = "cannot be read";
    else if (st.type() == fs::file_type::directory) why = "it is a folder";
    else if (st.type() != fs::file_type::regular) why = "not a regular file";
    if (!why) return;
    std::fprintf(stderr, "corvane: %s %s cannot be used: %s\n", what, p.string().c_str(), why);
    std::fflush(stderr);
}

// The nearest of start and its ancestors that holds rel; empty for none.
fs::path ancestor_search(const fs::path &start, const fs::path &rel) {
    // Returns the folder, not the joined path, so callers append rel themselves. From
    // /opt/game/bin with rel "isos/a.cue" it tries /opt/game/bin, /opt/game, /opt and then /.
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) dir = fs::current_path(ec);
    // If start names a file, or does not exist, the search begins at its parent.
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (path_exists(dir / rel)) return dir;
        const fs::path parent = dir.parent_path();
        // The root is its own parent, which is what ends the walk.
        if (parent.empty() || parent == dir) return {};
        dir = parent;
    }
}

// Runs the chooser; its standard output (64 KiB at most) and exit status.
bool run_chooser(const std::vector<std::string> &args, std::string &out, int &status) {
    // argv borrows the strings' buffers, so args must stay unchanged until the spawn returns. It
    // must also hold at least the program name, because argv[0] is what gets launched.
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2];
    // Close-on-exec keeps both original pipe ends out of the chooser; the dup2 action below gives
    // it a copy as descriptor 1 without that flag.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With an empty standard input the chooser cannot take input meant for this process's
    // terminal.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go before the read loop, or read would never report end of
    // file.
    close(pipefd[1]);
    // posix_spawnp returns the error number directly. No child exists in this case, so there is
    // nothing to wait for.
    if (rc != 0) {
        close(pipefd[0]);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on after the cap so the chooser never blocks on a full pipe; the excess is
        // dropped. With 65000 bytes held and 4096 read, 536 are appended.
        if (out.size() < 65536) out.append(buf, static_cast<size_t>(n) < 65536 - out.size() ? n : 65536 - out.size());
    }
    close(pipefd[0]);
    int st = 0;
    // Reaps the child so no zombie stays behind; a signal that interrupts the wait only restarts
    // it.
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A chooser killed by a signal yields -1, which the caller rejects like any other nonzero
    // status.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
}

// Whether a program of that name is on PATH.
bool on_path(const char *name) {
    const char *path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    for (;;) {
        const size_t end = p.find(':', start);
        // An empty element stands for the current folder, as in the shell: "/usr/bin::/bin" yields
        // "/usr/bin", "" and "/bin".
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const fs::path cand = fs::path(dir.empty() ? "." : dir) / name;
        // Folders usually carry execute permission as well, so access alone would accept a folder
        // of that name.
        if (access(cand.c_str(), X_OK) == 0 && is_regular(cand)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Start folder for kdialog when no initial file is given. A working directory of "/", common for
// desktop launches, is replaced by HOME when that is set.
fs::path chooser_folder() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec || cwd == "/") {
        const char *home = std::getenv("HOME");
        if (home && *home) return home;
    }
    return ec ? fs::path(".") : cwd;
}

}  // namespace

// Tries the kernel's link to the running binary, then APPIMAGE, then argv0, and settles for "." so
// that callers always get a folder to append to.
fs::path psx_frontend_exe_dir(const char *argv0) {
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // truncated and is not used.
    if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
        const fs::path dir = fs::path(std::string(buf, static_cast<size_t>(n))).parent_path();
        if (!dir.empty()) return dir;
    }
    const char *appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage) {
        const fs::path a = absolute_or_empty(appimage);
        if (!a.parent_path().empty()) return a.parent_path();
    }
    if (argv0 && *argv0) {
        // A bare program name becomes a path in the working directory, so this last resort then
        // yields the working directory.
        const fs::path a = absolute_or_empty(argv0);
        if (!a.parent_path().empty()) return a.parent_path();
    }
    return ".";
}

// Search order is the working directory, the executable's folder, then that folder's ancestors.
// The result is absolute, or empty when nothing exists; an absolute input is never searched for
// elsewhere.
fs::path psx_frontend_resolve_data_path(const char *path, const char *argv0) {
    if (!path || !*path) return {};
    const fs::path p(path);
    if (path_exists(p)) return absolute_or_empty(p);
    if (p.is_absolute()) return {};
    const fs::path exe = psx_frontend_exe_dir(argv0);
    if (path_exists(exe / p)) return absolute_or_empty(exe / p);
    const fs::path d = ancestor_search(exe, p);
    return d.empty() ? fs::path() : absolute_or_empty(d / p);
}

fs::path psx_frontend_read_remembered_path(const char *argv0, const char *file_name) {
    const fs::path f = psx_frontend_exe_dir(argv0) / file_name;
    if (!is_regular(f)) return {};  // a directory or a FIFO is no remembered path
    std::ifstream in(f, std::ios::binary);
    std::string line;
    // Only the first line counts. getline drops the newline, and the loop below removes a carriage
    // return left by an editor with CRLF line ends.
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

void psx_frontend_write_remembered_path(const char *argv0, const char *file_name, const fs::path &path) {
    const fs::path f = psx_frontend_exe_dir(argv0) / file_name;
    // The newline ends the single line that psx_frontend_read_remembered_path reads back.
    const std::string text = path.string() + "\n";
    char err[256];
    platform_file_replace(f.c_str(), text.data(), text.size(), err, sizeof err);  // failures are silent
}

void psx_frontend_notify(const std::string &caption, const std::string &text, bool warning) {
    // The text is printed and flushed first, so it is on the terminal before any box appears.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    psx_frontend_message_box(caption, text, warning);
}

bool psx_frontend_parse_chooser_output(const std::string &out, std::string &path) {
    std::string p = out;
    // Removes just one newline, the one the chooser adds. Output of "/a/b.bin\n" gives "/a/b.bin",
    // while a second newline makes the result a cancel. path is written only on success.
    if (!p.empty() && p.back() == '\n') p.pop_back();
    if (p.empty() || p.find('\0') != std::string::npos || p.find('\n') != std::string::npos) return false;
    path = p;
    return true;
}

namespace {

// The open and save dialogs. A save's initial file is given absolute, so a
// name starting with '-' never reads as an option.
bool prompt_file(bool save, const std::string &title, const PromptFilters &filters, const fs::path &initial,
                 fs::path &out, std::string *refusal_out) {
    // The first reason that applies wins, and any reason skips launching a chooser. A cancelled
    // dialog also returns false but leaves *refusal_out untouched, which lets a caller tell the
    // two apart.
    const char *refusal = nullptr;
    if (g_psx_frontend_headless) refusal = "headless";
    else if (psx_env_set("PSX_NO_DIALOGS")) refusal = "dialogs disabled (PSX_NO_DIALOGS)";
    else {
        const char *d = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
        if (!(d && *d) && !(w && *w)) refusal = "no display";
    }
    const fs::path start = initial.empty() ? fs::path() : absolute_or_empty(initial);
    std::vector<std::string> args;
    if (!refusal) {
        if (on_path("zenity")) {
            // The title is joined to its option with "=", so its text cannot be read as a separate
            // option.
            args = {"zenity", "--file-selection", "--title=" + title};
            if (save) args.push_back("--save");
            if (save && !start.empty()) args.push_back("--filename=" + start.string());
            for (const auto &f : filters) args.push_back("--file-filter=" + f.first + " | " + f.second);
        } else if (on_path("kdialog")) {
            // kdialog takes all filters in one argument, one per line, as "label (patterns)"; "All
            // Files" with "*" becomes "All Files (*)".
            std::string filter;
            for (const auto &f : filters) filter += (filter.empty() ? "" : "\n") + f.first + " (" + f.second + ")";
            args = {"kdialog", "--title", title, save ? "--getsavefilename" : "--getopenfilename",
                    (start.empty() ? chooser_folder() : start).string(), filter};
        } else {
            refusal = "no file chooser (install zenity or kdialog)";
        }
    }
    if (refusal) {
        const std::string line = std::string("corvane: ") + refusal + " " + kDash + " cannot prompt for '" + title +
                                 "'; supply it via game.toml / --disc / --bios.";
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        if (refusal_out) *refusal_out = line;
        return false;
    }
    std::string text;
    int status = -1;
    // A cancel normally shows as a nonzero exit status and is returned quietly.
    if (!run_chooser(args, text, status) || status != 0) return false;
    std::string path;
    if (!psx_frontend_parse_chooser_output(text, path)) return false;
    // An open needs a file to read; a save a name that is not a folder.
    std::error_code ec;
    if (save ? fs::is_directory(path, ec) : !is_regular(path)) return false;
    out = path;
    return true;
}

}  // namespace

bool psx_frontend_prompt_open_file(const std::string &title, const PromptFilters &filters, fs::path &out,
                                   std::string *refusal) {
    return prompt_file(false, title, filters, {}, out, refusal);
}

bool psx_frontend_prompt_save_file(const std::string &title, const PromptFilters &filters, const fs::path &initial,
                                   fs::path &out, std::string *refusal) {
    return prompt_file(true, title, filters, initial, out, refusal);
}

// False means the image cannot be used: not a regular file, unreadable or the wrong size. A CRC
// mismatch only warns and still returns true.
bool psx_frontend_check_bios_crc(const fs::path &bios) {
    // Only regular files: a FIFO or a device would block or never end.
    if (!is_regular(bios)) return false;
    std::ifstream in(bios, std::ios::binary);
    if (!in) return false;
    std::error_code ec;
    const auto size = fs::file_size(bios, ec);
    if (ec || size != kBiosSize) {
        psx_frontend_notify("BIOS Warning", "The selected BIOS is not 512 KiB. Please select SCPH1001.BIN.");
        return false;
    }
    std::vector<char> image(kBiosSize);
    // A short read, for instance if the file shrank after the size check, fails here before the
    // CRC is taken.
    if (!in.read(image.data(), kBiosSize)) return false;
    const uint32_t crc = psx_crc32(image.data(), kBiosSize);
    if (crc != kExpectedBiosCrc) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The selected BIOS CRC32 is %08X, but this build was validated with SCPH1001.BIN CRC32 "
                      "37157331.\n\nThe runtime will try it anyway, but boot may fail.",
                      crc);
        psx_frontend_notify("BIOS Warning", text);
    }
    return true;
}

// Returns false only when the image could not be opened. A missing header or a wrong ID raises a
// warning and the disc is still accepted.
bool psx_frontend_warn_disc_mismatch(const fs::path &disc, const std::string &expected_id) {
    const DiscInfo info = psx_disc_identify(disc.string(), expected_id, 0, false, false);
    // Without an expected ID there is nothing to compare, so any disc counts as a match.
    const bool good = expected_id.empty() || info.serial_match;
    std::string message = info.error;
    // This text fills in only when identification gave no error of its own, so a more specific
    // message is not overwritten.
    if (info.opened && info.pvd_found && !good && info.error.empty()) {
        std::string upper = expected_id;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        message = "The disc header is readable, but it does not contain the expected game ID " + upper +
                  " in the early disc metadata.";
    }
    if (!info.opened) {
        psx_frontend_notify("Disc Image Not Found", message + "\n\nSelected path:\n" + disc.string());
        return false;
    }
    if (!info.warning.empty()) psx_frontend_notify("Disc Image Warning", info.warning);
    if (!info.pvd_found || !good)
        psx_frontend_notify("Disc Image Warning",
                            message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to "
                                      "run it anyway.");
    return true;
}

// Returns an empty path only when the dialog is cancelled or cannot be shown; otherwise the result
// has passed psx_frontend_check_bios_crc.
fs::path psx_frontend_choose_bios(const std::string &given, const char *argv0) {
    fs::path cand;
    if (!given.empty()) {
        const fs::path p(given);
        if (path_exists(p)) {
            cand = absolute_or_empty(p);
            if (cand.empty()) cand = p;
        } else if (p.is_absolute()) {
            cand = p;
        } else {
            const fs::path d = ancestor_search(psx_frontend_exe_dir(argv0), p);
            // When the search finds nothing, the path stays as given so that say_unusable can name
            // it.
            cand = d.empty() ? p : d / p;
        }
    }
    if (path_exists(cand) && psx_frontend_check_bios_crc(cand)) return cand;
    // Prints nothing for an empty path or a regular file; a file of the wrong size was already
    // reported by the check.
    say_unusable("BIOS image", cand);
    const fs::path remembered = psx_frontend_read_remembered_path(argv0, "bios.cfg");
    if (path_exists(remembered) && psx_frontend_check_bios_crc(remembered)) return remembered;
    const std::string &app = g_psx_app_name;
    psx_frontend_notify(app + " " + kDash + " PlayStation BIOS needed",
                        app + " does not include any Sony or game files.\n\nStep 1 of 2 " + kDash +
                            " PlayStation BIOS\n\nIn the next window, select your PlayStation BIOS dump. The file is "
                            "usually named SCPH1001.BIN and is exactly 512 KB. You must dump it from your own "
                            "console or otherwise legally obtain it.\n\n(This is NOT the game disc " +
                            kDash + " that is asked for next.)",
                        false);
    const std::string title = app + " " + kDash + " Step 1 of 2: select PlayStation BIOS (SCPH1001.BIN)";
    const PromptFilters filters = {{"PlayStation BIOS (*.bin)", "*.bin *.BIN"}, {"All Files", "*"}};
    for (;;) {
        fs::path chosen;
        if (!psx_frontend_prompt_open_file(title, filters, chosen)) return {};
        if (psx_frontend_check_bios_crc(chosen)) {
            // Only a dialog pick is remembered. A path given by the caller leaves bios.cfg as it
            // was.
            psx_frontend_write_remembered_path(argv0, "bios.cfg", chosen);
            return chosen;
        }
    }
}

fs::path psx_frontend_choose_disc(const fs::path &configured, const char *cmdline_disc, const std::string &game_id,
                                  const char *argv0) {
    // A command-line disc is final: if it cannot be opened the result is empty, with no fallback
    // to the configured disc, the remembered one or a dialog.
    if (cmdline_disc) {
        fs::path p = absolute_or_empty(cmdline_disc);
        if (p.empty()) p = cmdline_disc;
        say_unusable("disc image", p);
        return psx_frontend_warn_disc_mismatch(p, game_id) ? p : fs::path();
    }
    if (!configured.empty()) {
        fs::path p = configured;
        if (p.is_relative()) {
            const fs::path r = psx_frontend_resolve_data_path(p.c_str(), argv0);
            // If resolving fails, the relative path is kept so the message below can show it.
            if (!r.empty()) p = r;
        }
        // The existence test comes first so a missing configured disc gets one line on standard
        // error instead of a message box, and the search moves on.
        if (path_exists(p) && psx_frontend_warn_disc_mismatch(p, game_id)) return p;
        say_unusable("disc image", p);
    }
    const fs::path remembered = psx_frontend_read_remembered_path(argv0, "disc.cfg");
    if (path_exists(remembered) && psx_frontend_warn_disc_mismatch(remembered, game_id)) return remembered;
    const std::string &app = g_psx_app_name;
    const std::string tag = game_id.empty() ? "" : " (" + game_id + ")";
    psx_frontend_notify(app + " " + kDash + " game disc image needed",
                        std::string("Step 2 of 2 ") + kDash + " game disc image\n\nIn the next window, select your " +
                            app + tag +
                            " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its "
                            ".bin next to it), .bin, or .iso.\n\n(This is NOT the BIOS " +
                            kDash + " the BIOS was already chosen.)",
                        false);
    const std::string title = app + " " + kDash + " Step 2 of 2: select " + app + " disc image (.cue / .bin / .iso)";
    const PromptFilters filters = {{"PS1 Disc Images (*.cue;*.bin;*.iso)", "*.cue *.CUE *.bin *.BIN *.iso *.ISO"},
                                   {"All Files", "*"}};
    for (;;) {
        fs::path chosen;
        if (!psx_frontend_prompt_open_file(title, filters, chosen)) return {};
        // The dialog returns only for a file that could not be opened; a disc with the wrong ID is
        // accepted after its warning and remembered.
        if (psx_frontend_warn_disc_mismatch(chosen, game_id)) {
            psx_frontend_write_remembered_path(argv0, "disc.cfg", chosen);
            return chosen;
        }
    }
}
