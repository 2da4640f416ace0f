// Compiled-versus-interpreted lockstep. A recording (mode 1) keeps every
// load and store the CPU context's accessors see while translated code runs;
// a replay (mode 2) steps the interpreter from a copy of the context taken at
// the recording's start, answers its loads from the log without touching the
// bus (a device register read twice would change the device), performs none
// of its stores and compares each with the log. The first difference found
// stays as the result.
//
// A function recording brackets one call from interpreted into translated
// code and compares the registers and the continuation too; a block
// recording runs from one dispatched translated target to the next and
// compares memory only. Emulation thread only; a replay runs on static
// copies, so a long jump out of guest code leaves nothing behind.
#include "diagnostics/lockstep.h"

#include <cstring>

#include "core/dispatch.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "diagnostics/json_buf.h"
#include "frontend/frame.h"

int32_t g_psx_lockstep_mode = 0;
int32_t g_psx_hook_bypass_depth = 0;
int32_t g_psx_lockstep_replaying = 0;
uint32_t g_psx_lockstep_block_hi = 0;

namespace {

// Direct calls take the loop while lockstep records or replays.
void lockstep_gate() {
    psx_direct_gate_set(PSX_DIRECT_GATE_LOCKSTEP, (g_psx_lockstep_mode | g_psx_lockstep_replaying) != 0);
}

constexpr uint32_t kRamLo = 0x10000u, kRamHi = 0x1FFFFFu;
constexpr uint32_t kReplayTimeline = 0x80000000u;

// Memory divergence codes of the replay.
enum : int32_t { kMemNone = 0, kMemLoad = 1, kMemStoreWhere = 2, kMemStoreValue = 3 };

// Function divergence kinds.
enum : int32_t {
    kFnNone, kFnGpr, kFnHi, kFnLo, kFnPc, kFnWriteVal, kFnReadAddr, kFnWriteAddr, kFnExhausted, kFnLeftover,
    kFnPathCap, kFnUnsupported
};
const char *const kFnKinds[] = {"none",      "gpr",       "hi",        "lo",
                                "pc",        "write-val", "read-addr", "write-addr",
                                "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
// Block divergence kinds.
enum : int32_t { kBlNone, kBlReg, kBlHi, kBlLo, kBlWriteVal, kBlReadAddr, kBlWriteAddr, kBlExhausted };
const char *const kBlockKinds[] = {"none",       "reg",        "hi",              "lo",
                                   "write-val",  "read-addr",  "write-addr",      "trace-exhausted",
                                   "compiled-extra-ops", "path-cap"};

int32_t fn_kind_of(int32_t code) {
    switch (code) {
    case kMemLoad: return kFnReadAddr;
    case kMemStoreWhere: return kFnWriteAddr;
    case kMemStoreValue: return kFnWriteVal;
    default: return kFnExhausted;
    }
}
int32_t block_kind_of(int32_t code) {
    switch (code) {
    case kMemLoad: return kBlReadAddr;
    case kMemStoreWhere: return kBlWriteAddr;
    case kMemStoreValue: return kBlWriteVal;
    default: return kBlExhausted;
    }
}

// ---- the log and the replay cursor ----
LockstepOp g_log[PSX_LOCKSTEP_LOG_OPS];
int32_t g_log_count = 0;
bool g_log_overflow = false;
int32_t g_cursor = 0;
bool g_exhausted = false;
struct MemDivergence {
    int32_t code;  // kMem*, 0 none
    uint32_t expected, actual, addr, pc;
} g_div;
uint32_t g_replay_pc = 0;

void log_reset() {
    g_log_count = 0;
    g_log_overflow = false;
    g_cursor = 0;
    g_exhausted = false;
    g_div = MemDivergence{};
}

void log_append(uint8_t is_store, uint32_t size, uint32_t addr, uint32_t value) {
    if (g_log_count >= PSX_LOCKSTEP_LOG_OPS) {
        g_log_overflow = true;
        return;
    }
    g_log[g_log_count++] = LockstepOp{is_store, (uint8_t)size, addr, value};
}

void diverge(int32_t code, uint32_t expected, uint32_t actual, uint32_t addr) {
    if (g_div.code != kMemNone) return;
    g_div = MemDivergence{code, expected, actual, addr, g_replay_pc};
}

// ---- block lockstep ----
struct BlockResult {
    int32_t kind;
    uint32_t frame, block, pc, addr, interp_expected, compiled_actual;
    int32_t reg, div_idx;
};
struct BlockState {
    uint32_t lo, hi;
    int32_t record_only;
    bool recording;
    uint32_t entry;
    int32_t depth;  // the dispatcher level the recording started at
    bool found;
    BlockResult result;
    uint64_t checked;
    LockstepOp ops[PSX_LOCKSTEP_REPORT_OPS];
    int32_t n_ops;
} g_block;
CpuContext g_block_ctx;

// ---- function lockstep ----
struct FuncResult {
    int32_t kind;
    uint32_t frame, entry, pc, addr, interp_expected, compiled_actual;
    int32_t reg;
    uint32_t steps, trace_ops, replay_ops;
    int32_t div_idx;
};
struct FuncState {
    uint32_t lo, hi;
    int32_t record_only;
    bool armed, started, exception_seen;
    uint32_t entry, frame;
    bool found;
    FuncResult result;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    LockstepOp ops[PSX_LOCKSTEP_REPORT_OPS];
    int32_t n_ops;
} g_func;
CpuContext g_func_ctx;
uint32_t g_func_entry_pc = 0;

// The context a replay runs on.
CpuContext g_replay_ctx;

inline uint32_t frame_now() { return (uint32_t)g_psx_frame_count; }
inline bool in_game_ram(uint32_t phys) { return phys >= kRamLo && phys <= kRamHi; }
inline bool same_29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// SYSCALL and BREAK enter the guest kernel's handlers, which may switch
// threads or leave by long jump: a replay must not run them on its copy.
inline bool kernel_entry(uint32_t w) { return (w >> 26) == 0 && ((w & 63) == 0x0C || (w & 63) == 0x0D); }
inline bool is_transfer(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) return (w & 63) == 0x08 || (w & 63) == 0x09;
    return op == 1 || (op >= 2 && op <= 7);
}
// The kernel entry the step at pc would run (the instruction or its delay
// slot), or 0.
uint32_t kernel_entry_at(uint32_t pc) {
    const uint32_t w = psx_interp_fetch(pc & 0x1FFFFFFFu);
    if (kernel_entry(w)) return w;
    if (is_transfer(w)) {
        const uint32_t s = psx_interp_fetch((pc + 4) & 0x1FFFFFFFu);
        if (kernel_entry(s)) return s;
    }
    return 0;
}

// What a replay ended with.
enum class Stop { Reached, Memory, Exhausted, Unsupported, Cap };
struct ReplayEnd {
    Stop stop;
    uint32_t pc, steps, insn;
};

// Steps the interpreter on g_replay_ctx from pc, at most cap steps, until
// after one step it reaches until (compared on 29 bits), a memory
// divergence, the end of the log or an instruction it cannot run. The
// interpreter's own records and the last-store and last-function words are
// as before afterwards.
ReplayEnd replay(uint32_t pc, uint32_t until, uint32_t cap) {
    const int32_t aborted = g_psx_interp_aborted;
    const uint32_t abort_pc = g_psx_interp_abort_pc, abort_insn = g_psx_interp_abort_insn;
    const char *const abort_reason = g_psx_interp_abort_reason;
    // The watchdog thread reads these two words.
    const uint32_t last_store = __atomic_load_n(&g_psx_last_store_pc, __ATOMIC_RELAXED);
    const uint32_t last_func = __atomic_load_n(&g_psx_last_func_addr, __ATOMIC_RELAXED);
    g_psx_interp_aborted = 0;
    g_psx_lockstep_replaying = 1;
    g_psx_lockstep_mode = 2; lockstep_gate();
    psx_block_limit_drop();
    g_cursor = 0;
    g_exhausted = false;
    g_div = MemDivergence{};

    ReplayEnd end{Stop::Cap, pc, 0, 0};
    g_replay_ctx.pc = pc;
    for (;;) {
        if (end.steps > 0 && same_29(pc, until)) {
            end.stop = Stop::Reached;
            break;
        }
        if (end.steps >= cap) break;
        if (const uint32_t w = kernel_entry_at(pc)) {
            end.stop = Stop::Unsupported;
            end.insn = w;
            break;
        }
        g_replay_pc = pc;
        uint32_t next = pc + 4;
        const int transferred = psx_interp_step(&g_replay_ctx, pc, &next);
        end.steps++;
        if (g_psx_interp_aborted) {
            end.stop = Stop::Unsupported;
            end.insn = g_psx_interp_abort_insn;
            break;
        }
        if (g_div.code != kMemNone) {
            end.stop = Stop::Memory;
            break;
        }
        if (g_exhausted) {
            end.stop = Stop::Exhausted;
            break;
        }
        pc = transferred ? g_replay_ctx.pc : next;
    }
    end.pc = pc;

    g_psx_lockstep_mode = 0;
    g_psx_lockstep_replaying = 0; lockstep_gate();
    g_psx_interp_aborted = aborted;
    g_psx_interp_abort_pc = abort_pc;
    g_psx_interp_abort_insn = abort_insn;
    g_psx_interp_abort_reason = abort_reason;
    __atomic_store_n(&g_psx_last_store_pc, last_store, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_last_func_addr, last_func, __ATOMIC_RELAXED);
    return end;
}

int32_t copy_ops(LockstepOp *to) {
    const int32_t n = g_log_count < PSX_LOCKSTEP_REPORT_OPS ? g_log_count : PSX_LOCKSTEP_REPORT_OPS;
    std::memcpy(to, g_log, sizeof(LockstepOp) * (size_t)n);
    return n;
}

void func_replay(const CpuContext *compiled) {
    FuncResult r{};
    r.frame = g_func.frame;
    r.entry = g_func.entry;
    r.trace_ops = (uint32_t)g_log_count;
    r.div_idx = -1;
    const uint32_t until = compiled->pc;
    std::memcpy(&g_replay_ctx, &g_func_ctx, sizeof g_replay_ctx);
    const ReplayEnd end = replay(g_func_entry_pc, until, PSX_LOCKSTEP_FUNC_STEP_CAP);
    r.steps = end.steps;
    r.replay_ops = (uint32_t)g_cursor;
    r.pc = end.pc;
    switch (end.stop) {
    case Stop::Memory:
        r.kind = fn_kind_of(g_div.code);
        r.addr = g_div.addr;
        r.pc = g_div.pc;
        // The interpreter's access against the recorded one.
        r.interp_expected = g_div.actual;
        r.compiled_actual = g_div.expected;
        r.div_idx = g_cursor;
        break;
    case Stop::Exhausted:
        r.kind = kFnExhausted;
        r.interp_expected = (uint32_t)g_log_count;
        r.compiled_actual = (uint32_t)g_cursor;
        r.div_idx = g_cursor;
        break;
    case Stop::Unsupported:
        r.kind = kFnUnsupported;
        r.compiled_actual = end.insn;
        break;
    case Stop::Cap:
        r.kind = kFnPathCap;
        r.interp_expected = until;
        r.compiled_actual = end.pc;
        break;
    case Stop::Reached:
        if (g_cursor != g_log_count) {
            r.kind = kFnLeftover;
            r.interp_expected = (uint32_t)g_log_count;
            r.compiled_actual = (uint32_t)g_cursor;
            r.div_idx = g_cursor;
        } else if (end.pc != until) {
            r.kind = kFnPc;
            r.interp_expected = end.pc;
            r.compiled_actual = until;
        } else {
            for (int32_t i = 0; i < 32 && r.kind == kFnNone; i++) {
                if (g_replay_ctx.gpr[i] != compiled->gpr[i]) {
                    r.kind = kFnGpr;
                    r.reg = i;
                    r.interp_expected = g_replay_ctx.gpr[i];
                    r.compiled_actual = compiled->gpr[i];
                }
            }
            if (r.kind == kFnNone && g_replay_ctx.hi != compiled->hi) {
                r.kind = kFnHi;
                r.interp_expected = g_replay_ctx.hi;
                r.compiled_actual = compiled->hi;
            } else if (r.kind == kFnNone && g_replay_ctx.lo != compiled->lo) {
                r.kind = kFnLo;
                r.interp_expected = g_replay_ctx.lo;
                r.compiled_actual = compiled->lo;
            }
        }
        break;
    }
    g_func.segments_checked++;
    g_func.result = r;
    if (r.kind != kFnNone) {
        g_func.found = true;
        g_func.n_ops = copy_ops(g_func.ops);
    }
}

// Replays the block recorded from g_block.entry up to the block at next.
void block_replay(uint32_t next) {
    std::memcpy(&g_replay_ctx, &g_block_ctx, sizeof g_replay_ctx);
    const ReplayEnd end = replay(g_block.entry | kReplayTimeline, next, PSX_LOCKSTEP_BLOCK_STEP_CAP);
    g_block.checked++;
    if (end.stop != Stop::Memory && end.stop != Stop::Exhausted) return;
    BlockResult r{};
    r.frame = frame_now();
    r.block = g_block.entry;
    r.reg = -1;
    r.div_idx = g_cursor;
    if (end.stop == Stop::Memory) {
        r.kind = block_kind_of(g_div.code);
        r.pc = g_div.pc;
        r.addr = g_div.addr;
        r.interp_expected = g_div.actual;
        r.compiled_actual = g_div.expected;
    } else {
        r.kind = kBlExhausted;
        r.pc = end.pc;
        r.interp_expected = (uint32_t)g_log_count;
        r.compiled_actual = (uint32_t)g_cursor;
    }
    g_block.result = r;
    g_block.found = true;
    g_block.n_ops = copy_ops(g_block.ops);
}

void block_step(uint32_t block, CpuContext *ctx) {
    const uint32_t frame = frame_now();
    if (frame < g_block.lo || frame > g_block.hi) {
        if (g_psx_lockstep_mode == 1) g_psx_lockstep_mode = 0;
        lockstep_gate();
        g_block.recording = false;
        return;
    }
    const int32_t depth = __atomic_load_n(&g_psx_dispatch_depth, __ATOMIC_RELAXED);
    if (g_block.recording && g_psx_lockstep_mode == 1) {
        g_psx_lockstep_mode = 0; lockstep_gate();
        g_block.recording = false;
        // A block entered at another dispatcher level (a nested call out of
        // the recorded code, or the return from one) does not follow the
        // recorded one: the recording is dropped.
        if (depth == g_block.depth) {
            if (g_block.record_only) g_block.checked++;
            else if (!g_log_overflow) block_replay(block);
            if (g_block.found) return;
        }
    }
    g_block.recording = false;
    // Only code that runs translated is worth comparing with the interpreter.
    if (!in_game_ram(block) || !ctx || g_psx_lockstep_mode != 0 || !psx_mem_page_runs_compiled(block) ||
        !tr_has_entry(block | kReplayTimeline))
        return;
    std::memcpy(&g_block_ctx, ctx, sizeof g_block_ctx);
    log_reset();
    g_block.entry = block;
    g_block.depth = depth;
    g_block.recording = true;
    g_psx_lockstep_mode = 1; lockstep_gate();
    // The summed paths read and write RAM past the hooks while their gate stands.
    psx_block_limit_drop();
}

// Appends the report's copy of the ops as a closed list, while more than 48
// bytes remain.
void ops_json(psx_json::Buf &b, const LockstepOp *ops, int32_t n) {
    for (int32_t i = 0; i < n && b.room() > 48; i++)
        b.add("%s\"%c%d:%08X=%08X\"", i ? "," : "", ops[i].is_store ? 'W' : 'R', ops[i].size, ops[i].addr,
              ops[i].value);
}

// Closes the list and the record; 0 (an empty text) when the head or the
// close does not fit.
int32_t finish(psx_json::Buf &b, bool head) {
    if (head && b.add("]}")) return (int32_t)b.off;
    if (b.buf && b.cap) b.buf[0] = '\0';
    return 0;
}

}  // namespace

// ---- the accessors' hooks ----

uint32_t psx_lockstep_load(uint32_t addr, uint32_t size, uint32_t value) {
    if (g_psx_lockstep_mode == 1) {
        log_append(0, size, addr, value);
        return value;
    }
    if (g_psx_lockstep_mode != 2) return value;
    if (g_cursor >= g_log_count) {
        g_exhausted = true;
        return 0;
    }
    const LockstepOp &op = g_log[g_cursor];
    if (!op.is_store && op.addr == addr) {
        g_cursor++;
        return op.value;
    }
    diverge(kMemLoad, op.addr, addr, addr);
    return 0;
}

void psx_lockstep_store(uint32_t addr, uint32_t size, uint32_t value) {
    if (g_psx_lockstep_mode == 1) {
        log_append(1, size, addr, value);
        return;
    }
    if (g_psx_lockstep_mode != 2) return;
    if (g_cursor >= g_log_count) {
        g_exhausted = true;
        return;
    }
    const LockstepOp &op = g_log[g_cursor];
    if (op.is_store && op.addr == addr) {
        g_cursor++;
        if (op.value != value) diverge(kMemStoreValue, op.value, value, addr);
        return;
    }
    diverge(kMemStoreWhere, op.addr, addr, addr);
}

void psx_lockstep_bypass_enter(void) { g_psx_hook_bypass_depth++; }
void psx_lockstep_bypass_leave(void) {
    if (g_psx_hook_bypass_depth > 0) g_psx_hook_bypass_depth--;
}

void psx_lockstep_set_window(uint32_t lo, uint32_t hi) {
    g_block.lo = lo;
    g_block.hi = hi;
    g_psx_lockstep_block_hi = hi;
    if (hi == 0 && g_block.recording) {
        g_block.recording = false;
        if (g_psx_lockstep_mode == 1) g_psx_lockstep_mode = 0;
        lockstep_gate();
    }
}
void psx_lockstep_set_record_only(int32_t flag) { g_block.record_only = flag != 0; }
void psx_lockstep_func_set_window(uint32_t lo, uint32_t hi) {
    g_func.lo = lo;
    g_func.hi = hi;
}
void psx_lockstep_func_set_record_only(int32_t flag) { g_func.record_only = flag != 0; }

void psx_lockstep_note_exception(void) {
    if (g_func.armed) g_func.exception_seen = true;
}

void psx_lockstep_func_enter(uint32_t target, CpuContext *ctx) {
    if (g_func.hi == 0 || g_func.found || !ctx) return;
    if (g_psx_lockstep_replaying || g_psx_lockstep_mode != 0 || g_func.armed) {
        g_func.skipped_conflict++;
        return;
    }
    if (psx_irq_in_handler()) {
        g_func.skipped_irq++;
        return;
    }
    const uint32_t frame = frame_now();
    if (frame < g_func.lo || frame > g_func.hi) {
        g_func.skipped_disabled++;
        return;
    }
    const uint32_t phys = target & 0x1FFFFFFFu;
    if (!in_game_ram(phys)) return;
    g_func.armed = true;
    g_func.started = false;
    g_func.exception_seen = false;
    g_func.entry = target;
    g_func.frame = frame;
    // The translated call follows at once: its recording starts here.
    psx_lockstep_block_enter(phys, ctx);
}

void psx_lockstep_func_exit(uint32_t target, CpuContext *ctx, int32_t result) {
    if (!g_func.armed) return;
    g_psx_lockstep_mode = 0; lockstep_gate();
    g_func.armed = false;
    if (target != g_func.entry) g_func.skipped_conflict++;
    else if (!g_func.started || !result || !ctx) g_func.skipped_unhandled++;
    else if (g_func.exception_seen) g_func.skipped_irq++;
    else if (g_log_overflow) g_func.skipped_overflow++;
    else if (g_func.record_only) g_func.segments_checked++;
    else func_replay(ctx);
}

void psx_lockstep_block_enter(uint32_t block, CpuContext *ctx) {
    if (g_func.armed) {
        if (g_func.started || g_psx_hook_bypass_depth != 0 || g_psx_lockstep_mode != 0 || !ctx) return;
        std::memcpy(&g_func_ctx, ctx, sizeof g_func_ctx);
        log_reset();
        g_func_entry_pc = block | kReplayTimeline;
        g_func.started = true;
        g_psx_lockstep_mode = 1; lockstep_gate();
        psx_block_limit_drop();
        return;
    }
    if (g_block.hi == 0 || g_block.found || g_psx_lockstep_mode == 2 || g_psx_lockstep_replaying) return;
    block_step(block, ctx);
}

int32_t psx_lockstep_block_json(char *buf, size_t cap) {
    psx_json::Buf b{buf, cap, 0};
    const BlockResult &r = g_block.result;
    const bool head = b.add(
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        g_block.found ? 1 : 0, kBlockKinds[g_block.found ? r.kind : 0], r.frame, r.block, r.pc, r.addr,
        r.interp_expected, r.compiled_actual, g_block.found ? r.reg : -1, (unsigned long long)g_block.checked,
        g_block.lo, g_block.hi, g_block.found ? r.div_idx : -1);
    if (head && g_block.found) ops_json(b, g_block.ops, g_block.n_ops);
    return finish(b, head);
}

int32_t psx_lockstep_func_json(char *buf, size_t cap) {
    psx_json::Buf b{buf, cap, 0};
    const FuncResult &r = g_func.result;
    const bool head = b.add(
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        g_func.found ? 1 : 0, kFnKinds[r.kind], r.frame, r.entry, r.pc, r.addr, r.interp_expected,
        r.compiled_actual, r.reg, (unsigned long long)g_func.segments_checked,
        (unsigned long long)g_func.skipped_irq, (unsigned long long)g_func.skipped_overflow,
        (unsigned long long)g_func.skipped_unhandled, (unsigned long long)g_func.skipped_conflict,
        (unsigned long long)g_func.skipped_disabled, g_func.lo, g_func.hi, r.trace_ops, r.replay_ops, r.steps,
        g_func.found ? r.div_idx : -1);
    if (head && g_func.found) ops_json(b, g_func.ops, g_func.n_ops);
    return finish(b, head);
}
