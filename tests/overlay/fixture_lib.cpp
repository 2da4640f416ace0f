// Overlay library fixtures, built as shared objects the way our compiler
// builds them (hidden visibility, every symbol defined). FIXTURE picks the
// library; the guest code they stand for starts at 0x80130000 (see
// test_overlay.h). A normal return leaves the continuation ra in ctx->pc.
#include "overlay/overlay_abi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
[[maybe_unused]] const OverlayAbiTable *g_abi = nullptr;
[[maybe_unused]] int g_depth = 0;
inline void ret(CpuContext *ctx) { ctx->pc = ctx->gpr[31]; }
}  // namespace

#ifndef FIXTURE_NO_ABI
EXPORT int overlay_abi(void) { return FIXTURE_ABI; }
#endif
#ifndef FIXTURE_NO_INIT
EXPORT void overlay_init(const OverlayAbiTable *table) { g_abi = table; }
#endif

#if FIXTURE_V10
// v0 = a0 + 1 (the guest words: addiu v0, a0, 1; jr ra; nop).
EXPORT void func_80130000(CpuContext *ctx) {
    ctx->gpr[2] = ctx->gpr[4] + 1;
    ret(ctx);
}
// v1 = 7.
EXPORT void func_80130100(CpuContext *ctx) {
    ctx->gpr[3] = 7;
    ret(ctx);
}
// Returns at once.
EXPORT void func_80130200(CpuContext *ctx) { ret(ctx); }
#elif FIXTURE_V10B
// A newer build of 0x80130000: v0 = a0 + 1 as well, flagged in v1.
EXPORT void func_80130000(CpuContext *ctx) {
    ctx->gpr[2] = ctx->gpr[4] + 1;
    ctx->gpr[3] = 0xB;
    ret(ctx);
}
#elif FIXTURE_NO_FUNC
EXPORT int helper(int x) { return x + (g_abi != nullptr); }
#elif FIXTURE_SELF_STORE
// Stores into its own code (0x80130004), then returns.
EXPORT void func_80130000(CpuContext *ctx) {
    ctx->write32(0x80130004u, 0x24420002u);
    ctx->gpr[2] = ctx->gpr[4] + 1;
    ret(ctx);
}
#elif FIXTURE_FALLBACK
// Cannot serve the call: asks for the interpreter before any side effect.
EXPORT void func_80130000(CpuContext *ctx) { g_abi->fallback(ctx, 0x11, 0x22); }
#elif FIXTURE_CALL_GUEST
// Calls the guest function at a1 through slot 0, then v0 += 1.
EXPORT void func_80130000(CpuContext *ctx) {
    const uint32_t ra = ctx->gpr[31];
    ctx->gpr[31] = 0x80130008u;
    g_abi->call_guest(ctx, ctx->gpr[5], 0x80130008u);
    ctx->gpr[31] = ra;
    ctx->gpr[2] += 1;
    ret(ctx);
}
#elif FIXTURE_NESTED
// Calls itself through slot 0 while the word at 0x80140000 is below 66,
// counting up; the outermost call then stores into its own code.
EXPORT void func_80130000(CpuContext *ctx) {
    const int outer = g_depth++ == 0;
    const uint32_t n = ctx->read32(0x80140000u);
    if (n < 66) {
        ctx->write32(0x80140000u, n + 1);
        const uint32_t ra = ctx->gpr[31];
        ctx->gpr[31] = 0x80130008u;
        g_abi->call_guest(ctx, 0x80130000u, 0x80130008u);
        ctx->gpr[31] = ra;
    }
    if (outer) ctx->write32(0x80130004u, 0x24420002u);
    g_depth--;
    ret(ctx);
}
#elif FIXTURE_OFF_BY_ONE
// v0 = a0 + 2: disagrees with its guest words.
EXPORT void func_80130000(CpuContext *ctx) {
    ctx->gpr[2] = ctx->gpr[4] + 2;
    ret(ctx);
}
#elif FIXTURE_SPIN
// Waits for the word at 0x80140000 to become nonzero, polling interrupts at
// its backward branch (set by an interrupt handler on the console).
EXPORT void func_80130000(CpuContext *ctx) {
    while (ctx->read32(0x80140000u) == 0) g_abi->irq_poll(ctx, 0x80130000u);
    ctx->gpr[2] = ctx->gpr[4] + 1;
    ret(ctx);
}
#elif FIXTURE_HANDLER_RETURN
// Leaves the interrupt handler that called it by slot 8 (a long jump).
EXPORT void func_80130000(CpuContext *ctx) {
    ret(ctx);
    g_abi->handler_return(ctx);
}
#elif FIXTURE_SWITCH
// Switches to the thread whose record the word at 0x80140010 names
// (ChangeThread through slot 5): a long jump to the scheduler loop.
EXPORT void func_80130000(CpuContext *ctx) {
    ctx->gpr[4] = 3;
    ctx->gpr[5] = ctx->read32(0x80140010u);
    g_abi->syscall(ctx);
    ret(ctx);
}
#else
#error "FIXTURE names no library"
#endif
