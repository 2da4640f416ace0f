// The JIT tier's switches (set-up turns the tier on) and the "sljit"
// backend's table as the dispatcher asks for it.
#include "overlay/jit.h"
#include "overlay/tier.h"

uint32_t g_psx_jit_tier_enabled = 0;
uint32_t g_psx_jit_async = 1;
uint32_t g_psx_jit_live = 0;
uint32_t g_psx_jit_persist = 0;
std::atomic<uint32_t> g_psx_jit_shards_ready{0};

const OverlayBackendOps *psx_jit_ops_if_available(void) {
    return psx_jit_available() ? overlay_tier::sljit_ops() : nullptr;
}
