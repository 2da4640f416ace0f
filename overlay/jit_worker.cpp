// The JIT's compile worker and its shard files.
//
// The dispatcher queues a function's window (at most 8192 bytes, copied);
// the thread "psx-sljit-compile" translates the copy without installing any
// code, and writes the translation record as a shard file under
// <root>/<game>/sljit/linux-x64/cg4_<hash> through the one file writer, then
// raises g_psx_jit_shards_ready. Code reaches the dispatcher only through the
// file: the emulation thread reloads the folder, checks each file, translates
// its record again and registers the code as a candidate, which the
// dispatcher checks against RAM like any other. A file that fails a check
// registers nothing and stays where it is.
//
// The mutex guards the job ring, the job table, the worker's counters and
// records and the run flag; the worker compiles and writes without it.
#include "overlay/jit_worker.h"

#include <SDL2/SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/crc32.h"
#include "core/mem.h"
#include "overlay/jit_shard.h"
#include "overlay/overlay.h"
#include "platform/file_replace.h"

namespace {

constexpr uint32_t kRingSize = 256;
constexpr uint32_t kJobCap = 4096;
constexpr uint32_t kRecordCap = 64;
constexpr uint32_t kWindowMax = 8192;
constexpr size_t kLoadedCap = 8192;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr size_t kDirLen = 768;
constexpr size_t kNameLen = 23;  // "%08X_%08X.sljit"

struct JitJob {
    uint32_t vaddr, phys, crc, size;
    uint8_t *bytes;
};

enum : uint8_t { kQueued = 1, kCompiling = 2, kDone = 3, kFailed = 4 };

struct JitJobState {
    uint32_t phys, crc;
    uint8_t state;
};

SDL_mutex *g_psx_jit_mutex = nullptr;
SDL_cond *g_psx_jit_cond = nullptr;
SDL_Thread *g_psx_jit_thread = nullptr;
uint32_t g_psx_jit_running = 0;
JitJob g_psx_jit_queue[kRingSize];
uint32_t g_head = 0, g_tail = 0, g_queued = 0;
JitJobState g_psx_jit_jobs[kJobCap];
uint32_t g_job_count = 0;
JitCompileRecord g_records[kRecordCap];
uint64_t g_enqueued = 0, g_compiled = 0, g_failed = 0, g_compile_count = 0;
uint32_t g_last_ms = 0, g_max_ms = 0;

// The worker writes shards too, so the writers' counters are atomic.
std::atomic<uint32_t> g_persist_calls{0}, g_persist_writes{0};
std::atomic<int> g_persist_last{0};

// Reload state: the emulation thread's alone.
uint32_t g_reload_seen = 0, g_reload_hdrbad = 0, g_reload_deserfail = 0, g_reloaded = 0;
std::unordered_set<uint64_t> g_loaded;  // names registered, as (address << 32 | crc)

int32_t job_find(uint32_t phys, uint32_t crc) {
    for (uint32_t i = 0; i < g_job_count; i++)
        if (g_psx_jit_jobs[i].phys == phys && g_psx_jit_jobs[i].crc == crc) return (int32_t)i;
    return -1;
}

void job_set(uint32_t phys, uint32_t crc, uint8_t state) {
    const int32_t i = job_find(phys, crc);
    if (i >= 0) g_psx_jit_jobs[i].state = state;
}

// Creates every missing folder of dir, one "/" component at a time.
bool make_dirs(const char *dir) {
    char part[kDirLen];
    const size_t n = std::strlen(dir);
    if (n == 0 || n >= sizeof part) return false;
    for (size_t i = 1; i <= n; i++) {
        if (i < n && dir[i] != '/') continue;
        std::memcpy(part, dir, i);
        part[i] = 0;
        if (mkdir(part, 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes header and record to the shard of (a, crc); 0 or an errno value.
int write_shard(uint32_t a, uint32_t start, uint32_t len, uint32_t crc, const void *blob, uint32_t blob_len) {
    char dir[kDirLen], path[kDirLen + 32];
    if (!psx_jit_shard_dir(dir, (int)sizeof dir) || !make_dirs(dir)) return ENOENT;
    const int w = std::snprintf(path, sizeof path, "%s/%08X_%08X.sljit", dir, a & kPhysMask, crc);
    if (w <= 0 || (size_t)w >= sizeof path) return ENAMETOOLONG;
    uint8_t head[kJitShardHeaderBytes];
    jit_shard_header_bytes(head, a, start, len, crc, blob_len);
    const PlatformFilePart parts[2] = {{head, sizeof head}, {blob, blob_len}};
    return platform_file_replace_parts(path, parts, 2, nullptr, 0);
}

// Translates a job's copy (installing nothing) and writes its shard; false
// when the function declined or its range is not inside the copy.
bool compile_job(const JitJob &job, uint32_t *start, uint32_t *len) {
    if (!psx_jit_ops_if_available()) return false;
    JitCompileResult res;
    psx_jit_translate_only(job.vaddr, job.bytes, job.size, job.phys, &res);
    const uint64_t end = (uint64_t)res.covered_start + res.covered_len;
    const bool ok = res.blob && res.blob_len && res.covered_len && res.covered_start >= job.phys &&
                    end <= (uint64_t)job.phys + job.size;
    if (ok) {
        const uint32_t crc = psx_crc32(job.bytes + (res.covered_start - job.phys), res.covered_len);
        psx_jit_shard_persist_atomic(job.phys, res.covered_start, res.covered_len, crc, res.blob, res.blob_len);
        *start = res.covered_start;
        *len = res.covered_len;
    }
    psx_jit_free_blob(res.blob);
    return ok;
}

int worker_main(void *) {
    SDL_LockMutex(g_psx_jit_mutex);
    for (;;) {
        if (g_queued == 0) {
            // Jobs still queued at a stop are compiled before the thread ends.
            if (!g_psx_jit_running) break;
            SDL_CondWait(g_psx_jit_cond, g_psx_jit_mutex);
            continue;
        }
        const JitJob job = g_psx_jit_queue[g_head];
        g_psx_jit_queue[g_head] = JitJob{};
        g_head = (g_head + 1) % kRingSize;
        g_queued--;
        job_set(job.phys, job.crc, kCompiling);
        SDL_UnlockMutex(g_psx_jit_mutex);

        const uint32_t t0 = SDL_GetTicks();
        uint32_t start = 0, len = 0;
        const bool ok = compile_job(job, &start, &len);
        const uint32_t ms = SDL_GetTicks() - t0;
        std::free(job.bytes);

        SDL_LockMutex(g_psx_jit_mutex);
        job_set(job.phys, job.crc, ok ? kDone : kFailed);
        if (ok) g_compiled++;
        else g_failed++;
        g_records[g_compile_count & (kRecordCap - 1)] = JitCompileRecord{job.vaddr, job.phys, job.crc, start, len,
                                                                          ms, (uint8_t)(ok ? 1 : 0)};
        g_compile_count++;
        g_last_ms = ms;
        g_max_ms = std::max(g_max_ms, ms);
    }
    SDL_UnlockMutex(g_psx_jit_mutex);
    return 0;
}

bool upper_hex(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
    return true;
}

// A shard's file name as the writers make it; its (address << 32 | crc).
bool shard_name(const char *name, uint64_t *key) {
    if (std::strlen(name) != kNameLen || name[8] != '_' || std::strcmp(name + 17, ".sljit") != 0 ||
        !upper_hex(name, 8) || !upper_hex(name + 9, 8))
        return false;
    uint64_t k = 0;
    for (size_t i = 0; i < 17; i++) {
        if (i == 8) continue;
        k = k << 4 | (uint64_t)(name[i] <= '9' ? name[i] - '0' : name[i] - 'A' + 10);
    }
    *key = k;
    return true;
}

// Reads at most cap bytes of a regular file that is not a link; -1 when it
// cannot be opened as one.
long read_shard(const char *path, uint8_t *buf, size_t cap) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < cap) {
        const ssize_t r = read(fd, buf + got, cap - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    return (long)got;
}

// Whether the N words end at their only JR RA, so that a translation of them
// covers exactly N instructions (JR RA and its delay slot last).
bool ends_at_only_return(const uint8_t *words, uint32_t n) {
    for (uint32_t i = 0; i + 1 < n; i++) {
        uint32_t w;
        std::memcpy(&w, words + 4 * i, 4);
        const bool jr_ra = (w >> 26) == 0 && (w & 0x3F) == 8 && ((w >> 21) & 31) == 31;
        if (jr_ra != (i + 2 == n)) return false;
    }
    return true;
}

}  // namespace

// ---- synchronous compiles ---------------------------------------------------------

int psx_jit_ops_compile(uint32_t address, const uint8_t *memory, uint32_t length, uint32_t base,
                        OverlayCompileOutput *out) {
    if (!out) return 0;
    *out = OverlayCompileOutput{};
    JitCompileResult res;
    psx_jit_compile(address, memory, length, base, &res);
    *out = OverlayCompileOutput{res.code, res.covered_start, res.covered_len, res.blob, res.blob_len, res.insn_count};
    return (int)res.blob_len;
}

void psx_jit_try_compile(uint32_t vaddr, JitCompileResult *res) {
    if (!res) return;
    psx_jit_compile(vaddr, g_psx_ram, PSX_RAM_SIZE, 0, res);
    if (res->code) {
        psx_overlay_register_jit_candidate(vaddr & kPhysMask, res->code, res->covered_start, res->covered_len, 0);
        psx_jit_shard_persist(vaddr & kPhysMask, res->covered_start, res->covered_len, res->blob, res->blob_len);
    }
    psx_jit_free_blob(res->blob);
    res->blob = nullptr;
    res->blob_len = 0;
}

// ---- shard files --------------------------------------------------------------------

int psx_jit_shard_dir(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    char root[512], game[64];
    psx_overlay_get_loader_status(nullptr, nullptr, nullptr, root, sizeof root, game, sizeof game, nullptr, 0, nullptr,
                                  nullptr);
    if (!root[0] || !game[0]) return 0;
    const int w = std::snprintf(buf, (size_t)size, "%s/%s/sljit/%s/%s", root, game, psx_overlay_platform_tag(),
                                psx_overlay_cg_dir_name());
    if (w <= 0 || w >= size) {
        buf[0] = 0;
        return 0;
    }
    return 1;
}

void psx_jit_shard_persist_atomic(uint32_t phys, uint32_t start, uint32_t len, uint32_t crc, const void *blob,
                                  uint32_t blob_len) {
    if (!g_psx_jit_persist || !blob || !blob_len || !len) return;
    if (write_shard(phys, start, len, crc, blob, blob_len) != 0) return;
    g_persist_writes.fetch_add(1, std::memory_order_relaxed);
    g_psx_jit_shards_ready.exchange(1);
}

void psx_jit_shard_persist(uint32_t phys, uint32_t start, uint32_t len, const void *blob, uint32_t blob_len) {
    g_persist_calls.fetch_add(1, std::memory_order_relaxed);
    const uint32_t s = start & kPhysMask;
    int r;
    if (!g_psx_jit_persist) r = 1;
    else if (!blob || !blob_len) r = 2;
    else if (!len || s >= PSX_RAM_SIZE || len > PSX_RAM_SIZE - s) r = 3;
    else {
        const uint32_t crc = psx_crc32(g_psx_ram + s, len);
        r = write_shard(phys, start, len, crc, blob, blob_len) == 0 ? 6 : 5;
        if (r == 6) {
            g_persist_writes.fetch_add(1, std::memory_order_relaxed);
            psx_overlay_log("sljit shard persisted %08X_%08X [%lu bytes]", phys & kPhysMask, crc,
                            (unsigned long)blob_len);
        }
    }
    g_persist_last.store(r, std::memory_order_relaxed);
}

OverlayFuncFn psx_jit_deserialize(const void *blob, uint32_t length) {
    const uint8_t *b = (const uint8_t *)blob;
    uint32_t vaddr = 0;
    const uint32_t n = jit_record_insns(b, length, &vaddr);
    if (!n || !ends_at_only_return(b + kJitRecordHead, n)) {
        psx_jit_log("deserialize: failed");
        return nullptr;
    }
    JitCompileResult res;
    psx_jit_compile(vaddr, b + kJitRecordHead, 4 * n, vaddr & kPhysMask, &res);
    psx_jit_free_blob(res.blob);
    if (!res.code || res.insn_count != n) {
        psx_jit_log("deserialize: failed");
        return nullptr;
    }
    return res.code;
}

void psx_jit_shard_reload_all(void) {
    char dir[kDirLen];
    if (!psx_jit_shard_dir(dir, (int)sizeof dir)) return;
    DIR *d = opendir(dir);
    if (!d) return;
    std::vector<uint64_t> keys;
    while (const dirent *e = readdir(d)) {
        uint64_t key;
        if (shard_name(e->d_name, &key)) keys.push_back(key);
    }
    closedir(d);
    // Names are fixed-width upper-case hex, so their order is the keys'.
    std::sort(keys.begin(), keys.end());
    static uint8_t file[kJitShardMaxFile];
    for (const uint64_t key : keys) {
        g_reload_seen++;
        if (g_loaded.count(key)) continue;
        // A full list cannot remember another file: translating it again at
        // every reload would only add code, so it waits for a later run.
        if (g_loaded.size() >= kLoadedCap) continue;
        char path[kDirLen + 32];
        std::snprintf(path, sizeof path, "%s/%08X_%08X.sljit", dir, (uint32_t)(key >> 32), (uint32_t)key);
        const long got = read_shard(path, file, sizeof file);
        if (got < 0) continue;
        JitShardHeader h;
        const JitShardVerdict v = jit_shard_check(file, (size_t)got, &h);
        if (v == kJitShardBadHeader) {
            g_reload_hdrbad++;
            continue;
        }
        const OverlayFuncFn code = v == kJitShardOk ? psx_jit_deserialize(file + kJitShardHeaderBytes, h.blob_len)
                                                    : nullptr;
        if (!code) {
            g_reload_deserfail++;
            continue;
        }
        psx_overlay_register_jit_candidate(h.address, code, h.start, h.length, h.crc);
        g_reloaded++;
        g_loaded.insert(key);
    }
    if (g_reloaded) psx_overlay_log("sljit cache: reloaded %u shard(s)", g_reloaded);
}

// ---- the worker ---------------------------------------------------------------------

void psx_jit_worker_start(void) {
    if (g_psx_jit_thread) return;
    if (!g_psx_jit_mutex) g_psx_jit_mutex = SDL_CreateMutex();
    if (!g_psx_jit_cond) g_psx_jit_cond = SDL_CreateCond();
    if (!g_psx_jit_mutex || !g_psx_jit_cond) return;
    SDL_LockMutex(g_psx_jit_mutex);
    g_psx_jit_running = 1;
    SDL_UnlockMutex(g_psx_jit_mutex);
    g_psx_jit_thread = SDL_CreateThread(worker_main, "psx-sljit-compile", nullptr);
    if (!g_psx_jit_thread) {
        SDL_LockMutex(g_psx_jit_mutex);
        g_psx_jit_running = 0;
        SDL_UnlockMutex(g_psx_jit_mutex);
    }
}

void psx_jit_worker_stop(void) {
    if (!g_psx_jit_thread) return;
    SDL_LockMutex(g_psx_jit_mutex);
    g_psx_jit_running = 0;
    SDL_CondSignal(g_psx_jit_cond);
    SDL_UnlockMutex(g_psx_jit_mutex);
    SDL_WaitThread(g_psx_jit_thread, nullptr);
    g_psx_jit_thread = nullptr;
    SDL_LockMutex(g_psx_jit_mutex);
    while (g_queued) {
        std::free(g_psx_jit_queue[g_head].bytes);
        g_psx_jit_queue[g_head] = JitJob{};
        g_head = (g_head + 1) % kRingSize;
        g_queued--;
    }
    g_head = g_tail = 0;
    SDL_UnlockMutex(g_psx_jit_mutex);
}

void psx_jit_enqueue(uint32_t vaddr, uint32_t phys, const uint8_t *bytes, uint32_t size, uint32_t crc) {
    if (!g_psx_jit_thread || !bytes || size == 0) return;
    SDL_LockMutex(g_psx_jit_mutex);
    if (job_find(phys, crc) >= 0 || g_queued == kRingSize) {
        SDL_UnlockMutex(g_psx_jit_mutex);
        return;
    }
    const uint32_t n = std::min(size, kWindowMax);
    uint8_t *copy = (uint8_t *)std::malloc(n);
    int32_t slot = -1;
    if (copy && g_job_count < kJobCap) slot = (int32_t)g_job_count++;
    else if (copy) {
        // A full table gives the first finished entry's place to the last
        // entry; the new job takes the last slot.
        for (uint32_t i = 0; i < kJobCap && slot < 0; i++) {
            if (g_psx_jit_jobs[i].state != kDone && g_psx_jit_jobs[i].state != kFailed) continue;
            g_psx_jit_jobs[i] = g_psx_jit_jobs[kJobCap - 1];
            slot = (int32_t)kJobCap - 1;
        }
    }
    if (slot < 0) {
        std::free(copy);
        SDL_UnlockMutex(g_psx_jit_mutex);
        return;
    }
    std::memcpy(copy, bytes, n);
    g_psx_jit_jobs[slot] = JitJobState{phys, crc, kQueued};
    g_enqueued++;
    g_psx_jit_queue[g_tail] = JitJob{vaddr, phys, crc, n, copy};
    g_tail = (g_tail + 1) % kRingSize;
    g_queued++;
    SDL_CondSignal(g_psx_jit_cond);
    SDL_UnlockMutex(g_psx_jit_mutex);
}

// ---- getters ------------------------------------------------------------------------

void psx_jit_worker_counters(uint64_t *enqueued, uint64_t *compiled, uint64_t *failed, uint32_t *queued_now) {
    if (g_psx_jit_mutex) SDL_LockMutex(g_psx_jit_mutex);
    if (enqueued) *enqueued = g_enqueued;
    if (compiled) *compiled = g_compiled;
    if (failed) *failed = g_failed;
    if (queued_now) *queued_now = g_queued;
    if (g_psx_jit_mutex) SDL_UnlockMutex(g_psx_jit_mutex);
}

int psx_jit_worker_running(void) { return g_psx_jit_thread ? 1 : 0; }

void psx_jit_worker_compile_ms(uint32_t *last, uint32_t *max) {
    if (g_psx_jit_mutex) SDL_LockMutex(g_psx_jit_mutex);
    if (last) *last = g_last_ms;
    if (max) *max = g_max_ms;
    if (g_psx_jit_mutex) SDL_UnlockMutex(g_psx_jit_mutex);
}

int psx_jit_worker_recent(JitCompileRecord *records, int n) {
    if (!records || n <= 0) return 0;
    if (g_psx_jit_mutex) SDL_LockMutex(g_psx_jit_mutex);
    const uint64_t count = std::min<uint64_t>({(uint64_t)n, kRecordCap, g_compile_count});
    for (uint64_t i = 0; i < count; i++)
        records[i] = g_records[(g_compile_count - count + i) & (kRecordCap - 1)];
    if (g_psx_jit_mutex) SDL_UnlockMutex(g_psx_jit_mutex);
    return (int)count;
}

int psx_jit_async_enabled(void) { return g_psx_jit_async ? 1 : 0; }
int psx_jit_tier_enabled(void) { return g_psx_jit_tier_enabled ? 1 : 0; }
int psx_jit_persist_enabled(void) { return g_psx_jit_persist ? 1 : 0; }
int psx_jit_persist_last_result(void) { return g_persist_last.load(std::memory_order_relaxed); }
uint32_t psx_jit_stat_persist_calls(void) { return g_persist_calls.load(std::memory_order_relaxed); }
uint32_t psx_jit_stat_persist_writes(void) { return g_persist_writes.load(std::memory_order_relaxed); }
uint32_t psx_jit_stat_reload_seen(void) { return g_reload_seen; }
uint32_t psx_jit_stat_reload_hdrbad(void) { return g_reload_hdrbad; }
uint32_t psx_jit_stat_reload_deserfail(void) { return g_reload_deserfail; }
uint32_t psx_jit_stat_reloaded(void) { return g_reloaded; }
uint32_t psx_jit_stat_obsoleted(void) { return psx_overlay_obsoleted_count(); }
