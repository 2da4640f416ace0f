// The JIT translator (declines everything until the emitter lands).
#include <cstring>

#include "overlay/jit.h"
#include "overlay/jit_internal.h"

int jit_selftest_state(void) { return -1; }

int psx_jit_selftest(void) { return 0; }

int psx_jit_compile(uint32_t, const uint8_t *, uint32_t, uint32_t, JitCompileResult *res) {
    if (res) std::memset(res, 0, sizeof *res);
    jit_stats_declined();
    return 0;
}

int psx_jit_translate_only(uint32_t, const uint8_t *, uint32_t, uint32_t, JitCompileResult *res) {
    if (res) std::memset(res, 0, sizeof *res);
    jit_stats_declined();
    return 0;
}
