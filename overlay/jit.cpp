// The JIT's entry points under their final names. No JIT is built yet: the
// tier is off unless set-up turns it on, and even then nothing compiles.
#include "overlay/jit.h"
#include "overlay/tier.h"

uint32_t g_psx_jit_tier_enabled = 0;
uint32_t g_psx_jit_async = 1;
uint32_t g_psx_jit_live = 0;
uint32_t g_psx_jit_persist = 0;
std::atomic<uint32_t> g_psx_jit_shards_ready{0};

int psx_jit_ops_compile(uint32_t, const uint8_t *, uint32_t, uint32_t, OverlayCompileOutput *) { return 0; }
const OverlayBackendOps *psx_jit_ops_if_available(void) {
    return psx_jit_available() ? overlay_tier::sljit_ops() : nullptr;
}
void psx_jit_enqueue(uint32_t, uint32_t, const uint8_t *, uint32_t, uint32_t) {}
void psx_jit_shard_reload_all(void) {}
void psx_jit_shard_persist(uint32_t, uint32_t, uint32_t, const void *, uint32_t) {}
void psx_jit_worker_start(void) {}
