// Mixed-mode execution. Until the block runner exists, an interpreted call is
// always followed into the callee by the interpreter.
#include "core/mixed.h"

int32_t g_psx_in_interpreter = 0;

int psx_interp_call_out(CpuContext *ctx, uint32_t, uint32_t, uint32_t target, uint32_t *) {
    ctx->pc = target;
    return 1;
}
