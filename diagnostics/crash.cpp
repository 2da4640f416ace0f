// The fatal exit, the last-run report and the crash handlers.
//
// The report is built and written the same way from a fatal call, the exit
// hook and a signal handler, so every piece of it is async-signal-safe:
// static buffers, our own formatter, open/write/rename; no stdio, no malloc.
#include "diagnostics/crash.h"

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/mixed.h"
#include "diagnostics/crash_format.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/trace.h"
#include "diagnostics/watchdog.h"
#include "frontend/frame.h"
#include "platform/stack.h"

// Builds a JSON account of how the process ended in one static buffer and swaps it onto disk
// through a temporary file. A fatal call, the atexit hook and the signal handler all end in
// psx_crash_write_report, which appends its pieces in a fixed order and saves a complete shorter
// report before the risky stack scan. The first reason recorded is kept, because the exit hook
// writes the file again and has to repeat it. Handler state tells the writer to use stack bounds
// and image data read earlier, so psx_crash_install has to run first, and psx_crash_thread_init on
// each further thread whose stack is to be scanned.
void (*g_psx_crash_scan_hook)(void) = nullptr;

namespace {

constexpr const char *kReportName = "psx_last_run_report.json";
constexpr const char *kReportTmp = "psx_last_run_report.json.tmp";
constexpr size_t kMainStackReserve = 64u << 20;
constexpr size_t kAltStackBytes = 256u << 10;

char g_report[PSX_CRASH_REPORT_BYTES];
// Offset of the terminating null in g_report. It stays below PSX_CRASH_REPORT_BYTES, and the next
// piece overwrites that null.
uint64_t g_off = 0;

// Holds the caller's pointer, not a copy, so an origin string has to live until the last report is
// written.
std::atomic<const char *> g_exit_origin{"unknown"};
std::atomic<const char *> g_first_reason{nullptr};
char g_fatal_reason[1024];  // psx_crash_exit's reason outlives its caller's buffer
std::atomic<int> g_fatal_once{0};
char g_signal_reason[64];

// Set while a crash handler runs: the writer then reads nothing it has to
// compute and scans from the interrupted stack pointer.
std::atomic<int> g_in_handler{0};
std::atomic<uintptr_t> g_handler_sp{0};
// Taken by the first thread to enter crash_handler and not released, since that thread ends the
// process.
std::atomic<int> g_handler_latch{0};
std::atomic<int> g_installed{0};

char g_sec_profiles[8192];
char g_sec_stack_profile[24576];
// Static like the other section buffers: this one alone is 1 MiB, while the handler may run on an
// alternate stack of 256 KiB.
char g_sec_xprobe[1u << 20];
char g_sec_ce[49152];
char g_esc_reason[PSX_CRASH_ESCAPE_MAX + 1];
char g_esc_origin[PSX_CRASH_ESCAPE_MAX + 1];
// Reused for the module and for each scanned stack word, so every add must consume it before the
// next escape.
char g_esc_module[PSX_CRASH_ESCAPE_MAX + 1];

// ---- appending to the report ----

int report_vprintf(char *buf, size_t cap, uint64_t *offset, const char *fmt, va_list ap) {
    // All or nothing: returns 1 with the offset moved past the new text, or 0 with the offset and
    // the earlier text as they were.
    if (!buf || !offset) return 0;
    const uint64_t limit = cap < PSX_CRASH_REPORT_BYTES ? cap : PSX_CRASH_REPORT_BYTES;
    if (*offset >= limit) return 0;
    const uint64_t room = limit - *offset;
    const int n = psx_crash_vformat(buf + *offset, room, fmt, ap);
    // A result equal to room does not fit either, as the null needs a byte: with room 10, 9
    // characters pass and 10 are refused. The null put back at the old end hides whatever was
    // partly written.
    if (n < 0 || (uint64_t)n >= room) {
        buf[*offset] = '\0';
        return 0;
    }
    *offset += (uint64_t)n;
    return 1;
}

__attribute__((format(printf, 1, 2))) void add(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report_vprintf(g_report, sizeof g_report, &g_off, fmt, ap);
    va_end(ap);
}

// A fixed piece; skipped when it does not fit.
void put(const char *text, size_t len) {
    // The comparison is >= so that one byte remains for the terminating null.
    if (g_off + len >= PSX_CRASH_REPORT_BYTES) return;
    std::memcpy(g_report + g_off, text, len);
    g_off += len;
    g_report[g_off] = '\0';
}
void put(const char *text) { put(text, std::strlen(text)); }

// The data goes to the temporary name and only a fully written file is renamed, so a failed write
// leaves the previous report in place. Both names are relative to the working directory.
void write_file(const char *data, size_t len) {
    const int fd = open(kReportTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool ok = true;
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may accept only part of the data; the loop goes on with the rest.
        data += n;
        len -= (size_t)n;
    }
    if (close(fd) != 0) ok = false;
    if (ok) rename(kReportTmp, kReportName);
    else unlink(kReportTmp);
}

// ---- the executable's text and the mapped files ----

struct Image {
    uintptr_t base, text_lo, text_hi;  // text as offsets from base
    bool known;
};
Image g_image{0, 0, 0, false};

// Callback for dl_iterate_phdr: takes the first executable load segment. The nonzero return ends
// the walk after one object.
int image_of_program(struct dl_phdr_info *info, size_t, void *data) {
    Image *img = (Image *)data;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            img->base = info->dlpi_addr;
            img->text_lo = ph.p_vaddr;
            img->text_hi = ph.p_vaddr + ph.p_memsz;
            img->known = true;
            break;
        }
    }
    return 1;  // the first object is the program
}

// Does its work once. psx_crash_install calls it early so that a handler finds g_image filled and
// need not walk the loader's list.
void read_image() {
    if (!g_image.known) dl_iterate_phdr(image_of_program, &g_image);
}

// One file mapping, covering start up to but not including end. start - offset is where the file's
// byte 0 would lie, which the report uses as the module base.
struct Mapping {
    uintptr_t start, end, offset;
    // A byte offset, not a pointer; the names lie null-terminated one after another.
    uint32_t name;  // into g_names
    bool exec;
};
constexpr int kMaxMappings = 1024;
Mapping g_maps[kMaxMappings];
int g_nmaps = 0;
char g_names[131072];
size_t g_names_used = 0;
char g_maps_chunk[65536];
char g_maps_line[4096];

// Reads hex digits without a 0x prefix and leaves p on the first other character: "7f0a-" gives
// 0x7f0a with p on '-'. False when there was no digit.
bool parse_hex(const char *&p, uintptr_t *out) {
    uintptr_t v = 0;
    const char *s = p;
    for (;; p++) {
        const char c = *p;
        unsigned d;
        if (c >= '0' && c <= '9') d = (unsigned)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (unsigned)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = (unsigned)(c - 'A' + 10);
        else break;
        v = v << 4 | d;
    }
    *out = v;
    return p != s;
}

// "start-end perms offset dev inode   path": file mappings only.
void maps_line(const char *p) {
    Mapping m{};
    // The && and || chain also moves p past the '-' and the space, so the order of the tests is
    // the order of the fields.
    if (!parse_hex(p, &m.start) || *p++ != '-' || !parse_hex(p, &m.end) || *p++ != ' ') return;
    if (std::strlen(p) < 5) return;
    // The permissions are four characters such as "r-xp", so index 2 is the execute flag; the 5
    // skipped below are these and the space after them.
    m.exec = p[2] == 'x';
    p += 5;
    if (!parse_hex(p, &m.offset)) return;
    for (int field = 0; field < 2; field++) {  // dev, inode
        while (*p == ' ') p++;
        while (*p && *p != ' ') p++;
    }
    while (*p == ' ') p++;
    // Anonymous mappings have no path and special ones such as [stack] start with a bracket, so
    // the slash test drops both.
    if (*p != '/' || g_nmaps >= kMaxMappings) return;
    const size_t len = std::strlen(p);
    // A name that no longer fits drops its mapping, and addresses in it then count as unmapped.
    if (g_names_used + len + 1 > sizeof g_names) return;
    std::memcpy(g_names + g_names_used, p, len + 1);
    m.name = (uint32_t)g_names_used;
    g_names_used += len + 1;
    g_maps[g_nmaps++] = m;
}

// Reads /proc/self/maps in chunks (it is long under the sanitizers).
void read_maps() {
    // Starting from zero lets each call replace the earlier list; Mapping pointers from before
    // then refer to new contents.
    g_nmaps = 0;
    g_names_used = 0;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t line = 0;
    for (;;) {
        const ssize_t n = read(fd, g_maps_chunk, sizeof g_maps_chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            const char c = g_maps_chunk[i];
            // g_maps_line and line carry over from one read to the next, so a line split between
            // two chunks is joined again.
            if (c == '\n') {
                g_maps_line[line] = '\0';
                maps_line(g_maps_line);
                line = 0;
            } else if (line + 1 < sizeof g_maps_line) {
                // Characters beyond 4095 are dropped, which shortens an overlong path but keeps
                // its mapping.
                g_maps_line[line++] = c;
            }
        }
    }
    close(fd);
}

// Null when the address is in no recorded file mapping, which includes the stack and the heap.
const Mapping *mapping_of(uintptr_t a) {
    for (int i = 0; i < g_nmaps; i++)
        if (a >= g_maps[i].start && a < g_maps[i].end) return &g_maps[i];
    return nullptr;
}

// Returns a pointer into path, not a copy: "/usr/lib/libc.so" gives "libc.so", and a path without
// a slash comes back whole.
const char *base_name(const char *path) {
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (*p == '/') b = p + 1;
    return b;
}

// ---- stack reads ----

// Stack slots and code bytes are read with the sanitizer's checks off: the
// scan crosses other frames' redzones on purpose.
__attribute__((no_sanitize_address)) uintptr_t read_word(uintptr_t a) { return *(const volatile uintptr_t *)a; }
__attribute__((no_sanitize_address)) unsigned read_byte(uintptr_t a) { return *(const volatile uint8_t *)a; }

// The bytes ending at v are one of the call forms: E8 rel32, FF 15 disp32,
// FF D0..D7, FF 10..17, FF 50..57 disp8.
bool after_call(uintptr_t v) {
    // v would be the return address, so a call of five bytes begins at v - 5. A match is only
    // likely, as data or the tail of another instruction can have the same bytes. The caller must
    // ensure that the 6 bytes before v are readable.
    if (read_byte(v - 5) == 0xE8) return true;
    if (read_byte(v - 6) == 0xFF && read_byte(v - 5) == 0x15) return true;
    if (read_byte(v - 2) == 0xFF) {
        const unsigned m = read_byte(v - 1);
        if ((m >= 0xD0 && m <= 0xD7) || (m >= 0x10 && m <= 0x17)) return true;
    }
    // Here one displacement byte stands between the ModRM byte and v, so both tests sit one byte
    // lower than in the form above.
    if (read_byte(v - 3) == 0xFF) {
        const unsigned m = read_byte(v - 2);
        if (m >= 0x50 && m <= 0x57) return true;
    }
    return false;
}

// How far below a stack's low bound an overflowing frame may have put sp:
// the kernel's default guard gap below a growing stack (256 pages).
constexpr uintptr_t kGuardGap = 1u << 20;
constexpr uintptr_t kPage = 4096;

// The first address at or above from on a mapped page, or to when no page
// below to is mapped (mincore fails on unmapped pages; a plain system call,
// safe in a handler).
uintptr_t first_mapped(uintptr_t from, uintptr_t to) {
    // mincore needs a page-aligned address, hence the rounding down. For from 0x7010 a mapped page
    // 0x7000 gives 0x7010 itself; if 0x8000 is the first mapped page, the result is 0x8000.
    for (uintptr_t page = from & ~(kPage - 1); page < to; page += kPage) {
        unsigned char resident;
        if (mincore(reinterpret_cast<void *>(page), kPage, &resident) == 0) return page > from ? page : from;
    }
    return to;
}

// The bounds of the stack the scan starts on: the thread's or the running
// fiber's, already read (never computed in a handler). A stack overflow
// faults with sp just below the low bound: the scan then starts from the
// lowest mapped word above it. False when start lies elsewhere outside them.
bool scan_bounds(uintptr_t *start, bool in_handler, uintptr_t *high) {
    uintptr_t lo = 0, hi = 0;
    // In a handler only bounds stored earlier are used; a thread that has none gets no scan.
    const int known = in_handler ? psx_stack_bounds_known(&lo, &hi) : psx_stack_bounds(&lo, &hi);
    if (!known || *start >= hi) return false;
    if (*start < lo) {
        // Just below the low bound means less than 1 MiB: a start 0x100 below lo is accepted, one
        // 0x100000 below is refused as not belonging to this stack.
        if (lo - *start >= kGuardGap) return false;
        *start = first_mapped(lo, hi);
        if (*start >= hi) return false;
    }
    *high = hi;
    return true;
}

// ---- report pieces ----

void seh_block(const PsxCrashException *e, bool in_handler) {
    const bool av = e->code == PSX_CRASH_ACCESS_VIOLATION;
    // crash_handler passes 0 for a read, 1 for a write and 8 for an instruction fetch, which falls
    // into the last case. Other exception codes print "?".
    const char *access = !av ? "?" : e->access == 0 ? "read" : e->access == 1 ? "write" : "execute";
    add("  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"address\": \"0x%016llX\",\n    \"access\": \"%s\",\n"
        "    \"fault_addr\": \"0x%016llX\",\n",
        (unsigned long)e->code, (unsigned long long)e->address, access,
        (unsigned long long)(av ? e->fault_addr : 0));
    // Has to come before the lookups below, both for the faulting address and for the scanned
    // words.
    read_maps();
    const Mapping *m = mapping_of((uintptr_t)e->address);
    // A mapping at 0x401000 with file offset 0x1000 gives base 0x400000. With no mapping the base
    // is 0 and module_offset is the full address.
    const uintptr_t base = m ? m->start - m->offset : 0;
    psx_crash_json_escape(m ? g_names + m->name : "", g_esc_module);
    add("    \"module\": \"%s\",\n    \"module_base\": \"0x%016llX\",\n    \"module_offset\": \"0x%llX\",\n",
        g_esc_module, (unsigned long long)base, (unsigned long long)(e->address - base));
    put("    \"stack_scan\": [");
    uintptr_t high = 0;
    uintptr_t sp = (uintptr_t)e->sp & ~(uintptr_t)7;
    if (sp && scan_bounds(&sp, in_handler, &high)) {
        int emitted = 0;
        // Looks at no more than 512 words, 4096 bytes, from sp, and stops after 24 hits or at the
        // top of the stack.
        for (uintptr_t a = sp; a + 8 <= high && a < sp + 512 * 8 && emitted < 24; a += 8) {
            const uintptr_t v = read_word(a);
            if (v <= 0xFFFF) continue;
            const Mapping *vm = mapping_of(v);
            // Any pointer into executable memory is listed, without the call test that
            // native_stack applies, so function pointers and stale return addresses can appear
            // too.
            if (!vm || !vm->exec) continue;
            psx_crash_json_escape(base_name(g_names + vm->name), g_esc_module);
            add("%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", emitted ? "," : "", g_esc_module,
                (unsigned long long)(v - (vm->start - vm->offset)));
            emitted++;
        }
    }
    put("\n    ]\n  },\n");
}

void cpu_block() {
    // One read of the global, so the null test and all the fields below use the same context.
    const CpuContext *c = g_psx_cpu_ctx;
    if (!c) {
        put("  \"cpu\": null,\n");
        return;
    }
    add("  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n    \"sr\": \"0x%08X\",\n"
        "    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"gpr\": [",
        c->pc, c->hi, c->lo, c->cop0[12], c->cop0[13], c->cop0[14]);
    // The comma goes before every element but the first, as in the other lists of the report, so
    // none is left trailing.
    for (int i = 0; i < 32; i++) add("%s\"0x%08X\"", i ? "," : "", c->gpr[i]);
    put("]\n  },\n");
}

void guard_block() {
    static uint32_t recent[64];
    uint32_t total = 0;
    const int32_t n = psx_trace_stack_guard_recent(recent, &total);
    add("  \"recursion_func\": \"0x%08X\",\n  \"recent_fn\": {\n    \"total\": %u,\n    \"count\": %d,\n    \"addrs\": [",
        psx_trace_stack_guard_trip_fn(), total, n);
    for (int32_t i = 0; i < n; i++) add("%s\"0x%08X\"", i ? "," : "", recent[i]);
    put("]\n  },\n");
}

void sections() {
    g_sec_profiles[0] = '\0';
    // Its text carries its own keys.
    if (psx_trace_pc_profiles_json(g_sec_profiles, sizeof g_sec_profiles) > 0) put(g_sec_profiles);
    const int32_t n = psx_frontend_stack_profile_json(g_sec_stack_profile, (int32_t)sizeof g_sec_stack_profile);
    const int32_t nx = psx_xprobe_json(g_sec_xprobe, sizeof g_sec_xprobe);
    const int32_t nc = psx_trace_ce_profile_json(g_sec_ce, sizeof g_sec_ce);
    const struct {
        const char *key;
        const char *text;
        int32_t n;
    } rows[] = {{"stack_profile", g_sec_stack_profile, n}, {"xprobe", g_sec_xprobe, nx}, {"ce_profile", g_sec_ce, nc}};
    for (const auto &r : rows) {
        // A section without text is left out together with its key.
        if (r.n <= 0) continue;
        add("  \"%s\": ", r.key);
        // put copies the text as it is; passed to add as a format, any percent sign in it would be
        // interpreted.
        put(r.text);
        put(",\n");
    }
}

// A return address as an offset from the program's base, with the number of times it was seen;
// used for runs and for the histogram.
struct Run {
    uint32_t rva;
    int n;
};

// Frames of the native stack: return addresses into the program's text that
// follow a call instruction, as runs of equal addresses and a histogram.
void native_stack(const PsxCrashException *e, bool in_handler) {
    // Static, but entries from an earlier call do no harm, as only the first nhist are looked at
    // and nhist starts at 0.
    static Run hist[24];
    uintptr_t start;
    // Starts at the faulting stack pointer if there is an exception, at the interrupted one for
    // other signals, and at this function's own frame in a normal call.
    if (e) start = (uintptr_t)e->sp & ~(uintptr_t)7;
    else if (in_handler) start = g_handler_sp.load() & ~(uintptr_t)7;
    else start = (uintptr_t)__builtin_frame_address(0);
    // dl_iterate_phdr is not async-signal-safe, so a handler works with the image read at install.
    if (!in_handler) read_image();
    const Image img = g_image;
    add("  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n    \"text_lo_rva\": \"0x%llX\",\n"
        "    \"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
        (unsigned long long)img.base, (unsigned long long)img.text_lo, (unsigned long long)img.text_hi);
    int total = 0, runs = 0, nhist = 0;
    uintptr_t high = 0;
    if (img.known && start && scan_bounds(&start, in_handler, &high)) {
        // The 7 bytes added to the low end keep after_call, which reads down to v - 6, inside the
        // text.
        const uintptr_t lo = img.base + img.text_lo + 7, hi = img.base + img.text_hi;
        // The run being collected; n == 0 means that none has begun.
        Run open{0, 0};
        for (uintptr_t a = start; a + 8 <= high && total < 300000; a += 8) {
            const uintptr_t v = read_word(a);
            if (v < lo || v >= hi || !after_call(v)) continue;
            if (g_psx_crash_scan_hook) g_psx_crash_scan_hook();
            const uint32_t rva = (uint32_t)(v - img.base);
            total++;
            // The histogram takes the first 24 distinct addresses in order of appearance. Further
            // ones still count in total and in the runs.
            int h = 0;
            while (h < nhist && hist[h].rva != rva) h++;
            if (h < nhist) hist[h].n++;
            else if (nhist < 24) hist[nhist++] = Run{rva, 1};
            // Equal neighbours, as deep recursion leaves them, merge: A A A B becomes A with n 3
            // and B with n 1.
            if (open.n && open.rva == rva) {
                open.n++;
                continue;
            }
            // A run is written once a different address follows it. After 256 runs the scan goes
            // on only for total and the histogram.
            if (open.n && runs < 256) add("%s{\"rva\":\"0x%X\",\"n\":%d}", runs++ ? "," : "", open.rva, open.n);
            open = Run{rva, 1};
        }
        // The last run has no successor to trigger its output, so it is written here.
        if (open.n && runs < 256) add("%s{\"rva\":\"0x%X\",\"n\":%d}", runs++ ? "," : "", open.rva, open.n);
    }
    add("],\n    \"total_frames\": %d,\n    \"runs_emitted\": %d,\n    \"histogram\": [", total, runs);
    for (int h = 0; h < nhist; h++) add("%s{\"rva\":\"0x%X\",\"n\":%u}", h ? "," : "", hist[h].rva, (unsigned)hist[h].n);
    put("]\n  },\n");
}

void tails() {
    const uint64_t dt = psx_trace_dispatch_tail_total();
    // With a total of 300 this gives 256, and the loop below covers entries 44 to 299, oldest
    // first.
    const uint64_t dn = dt < 256 ? dt : 256;
    add("  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"addrs\": [", (unsigned long long)dt,
        (int)dn);
    for (uint64_t i = dt - dn; i < dt; i++)
        add("%s\"0x%08X\"", i == dt - dn ? "" : ",", psx_trace_dispatch_tail_get((uint16_t)i));
    put("]\n  },\n");

    // The total is read once, so the printed count and the loop agree even if the counter moves
    // on.
    const uint64_t mt = psx_trace_dispatch_miss_total();
    const uint64_t mn = mt < 50 ? mt : 50;
    add("  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
        (unsigned long long)mt, (int)mn);
    for (uint64_t s = mt - mn; s < mt; s++) {
        DispatchMissEntry m;
        psx_trace_dispatch_miss_get(s, &m);
        add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"frame\":%u}",
            s == mt - mn ? "" : ",", (unsigned long long)s, m.addr, m.phys, m.ra, m.a0, m.a1, m.frame);
    }
    put("]\n  },\n");

    // The acquire load makes the ring's contents visible along with its pointer. Without a ring
    // the count is 0 and the loop does not run.
    const DirtyBlockEntry *ring = __atomic_load_n(&g_psx_dirty_block_ring, __ATOMIC_ACQUIRE);
    const uint64_t bt = g_psx_dirty_block_seq;
    const uint64_t bn = !ring ? 0 : bt < 100 ? bt : 100;
    add("  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [", (unsigned long long)bt,
        (int)bn);
    for (uint64_t s = bt - bn; s < bt; s++) {
        const DirtyBlockEntry &b = ring[s & (PSX_DIRTY_BLOCK_RING - 1)];
        add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
            s == bt - bn ? "" : ",", (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.frame);
    }
    // Closes the report's outermost object, so tails has to be the last piece.
    put("]\n  }\n}\n");
}

// Replaces only a null, so the earliest reason wins. The pointer itself is stored; callers pass
// static buffers or literals.
void set_first_reason(const char *reason) {
    const char *none = nullptr;
    g_first_reason.compare_exchange_strong(none, reason);
}

// Ends the thread's process by sig, the way the signal would have.
void die_by(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    // The default action must be in place before raise, otherwise the signal would enter
    // crash_handler again.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Inside the handler sig is blocked, so raise only leaves it pending; unblocking it below
    // delivers it and ends the process.
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Reached only if the signal did not end the process; it follows the shell's convention, so
    // SIGSEGV (11) gives 139.
    _exit(128 + sig);
}

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void crash_handler(int sig, siginfo_t *si, void *ucv) {
    // Limits the handler's time: if the report hangs, SIGALRM arrives after 10 seconds, and its
    // default action ends the process.
    alarm(10);
    int idle = 0;
    if (!g_handler_latch.compare_exchange_strong(idle, 1)) {
        // Another thread is writing the report: give it 2 s, then go.
        for (int i = 0; i < 200; i++) {
            struct timespec ts{0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        die_by(sig);
    }
    const ucontext_t *uc = (const ucontext_t *)ucv;
    const uintptr_t sp = uc ? (uintptr_t)uc->uc_mcontext.gregs[REG_RSP] : 0;
    // Stored before g_in_handler is set, so a writer that sees the flag also finds the stack
    // pointer.
    g_handler_sp.store(sp);
    g_in_handler.store(1);
    // A positive si_code means that the kernel raised the signal for a fault. Those sent by kill
    // or raise, and SIGABRT, have no faulting instruction to describe and take the plain path
    // below.
    if (sig != SIGABRT && si && si->si_code > 0) {
        PsxCrashException e;
        std::memset(&e, 0, sizeof e);
        // SIGBUS shares the access violation code with SIGSEGV, and every SIGFPE is reported as a
        // division by zero.
        e.code = sig == SIGFPE   ? PSX_CRASH_INT_DIVIDE_BY_ZERO
                 : sig == SIGILL ? PSX_CRASH_ILLEGAL_INSTRUCTION
                                 : PSX_CRASH_ACCESS_VIOLATION;
        e.access = -1;
        if (e.code == PSX_CRASH_ACCESS_VIOLATION) {
            // Page-fault error code: bit 4 instruction fetch, bit 1 write.
            const uint64_t err = uc ? (uint64_t)uc->uc_mcontext.gregs[REG_ERR] : 0;
            // The fetch bit is tested first: 0x14 gives 8 (execute), 0x6 gives 1 (write) and 0x4
            // gives 0 (read).
            e.access = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
            e.fault_addr = (uint64_t)(uintptr_t)si->si_addr;
        }
        e.address = uc ? (uint64_t)uc->uc_mcontext.gregs[REG_RIP] : 0;
        e.sp = sp;
        // This call returns, unlike psx_crash_on_signal, so the process is ended separately
        // afterwards.
        psx_crash_on_seh(&e);
        die_by(sig);
    }
    psx_crash_on_signal(sig);
}

}  // namespace

// Appends to a caller's buffer by the same rule as the report's own pieces: 1 when the whole text
// fitted, 0 with nothing added. A cap above PSX_CRASH_REPORT_BYTES is cut to it.
int psx_crash_report_printf(char *buf, size_t cap, uint64_t *offset, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int ok = report_vprintf(buf, cap, offset, fmt, ap);
    va_end(ap);
    return ok;
}

// Starts the buffer anew on each call, so a later report replaces an earlier one in memory and on
// disk. A null exception leaves out the "seh" part.
void psx_crash_write_report(const char *reason, const PsxCrashException *exception) {
    const bool in_handler = g_in_handler.load() != 0;
    g_off = 0;
    g_report[0] = '\0';
    char stamp[64] = {};
    psx_crash_utc_text((int64_t)time(nullptr), stamp, sizeof stamp);
    psx_crash_json_escape(reason ? reason : "(unknown)", g_esc_reason);
    psx_crash_json_escape(g_exit_origin.load(), g_esc_origin);
    // Leaves the outer object open; the pieces that follow end in a comma until one of them closes
    // it.
    add("{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"build\": \"%s\",\n  \"timestamp\": \"%s\",\n"
        "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
        "  \"last_store_pc\": \"0x%08X\",\n",
        g_esc_reason, g_esc_origin, psx_crash_build_text(), stamp, (unsigned long long)g_psx_frame_count,
        (int)g_psx_dispatch_depth, (unsigned)g_psx_last_func_addr, (unsigned)g_psx_last_store_pc);
    if (exception) seh_block(exception, in_handler);
    cpu_block();
    guard_block();
    sections();
    // A whole report on disk before the stack scan, which may fault.
    static const char kNoStack[] = "  \"native_stack\": null\n}\n";
    const uint64_t scan_at = g_off;
    if (scan_at + sizeof kNoStack <= PSX_CRASH_REPORT_BYTES) {
        // Copied past the end without moving g_off, so native_stack later overwrites this
        // provisional ending. sizeof includes the null, which the write below leaves out.
        std::memcpy(g_report + scan_at, kNoStack, sizeof kNoStack);
        write_file(g_report, scan_at + sizeof kNoStack - 1);
    }
    native_stack(exception, in_handler);
    tails();
    // Replaces the shorter file. If the scan faulted, this line is not reached and the shorter
    // file stays.
    write_file(g_report, g_off);
}

void psx_crash_exit(const char *reason) {
    // A second fatal call, from another thread or from within the report code, leaves at once and
    // runs no exit hooks.
    if (g_fatal_once.exchange(1) != 0) _exit(1);
    if (!reason) reason = "(fatal)";
    // Copies at most 1023 characters into a zeroed static buffer that is filled only once, so the
    // text stays terminated.
    std::strncpy(g_fatal_reason, reason, sizeof g_fatal_reason - 1);
    set_first_reason(g_fatal_reason);
    std::fprintf(stderr, "corvane runtime: fatal: %s\n", g_fatal_reason);
    psx_crash_write_report(g_fatal_reason, nullptr);
    psx_watchdog_fatal_dump(nullptr);
    // Runs the exit hook, which writes the report again; the reason had to be recorded before this
    // point to appear there.
    std::exit(1);
}

const char *psx_crash_reason(void) { return g_first_reason.load(); }

void psx_crash_set_exit_origin(const char *origin) {
    if (origin) g_exit_origin.store(origin);
}

// The first fatal reason survives the exit hook: sites that write no crash
// line would otherwise leave only "atexit" behind.
void psx_crash_on_atexit(void) {
    const char *first = g_first_reason.load();
    psx_crash_write_report(first ? first : "atexit", nullptr);
}

// Gives "signal_11" for signal 11. The text is in a static buffer that the next call overwrites.
const char *psx_crash_signal_name(int sig) {
    psx_crash_format(g_signal_reason, sizeof g_signal_reason, "signal_%d", sig);
    return g_signal_reason;
}

void psx_crash_on_signal(int sig) {
    const char *reason = psx_crash_signal_name(sig);
    psx_crash_write_report(reason, nullptr);
    set_first_reason(reason);
    psx_watchdog_fatal_dump(nullptr);
    die_by(sig);
}

// Records and dumps but returns, leaving it to the caller to end the process.
void psx_crash_on_seh(const PsxCrashException *exception) {
    psx_crash_write_report("seh", exception);
    set_first_reason("seh");
    psx_watchdog_fatal_dump(nullptr);
}

// Works for the calling thread only, so it has to run on the thread itself. The alternate stack
// lets the handler run after an overflow, and asking for the bounds with null outputs serves to
// have them known before a crash.
void psx_crash_thread_init(void) {
    psx_stack_alt_install(kAltStackBytes);
    psx_stack_bounds(nullptr, nullptr);
}

// Repeated calls return 0 and change nothing. Otherwise the result is atexit's, nonzero when the
// hook could not be registered.
int psx_crash_install(void) {
    if (g_installed.exchange(1) != 0) return 0;
    // The main thread's reserve, before its bounds are first read.
    psx_stack_reserve_main(kMainStackReserve);
    psx_crash_thread_init();
    read_image();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = crash_handler;
    // SA_SIGINFO passes the fault details and registers to the handler; SA_ONSTACK moves it to the
    // alternate stack, without which an overflowed stack would leave it no room.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // A fault inside the handler kills at once; the watchdog's stack samples
    // wait.
    for (int s : kCrashSignals) sigaddset(&sa.sa_mask, s);
    sigaddset(&sa.sa_mask, psx_watchdog_sample_signal());
    for (int s : kCrashSignals) sigaction(s, &sa, nullptr);
    return atexit(psx_crash_on_atexit);
}
