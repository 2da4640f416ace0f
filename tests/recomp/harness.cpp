/*
 * Runs a guest program in the interpreter, through the dispatch switch and through the dispatcher,
 * and describes as text where the results differ. The runs share global RAM, the global clock and
 * one context, so differential resets the machine before each and keeps only an Outcome snapshot
 * afterwards. Comparison works on those snapshots alone. Reference outcomes come from a child
 * process instead, parsed from the lines it prints.
 */
#include "tests/recomp/harness.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/crc32.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"
#include "core/timing.h"
#include "tests/support/guest_context.h"
#include "tests/support/guest_machine.h"

extern char **environ;

namespace recomp_test {

// An unknown name gives 0, which a caller cannot tell from a symbol at address 0.
uint32_t Program::at(const std::string &name) const {
    auto it = symbols.find(name);
    return it == symbols.end() ? 0 : it->second;
}

// A missing file, or one shorter than the 2048-byte header, gives an empty Program with load 0 and
// no symbols.
Program load_program(const std::string &dir, const std::string &name) {
    Program p;
    std::ifstream f(dir + "/" + name + ".exe", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    if (bytes.size() < 2048) return p;
    uint32_t size = 0;
    std::memcpy(&p.load, bytes.data() + 0x18, 4);
    std::memcpy(&size, bytes.data() + 0x1C, 4);
    // The header's size is cut to what the file holds: a 3000-byte file yields at most 952 bytes
    // of text.
    if (size > bytes.size() - 2048) size = (uint32_t)(bytes.size() - 2048);
    p.text.assign(bytes.begin() + 2048, bytes.begin() + 2048 + size);
    std::ifstream s(dir + "/" + name + ".sym");
    std::string line;
    while (std::getline(s, line)) {
        std::istringstream ls(line);
        std::string addr, type, sym;
        // Lines with fewer than three fields are skipped, and a repeated name keeps its last
        // address.
        if (ls >> addr >> type >> sym) p.symbols[sym] = (uint32_t)std::stoul(addr, nullptr, 16);
    }
    return p;
}

void reset_machine(CpuContext &ctx, const Program &p) {
    std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
    std::memset(g_psx_scratchpad, 0, PSX_SCRATCHPAD_SIZE);
    // Keeps the low 21 bits, the offset into RAM: 0x80100000 becomes 0x100000.
    const uint32_t phys = p.load & 0x1FFFFFu;
    if (phys + p.text.size() <= PSX_RAM_SIZE) std::memcpy(g_psx_ram + phys, p.text.data(), p.text.size());
    test_support::reset_time_and_interrupts();
    g_psx_interp_aborted = 0;
    g_psx_last_store_pc = 0;
    ctx = CpuContext{};
    test_support::init_context(ctx);
    // Set last, because the context is cleared and initialised just above.
    ctx.gpr[PSX_CPU_REG_SP] = 0x801FFFF0u;
}

// Fills in machine state only; finished, error and calls belong to the runner.
void record_outcome(Outcome &o, const CpuContext &ctx) {
    std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
    o.hi = ctx.hi;
    o.lo = ctx.lo;
    o.sr = ctx.cop0[PSX_COP0_SR];
    o.ram_crc = psx_crc32(g_psx_ram, PSX_RAM_SIZE);
    o.cycles = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
}

namespace {

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

}  // namespace

Outcome run_interpreted(CpuContext &ctx, uint32_t entry, uint64_t max_steps) {
    Outcome o;
    uint32_t pc = entry;
    // The step that ends the program leaves by break and is not counted: a program ending on its
    // third step has calls == 2.
    for (; o.calls < max_steps; o.calls++) {
        uint32_t next = 0;
        const int r = psx_interp_step(&ctx, pc, &next);
        if (g_psx_interp_aborted) {
            o.error = "interpreter stopped at " + hex(g_psx_interp_abort_pc) + ": " +
                      (g_psx_interp_abort_reason ? g_psx_interp_abort_reason : "?");
            break;
        }
        // A nonzero result means the next address is in ctx.pc; otherwise it is in next.
        pc = r ? ctx.pc : next;
        if (pc == 0) {
            o.finished = true;
            break;
        }
    }
    if (!o.finished && o.error.empty()) o.error = "did not end within the step limit";
    record_outcome(o, ctx);
    return o;
}

Outcome run_translated(CpuContext &ctx, uint32_t entry, uint64_t max_calls) {
    Outcome o;
    uint32_t pc = entry;
    for (; o.calls < max_calls; o.calls++) {
        // Cleared before each call so that an old address cannot pass for the new continuation; a
        // pc still 0 afterwards ends the run.
        ctx.pc = 0;
        if (!tr_dispatch_switch(&ctx, pc)) {
            o.error = "no translation for " + hex(pc);
            break;
        }
        pc = ctx.pc;
        if (pc == 0) {
            o.finished = true;
            break;
        }
    }
    if (!o.finished && o.error.empty()) o.error = "did not end within the call limit";
    record_outcome(o, ctx);
    return o;
}

// There is no step limit here: the run counts as finished once psx_dispatch returns, and calls
// stays 0.
Outcome run_dispatched(CpuContext &ctx, uint32_t entry) {
    Outcome o;
    psx_dispatch(&ctx, entry);
    o.finished = true;
    record_outcome(o, ctx);
    return o;
}

// The calls counts are left out, since steps and switch calls measure different things.
std::string compare(const Outcome &t, const Outcome &i) {
    std::string d;
    if (!t.finished) d += "translated run: " + t.error + "; ";
    if (!i.finished) d += "interpreted run: " + i.error + "; ";
    for (int r = 0; r < 32; r++)
        if (t.gpr[r] != i.gpr[r]) d += "r" + std::to_string(r) + " " + hex(t.gpr[r]) + " != " + hex(i.gpr[r]) + "; ";
    if (t.hi != i.hi) d += "hi " + hex(t.hi) + " != " + hex(i.hi) + "; ";
    if (t.lo != i.lo) d += "lo " + hex(t.lo) + " != " + hex(i.lo) + "; ";
    if (t.sr != i.sr) d += "sr " + hex(t.sr) + " != " + hex(i.sr) + "; ";
    if (t.ram_crc != i.ram_crc) d += "RAM crc " + hex(t.ram_crc) + " != " + hex(i.ram_crc) + "; ";
    if (t.cycles != i.cycles) d += "cycles " + std::to_string(t.cycles) + " != " + std::to_string(i.cycles) + "; ";
    return d;
}

std::map<std::string, Outcome> run_reference(const std::string &dir, const std::string &program,
                                             const std::vector<std::string> &entries) {
    std::map<std::string, Outcome> out;
    std::vector<std::string> args{RECOMP_REFERENCE, dir, program};
    args.insert(args.end(), entries.begin(), entries.end());
    std::vector<char *> argv;
    // argv points into the strings of args, which must not change until the spawn.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return out;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed before reading, or read would never see the end of the
    // output.
    close(fds[1]);
    std::string text;
    char buf[4096];
    // Reads to the end before waitpid; a child with more output than the pipe holds would
    // otherwise block while the parent waits.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
    close(fds[0]);
    if (spawned != 0) return out;
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name;
        int finished = 0;
        Outcome o;
        // The name and flag come first; from std::hex on, every number is hexadecimal, cycles
        // included, so "10" reads as 16.
        ls >> name >> finished >> std::hex;
        for (uint32_t &r : o.gpr) ls >> r;
        ls >> o.hi >> o.lo >> o.sr >> o.ram_crc >> o.cycles;
        // A short or malformed line is dropped whole, so its entry is absent from the map.
        if (!ls) continue;
        o.finished = finished != 0;
        if (!o.finished) o.error = "the reference run did not end";
        out[name] = o;
    }
    return out;
}

std::string differential(const Program &p, uint32_t entry, const Outcome *reference, uint64_t *cycles_out,
                         void (*setup)(CpuContext &)) {
    CpuContext ctx{};
    auto start = [&] {
        reset_machine(ctx, p);
        if (setup) setup(ctx);
    };
    start();
    const Outcome i = run_interpreted(ctx, entry);
    start();
    const Outcome t = run_translated(ctx, entry);
    start();
    const Outcome d = run_dispatched(ctx, entry);
    // ctx is a local, so no SR pointer into it may outlive this call.
    psx_mem_set_sr_ptr(nullptr);
    if (cycles_out) *cycles_out = t.cycles;
    // The interpreted run is the yardstick for both translated runs; the reference is compared
    // with the direct one only.
    std::string diff = compare(t, i);
    if (const std::string dd = compare(d, i); !dd.empty()) diff += "through the dispatcher: " + dd;
    if (reference) {
        if (const std::string dr = compare(t, *reference); !dr.empty()) diff += "against the interpreted reference: " + dr;
    }
    return diff;
}

// Reads RAM as the last run left it, so after differential that is the dispatcher's run. Index 3
// reads offset 0x10000C.
uint32_t mailbox_word(uint32_t index) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + 0x100000 + 4 * index, 4);
    return v;
}

}  // namespace recomp_test
