// corvane-game overlay: the captured overlay code the runtime wrote
// ("overlay_captures.json") becomes native libraries in the overlay cache,
// one per run of pages, that the runtime loads and runs in place of the
// interpreter. Only this program and a C++ compiler are needed: the two
// headers the libraries are built against are kept inside this program.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <toml.hpp>
#include <vector>

#include "core/crc32.h"
#include "recompiler/overlay_cmd.h"
#include "recompiler/translate.h"

namespace recomp {
// The headers, embedded at build time (cmake/embed_text.cmake).
extern const unsigned char kPsxCoreH[];
// The size is kept apart from the bytes because an array declared with no bound gives this file
// nothing to measure; text_of needs both.
extern const size_t kPsxCoreH_size;
extern const unsigned char kOverlayAbiH[];
extern const size_t kOverlayAbiH_size;

namespace {

constexpr const char *kUsage = R"(usage:
  corvane-game overlay [--captures FILE] [--out-dir ROOT] --game-toml GAME.toml
                       [--flavor gcc|tcc] [--cps] [--cxx PROG]

Builds the overlay code the runtime captured into native libraries in the
overlay cache, where the runtime finds them at its next rescan.

  --captures FILE   the captures file the runtime wrote ("overlay_captures.json");
                    default: $PSX_OVERLAY_CAPTURES
  --out-dir ROOT    the cache root; default: $PSX_OVERLAY_CACHE_DIR. Libraries go
                    to ROOT/<game id>/<flavor>/linux-x64/cg4_<hash>/
  --game-toml FILE  the game's configuration: its [game] id names the cache
                    folder and must be a plain name
  --flavor WORD     the cache subtree, gcc (default) or tcc
  --cps             the continuation model (the only one built: every call
                    and return goes through the dispatcher)
  --cxx PROG        the C++ compiler, looked up on PATH; default g++

Per run of pages: "<first page>_<crc of its bytes>.so" and its ".ranges"
manifest (per function "F <address> <crc>" and its "R <start> <length>"
ranges, then "S <size> <crc>" of the library), entered by rename, the
manifest first. A run whose library exists is skipped. Runs that are wrong in
themselves are skipped with a message; a file that cannot be read or parsed is
refused whole and nothing is written.

Exit status: 0 when the file was read and every build succeeded, 1 when the
file cannot be read or parsed, the compiler is missing or a build failed,
2 for a usage error.
)";

constexpr const char *kPlatform = "linux-x64";
// This number goes into the cache folder's name twice, as the digit after "cg" and as part of the
// hashed text. Raising it sends every library to a new folder, so libraries built by the former
// generator no longer count as existing. The usage text spells out "cg4_" and has to change with
// it.
constexpr int kCodegenVersion = 4;

// Returns the exit status itself, so a caller can report and leave in one return statement.
int usage_error(const std::string &why) {
    std::fprintf(stderr, "corvane-game: overlay: %s\n%s", why.c_str(), kUsage);
    return 2;
}

std::string text_of(const unsigned char *p, size_t n) { return std::string((const char *)p, n); }

// The cache folder name the runtime reads: CRC-32 of the two headers'
// text and the code generator's version.
std::string cg_dir_name() {
    // The pieces are joined without separators in this order: core header, ABI header, version in
    // decimal. The runtime must arrive at the same name, so neither the order nor a single byte of
    // the headers can change here alone.
    std::string t = text_of(kPsxCoreH, kPsxCoreH_size) + text_of(kOverlayAbiH, kOverlayAbiH_size) +
                    std::to_string(kCodegenVersion);
    char b[32];
    std::snprintf(b, sizeof b, "cg%d_%08x", kCodegenVersion, psx_crc32(t.data(), t.size()));
    return b;
}

// The game id names a folder under the cache root: a plain name only, as
// the runtime takes it.
bool plain_name(const std::string &s) {
    // The empty case also catches a configuration without an id, since the caller's string then
    // stays empty. ".." is refused wherever it stands, so "a..b" fails as well as "..".
    if (s.empty() || s.size() > 63 || s == "." || s.find("..") != std::string::npos) return false;
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn
    // negative and fail the control character test.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    return true;
}

bool executable_file(const std::string &path) {
    struct stat st;
    // The regular file test is needed because a folder usually passes X_OK too. stat follows
    // symbolic links, so a link to a compiler is accepted.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// PROG as the compiler will be started: itself when it names a path, else
// the first match in a non-empty PATH entry (an empty entry would mean the
// working folder, which is not searched). Empty when none.
std::string find_program(const std::string &prog) {
    if (prog.find('/') != std::string::npos) return executable_file(prog) ? prog : "";
    const char *env = std::getenv("PATH");
    // The fallback list applies only when PATH is unset. A PATH that is set but empty yields one
    // empty entry, and nothing is found.
    const std::string path = env ? env : "/bin:/usr/bin";
    size_t pos = 0;
    for (;;) {
        const size_t colon = path.find(':', pos);
        // "/a::/b" gives "/a", then an empty entry that is passed over, then "/b". The last entry
        // has no colon after it, so it is tried before the search gives up.
        const std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (!dir.empty() && executable_file(dir + "/" + prog)) return dir + "/" + prog;
        if (colon == std::string::npos) return "";
        pos = colon + 1;
    }
}

// The whole captures file, bounded: false with *why when it cannot be read
// or is refused.
bool read_captures(const std::string &file, CaptureFile *out, std::string *why) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the regular
    // file test below then refuses it.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Type and size are taken from the open descriptor, so they belong to the file being read even
    // if the path is replaced meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return false;
    }
    std::string text;
    // The text is still empty when this branch hands over the file's real size. That relies on
    // parse_captures rejecting the size before it touches the data, and it lets the parser word
    // the message.
    if ((uint64_t)st.st_size > kCapturesMaxBytes) {
        close(fd);
        // Refused for its size alone, before anything is read.
        return parse_captures(text.data(), (size_t)st.st_size, out, why);
    }
    text.resize((size_t)st.st_size);
    size_t got = 0;
    // A read may return less than asked, so the loop goes on until the size seen by fstat is
    // reached. A file that shrank ends it early with a zero read and is refused below; bytes added
    // after the fstat are ignored.
    while (got < text.size()) {
        const ssize_t r = read(fd, text.data() + got, text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    if (got != text.size()) {
        *why = "cannot read it whole";
        return false;
    }
    return parse_captures(text.data(), text.size(), out, why);
}

std::string run_name(size_t k, uint32_t load) {
    char b[48];
    std::snprintf(b, sizeof b, "run %zu (0x%08X)", k, load | 0x80000000u);
    return b;
}

// One CRC-32 over all pieces as if they were joined: the register starts at all ones, is carried
// from piece to piece and inverted once at the end, so the order of pieces matters. Starts are
// physical like the load address: with a run at 0x00100000, a piece at 0x00100040 begins at byte
// 0x40. Each piece must lie inside the run, as nothing is checked here.
uint32_t crc_of_pieces(const CaptureRun &run, const std::vector<std::pair<uint32_t, uint32_t>> &pieces) {
    uint32_t c = 0xFFFFFFFFu;
    for (const auto &[start, len] : pieces) c = psx_crc32_update(c, run.bytes.data() + (start - run.load_addr), len);
    return ~c;
}

}  // namespace


OverlayLibrary overlay_library(const CaptureRun &run, const std::string &source, std::vector<std::string> *warnings) {
    OverlayLibrary lib;
    lib.first_page = run.load_addr;
    lib.run_crc = psx_crc32(run.bytes.data(), run.bytes.size());
    UnitInput in;
    in.space = Space::game(run.bytes, run.load_addr | 0x80000000u);
    in.source = source;
    in.strict = false;
    // Seeds need the KSEG0 bit because the space compares locations with its KSEG0 base:
    // 0x00100040 would lie outside the image, while 0x80100040 is found.
    for (uint32_t s : run.seeds) in.entries.push_back(s | 0x80000000u);
    const OverlayUnit unit = translate_overlay(in);
    lib.source = unit.source;
    // The same pieces feed the CRC and the stored ranges, so the manifest's "F" and "R" lines
    // describe the same bytes in the same order.
    for (const OverlayFunctionCode &f : unit.funcs) lib.funcs.push_back({f.address, crc_of_pieces(run, f.pieces), f.pieces});
    *warnings = unit.summary.warnings;
    return lib;
}

// Errors in the options, compiler, configuration or captures file end the command at once. From
// the loop on, a failure concerns one run only: it is counted and the next run is still tried.
int overlay_command(int argc, char **argv) {
    std::string captures, out_dir, game_toml, flavor = "gcc", cxx = "g++";
    // These record that an option was given, even with an empty value. An explicit empty value
    // therefore is not replaced from the environment but refused below.
    bool have_captures = false, have_out = false;
    for (int i = 2; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Must come before the value check, since this option takes no value and may be the last
        // word.
        if (a == "--cps") continue;
        if (i + 1 >= argc) return usage_error("'" + a + "' needs a value or is unknown");
        const std::string v = argv[++i];
        if (a == "--captures") captures = v, have_captures = true;
        else if (a == "--out-dir") out_dir = v, have_out = true;
        else if (a == "--game-toml") game_toml = v;
        else if (a == "--flavor") flavor = v;
        else if (a == "--cxx") cxx = v;
        else return usage_error("unknown option '" + a + "'");
    }
    if (!have_captures)
        if (const char *e = std::getenv("PSX_OVERLAY_CAPTURES")) captures = e;
    if (!have_out)
        if (const char *e = std::getenv("PSX_OVERLAY_CACHE_DIR")) out_dir = e;
    if (captures.empty()) return usage_error("no captures file (--captures or PSX_OVERLAY_CAPTURES)");
    if (out_dir.empty()) return usage_error("no cache root (--out-dir or PSX_OVERLAY_CACHE_DIR)");
    if (game_toml.empty()) return usage_error("--game-toml is required");
    if (flavor != "gcc" && flavor != "tcc") return usage_error("--flavor takes gcc or tcc");
    if (cxx.empty()) return usage_error("--cxx takes a program");

    // The compiler first: without it nothing is read or written.
    const std::string compiler = find_program(cxx);
    if (compiler.empty()) {
        std::fprintf(stderr, "corvane-game: overlay: no C++ compiler '%s' on PATH; overlay code stays interpreted\n", cxx.c_str());
        return 1;
    }

    std::string game;
    try {
        const toml::value root = toml::parse(game_toml);
        // [program] is consulted only when there is no [game] table at all; a [game] table without
        // an id does not fall back to it.
        const char *table = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
        if (table && toml::find(root, table).contains("id")) game = toml::find<std::string>(toml::find(root, table), "id");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvane-game: overlay: %s: %s\n", game_toml.c_str(), e.what());
        return 1;
    }
    if (!plain_name(game)) {
        std::fprintf(stderr, "corvane-game: overlay: %s: the game id '%s' is not a plain name\n", game_toml.c_str(), game.c_str());
        return 1;
    }

    CaptureFile file;
    std::string why;
    if (!read_captures(captures, &file, &why)) {
        std::fprintf(stderr, "corvane-game: overlay: %s: %s\n", captures.c_str(), why.c_str());
        return 1;
    }
    std::printf("corvane-game: overlay: %s: %zu runs, %zu skipped\n", captures.c_str(), file.runs.size(), file.skipped.size());
    for (const std::string &s : file.skipped) std::printf("corvane-game: overlay: %s\n", s.c_str());
    // Flushed so that these lines come out ahead of later messages on stderr when stdout is a pipe
    // or file.
    std::fflush(stdout);

    const std::string dir = out_dir + "/" + game + "/" + flavor + "/" + kPlatform + "/" + cg_dir_name();
    // These are the same two texts the folder's hash covers, and the paths must match the include
    // lines of the generated source.
    const HeaderFiles headers = {
        {"core/psx_core.h", text_of(kPsxCoreH, kPsxCoreH_size)},
        {"overlay/overlay_abi.h", text_of(kOverlayAbiH, kOverlayAbiH_size)}};
    int failed = 0;
    for (size_t k = 0; k < file.runs.size(); k++) {
        const CaptureRun &run = file.runs[k];
        const std::string name = run_name(k, run.load_addr);
        if (run.seeds.empty()) {
            std::printf("corvane-game: overlay: %s: no seeds; nothing to build\n", name.c_str());
            continue;
        }
        // Only the two fields the stem is made from are filled in, so an existing library is
        // recognised before the run is translated. overlay_library computes them the same way,
        // which keeps the stem valid afterwards.
        OverlayLibrary lib;
        lib.first_page = run.load_addr;
        lib.run_crc = psx_crc32(run.bytes.data(), run.bytes.size());
        const std::string stem = overlay_library_stem(lib);
        struct stat st;
        // lstat makes even a dangling symbolic link count as an existing library.
        if (lstat((dir + "/" + stem + ".so").c_str(), &st) == 0) {
            std::printf("corvane-game: overlay: %s: %s.so exists; skipped\n", name.c_str(), stem.c_str());
            continue;
        }
        try {
            std::vector<std::string> warnings;
            lib = overlay_library(run, name + " of " + captures, &warnings);
            for (const std::string &w : warnings) std::printf("corvane-game: overlay: %s: warning: %s\n", name.c_str(), w.c_str());
        } catch (const std::exception &e) {
            std::fprintf(stderr, "corvane-game: overlay: %s: %s\n", name.c_str(), e.what());
            failed++;
            continue;
        }
        if (lib.funcs.empty()) {
            std::printf("corvane-game: overlay: %s: no function translates; nothing to build\n", name.c_str());
            continue;
        }
        std::printf("corvane-game: overlay: %s: building %zu functions\n", name.c_str(), lib.funcs.size());
        std::fflush(stdout);
        switch (overlay_build_install(dir, lib, compiler, headers, &why)) {
        case BuildResult::Built:
            std::printf("corvane-game: overlay: %s: %s/%s.so\n", name.c_str(), dir.c_str(), stem.c_str());
            break;
        // Reached when the library appeared after the check above, for example from a second
        // process filling the same cache.
        case BuildResult::Skipped:
            std::printf("corvane-game: overlay: %s: %s.so exists; skipped\n", name.c_str(), stem.c_str());
            break;
        case BuildResult::Failed:
            std::fprintf(stderr, "corvane-game: overlay: %s: %s\n", name.c_str(), why.c_str());
            failed++;
            break;
        }
        std::fflush(stdout);
    }
    // Runs without seeds, without translatable functions or already built do not count as
    // failures.
    return failed ? 1 : 0;
}

}  // namespace recomp
