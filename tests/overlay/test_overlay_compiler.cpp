// Our overlay compiler's build stage: a run's source becomes a library in
// the cache that the loader accepts (owner, mode, manifest "S" line) and
// runs; a library already there is skipped; a failed compile leaves nothing.
// g++ runs for real once per test here.
#include <dirent.h>

#include <set>

#include "recompiler/overlay_build.h"
#include "test_overlay.h"

using namespace overlay_test;

namespace {

const char kSource[] = R"(#include "overlay/overlay_abi.h"
#define EXPORT extern "C" __attribute__((visibility("default")))
static const OverlayAbiTable *g_abi;
EXPORT int overlay_abi(void) { return OVERLAY_ABI_VERSION; }
EXPORT void overlay_init(const OverlayAbiTable *t) { g_abi = t; }
EXPORT void func_80130000(CpuContext *ctx) {
    ctx->gpr[2] = ctx->gpr[4] + 1;
    ctx->pc = ctx->gpr[31];
}
)";

recomp::HeaderFiles abi_headers() {
    const std::string src = CORVANE_SOURCE_DIR;
    return {{"core/psx_core.h", slurp(src + "/core/psx_core.h")},
            {"overlay/overlay_abi.h", slurp(src + "/overlay/overlay_abi.h")}};
}

recomp::OverlayLibrary library() {
    recomp::OverlayLibrary lib;
    lib.first_page = kPage;
    lib.run_crc = psx_crc32(psx_mem_ram() + kPage, 0x1000);
    lib.source = kSource;
    // addiu v0, a0, 1; jr ra; nop: 12 bytes.
    lib.funcs.push_back({kFn, psx_crc32(psx_mem_ram() + kPage, 12), {{kPage, 12}}});
    return lib;
}

std::set<std::string> names(const std::string &dir) {
    std::set<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace

class OverlayCompilerBuild : public OverlayTest {};

TEST_F(OverlayCompilerBuild, LibraryEntersTheCacheRunsNativelyAndIsSkippedAfter) {
    const recomp::OverlayLibrary lib = library();
    const std::string stem = recomp::overlay_library_stem(lib);
    ASSERT_EQ(stem, hex8(kPage) + "_" + hex8(lib.run_crc));
    const std::string cache = dir + "/sub";  // a folder the build makes
    std::string why;
    ASSERT_EQ(recomp::overlay_build_install(cache, lib, "g++", abi_headers(), &why), recomp::BuildResult::Built)
        << why;
    EXPECT_EQ(names(cache), (std::set<std::string>{stem + ".so", stem + ".ranges"}));
    // The manifest: the function, its range, the library's size and CRC.
    const std::string so = slurp(cache + "/" + stem + ".so");
    char s[64];
    std::snprintf(s, sizeof s, "S %zx %08x\n", so.size(), psx_crc32(so.data(), so.size()));
    EXPECT_EQ(slurp(cache + "/" + stem + ".ranges"), "F 80130000 " + hex8(lib.funcs[0].crc) + "\nR 00130000 c\n" + s);

    // The loader takes it from its own folder and runs it.
    ASSERT_EQ(std::rename((cache + "/" + stem + ".so").c_str(), (dir + "/" + stem + ".so").c_str()), 0);
    ASSERT_EQ(std::rename((cache + "/" + stem + ".ranges").c_str(), (dir + "/" + stem + ".ranges").c_str()), 0);
    init();
    ctx.gpr[4] = 41;
    EXPECT_NE(call(kFn), 0) << psx_overlay_last_message();
    EXPECT_EQ(ctx.gpr[2], 42u);
    EXPECT_EQ(stats().native_dispatches, 1u);

    // Built again: skipped, the file untouched.
    struct stat before, after;
    ASSERT_EQ(stat((dir + "/" + stem + ".so").c_str(), &before), 0);
    EXPECT_EQ(recomp::overlay_build_install(dir, lib, "/nonexistent/g++", abi_headers(), &why),
              recomp::BuildResult::Skipped);
    ASSERT_EQ(stat((dir + "/" + stem + ".so").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(OverlayCompilerBuild, FailedCompileLeavesNothing) {
    const recomp::OverlayLibrary lib = library();
    struct Row {
        const char *cxx;
        const char *why;
    };
    const Row rows[] = {
        {"false", "false failed for "},                         // the compiler fails
        {"/nonexistent/g++", "/nonexistent/g++ failed for "},   // none to start
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cxx);
        std::string why;
        EXPECT_EQ(recomp::overlay_build_install(dir, lib, r.cxx, abi_headers(), &why), recomp::BuildResult::Failed);
        EXPECT_EQ(why.rfind(r.why, 0), 0u) << why;
        EXPECT_TRUE(names(dir).empty());
    }
}
