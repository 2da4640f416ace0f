// The dispatcher's JIT step against a recording backend (the JIT itself is
// not built): which addresses are queued or compiled, over which window.
#include <vector>

#include "overlay/jit.h"
#include "tests/overlay/test_overlay.h"

namespace overlay_test {
namespace {

struct Job {
    uint32_t vaddr, phys, size, crc;
    const uint8_t *bytes;
};
std::vector<Job> g_jobs;
std::vector<uint32_t> g_compiled, g_persisted;
int g_runs = 0;

void jit_code(CpuContext *ctx) {
    g_runs++;
    ctx->gpr[2] = 0x77;
    ctx->pc = ctx->gpr[31];
}

int fake_compile(uint32_t address, const uint8_t *memory, uint32_t length, uint32_t base, OverlayCompileOutput *out) {
    EXPECT_EQ(memory, g_psx_ram);
    EXPECT_EQ(length, 0x200000u);
    EXPECT_EQ(base, 0u);
    g_compiled.push_back(address);
    out->code = jit_code;
    out->covered_start = address & 0x1FFFFFFFu;
    out->covered_len = 12;
    out->blob = std::malloc(4);
    out->blob_len = 4;
    return 1;
}

OverlayBackendOps g_ops{"sljit", nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace overlay_test

using namespace overlay_test;

extern "C" {
const OverlayBackendOps *__wrap_psx_jit_ops_if_available(void) { return &g_ops; }
void __wrap_psx_jit_enqueue(uint32_t vaddr, uint32_t phys, const uint8_t *bytes, uint32_t size, uint32_t crc) {
    g_jobs.push_back(Job{vaddr, phys, size, crc, bytes});
}
void __wrap_psx_jit_shard_persist(uint32_t phys, uint32_t, uint32_t, const void *, uint32_t) {
    g_persisted.push_back(phys);
}
}

namespace overlay_test {
namespace {

class OverlayDispatchJit : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        init();
        g_psx_jit_tier_enabled = 1;
        g_psx_jit_live = 1;
    }
};

TEST_F(OverlayDispatchJit, QueuedWindowsStayInsideRam) {
    g_psx_jit_async = 1;
    g_ops.compile = nullptr;
    psx_mem_mark_interp_pages(0x1FF000u, 0x1000);
    struct Row {
        uint32_t a;
        bool queued;
        uint32_t size;
    } rows[] = {
        {0x80130000u, true, 8192},      // a whole window
        {0x801FF800u, true, 0x800},     // up to the end of RAM
        {0x803FF800u, false, 0},        // a mirror: no window inside the image
        {0x80130000u, false, 0},        // already attempted
        {0x80140000u, false, 0},        // its page runs compiled
    };
    for (const Row &r : rows) {
        g_jobs.clear();
        EXPECT_EQ(call(r.a), 0) << std::hex << r.a;
        ASSERT_EQ(g_jobs.size(), r.queued ? 1u : 0u) << std::hex << r.a;
        if (!r.queued) continue;
        EXPECT_EQ(g_jobs[0].vaddr, r.a);
        EXPECT_EQ(g_jobs[0].phys, r.a & 0x1FFFFFFFu);
        EXPECT_EQ(g_jobs[0].size, r.size);
        EXPECT_EQ(g_jobs[0].bytes, g_psx_ram + (r.a & 0x1FFFFFFFu));
        EXPECT_EQ(g_jobs[0].crc, psx_crc32(g_psx_ram + (r.a & 0x1FFFFFFFu), r.size));
    }
}

TEST_F(OverlayDispatchJit, SynchronousCompileRegistersPersistsAndRuns) {
    g_psx_jit_async = 0;
    g_ops.compile = fake_compile;
    ctx.gpr[a0] = 0;
    EXPECT_EQ(call(kFn), 1);
    EXPECT_EQ(g_runs, 1);
    // Live JIT code runs shadowed: the guest keeps the interpreter's v0.
    EXPECT_EQ(ctx.gpr[v0], 1u);
    uint64_t shadows = 0, divergences = 0;
    psx_overlay_shadow_stats(&shadows, &divergences, nullptr, nullptr);
    EXPECT_EQ(shadows, 1u);
    EXPECT_EQ(divergences, 1u);
    ASSERT_EQ(g_compiled.size(), 1u);
    EXPECT_EQ(g_persisted, std::vector<uint32_t>{kPage});
    EXPECT_EQ(at(kFn).dll, -1);
    EXPECT_STREQ(psx_overlay_last_message(), "sljit shard registered 0x00130000 [12 bytes]");
    // Found by the hash from now on: no second compile.
    EXPECT_EQ(call(kFn), 1);
    EXPECT_EQ(g_compiled.size(), 1u);
    EXPECT_EQ(g_runs, 2);
    // Off with neither the diff mode nor the live flag.
    g_psx_jit_live = 0;
    EXPECT_EQ(call(kFn2), 0);
    EXPECT_EQ(g_compiled.size(), 1u);
}

}  // namespace
}  // namespace overlay_test
