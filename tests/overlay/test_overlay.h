// Shared set-up of the overlay tier tests: a private cache folder the way
// our compiler lays it out, fixture libraries copied into it with their
// manifests, and the guest words the fixtures stand for in RAM.
//
// Guest code (page 0x130000, marked must-interpret):
//   0x80130000: addiu v0, a0, 1; jr ra; nop        (func_80130000)
//   0x80130100: addiu v1, zero, 7; jr ra; nop      (func_80130100)
//   0x80130200: jr ra; nop                         (func_80130200)
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/dispatch.h"
#include "core/mem.h"
#include "overlay/overlay.h"
#include "tests/support/guest_context.h"
#include "tests/support/units/guest_code.h"

namespace overlay_test {

using namespace mips;

constexpr uint32_t kFn = 0x80130000u, kFn2 = 0x80130100u, kFn3 = 0x80130200u;
constexpr uint32_t kPage = 0x130000u;
constexpr uint32_t kFlag = 0x80140000u;  // a data word outside every range
constexpr uint32_t kHostRet = 0x80001720u;

inline std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// The standard manifest of the v10 fixture: three functions, CRCs computed
// from RAM at load.
inline std::string v10_manifest() {
    return "F 80130000\nR 80130000 c\nF 80130100\nR 80130100 c\nF 80130200\nR 80130200 8\n";
}

class OverlayTest : public ::testing::Test {
protected:
    CpuContext ctx{};
    std::string root, dir;

    void SetUp() override {
        char tmpl[] = "/tmp/corvane_ovl_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = root + "/game/gcc/linux-x64/" + psx_overlay_cg_dir_name();
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && chmod -R go-w '" + root + "'").c_str()), 0);
        test_support::init_context(ctx);
        guest::poke(kFn, {addiu(v0, a0, 1), jr(ra), nop()});
        guest::poke(kFn2, {addiu(v1, zero, 7), jr(ra), nop()});
        guest::poke(kFn3, {jr(ra), nop()});
        psx_mem_mark_interp_pages(kPage, 0x1000);
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = kHostRet;
    }

    void TearDown() override {
        psx_mem_set_sr_ptr(nullptr);
        std::system(("rm -rf '" + root + "'").c_str());
    }

    // Copies fixture `name` into the cache as <page>_<tag>.so with its
    // manifest (the "S" line of the copied bytes appended). Returns the path.
    std::string install(const char *name, const std::string &manifest, uint32_t tag = 1, uint32_t page = kPage,
                        const std::string &in = "") {
        const std::string bytes = slurp(std::string(OVERLAY_FIXTURE_DIR) + "/" + name + ".so");
        EXPECT_FALSE(bytes.empty()) << name;
        const std::string base = (in.empty() ? dir : in) + "/" + hex8(page) + "_" + hex8(tag);
        spit(base + ".so", bytes);
        chmod((base + ".so").c_str(), 0644);
        char s[64];
        std::snprintf(s, sizeof s, "S %x %08x\n", (unsigned)bytes.size(), psx_crc32(bytes.data(), bytes.size()));
        spit(base + ".ranges", manifest + s);
        return base + ".so";
    }

    // The tier set up over the temporary cache.
    void init() { psx_overlay_init(root.c_str(), "game"); }

    // A call of address from the host, as the block runner makes it.
    int32_t call(uint32_t address) {
        ctx.gpr[31] = kHostRet;
        ctx.pc = 0;
        return psx_overlay_dispatch(&ctx, address);
    }

    static OverlayDispatchStats stats() {
        OverlayDispatchStats s{};
        psx_overlay_get_dispatch_stats(&s);
        return s;
    }

    static OverlayCandidate &cand(int32_t i) { return g_psx_overlay_candidates[i]; }
    // The newest candidate of a guest address (exports register in symbol
    // table order, not manifest order).
    static OverlayCandidate &at(uint32_t address) {
        const int32_t i = psx_overlay_lookup(address & 0x1FFFFFFFu);
        EXPECT_GE(i, 0);
        return g_psx_overlay_candidates[i < 0 ? 0 : i];
    }
};

// Every text a writer gives for buffers of 0..max bytes parses with jq
// (length 0 counts as "nothing written"); returns the number of non-empty
// texts and fails the test on the first that does not parse.
template <typename F>
int jq_every_size(F write, int max) {
    char name[] = "/tmp/corvane_ovl_jq_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    int texts = 0;
    std::vector<char> buf((size_t)max + 1);
    for (int size = 0; size <= max; size++) {
        std::fill(buf.begin(), buf.end(), 'x');
        const int n = write(buf.data(), size);
        EXPECT_GE(n, 0);
        EXPECT_LT(n, size > 0 ? size : 1) << "size " << size;
        if (n <= 0) continue;
        EXPECT_EQ((int)std::strlen(buf.data()), n);
        std::fwrite(buf.data(), 1, (size_t)n, f);
        std::fputc('\n', f);
        texts++;
    }
    std::fclose(f);
    const std::string cmd = std::string("jq -c 'type' < ") + name + " | wc -l";
    FILE *p = popen(cmd.c_str(), "r");
    int parsed = -1;
    if (p) {
        if (std::fscanf(p, "%d", &parsed) != 1) parsed = -1;
        pclose(p);
    }
    std::remove(name);
    EXPECT_EQ(parsed, texts) << "a text did not parse";
    return texts;
}

}  // namespace overlay_test
