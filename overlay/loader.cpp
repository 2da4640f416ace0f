// The overlay library cache: our compiler writes one ELF shared object per
// run of overlay pages, "<page>_<crc>.so", with a ".ranges" manifest, into
// <root>/<game>/<gcc|tcc>/linux-x64/cg4_<hash>; the hash names the context
// layout and ABI the code was generated against, so libraries of another
// build sit elsewhere and are never read. This file indexes those folders,
// removes libraries of another ABI, loads a library when the guest first
// runs code in its pages and registers its functions as candidates.
//
// Loading a library runs its constructors, so nothing is loaded that is not
// plainly ours and unchanged: a regular file (no symbolic link) in a folder,
// both owned by the effective user and not writable by group or others, of
// the size and CRC-32 its manifest's "S" line gives; the bytes checked are
// the bytes loaded (one descriptor, loaded by its /proc name). A library
// that gave a candidate is never unloaded: glibc hands back a loaded object
// for the same path and inode, and one rewritten in place would fault, so
// files only ever enter the cache by rename.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/irq.h"
#include "core/precise_slice.h"
#include "core/threads.h"
#include "core/timing.h"
#include "diagnostics/trace.h"
#include "gpu/widescreen.h"
#include "overlay/cg_hash.h"
#include "overlay/jit.h"
#include "overlay/tier.h"

using namespace overlay_tier;

// Each loaded library that passes its checks receives this table's address through overlay_init,
// so the object must stay where it is and be filled before the first load.
OverlayAbiTable g_psx_overlay_abi_table;
// Empty until psx_overlay_init accepts a root. Its 512 bytes match the limit of 511 characters
// tested there, so the copy is not cut.
char g_psx_overlay_cache_root[512];

namespace overlay_tier {
// Also the number the next library will get: its candidates carry it in dll, which sets them apart
// from JIT shards, marked -1.
int32_t g_library_count = 0;
int32_t g_file_found = 0;
// A running total over all libraries of exports turned away, so the figure in a "loaded" message
// includes those of earlier loads.
uint32_t g_unregistered = 0;
// Only the first g_checked_count entries mean anything; a rescan sets that count back to 0 without
// clearing the array.
uint32_t g_checked_pages[64];
int32_t g_checked_count = 0;
}  // namespace overlay_tier

namespace {

constexpr int32_t kIndexCap = 4096;
constexpr int32_t kLoadedCap = 128;
// Room for the longest usual path: a root of 511, a game id of 63, "gcc", "linux-x64", a
// twelve-character cg folder, the file name of 20 and five slashes make 623 characters.
constexpr size_t kPathLen = 768;
constexpr size_t kNameLen = 20;  // "%08x_%08x.so"
// 64 MiB; a larger manifest counts as unreadable, and so its library is refused.
constexpr size_t kMaxManifest = 64u << 20;
constexpr char kPlatform[] = "linux-x64";
// An empty file of this name in a cache folder tells the preflight that the folder has been gone
// through already.
constexpr char kMarker[] = ".abi_0000000a.ok";

// address is the number in the first eight digits of the file name, kept so that lookups need not
// parse the path again.
struct IndexEntry {
    uint32_t address;
    char path[kPathLen];
};
// Entries 0 to g_index_count - 1 are in use, in no lasting order, because removal moves the last
// one into the gap. An index held across a removal may name another library.
IndexEntry g_index[kIndexCap];
int32_t g_index_count = 0;

// Paths of libraries with at least one counted export, compared as text: the same file spelled
// another way does not match.
char g_loaded[kLoadedCap][kPathLen];
int32_t g_loaded_count = 0;
uint32_t g_obsoleted = 0;

char g_game_id[64];
char g_last_message[256];
char g_cg_name[32];

// A string shorter than n gives false, since its terminating zero is no hex digit. The cast
// matters because isxdigit is undefined for negative char values.
bool is_hex(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!std::isxdigit((unsigned char)s[i])) return false;
    return true;
}

// Takes exactly eight characters, whatever follows them. The callers test them with is_hex first,
// because strtoul would quietly accept a sign or blanks, or stop early at a bad digit.
uint32_t hex8(const char *s) {
    char tmp[9];
    std::memcpy(tmp, s, 8);
    tmp[8] = 0;
    return (uint32_t)std::strtoul(tmp, nullptr, 16);
}

// A string shorter than the tail gives false before the pointer is moved back, so s + n - t cannot
// point ahead of s.
bool ends_with(const char *s, const char *tail) {
    const size_t n = std::strlen(s), t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}

// A library file name the index takes: "%08x_%08x.so".
bool library_name(const char *name) {
    // The length is tested first, which makes name[8] valid to read. The second number is not
    // checked for hex digits here; psx_overlay_cache_has_dll does that before it reads it.
    return std::strlen(name) == kNameLen && name[8] == '_' && is_hex(name, 8) && ends_with(name, ".so");
}

// The result points into path and is no copy. checked_open relies on this when it subtracts path
// from it to find the folder's length.
const char *base_name(const char *path) {
    const char *s = std::strrchr(path, '/');
    return s ? s + 1 : path;
}

// The manifest beside a library: ".so" becomes ".ranges".
bool manifest_path(const char *lib, char *out, size_t n) {
    // The result is four characters longer than the input ("a.so" becomes "a.ranges"), which is
    // why callers give their buffers at least eight bytes beyond kPathLen.
    const size_t len = std::strlen(lib);
    if (len < 3 || std::strcmp(lib + len - 3, ".so") != 0) return false;
    const int w = std::snprintf(out, n, "%.*s.ranges", (int)(len - 3), lib);
    return w > 0 && (size_t)w < n;
}

// False when the path would be cut off. A shortened path could name some other folder, so callers
// skip the folder instead of using it.
bool cache_dir(const char *compiler, char *out, size_t n) {
    const int w = std::snprintf(out, n, "%s/%s/%s/%s/%s", g_psx_overlay_cache_root, g_game_id, compiler, kPlatform,
                                psx_overlay_cg_dir_name());
    return w > 0 && (size_t)w < n;
}

// Whole file through one descriptor; null on any failure. *size gets its length.
uint8_t *read_fd(int fd, size_t size) {
    // An empty file still gets one byte, so that a null result means failure and not size 0.
    uint8_t *buf = (uint8_t *)std::malloc(size ? size : 1);
    if (!buf) return nullptr;
    size_t got = 0;
    while (got < size) {
        // pread takes its own offset and leaves the descriptor's position alone. A short read goes
        // round again for the rest; an end of file before size bytes, as when the file has shrunk
        // since fstat, counts as failure.
        const ssize_t r = pread(fd, buf + got, size - got, (off_t)got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            std::free(buf);
            return nullptr;
        }
        got += (size_t)r;
    }
    return buf;
}

// Reads and parses a manifest (a regular file, no symbolic link). False when
// it cannot be read.
bool read_manifest(const char *path, OverlayManifest *m) {
    // Cleared first, so that after a failure the caller sees a manifest with no functions and no
    // size.
    std::memset(m, 0, sizeof *m);
    // O_NONBLOCK keeps the open from waiting forever on a FIFO of this name; the S_ISREG test then
    // turns it away. O_NOFOLLOW fails on a symbolic link in the last part of the path.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= kMaxManifest;
    uint8_t *text = ok ? read_fd(fd, (size_t)st.st_size) : nullptr;
    close(fd);
    if (!text) return false;
    psx_overlay_manifest_parse((const char *)text, (size_t)st.st_size, m);
    std::free(text);
    return true;
}

// 022 is the write bit of group and of others: mode 0755 passes, while 0775 leaves 020 and fails.
bool owned_private(const struct stat &st) { return st.st_uid == geteuid() && (st.st_mode & 022) == 0; }

// The checks before a library may be loaded. On success returns the open
// descriptor and the file's bytes (malloc'd); else -1 with *why set.
int checked_open(const char *path, const OverlayManifest &m, uint8_t **bytes, size_t *size, const char **why) {
    *bytes = nullptr;
    *size = 0;
    // The folder without its last slash, so that a link in its place is seen.
    const size_t cut = (size_t)(base_name(path) - path);
    // For "a/b.so" cut is 2 and the folder "a". A path without a slash, or a file directly under
    // "/", gives an empty folder name and is refused.
    const std::string dir(path, cut ? cut - 1 : 0);
    struct stat st;
    if (dir.empty() || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "its folder is not a plain folder";
        return -1;
    }
    if (!owned_private(st)) {
        *why = "its folder is not ours alone";
        return -1;
    }
    // From here on the tests use the descriptor, not the path, so a file renamed over this name in
    // the meantime cannot swap what was checked for something else.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : "it cannot be opened";
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
    } else if (!owned_private(st)) {
        *why = "it is not ours alone";
    } else if (!m.has_size) {
        *why = "its manifest has no size and checksum";
    } else if ((uint64_t)st.st_size != m.size) {
        *why = "its size differs from its manifest";
    } else {
        // The size has matched by now, so the manifest bounds how much is read and summed.
        uint8_t *b = read_fd(fd, (size_t)st.st_size);
        if (!b) {
            *why = "it cannot be read";
        } else if (psx_crc32(b, (size_t)st.st_size) != m.file_crc) {
            *why = "its checksum differs from its manifest";
            std::free(b);
        } else {
            *bytes = b;
            *size = (size_t)st.st_size;
            // The caller now owns both: the descriptor must go to load_fd and then settle_fd or
            // close, and the bytes to free.
            return fd;
        }
    }
    // Reached by every refusal after the open; the bytes were freed above or never allocated.
    close(fd);
    return -1;
}

// RTLD_NOW makes an unresolved symbol fail here and not in the middle of guest code. RTLD_LOCAL
// keeps a library's func_ names from serving later libraries, which may export the same ones.
void *load_fd(int fd) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return dlopen(proc, RTLD_NOW | RTLD_LOCAL);
}

// glibc finds an already loaded object by the name it was opened under, and
// ours is the descriptor's /proc name: while an object of that name stays
// loaded its descriptor stays open, so no later library gets the same name.
void settle_fd(int fd) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // RTLD_NOLOAD loads nothing: it gives a handle only if the object is still there. That handle
    // adds a reference, which dlclose drops at once, leaving the object as loaded as before.
    if (void *h = dlopen(proc, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        dlclose(h);
        return;
    }
    close(fd);
}

// The last entry fills the gap, so removal costs no shifting but changes the order. A path that is
// not in the index changes nothing.
void index_remove(const char *path) {
    for (int32_t i = 0; i < g_index_count; i++) {
        if (std::strcmp(g_index[i].path, path) != 0) continue;
        g_index[i] = g_index[--g_index_count];
        return;
    }
}

// The names in a folder that pass keep(name), sorted.
std::vector<std::string> list_dir(const char *dir, bool (*keep)(const char *)) {
    // A folder that cannot be opened looks the same as an empty one. Sorting makes the result
    // independent of readdir's order, so the same files are indexed in the same order each time.
    std::vector<std::string> names;
    DIR *d = opendir(dir);
    if (!d) return names;
    while (const dirent *e = readdir(d))
        if (keep(e->d_name)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Wider than library_name: any name with an underscore that ends in ".so". The preflight thus also
// tries, and may purge, files the index would not take.
bool any_library(const char *name) { return std::strchr(name, '_') && ends_with(name, ".so"); }
bool cg_folder(const char *name) { return std::strncmp(name, "cg", 2) == 0; }

// The callback for psx_overlay_elf_exports; user is the std::vector<std::string> that
// psx_overlay_load_dll passes, and each name is copied into it.
void collect_name(const char *name, void *user) { ((std::vector<std::string> *)user)->emplace_back(name); }

// The ABI check of one library: 1 kept, 0 purge, -1 left alone (not ours to load).
int preflight_one(const char *path) {
    char mpath[kPathLen + 8];
    OverlayManifest m;
    // Without a readable manifest m is all zero, so has_size is false and checked_open refuses the
    // library. It is then left alone with -1 and not purged.
    if (!manifest_path(path, mpath, sizeof mpath) || !read_manifest(mpath, &m)) std::memset(&m, 0, sizeof m);
    uint8_t *bytes;
    size_t size;
    const char *why = "";
    const int fd = checked_open(path, m, &bytes, &size, &why);
    psx_overlay_manifest_free(&m);
    if (fd < 0) {
        psx_overlay_log("refused %s: %s — DLL left to interpreter", path, why);
        return -1;
    }
    // Only the checks needed the bytes; the ABI is asked of the loaded object itself.
    std::free(bytes);
    void *h = load_fd(fd);
    // An object the dynamic linker rejects, such as one with a symbol it cannot resolve, is purged
    // like one of a wrong ABI.
    if (!h) {
        close(fd);
        return 0;
    }
    const auto abi = (OverlayAbiVersionFn)dlsym(h, "overlay_abi");
    // A library that does not export overlay_abi counts as version 0.
    const int version = abi ? abi() : 0;
    dlclose(h);
    // Must follow dlclose: only then does it show whether the object is really gone and the
    // descriptor may be closed.
    settle_fd(fd);
    return version == OVERLAY_ABI_VERSION ? 1 : 0;
}

// Registers one export against its manifest entry. Returns 1 when counted
// for this library.
int register_export(void *h, const char *name, const OverlayManifest &m, int32_t dll) {
    // "func_" and eight hex digits make 13 characters. Other exports, overlay_abi and overlay_init
    // among them, are passed over without being counted as unregistered.
    if (std::strlen(name) != 13 || std::strncmp(name, "func_", 5) != 0 || !is_hex(name + 5, 8)) return 0;
    const uint32_t value = hex8(name + 5);
    if (value == 0) return 0;
    const OverlayManifestFunc *f = nullptr;
    // The full address is compared, before masking, and the first matching entry wins. An export
    // with no entry or no ranges cannot be checked against RAM, so it is not registered.
    for (int32_t i = 0; i < m.count && !f; i++)
        if (m.funcs[i].address == value) f = &m.funcs[i];
    if (!f || f->range_count == 0) {
        g_unregistered++;
        return 0;
    }
    OverlayCandidate c{};
    c.range_count = f->range_count;
    for (int32_t r = 0; r < f->range_count; r++) {
        // Masking drops the segment bits: 0x80012340 becomes 0x00012340, the same physical address
        // that 0xA0012340 gives.
        c.range_start[r] = f->range_start[r] & 0x1FFFFFFFu;
        c.range_len[r] = f->range_len[r];
        // A range past the RAM image would have every validation read past it.
        if (!range_ok(c.range_start[r], c.range_len[r])) {
            g_unregistered++;
            return 0;
        }
    }
    if (g_psx_overlay_candidate_count >= PSX_OVERLAY_MAX_CANDIDATES) return 1;
    c.code = (OverlayFuncFn)dlsym(h, name);
    if (!c.code) {
        g_unregistered++;
        return 0;
    }
    c.address = value & 0x1FFFFFFFu;
    c.dll = dll;
    // Has the memory code watch each page the candidate's code came from.
    for (int32_t r = 0; r < c.range_count; r++) psx_mem_watch_pages(c.range_start[r], c.range_len[r]);
    const uint32_t now = candidate_crc(c);
    // With a CRC in the manifest the candidate starts valid only if RAM holds those bytes now,
    // else in state 1. Without one the present bytes are taken as the reference, so it always
    // starts valid.
    c.crc = f->crc_given ? f->crc : now;
    c.val_gen = ranges_gen(c.range_start, c.range_len, c.range_count);
    c.state = now != c.crc ? 1 : 0;
    const int32_t ci = add_candidate(c);
    if (ci < 0) return 1;
    // g_count.valid counts the candidates in state 0, so it rises here only for a match and must
    // fall whenever one leaves that state.
    if (c.state == 0) {
        g_count.valid++;
        // Walks the older candidates chained behind the new one. A JIT shard (dll -1) whose own
        // bytes are in RAM right now is retired to state 2 in favour of the library; one whose
        // bytes differ belongs to other code and stays.
        for (int32_t o = g_psx_overlay_candidates[ci].chain; o >= 0;) {
            OverlayCandidate &old = g_psx_overlay_candidates[o];
            if (old.dll == -1 && old.state != 2 && candidate_crc(old) == old.crc) {
                // A shard in state 1 was not in the valid count, so only one in state 0 is taken
                // off.
                if (old.state == 0) valid_dec();
                g_obsoleted++;
                old.state = 2;
                psx_overlay_log("sljit shard 0x%08X obsoleted by gcc DLL", old.address);
            }
            o = old.chain;
        }
    }
    return 1;
}

// Judged by the first character alone: unset, empty, "0" and also "0x1" are off, while "1", "yes"
// and even "no" are on.
bool env_set(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// A game id names a folder under the cache root where the preflight deletes
// files: only a plain name is taken.
bool plain_name(const char *s) {
    // 63 characters and the terminator just fill g_game_id. Refusing a slash, "." and any ".."
    // keeps the built path one folder below the root; "a..b" is refused too.
    const size_t n = std::strlen(s);
    if (n == 0 || n > 63 || std::strcmp(s, ".") == 0 || std::strstr(s, "..")) return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

// The two slots a library's loops call most, with their common case inline:
// a charge that reaches no device event or watchdog hook (the same rule and
// effect as the full charge; the summed paths' limit word folds the tests
// while it is set, and the gate sets it), and a fetch that hits the
// instruction cache (which costs nothing and changes nothing).
void abi_add_cycles(uint32_t n) {
    // A relaxed load and a separate store, not one atomic addition: other threads may read the
    // counter at any time, but the sum holds only while a single thread adds to it.
    const uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + n;
    // The comparison is strict, so a charge that lands exactly on the limit takes the full path. A
    // limit of 0 sends every charge there.
    if (__builtin_expect(now < g_psx_block_limit[0], 1)) {
        __atomic_store_n(&g_psx_cycles, now, __ATOMIC_RELAXED);
        g_psx_sched_starve_acc += n;
        g_psx_sched_sample_acc += n;
        return;
    }
    psx_sched_add_cycles_inline(n);
}
void abi_icache_fetch(CpuContext *ctx, uint32_t pc) {
    if (!psx_icache_hit(pc)) psx_icache_fetch(ctx, pc);
}

// Must run before any library gets the table, so psx_overlay_init calls it ahead of the scan. Most
// slots are functions; the escape slots are addresses of globals, through which a library sees
// their current values.
void fill_abi_table() {
    OverlayAbiTable &t = g_psx_overlay_abi_table;
    t.call_guest = psx_overlay_abi_call;
    t.irq_check = psx_overlay_abi_irq_check;
    t.irq_poll = psx_overlay_abi_irq_poll;
    t.add_cycles = abi_add_cycles;
    t.gte_command = psx_gte_execute;
    t.syscall = psx_syscall;
    t.dispatch_miss = psx_dispatch_miss;
    t.stack_guard = psx_trace_stack_guard;
    t.handler_return = psx_irq_handler_return;
    t.escape_flag = &g_psx_dispatch_escape;
    t.escapes_raised = &g_psx_bail_first_count;
    t.escapes_resolved = &g_psx_bail_resolved_count;
    t.ws_squash_x = psx_ws_squash_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_widen = psx_ws_backdrop_widen;
    t.fallback = psx_overlay_abi_fallback;
    t.timed_lw = psx_mem_timed_lw;
    t.timed_lh = psx_mem_timed_lh;
    t.timed_lb = psx_mem_timed_lb;
    t.timed_lwc2 = psx_mem_timed_lwc2;
    t.icache_fetch = abi_icache_fetch;
    t.hilo_busy = psx_timing_hilo_busy;
    t.hilo_wait = psx_timing_hilo_wait;
    t.mult_cycles = psx_timing_mult_cycles;
    t.multu_cycles = psx_timing_multu_cycles;
    t.gte_wait = psx_timing_gte_wait;
    t.gte_read_wait = psx_timing_gte_read_wait;
    t.precise_slice = psx_interp_precise_slice;
    t.gte_mfc2 = psx_gte_mfc2;
    t.gte_cfc2 = psx_gte_cfc2;
    t.gte_mtc2 = psx_gte_mtc2;
    t.gte_ctc2 = psx_gte_ctc2;
}

}  // namespace

namespace overlay_tier {

// psx_overlay_load_dll does not ask this itself, so a caller that wants each path loaded once has
// to.
bool overlay_loader_is_loaded(const char *path) {
    for (int32_t i = 0; i < g_loaded_count; i++)
        if (std::strcmp(g_loaded[i], path) == 0) return true;
    return false;
}

}  // namespace overlay_tier

const char *psx_overlay_platform_tag(void) { return kPlatform; }

// Built on the first call and then reused; the returned pointer stays valid for the whole run.
const char *psx_overlay_cg_dir_name(void) {
    if (!g_cg_name[0])
        std::snprintf(g_cg_name, sizeof g_cg_name, "cg%d_%08x", OVERLAY_CODEGEN_VERSION, (unsigned)PSX_OVERLAY_CG_HASH);
    return g_cg_name;
}

// Keeps one message of at most 255 characters and overwrites the one before, so of several
// messages in a row only the last can be read back.
void psx_overlay_log(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_last_message, sizeof g_last_message, format, ap);
    va_end(ap);
}

const char *psx_overlay_last_message(void) { return g_last_message; }

int32_t psx_overlay_cache_index_count(void) { return g_index_count; }
// An index out of range gives an empty string, never null. The pointer leads into the index
// itself, where a removal can put another path.
const char *psx_overlay_cache_index_path(int32_t i) { return i >= 0 && i < g_index_count ? g_index[i].path : ""; }
uint32_t psx_overlay_cache_index_address(int32_t i) { return i >= 0 && i < g_index_count ? g_index[i].address : 0; }
uint32_t psx_overlay_obsoleted_count(void) { return g_obsoleted; }

void psx_overlay_cache_index_dir(const char *dir) {
    if (!dir) return;
    for (const std::string &name : list_dir(dir, library_name)) {
        if (g_index_count >= kIndexCap) {
            psx_overlay_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
                            "interpreted. Raise CACHE_IDX_CAP.",
                            kIndexCap, dir);
            return;
        }
        bool known = false;
        // Names are compared without their folders, so the first folder indexed wins: a tcc
        // library is skipped while a gcc one of the same name is listed. It also makes indexing a
        // folder again add only what is new.
        for (int32_t i = 0; i < g_index_count && !known; i++) known = name == base_name(g_index[i].path);
        if (known) continue;
        IndexEntry &e = g_index[g_index_count];
        const int w = std::snprintf(e.path, sizeof e.path, "%s/%s", dir, name.c_str());
        // A path that does not fit has been written into the next free slot, but the count has not
        // moved, so the following name overwrites it.
        if (w <= 0 || (size_t)w >= sizeof e.path) continue;
        e.address = hex8(name.c_str());
        g_index_count++;
    }
}

// Loads each library once to ask its ABI version, deletes those that fail with their manifests,
// and leaves a marker so later runs skip the folder. Libraries added after that are not covered
// here, but psx_overlay_load_dll tests the version again before using one.
void psx_overlay_abi_preflight(const char *dir) {
    if (!dir) return;
    char marker[kPathLen + 32];
    std::snprintf(marker, sizeof marker, "%s/%s", dir, kMarker);
    struct stat st;
    if (lstat(marker, &st) == 0) return;
    // lstat sees a symbolic link as a link, so a link in the folder's place ends the preflight
    // before anything is loaded or deleted.
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!owned_private(st)) {
        psx_overlay_log("abi preflight: %s is not a folder of ours alone — left as it is", dir);
        return;
    }
    int kept = 0, purged = 0;
    for (const std::string &name : list_dir(dir, any_library)) {
        char path[kPathLen], mpath[kPathLen + 8];
        const int w = std::snprintf(path, sizeof path, "%s/%s", dir, name.c_str());
        if (w <= 0 || (size_t)w >= sizeof path) continue;
        const int verdict = preflight_one(path);
        if (verdict > 0) kept++;
        // Only 0 leads to deletion. A refused library (-1) stays on disk and in the index, and is
        // counted neither as kept nor as purged.
        if (verdict != 0) continue;
        unlink(path);
        if (manifest_path(path, mpath, sizeof mpath)) unlink(mpath);
        // The scan indexes a folder before its preflight, so a purged library is usually listed
        // already and must be taken out again.
        index_remove(path);
        purged++;
    }
    if (purged) psx_overlay_log("abi preflight: purged %d stale DLL(s), kept %d in %s", purged, kept, dir);
    const int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

// Only reports: it looks beside this build's cg folder for others that hold libraries, which
// explains an empty index. It loads and removes nothing.
void psx_overlay_cache_check_hash(const char *compiler) {
    if (!compiler) return;
    char parent[kPathLen];
    const int w = std::snprintf(parent, sizeof parent, "%s/%s/%s/%s", g_psx_overlay_cache_root, g_game_id, compiler,
                                kPlatform);
    if (w <= 0 || (size_t)w >= sizeof parent) return;
    for (const std::string &name : list_dir(parent, cg_folder)) {
        if (name == psx_overlay_cg_dir_name()) continue;
        const std::string sub = std::string(parent) + "/" + name;
        if (list_dir(sub.c_str(), any_library).empty()) continue;
        psx_overlay_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                        "autocompile is writing to a DIFFERENT codegen hash than this runtime reads -> ALL overlays run "
                        "INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                        "build's framework.",
                        compiler, psx_overlay_cg_dir_name(), compiler, name.c_str());
    }
}

int32_t psx_overlay_cache_scan(void) {
    // gcc is finished, purge included, before tcc is indexed. A gcc library that was just purged
    // therefore no longer hides a tcc one of the same name.
    for (const char *w : {"gcc", "tcc"}) {
        char dir[kPathLen];
        if (!cache_dir(w, dir, sizeof dir)) continue;
        psx_overlay_cache_index_dir(dir);
        psx_overlay_abi_preflight(dir);
    }
    // With even one library indexed, folders of other hashes are ordinary leftovers and not worth
    // a message.
    if (g_index_count == 0) {
        psx_overlay_cache_check_hash("gcc");
        psx_overlay_cache_check_hash("tcc");
    }
    return g_index_count;
}

// Adds libraries that have appeared since the last scan, and forgets which pages were checked, as
// those answers came from the older index. Before the tier is active it does nothing and returns
// 0.
int32_t psx_overlay_rescan(void) {
    if (!g_active) return 0;
    const int32_t r = psx_overlay_cache_scan();
    g_checked_count = 0;
    return r;
}

// Answers from the index, not the disk. "00012000_deadbeef.so" matches address 0x12000 with CRC
// 0xDEADBEEF; the second number starts at character 9, after the underscore.
int32_t psx_overlay_cache_has_dll(uint32_t address, uint32_t crc) {
    for (int32_t i = 0; i < g_index_count; i++) {
        const char *name = base_name(g_index[i].path);
        if (g_index[i].address == address && std::strlen(name) == kNameLen && is_hex(name + 9, 8) &&
            hex8(name + 9) == crc)
            return 1;
    }
    return 0;
}

// Goes through manifest, file checks, load, ABI version, overlay_init and export list in that
// order, and each step that fails ends the attempt with a message. Only when all have passed do
// exports become candidates.
void psx_overlay_load_dll(const char *path) {
    if (!path) return;
    char mpath[kPathLen + 32];
    OverlayManifest m;
    if (!manifest_path(path, mpath, sizeof mpath) || !read_manifest(mpath, &m) || m.count == 0) {
        if (!manifest_path(path, mpath, sizeof mpath)) std::snprintf(mpath, sizeof mpath, "%s", path);
        psx_overlay_log("no/empty manifest %s — DLL left to interpreter", mpath);
        return;
    }
    // Taken before registration, while the count rises only afterwards, so a library that
    // registers nothing leaves its number to the next one.
    const int32_t dll = g_library_count;
    uint8_t *bytes;
    size_t size;
    const char *why = "";
    const int fd = checked_open(path, m, &bytes, &size, &why);
    if (fd < 0) {
        psx_overlay_log("refused %s: %s — DLL left to interpreter", path, why);
        psx_overlay_manifest_free(&m);
        return;
    }
    errno = 0;
    void *h = load_fd(fd);
    const int err = errno;
    if (!h) {
        close(fd);
        psx_overlay_log("LoadLibrary(%s) failed: %lu", path, (unsigned long)err);
    } else if (const auto abi = (OverlayAbiVersionFn)dlsym(h, "overlay_abi");
               (abi ? abi() : 0) != OVERLAY_ABI_VERSION) {
        psx_overlay_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting and deleting stale cache entry",
                        path, abi ? (unsigned)abi() : 0u, (unsigned)OVERLAY_ABI_VERSION);
        dlclose(h);
        unlink(path);
    } else if (const auto init = (OverlayInitFn)dlsym(h, "overlay_init"); !init) {
        psx_overlay_log("no overlay_init in %s", path);
        dlclose(h);
    } else {
        // Must come before any export is registered: generated code reaches the runtime through
        // this table, and a registered candidate may be run.
        init(&g_psx_overlay_abi_table);
        std::vector<std::string> names;
        // The names are read from the bytes that were checked, while the addresses come from dlsym
        // on the loaded object.
        if (psx_overlay_elf_exports(bytes, size, collect_name, &names) < 0) {
            psx_overlay_log("no export dir in %s", path);
            dlclose(h);
        } else {
            int32_t n = 0;
            for (const std::string &name : names) n += register_export(h, name.c_str(), m, dll);
            psx_overlay_log("loaded %s -> %d candidates (%u no-manifest)", path, n, g_unregistered);
            if (n > 0) {
                if (g_loaded_count < kLoadedCap) std::snprintf(g_loaded[g_loaded_count++], kPathLen, "%s", path);
                g_library_count++;
            }
        }
    }
    // After a rejection the object is normally unloaded and the descriptor closes here; after a
    // successful load it is still there, so the descriptor stays open with it.
    if (h) settle_fd(fd);
    std::free(bytes);
    psx_overlay_manifest_free(&m);
}

// Any output pointer may be null and is then skipped. pages gets at most the smaller of n and
// checked_count entries, so the caller should read no more than that.
void psx_overlay_get_loader_status(int32_t *active, int32_t *valid, int32_t *checked_count, char *root,
                                   size_t root_size, char *game, size_t game_size, uint32_t *pages, int32_t n,
                                   uint32_t *last_crc, int32_t *file_found) {
    if (active) *active = (int32_t)g_active;
    if (valid) *valid = g_count.valid;
    if (checked_count) *checked_count = g_checked_count;
    if (root && root_size) std::snprintf(root, root_size, "%s", g_psx_overlay_cache_root);
    if (game && game_size) std::snprintf(game, game_size, "%s", g_game_id);
    for (int32_t i = 0; pages && i < n && i < g_checked_count; i++) pages[i] = g_checked_pages[i];
    if (last_crc) *last_crc = g_count.last_crc;
    if (file_found) *file_found = g_file_found;
}

void psx_overlay_get_loader_counters(int32_t *libraries, uint32_t *invalidations, uint32_t *unregistered,
                                     uint64_t *native_dispatches, uint64_t *interp_fallbacks,
                                     uint64_t *stale_blocked, uint32_t *selfmod_pc, uint32_t *selfmod_addr,
                                     uint32_t *selfmod_size, int32_t *libraries_again, uint32_t *revalidations) {
    if (libraries) *libraries = g_library_count;
    if (invalidations) *invalidations = g_count.invalidations;
    if (unregistered) *unregistered = g_unregistered;
    if (native_dispatches) *native_dispatches = g_count.native_dispatches;
    if (interp_fallbacks) *interp_fallbacks = g_count.interp_fallbacks;
    if (stale_blocked) *stale_blocked = g_count.stale_blocked;
    if (selfmod_pc) *selfmod_pc = g_selfmod_pc;
    if (selfmod_addr) *selfmod_addr = g_selfmod_addr;
    if (selfmod_size) *selfmod_size = g_selfmod_size;
    if (libraries_again) *libraries_again = g_library_count;
    if (revalidations) *revalidations = g_count.revalidations;
}

// ---- set-up -------------------------------------------------------------------------

void psx_overlay_init(const char *cache_root, const char *game_id) {
    // Once active, further calls change nothing. A call refused below leaves the tier inactive, so
    // a later one with good arguments can still succeed.
    if (g_active) return;
    if (!cache_root || !cache_root[0] || std::strlen(cache_root) > 511) {
        psx_overlay_log("overlay cache root is empty or longer than 511 characters: native overlay tier inactive");
        return;
    }
    if (!game_id || !plain_name(game_id)) {
        psx_overlay_log("overlay game id is not a plain folder name: native overlay tier inactive");
        return;
    }
    std::snprintf(g_psx_overlay_cache_root, sizeof g_psx_overlay_cache_root, "%s", cache_root);
    std::snprintf(g_game_id, sizeof g_game_id, "%s", game_id);
    fill_abi_table();
    psx_overlay_cache_scan();

    // The variable can only switch the tier on; unset or "0" leaves g_psx_jit_tier_enabled as it
    // was.
    if (env_set("PSX_SLJIT_ENABLE")) g_psx_jit_tier_enabled = 1;
    if (g_psx_jit_tier_enabled) {
        g_psx_jit_persist = 1;
        // Existing shards are registered before the worker starts. The root and game id must be
        // set by now, since the shard folder's path is built from them.
        psx_jit_shard_reload_all();
        if (env_set("PSX_SLJIT_SYNC")) g_psx_jit_async = 0;
        else if (g_psx_jit_async) psx_jit_worker_start();
    } else {
        g_psx_jit_persist = 0;
        psx_overlay_log("sljit tier DISABLED (emitter bug; gcc>interp). PSX_SLJIT_ENABLE=1 to re-enable");
    }

    if (const char *b = std::getenv("PSX_NATIVE_BLOCK"); b && b[0]) {
        std::string text(b);
        size_t i = 0;
        // Splits at blanks, tabs and commas. "0x80010000, 0x80020000" gives the first address,
        // then an empty piece between comma and blank, which is skipped, then the second.
        while (i < text.size()) {
            const size_t j = text.find_first_of(" \t,", i);
            const std::string tok = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
            i = j == std::string::npos ? text.size() : j + 1;
            if (tok.empty()) continue;
            // Base 0 reads "0x" as hex, a leading 0 as octal and the rest as decimal, so addresses
            // need their "0x". Text that is no number gives 0 and is ignored.
            const uint32_t v = (uint32_t)std::strtoul(tok.c_str(), nullptr, 0);
            if (v != 0) psx_overlay_native_block_add(v);
        }
        const int32_t n = psx_overlay_native_block_list(nullptr, 0);
        psx_overlay_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", b);
    }
    if (env_set("PSX_OVERLAY_NATIVE_OFF")) {
        psx_overlay_set_native_exec(0);
        psx_overlay_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Full suppression wins: when it is set, the rate limit is not even read.
    if (env_set("PSX_OVERLAY_IRQ_SUPPRESS")) {
        psx_overlay_irq_set_suppress(1, 0);
        psx_overlay_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *r = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); r && r[0]) {
        uint32_t n = (uint32_t)std::strtoul(r, nullptr, 0);
        // 0 as the second argument means no checks at all, as in the call above, so a limit of 0
        // or unreadable text becomes 1, a check on every call.
        if (n == 0) n = 1;
        psx_overlay_irq_set_suppress(1, n);
        psx_overlay_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    uint32_t budget = 0;
    if (const char *v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && v[0]) {
        budget = (uint32_t)std::strtoul(v, nullptr, 0);
        psx_overlay_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", budget);
    }
    const int32_t no_cdrom = env_set("PSX_OVERLAY_IRQ_NO_CDROM");
    if (no_cdrom) psx_overlay_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    const int32_t defer = env_set("PSX_OVERLAY_IRQ_DEFER_CDROM");
    if (defer) psx_overlay_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    const int32_t pump = env_set("PSX_OVERLAY_IRQ_POST_PUMP");
    if (pump) psx_overlay_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    // Called even when none of the variables is set; it then passes a budget of 0 and all three
    // switches off.
    psx_overlay_irq_set_gate(budget, no_cdrom, defer, pump);
    if (env_set("PSX_OVERLAY_DIFF")) {
        psx_overlay_set_diff_mode(1);
        psx_overlay_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    // Set last, after the tables, index and switches are in place, so psx_overlay_rescan does
    // nothing until set-up is complete.
    g_active = 1;
}
