// The JIT's switches, statistics, message buffer and live policy.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "overlay/jit.h"
#include "overlay/jit_internal.h"

namespace {

// Holds the JIT's process-wide state: compile counters, a cached availability answer, the latest
// message and the code that sets g_psx_jit_live. The counters and the availability answer are
// relaxed atomics, so each value is sound alone but a set read together is no snapshot. The
// message exists either as text in g_log or as numbers in g_compile_ok; both change under
// g_log_mutex, and the later writer wins.
std::atomic<uint64_t> g_compiles{0};
std::atomic<uint64_t> g_declines{0};
std::atomic<uint64_t> g_bytes{0};
// -1 until first asked, then 0 or 1 for the rest of the run.
std::atomic<int> g_available{-1};

std::mutex g_log_mutex;
char g_log[256];

// "Set": present, non-empty and not starting with '0'.
bool jit_env_set(const char *name) {
    const char *v = std::getenv(name);
    // Only the first character counts, so "0" and "01" both read as not set.
    return v && v[0] && v[0] != '0';
}

} // namespace

void jit_stats_compiled(uint64_t code_bytes) {
    g_compiles.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(code_bytes, std::memory_order_relaxed);
}

void jit_stats_declined(void) { g_declines.fetch_add(1, std::memory_order_relaxed); }

int psx_jit_available(void) {
    int a = g_available.load(std::memory_order_relaxed);
    // Threads that race here each read the environment and store the same answer, so no lock is
    // needed.
    if (a < 0) {
        a = jit_env_set("PSX_NO_SLJIT") ? 0 : 1;
        g_available.store(a, std::memory_order_relaxed);
    }
    return a;
}

void psx_jit_get_stats(int *available, int *selftest, uint64_t *compiles, uint64_t *declines, uint64_t *bytes) {
    if (available) *available = psx_jit_available();
    if (selftest) *selftest = jit_selftest_state();
    if (compiles) *compiles = g_compiles.load(std::memory_order_relaxed);
    if (declines) *declines = g_declines.load(std::memory_order_relaxed);
    if (bytes) *bytes = g_bytes.load(std::memory_order_relaxed);
}

// A successful compile's message, kept as its numbers and written out when
// read: every compile makes one, few are ever read.
struct CompileOk {
    // True while these numbers are newer than the text in g_log.
    bool set;
    uint32_t vaddr, insns;
    int branches, calls;
    unsigned long size;
} g_compile_ok{};

void psx_jit_log(const char *format, ...) {
    // Formatting into a local keeps the lock short; the equal size lets the whole array be copied,
    // with longer text cut to 255 characters.
    char line[sizeof g_log];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::memcpy(g_log, line, sizeof g_log);
    // Drops an unread compile message, which would otherwise overwrite this later text at the next
    // read.
    g_compile_ok.set = false;
}

void jit_log_compile_ok(uint32_t vaddr, uint32_t insns, int branches, int calls, unsigned long size) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_compile_ok = CompileOk{true, vaddr, insns, branches, calls, size};
}

int psx_jit_last_message(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_compile_ok.set) {
        const CompileOk &c = g_compile_ok;
        std::snprintf(g_log, sizeof g_log, "compile ok @0x%08X: %u insns (%d br, %d call) -> %lu bytes host", c.vaddr, c.insns,
                      c.branches, c.calls, c.size);
        // The text now stays in g_log, so further reads return it without formatting again.
        g_compile_ok.set = false;
    }
    std::snprintf(buf, static_cast<size_t>(size), "%s", g_log);
    // The length after cutting to size - 1 characters, not that of the full message.
    return static_cast<int>(std::strlen(buf));
}

void psx_jit_free_blob(void *blob) { std::free(blob); }

void psx_jit_apply_live_policy(void) {
    const int avail = psx_jit_ops_if_available() != nullptr ? 1 : 0;
    const int32_t kind = psx_overlay_backend_kind();
    int live = (avail && kind != 1 && g_psx_jit_tier_enabled) ? 1 : 0;
    const char *env = std::getenv("PSX_OVERLAY_SLJIT_LIVE");
    const bool env_given = env && env[0];
    // A non-empty variable replaces the default outright: with backend kind 1, "1" still gives
    // live = 1, provided the tier switch is on.
    if (env_given) live = (g_psx_jit_tier_enabled && env[0] != '0') ? 1 : 0;
    g_psx_jit_live = static_cast<uint32_t>(live);
    psx_jit_log("sljit live policy: active_backend=%s sljit_avail=%d env=%s -> live=%d",
                psx_overlay_backend_name(kind), avail, env_given ? env : "(unset)", live);
}

int psx_jit_set_live(int on) {
    // Any nonzero value is stored as 1; a later psx_jit_apply_live_policy overwrites it.
    g_psx_jit_live = on ? 1u : 0u;
    return static_cast<int>(g_psx_jit_live);
}

int psx_jit_get_live(void) { return static_cast<int>(g_psx_jit_live); }
