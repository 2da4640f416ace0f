// corvane-game overlay, run as the runner runs it: a captures file it
// refuses whole (the byte offset named, nothing in the cache), runs it skips
// (each named), the compiler looked up first, the game id checked, and one
// small run built for real, loaded and run by the runtime, and skipped when
// built again. Only that test starts g++; the others stop before the
// compile or pass --cxx a stub.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>

#include "test_overlay.h"

extern char **environ;

using namespace overlay_test;
namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string b64(const std::string &bytes) {
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t w = (uint8_t)bytes[i] << 16 | (uint8_t)bytes[i + 1] << 8 | (uint8_t)bytes[i + 2];
        for (int k = 3; k >= 0; k--) s += a[(w >> (6 * k)) & 63];
    }
    if (bytes.size() - i == 1) {
        const uint32_t w = (uint8_t)bytes[i] << 16;
        s += std::string{a[w >> 18], a[(w >> 12) & 63]} + "==";
    } else if (bytes.size() - i == 2) {
        const uint32_t w = (uint8_t)bytes[i] << 16 | (uint8_t)bytes[i + 1] << 8;
        s += std::string{a[w >> 18], a[(w >> 12) & 63], a[(w >> 6) & 63]} + "=";
    }
    return s;
}

// One run object the way the runtime writes it; fields can be overridden.
std::string run_object(const std::map<std::string, std::string> &over) {
    std::map<std::string, std::string> f = {{"schema", "\"corvane overlay capture v2\""},
                                            {"load_addr", "\"0x80130000\""},
                                            {"size", "4096"},
                                            {"bytes_b64", "\"" + b64(std::string(4096, '\0')) + "\""},
                                            {"executed_pcs", "[]"},
                                            {"dispatch_entry_pcs", "[]"},
                                            {"function_entry_pcs", "[]"},
                                            {"seeds", "[]"}};
    for (const auto &[k, v] : over) f[k] = v;
    std::string s = "  {\n";
    bool first = true;
    for (const char *k : {"schema", "load_addr", "size", "bytes_b64", "executed_pcs", "dispatch_entry_pcs",
                          "function_entry_pcs", "seeds"}) {
        if (f[k].empty()) continue;  // left out
        s += std::string(first ? "" : ",\n") + "    \"" + k + "\": " + f[k];
        first = false;
    }
    return s + "\n  }";
}

std::string file_of(const std::vector<std::string> &runs) {
    std::string s = "[\n";
    for (size_t i = 0; i < runs.size(); i++) s += (i ? ",\n" : "") + runs[i];
    return s + "\n]\n";
}

// Every regular file under dir.
std::vector<std::string> files_under(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
}

class OverlayCompilerCommand : public OverlayTest {
protected:
    std::string work, cache, toml, caps;

    void SetUp() override {
        OverlayTest::SetUp();
        work = root + "/work";
        cache = root + "/cache";  // made by the command only
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        toml = work + "/game.toml";
        spit(toml, "[game]\nname = \"t\"\nid = \"game\"\nexe = \"x.exe\"\n");
        caps = work + "/overlay_captures.json";
    }

    // corvane-game with args, the environment given (PATH kept unless
    // set), standard output and error apart.
    Result tool(const std::vector<std::string> &args, std::vector<std::string> env = {}) {
        std::vector<std::string> a = {CORVANE_GAME_TOOL};
        a.insert(a.end(), args.begin(), args.end());
        bool has_path = false;
        for (const std::string &e : env) has_path = has_path || e.rfind("PATH=", 0) == 0;
        if (!has_path) env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : ""));
        std::vector<char *> argv, envp;
        for (std::string &s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string &s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string out = work + "/.out", err = work + "/.err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Result r;
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
            int st = 0;
            waitpid(pid, &st, 0);
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = slurp(out);
        r.err = slurp(err);
        unlink(out.c_str());
        unlink(err.c_str());
        return r;
    }

    Result overlay(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> a = {"overlay", "--captures", caps, "--out-dir", cache, "--game-toml", toml};
        a.insert(a.end(), extra.begin(), extra.end());
        return tool(a);
    }

    // A stub compiler: a script that ends with status 1.
    std::string failing_cxx() {
        const std::string p = work + "/cxx-fails";
        spit(p, "#!/bin/sh\necho 'stub: cannot compile' >&2\nexit 1\n");
        chmod(p.c_str(), 0700);
        return p;
    }
};

// The whole file refused: the byte offset named, nothing written.
TEST_F(OverlayCompilerCommand, RefusedFilesNameTheByteOffsetAndWriteNothing) {
    struct Row {
        const char *what;
        std::string text;
        const char *why;
    };
    const Row rows[] = {
        {"not JSON", "[\n  {\"schema\": ", "byte offset 15: not JSON"},
        {"truncated base64 string", "[{\"bytes_b64\": \"AAAA", "byte offset 20: not JSON"},
        {"an object, not a list", "{\"runs\": []}\n", "byte offset 0: not a list of runs"},
        {"empty", "", "byte offset 0: not JSON"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        spit(caps, r.text);
        const Result run = overlay({"--cxx", failing_cxx()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "corvane-game: overlay: " + caps + ": " + r.why + "\n");
        EXPECT_TRUE(files_under(cache).empty());
    }
    // 100 MB: refused for its size before it is read.
    {
        const int fd = open(caps.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 100l << 20), 0);
        close(fd);
        const Result run = overlay();
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(": byte offset 67108864: larger than any captures file (104857600 bytes)\n"), std::string::npos)
            << run.err;
        EXPECT_TRUE(files_under(cache).empty());
    }
    // Not there, and not a file.
    unlink(caps.c_str());
    Result run = overlay();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane-game: overlay: " + caps + ": cannot open: No such file or directory\n");
    ASSERT_EQ(mkdir(caps.c_str(), 0700), 0);
    run = overlay();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane-game: overlay: " + caps + ": not a regular file\n");
    EXPECT_TRUE(files_under(cache).empty());
}

// Runs wrong in themselves are skipped, each named; the file is read (exit 0)
// and nothing is built from them.
TEST_F(OverlayCompilerCommand, BadRunsAreSkippedByName) {
    const std::string page = "\"" + b64(std::string(4096, '\0')) + "\"";
    struct Row {
        std::map<std::string, std::string> over;
        const char *why;
    };
    const Row rows[] = {
        {{{"schema", "\"corvane overlay capture v1\""}}, "run 0: another schema; skipped"},
        {{{"bytes_b64", "\"AAA*\""}}, "run 0 (0x80130000): bad base64; skipped"},
        {{{"bytes_b64", "\"AA=A\""}}, "run 0 (0x80130000): bad base64; skipped"},
        {{{"size", "8192"}}, "run 0 (0x80130000): \"size\" is not the decoded length; skipped"},
        {{{"size", "4095"}, {"bytes_b64", "\"" + b64(std::string(4095, '\0')) + "\""}},
         "run 0 (0x80130000): \"size\" is not a multiple of 4096; skipped"},
        {{{"load_addr", "\"0x80130004\""}}, "run 0 (0x80130004): load address not page-aligned; skipped"},
        {{{"load_addr", "\"0x80200000\""}}, "run 0: load address outside RAM; skipped"},
        {{{"load_addr", "\"0x1F800000\""}}, "run 0: load address outside RAM; skipped"},
        {{{"load_addr", "\"0x801FF000\""}, {"size", "8192"}, {"bytes_b64", "\"" + b64(std::string(8192, '\0')) + "\""}},
         "run 0 (0x801FF000): the run passes the end of RAM; skipped"},
        {{{"seeds", "[\"0x80131000\"]"}}, "run 0 (0x80130000): a pc of \"seeds\" is not a word inside the run; skipped"},
        {{{"executed_pcs", "[\"0x8012FFFC\"]"}},
         "run 0 (0x80130000): a pc of \"executed_pcs\" is not a word inside the run; skipped"},
        {{{"dispatch_entry_pcs", "[\"0x80130002\"]"}},
         "run 0 (0x80130000): a pc of \"dispatch_entry_pcs\" is not a word inside the run; skipped"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        spit(caps, file_of({run_object(r.over)}));
        const Result run = overlay({"--cxx", failing_cxx()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("corvane-game: overlay: ") + r.why + "\n"), std::string::npos) << run.out;
        EXPECT_TRUE(files_under(cache).empty());
    }
    // Overlapping runs: the later one is skipped, naming the earlier (which
    // has no seeds, so nothing is built).
    spit(caps, file_of({run_object({{"load_addr", "\"0x80130000\""}, {"size", "8192"},
                                    {"bytes_b64", "\"" + b64(std::string(8192, '\0')) + "\""}}),
                        run_object({{"load_addr", "\"0x80131000\""}})}));
    const Result run = overlay({"--cxx", failing_cxx()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("corvane-game: overlay: run 1 (0x80131000): overlaps the run at 0x80130000; skipped\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("corvane-game: overlay: run 0 (0x80130000): no seeds; nothing to build\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(files_under(cache).empty());
}

// A compiler that fails: the run named, exit 1, no library or manifest.
TEST_F(OverlayCompilerCommand, FailedBuildIsNamedAndLeavesNothing) {
    std::string code(4096, '\0');
    const uint32_t words[] = {0x24820001u, 0x03E00008u, 0u};  // addiu v0, a0, 1; jr ra; nop
    std::memcpy(code.data(), words, sizeof words);
    spit(caps, file_of({run_object({{"bytes_b64", "\"" + b64(code) + "\""}, {"seeds", "[\"0x80130000\"]"}})}));
    const Result run = overlay({"--cxx", failing_cxx()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("corvane-game: overlay: run 0 (0x80130000): "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("stub: cannot compile"), std::string::npos) << run.err;
    EXPECT_TRUE(files_under(cache).empty());
}

// Without the compiler nothing is read or written: the one line, exit 1.
TEST_F(OverlayCompilerCommand, NoCompilerOnPath) {
    spit(caps, "not even JSON");
    ASSERT_EQ(mkdir((work + "/bin").c_str(), 0700), 0);
    spit(work + "/bin/g++", "#!/bin/sh\nexit 0\n");  // not executable
    const std::string path = "PATH=:" + work + "/missing::" + work + "/bin:";
    Result run = tool({"overlay", "--captures", caps, "--out-dir", cache, "--game-toml", toml}, {path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane-game: overlay: no C++ compiler 'g++' on PATH; overlay code stays interpreted\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(files_under(cache).empty());
    // --cxx names the program looked up.
    run = tool({"overlay", "--captures", caps, "--out-dir", cache, "--game-toml", toml, "--cxx", "clang++-none"}, {path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane-game: overlay: no C++ compiler 'clang++-none' on PATH; overlay code stays interpreted\n");
}

// The game id names a folder under the cache root: only a plain name.
TEST_F(OverlayCompilerCommand, GameIdMustBeAPlainName) {
    spit(caps, file_of({}));
    for (const char *id : {"../up", "a/b", "..", ".", "", "a\\\\b", "tab\\there"}) {
        SCOPED_TRACE(id);
        spit(toml, std::string("[game]\nname = \"t\"\nid = \"") + id + "\"\nexe = \"x.exe\"\n");
        const Result run = overlay({"--cxx", failing_cxx()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("is not a plain name"), std::string::npos) << run.err;
        EXPECT_TRUE(files_under(root + "/cache").empty());
        EXPECT_TRUE(files_under(root + "/up").empty());
    }
    // No id at all, and a configuration that does not parse.
    spit(toml, "[game]\nname = \"t\"\n");
    EXPECT_EQ(overlay({"--cxx", failing_cxx()}).status, 1);
    spit(toml, "[game\n");
    EXPECT_EQ(overlay({"--cxx", failing_cxx()}).status, 1);
}

TEST_F(OverlayCompilerCommand, Usage) {
    Result run = tool({"overlay", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char *o : {"--captures", "--out-dir", "--game-toml", "--flavor", "--cps", "--cxx", "PSX_OVERLAY_CAPTURES",
                          "PSX_OVERLAY_CACHE_DIR"})
        EXPECT_NE(run.out.find(o), std::string::npos) << o;
    struct Row {
        std::vector<std::string> args;
        const char *why;
    };
    const Row rows[] = {
        {{"overlay", "--captures", caps, "--out-dir", cache}, "--game-toml is required"},
        {{"overlay", "--out-dir", cache, "--game-toml", toml}, "no captures file"},
        {{"overlay", "--captures", caps, "--game-toml", toml}, "no cache root"},
        {{"overlay", "--captures", caps, "--out-dir", cache, "--game-toml", toml, "--flavor", "clang"}, "--flavor takes gcc or tcc"},
        {{"overlay", "--captures", caps, "--out-dir", cache, "--game-toml", toml, "--bogus", "1"}, "unknown option '--bogus'"},
        {{"overlay", "--captures"}, "'--captures' needs a value"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        run = tool(r.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(std::string("corvane-game: overlay: ") + r.why, 0), 0u) << run.err;
    }
}

// g++ for real, once: a run of two functions (one a loop) built from the
// environment's defaults into the tcc subtree, loaded and run by the
// runtime; built again (options this time): skipped, the files untouched.
TEST_F(OverlayCompilerCommand, BuiltRunRunsNativelyAndIsSkippedAfter) {
    std::string code(4096, '\0');
    // 0x80130000: addiu v0, a0, 1; jr ra; nop
    // 0x80130100: addiu t0, zero, 10; loop: addiu v0, v0, 3; addiu t0, t0, -1; bnez t0, loop; nop; jr ra; nop
    const uint32_t f1[] = {0x24820001u, 0x03E00008u, 0u};
    const uint32_t f2[] = {0x2408000Au, 0x24420003u, 0x2508FFFFu, 0x1500FFFDu, 0u, 0x03E00008u, 0u};
    std::memcpy(code.data(), f1, sizeof f1);
    std::memcpy(code.data() + 0x100, f2, sizeof f2);
    std::memcpy(psx_mem_ram() + kPage, code.data(), code.size());
    spit(caps, file_of({run_object({{"bytes_b64", "\"" + b64(code) + "\""},
                                    {"dispatch_entry_pcs", "[\"0x80130000\", \"0x80130100\"]"},
                                    {"seeds", "[\"0x80130000\", \"0x80130100\"]"}})}));
    const Result built = tool({"overlay", "--game-toml", toml, "--flavor", "tcc", "--cps"},
                           {"PSX_OVERLAY_CAPTURES=" + caps, "PSX_OVERLAY_CACHE_DIR=" + root});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::string tcc = root + "/game/tcc/linux-x64/" + psx_overlay_cg_dir_name();
    const std::string stem = tcc + "/" + hex8(kPage) + "_" + hex8(psx_crc32(code.data(), code.size()));
    EXPECT_NE(built.out.find("run 0 (0x80130000): " + stem + ".so"), std::string::npos) << built.out;
    const std::string so = slurp(stem + ".so");
    char s[64];
    std::snprintf(s, sizeof s, "S %zx %08x\n", so.size(), psx_crc32(so.data(), so.size()));
    EXPECT_EQ(slurp(stem + ".ranges"), "F 80130000 " + hex8(psx_crc32(code.data(), 12)) + "\nR 00130000 c\n" +
                                           "F 80130100 " + hex8(psx_crc32(code.data() + 0x100, 28)) + "\nR 00130100 1c\n" + s);

    // The runtime takes it: both functions run natively, with the
    // interpreter's results.
    init();
    ctx.gpr[4] = 41;
    EXPECT_NE(call(kFn), 0) << psx_overlay_last_message();
    EXPECT_EQ(ctx.gpr[2], 42u);
    EXPECT_EQ(ctx.pc, kHostRet);
    ctx.gpr[2] = 5;
    EXPECT_NE(call(kFn2), 0) << psx_overlay_last_message();
    EXPECT_EQ(ctx.gpr[2], 35u);
    EXPECT_EQ(ctx.gpr[8], 0u);
    EXPECT_EQ(stats().native_dispatches, 2u);

    struct stat before, after;
    ASSERT_EQ(stat((stem + ".so").c_str(), &before), 0);
    const Result again = tool({"overlay", "--captures", caps, "--out-dir", root, "--game-toml", toml, "--flavor", "tcc", "--cxx",
                            failing_cxx()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("run 0 (0x80130000): " + hex8(kPage) + "_" + hex8(psx_crc32(code.data(), code.size())) +
                             ".so exists; skipped"),
              std::string::npos)
        << again.out;
    ASSERT_EQ(stat((stem + ".so").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    // The library, its manifest and the loader's ABI marker; no leftovers.
    std::vector<std::string> names;
    for (const std::string &f : files_under(tcc)) names.push_back(fs::path(f).filename().string());
    std::sort(names.begin(), names.end());
    const std::string base = fs::path(stem).filename().string();
    EXPECT_EQ(names, (std::vector<std::string>{".abi_0000000a.ok", base + ".ranges", base + ".so"}));
}

}  // namespace
