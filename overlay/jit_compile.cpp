// The JIT translator: one leaf guest function (ending at its first JR RA)
// into x86-64 code with asmjit. Emitted code keeps the interpreter's guest
// time as translated code does: each block charges its cycles summed, worked
// out at compile time by the translator's block timing, when its entry test
// allows it; otherwise (and from any instruction the summed path cannot
// take) every instruction takes the interpreter's per-instruction step and
// fetch, loads go through the timed loads, multiply/divide and GTE moves
// through the timing calls. Every transfer polls interrupts through the
// gate, so with interrupts off a function ends on exactly the interpreter's
// cycle count; the gate's common case (nothing due: the idle service) is
// made in the emitted code, and a summed block's end in the steady state
// goes straight on into its target's summed path when that poll and the
// target's entry test would both pass.
#include <asmjit/x86.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "core/block_charge.h"
#include "core/mem.h"
#include "core/timing.h"
#include "gpu/widescreen.h"
#include "overlay/jit.h"
#include "overlay/jit_emit.h"
#include "overlay/jit_internal.h"
#include "overlay/tier.h"
#include "recompiler/block_timing.h"
#include "recompiler/mips.h"

using namespace asmjit;

// ---- runtime calls the emitted code makes (plain C calling convention) ----------

namespace {

#include "core/gen_helpers.inc"

uint32_t jit_lwl(CpuContext *ctx, uint32_t a, uint32_t old, uint32_t rt, uint32_t mask) {
    return psx_gen_lwl(ctx, a, old, (uint8_t)rt, mask);
}
uint32_t jit_lwr(CpuContext *ctx, uint32_t a, uint32_t old, uint32_t rt, uint32_t mask) {
    return psx_gen_lwr(ctx, a, old, (uint8_t)rt, mask);
}
void jit_swl(CpuContext *ctx, uint32_t a, uint32_t v, uint32_t pc) {
    psx_note_store_pc(pc);
    psx_gen_swl(ctx, a, v);
}
void jit_swr(CpuContext *ctx, uint32_t a, uint32_t v, uint32_t pc) {
    psx_note_store_pc(pc);
    psx_gen_swr(ctx, a, v);
}
void jit_lwc2(CpuContext *ctx, uint32_t a, uint32_t rt) {
    psx_timing_gte_wait(ctx);
    psx_gte_mtc2(ctx, rt, psx_mem_timed_lwc2(ctx, a));
}
void jit_swc2(CpuContext *ctx, uint32_t a, uint32_t rt, uint32_t pc) {
    psx_timing_gte_wait(ctx);
    const uint32_t v = psx_gte_mfc2(ctx, rt);
    psx_note_store_pc(pc);
    ctx->write32(a, v);
}
uint32_t jit_mfc2(CpuContext *ctx, uint32_t rd, uint32_t rt, uint32_t control) {
    psx_timing_gte_read_wait(ctx, (uint8_t)rt);
    return control ? psx_gte_cfc2(ctx, rd) : psx_gte_mfc2(ctx, rd);
}
void jit_mtc2(CpuContext *ctx, uint32_t rd, uint32_t v, uint32_t control) {
    psx_timing_gte_wait(ctx);
    if (control) psx_gte_ctc2(ctx, rd, v);
    else psx_gte_mtc2(ctx, rd, v);
}
// at: the cycles the summed path has not charged yet before the
// instruction (0 on the exact path), so the busy stamp is the exact path's.
void jit_mult(CpuContext *ctx, uint32_t x, uint32_t y, uint32_t at) {
    const int64_t p = (int64_t)(int32_t)x * (int64_t)(int32_t)y;
    ctx->lo = (uint32_t)p;
    ctx->hi = (uint32_t)((uint64_t)p >> 32);
    psx_timing_hilo_busy(ctx, at + psx_timing_mult_latency(x ^ (uint32_t)((int32_t)x >> 31)));
}
void jit_multu(CpuContext *ctx, uint32_t x, uint32_t y, uint32_t at) {
    const uint64_t p = (uint64_t)x * y;
    ctx->lo = (uint32_t)p;
    ctx->hi = (uint32_t)(p >> 32);
    psx_timing_hilo_busy(ctx, at + psx_timing_mult_latency(x));
}
// Division in C: a zero divisor and 0x80000000 / -1 take the console's
// results instead of the host's divide trap.
void jit_div(CpuContext *ctx, uint32_t n, uint32_t d, uint32_t at) {
    if (d == 0u) {
        ctx->lo = (int32_t)n < 0 ? 1u : 0xFFFFFFFFu;
        ctx->hi = n;
    } else if (n == 0x80000000u && d == 0xFFFFFFFFu) {
        ctx->lo = 0x80000000u;
        ctx->hi = 0u;
    } else {
        ctx->lo = (uint32_t)((int32_t)n / (int32_t)d);
        ctx->hi = (uint32_t)((int32_t)n % (int32_t)d);
    }
    psx_timing_hilo_busy(ctx, at + 37);
}
void jit_divu(CpuContext *ctx, uint32_t n, uint32_t d, uint32_t at) {
    if (d == 0u) {
        ctx->lo = 0xFFFFFFFFu;
        ctx->hi = n;
    } else {
        ctx->lo = n / d;
        ctx->hi = n % d;
    }
    psx_timing_hilo_busy(ctx, at + 37);
}
// The summed path's HI/LO read: the stall the exact path would take there,
// cycles charged so far (the block's part plus extra stalls), added to the
// block's charge when it fits; -1 when the exact path must take over.
int64_t jit_sum_hilo(CpuContext *ctx, uint32_t cycles, uint32_t extra, uint32_t total, uint32_t zero) {
    const uint64_t t = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + cycles + extra;
    if (t >= ctx->hilo_ready_cycle) return extra;
    if (!zero) return -1;
    const uint64_t d = ctx->hilo_ready_cycle - t;
    if (d == 1u) {
        ctx->hilo_ready_cycle = t;
        return extra;
    }
    if (!psx_block_charge_fits((uint64_t)total + extra + d)) return -1;
    return (int64_t)(extra + d);
}
int32_t jit_backdrop(int32_t value, int32_t right, int32_t amount) { return psx_ws_backdrop_widen(value, right, amount); }

// The multiply latency by the operand's top bit (see psx_timing_mult_latency).
const uint8_t kMultLatency[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10,
                                  10, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};

// One code runtime for the process, never destroyed: exit handlers and
// other threads may still hold its code.
JitRuntime &runtime() {
    static JitRuntime *rt = new JitRuntime();
    return *rt;
}
std::mutex g_runtime_mutex;

// The epoch words installed code compares, never freed with it (the code is
// never freed either); every chunk stays listed, so nothing is lost.
uint64_t *seen_arena(uint32_t k) {
    static std::mutex m;
    static std::vector<uint64_t *> *chunks = new std::vector<uint64_t *>();
    static uint64_t *next = nullptr;
    static uint32_t left = 0;
    std::lock_guard<std::mutex> lock(m);
    if (k > left) {
        const uint32_t size = k > 4096u ? k : 4096u;
        next = new uint64_t[size];
        chunks->push_back(next);
        left = size;
    }
    uint64_t *r = next;
    next += k;
    left -= k;
    for (uint32_t i = 0; i < k; i++) r[i] = UINT64_MAX;  // no epoch yet
    return r;
}

// Any emit error declines the function.
class DeclineOnError : public ErrorHandler {
public:
    bool failed = false;
    void handleError(Error, const char *, BaseEmitter *) override { failed = true; }
};

// The runtime functions emitted code calls, as the table each compiled
// function starts with.
constexpr uint32_t kRuntimeCount = 25;
const void *const *runtime_fns() {
    static const void *const fns[kRuntimeCount] = {
        (const void *)&psx_exact_fetch_step, (const void *)&psx_overlay_abi_irq_poll, (const void *)&psx_block_exit,
        (const void *)&psx_sched_add_cycles, (const void *)&psx_block_entry, (const void *)&psx_exact_fetch,
        (const void *)&psx_mem_timed_lb, (const void *)&psx_mem_timed_lh, (const void *)&psx_mem_timed_lw,
        (const void *)&jit_lwl, (const void *)&jit_lwr, (const void *)&jit_swl, (const void *)&jit_swr,
        (const void *)&jit_lwc2, (const void *)&jit_swc2, (const void *)&jit_mfc2, (const void *)&jit_mtc2,
        (const void *)&jit_mult, (const void *)&jit_multu, (const void *)&jit_div, (const void *)&jit_divu,
        (const void *)&psx_gte_execute, (const void *)&psx_timing_hilo_wait, (const void *)&jit_backdrop,
        (const void *)&jit_sum_hilo,
    };
    return fns;
}
constexpr uint32_t kEntryOffset = 8 * kRuntimeCount;
// Their slots, in the table's order.
enum RtSlot : uint32_t {
    kRtFetchStep, kRtPoll, kRtBlockExit, kRtAddCycles, kRtBlockEntry, kRtFetch,
    kRtLb, kRtLh, kRtLw, kRtLwl, kRtLwr, kRtSwl, kRtSwr, kRtLwc2,
    kRtSwc2, kRtMfc2, kRtMtc2, kRtMult, kRtMultu, kRtDiv, kRtDivu,
    kRtGte, kRtHiloWait, kRtBackdrop, kRtSumHilo,
};

const x86::Gp kSlotReg[kJitCacheSlots] = {x86::r12d, x86::r13d, x86::r14d, x86::r15d};

inline uint32_t gpr_off(int g) { return (uint32_t)(offsetof(CpuContext, gpr) + 4u * (uint32_t)g); }

// Raw bytes gather here and reach the assembler in one embed, before any
// encoder call (operator-> flushes) and at the end.
struct Sink {
    x86::Assembler *as = nullptr;
    uint8_t buf[1024];
    size_t n = 0;
    // Inline everywhere, so that the copy's size is known where it is.
    __attribute__((always_inline)) void put(const void *p, size_t k) {
        if (__builtin_expect(n + k > sizeof buf, 0)) flush();
        copy(buf + n, static_cast<const uint8_t *>(p), k);
        n += k;
    }
    // A short copy of a size known only at run time without the library
    // call: two overlapping words cover it.
    static __attribute__((always_inline)) void copy(uint8_t *d, const uint8_t *p, size_t k) {
        if (__builtin_constant_p(k) || k > 16) {
            std::memcpy(d, p, k);
        } else if (k >= 8) {
            std::memcpy(d, p, 8);
            std::memcpy(d + k - 8, p + k - 8, 8);
        } else if (k >= 4) {
            std::memcpy(d, p, 4);
            std::memcpy(d + k - 4, p + k - 4, 4);
        } else {
            for (size_t i = 0; i < k; i++) d[i] = p[i];
        }
    }
    void flush() {
        if (n) as->embed(buf, n);
        n = 0;
    }
    // Room for k bytes written in place, then taken by commit.
    __attribute__((always_inline)) uint8_t *room(size_t k) {
        if (__builtin_expect(n + k > sizeof buf, 0)) flush();
        return buf + n;
    }
    __attribute__((always_inline)) void commit(size_t k) { n += k; }
    size_t offset() const { return as->offset() + n; }
    x86::Assembler *operator->() {
        flush();
        last_end = SIZE_MAX;
        return as;
    }
    // The last guest register definition made from a scratch register, when
    // nothing has been emitted since (any encoder call, a label's binding
    // among them, forgets it): a use of the same register into the same
    // scratch register then needs no move.
    size_t last_end = SIZE_MAX;
    uint32_t last_guest = 0, last_src = 0;
};

// The most frequent forms go out as raw bytes: one embed costs a fraction of
// an encoder call, and every guest instruction makes several of these.
// op r/m32, r32 between two registers (ModRM.rm = rm, ModRM.reg = reg).
inline void raw_rr(Sink *as, uint8_t opc, uint32_t rm, uint32_t reg) {
    uint8_t *b = as->room(3);
    int n = 0;
    const uint8_t rex = (uint8_t)(0x40 | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0));
    if (rex != 0x40) b[n++] = rex;
    b[n++] = opc;
    b[n++] = (uint8_t)(0xC0 | ((reg & 7) << 3) | (rm & 7));
    as->commit((size_t)n);
}
// op between a register and the 32-bit word at [rbx + disp32].
inline void raw_ctx(Sink *as, uint8_t opc, uint32_t reg, uint32_t disp) {
    uint8_t *b = as->room(7);
    int n = 0;
    if (reg & 8) b[n++] = 0x44;
    b[n++] = opc;
    b[n++] = (uint8_t)(0x80 | ((reg & 7) << 3) | 3);
    std::memcpy(b + n, &disp, 4);
    as->commit((size_t)n + 4);
}
constexpr uint8_t kMovStore = 0x89, kMovLoad = 0x8B;

}  // namespace

// ---- register cache ---------------------------------------------------------------

void psx_jit_reg_init(JitRegCache *c, int n, void *emitter) {
    std::memset(c, 0, sizeof *c);
    c->n = n < 0 ? 0 : n > kJitCacheSlots ? kJitCacheSlots : n;
    c->emitter = emitter;
    c->last_stored = -1;
    for (auto &s : c->slot) s.guest = -1;
    std::memset(c->where, -1, sizeof c->where);
}

static void store_slot(JitRegCache *c, int i) {
    JitRegCacheSlot &s = c->slot[i];
    if (!s.dirty || s.guest <= 0) return;
    if (c->emitter) raw_ctx(static_cast<Sink *>(c->emitter), kMovStore, kSlotReg[i].id(), gpr_off(s.guest));
    c->stores++;
    c->last_stored = s.guest;
    s.dirty = 0;
}

static __attribute__((always_inline)) inline int cache_alloc(JitRegCache *c, int g) {
    const int w = c->where[g & 31];
    if (w >= 0) return w;
    int pick;
    if (c->used < c->n) {
        pick = c->used++;
    } else {
        // The least recently used unpinned slot, the lower on a tie.
        pick = -1;
        uint32_t oldest = 0;
        for (int i = 0; i < c->n; i++) {
            const JitRegCacheSlot &s = c->slot[i];
            if (s.pinned || (pick >= 0 && s.stamp >= oldest)) continue;
            pick = i;
            oldest = s.stamp;
        }
        if (pick < 0) pick = 0;
        store_slot(c, pick);
        if (c->slot[pick].guest >= 0) c->where[c->slot[pick].guest & 31] = -1;
    }
    c->slot[pick] = JitRegCacheSlot{g, 0, 0, c->slot[pick].stamp};
    c->where[g & 31] = (int8_t)pick;
    return pick;
}

static __attribute__((always_inline)) inline int cache_use(JitRegCache *c, int g) {
    int i = c->where[g & 31];
    if (i < 0) {
        i = cache_alloc(c, g);
        if (c->emitter) raw_ctx(static_cast<Sink *>(c->emitter), kMovLoad, kSlotReg[i].id(), gpr_off(g));
    }
    c->slot[i].pinned = 1;
    c->slot[i].stamp = ++c->counter;
    return i;
}

static __attribute__((always_inline)) inline int cache_def(JitRegCache *c, int g) {
    const int i = cache_alloc(c, g);
    c->slot[i].dirty = 1;
    c->slot[i].pinned = 1;
    c->slot[i].stamp = ++c->counter;
    return i;
}

int psx_jit_reg_alloc(JitRegCache *c, int g) { return cache_alloc(c, g); }
int psx_jit_reg_use(JitRegCache *c, int g) { return cache_use(c, g); }
int psx_jit_reg_def(JitRegCache *c, int g) { return cache_def(c, g); }

void psx_jit_reg_writeback(JitRegCache *c) {
    for (int i = 0; i < c->used; i++) store_slot(c, i);
}

void psx_jit_reg_empty(JitRegCache *c) {
    for (int i = 0; i < c->used; i++) {
        if (c->slot[i].guest >= 0) c->where[c->slot[i].guest & 31] = -1;
        c->slot[i] = JitRegCacheSlot{-1, 0, 0, c->slot[i].stamp};
    }
    c->used = 0;
}

void psx_jit_reg_unpin(JitRegCache *c) {
    // Every slot, used or not: no loop bound to read.
    for (int i = 0; i < kJitCacheSlots; i++) c->slot[i].pinned = 0;
}

// ---- classification ---------------------------------------------------------------

int psx_jit_classify_insn(uint32_t w, uint32_t off, uint32_t start, int32_t *target) {
    const uint32_t op = w >> 26;
    if (op >= 8) return kJitPlain;
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, funct = w & 63;
    if (op == 0) {
        if (funct == 0x08) return rs == 31 ? kJitJrRa : kJitJrOther;
        if (funct == 0x09) return kJitCall;
        return kJitPlain;
    }
    if (op == 1 && rt != 0 && rt != 1 && rt != 16 && rt != 17) return kJitBadRegimm;
    if (op == 2 || op == 3) {
        if (target) *target = (int32_t)(((w << 2) & 0x0FFFFFFCu) - start);
        return op == 2 ? kJitJump : kJitCall;
    }
    if (target) *target = (int32_t)(off + 4u + (uint32_t)((int32_t)(int16_t)(w & 0xFFFF) * 4));
    return kJitBranch;
}

// ---- translator -------------------------------------------------------------------

struct JitTranslator {
    uint32_t vaddr = 0, a = 0, n = 0;
    const uint32_t *words = nullptr;
    bool cps = false;
    bool screen_test = false;
    // Per instruction (sized by the scan): delay-slot and label flags, the
    // widescreen site kind and amount.
    std::vector<uint8_t> delay, label;
    // Per instruction: its transfer kind and target offset, classified once.
    std::vector<int8_t> kinds;
    std::vector<int32_t> tgts;
    std::vector<int8_t> site_kind;
    std::vector<int16_t> site_amount;

    CodeHolder code;
    DeclineOnError errors;
    Sink as;
    JitRegCache rc{};
    // Where each branch target's code starts and where the epilogue is
    // (UINT32_MAX until reached): jumps to them are fixed up at the end.
    std::vector<uint32_t> label_off;
    uint32_t epilogue_off = UINT32_MAX;
    uint32_t pc = 0;  // the instruction being emitted

    // Loads guest register g into scratch register dst (r0 reads as 0).
    void ld(const x86::Gp &dst, uint32_t g) {
        if (g == 0) {
            raw_rr(&as, 0x31, dst.id(), dst.id());
            return;
        }
        const size_t at = as.offset();
        int slot = rc.where[g & 31];
        if (slot >= 0) {
            rc.slot[slot].pinned = 1;
            rc.slot[slot].stamp = ++rc.counter;
        } else {
            slot = cache_use(&rc, (int)g);
        }
        if (as.offset() == at && at == as.last_end && g == as.last_guest && dst.id() == as.last_src) return;
        raw_rr(&as, kMovStore, dst.id(), kSlotReg[slot].id());
    }
    // Defines guest register g from scratch register src (r0: dropped).
    void st(uint32_t g, const x86::Gp &src) {
        if (g == 0) return;
        int slot = rc.where[g & 31];
        if (slot >= 0) {
            rc.slot[slot].dirty = 1;
            rc.slot[slot].pinned = 1;
            rc.slot[slot].stamp = ++rc.counter;
        } else {
            slot = cache_def(&rc, (int)g);
        }
        raw_rr(&as, kMovStore, kSlotReg[slot].id(), src.id());
        as.last_end = as.offset();
        as.last_guest = g;
        as.last_src = src.id();
    }
    // Calls a runtime function through its slot in the pointer table the
    // function starts with (rip-relative, so the code may move).
    void call_abs(uint32_t k) {
        const int64_t rel = (int64_t)(8u * k) - (int64_t)(as.offset() + 6);
        const int32_t r32 = (int32_t)rel;
        uint8_t b[6] = {0xFF, 0x15, 0, 0, 0, 0};
        std::memcpy(b + 2, &r32, 4);
        as.put(b, 6);
    }
    void ctx_arg() {
        static const uint8_t kMovRdiRbx[3] = {0x48, 0x89, 0xDF};
        as.put(kMovRdiRbx, 3);
    }
    __attribute__((always_inline)) void bytes(std::initializer_list<uint8_t> l) { as.put(l.begin(), l.size()); }
    __attribute__((always_inline)) void bytes_imm(std::initializer_list<uint8_t> l, uint32_t v) {
        uint8_t b[8];
        std::memcpy(b, l.begin(), l.size());
        std::memcpy(b + l.size(), &v, 4);
        as.put(b, l.size() + 4);
    }
    // op eax, imm32 in the short forms (add 05, or 0D, and 25, xor 35).
    void eax_imm(uint8_t opc, uint32_t v) { bytes_imm({opc}, v); }
    // cmp eax, imm32; setcc cl; movzx eax, cl (cc: 0x9C l, 0x92 b).
    void set_imm(uint8_t cc, uint32_t v) {
        bytes_imm({0x3D}, v);
        bytes({0x0F, cc, 0xC1, 0x0F, 0xB6, 0xC1});
    }
    // cmp eax, edx; setcc cl; movzx eax, cl.
    void set_reg(uint8_t cc) { bytes({0x39, 0xD0, 0x0F, cc, 0xC1, 0x0F, 0xB6, 0xC1}); }
    // shl/shr/sar eax by an immediate (ModRM 0xE0, 0xE8, 0xF8) or by cl.
    void shift_imm(uint8_t modrm, uint32_t sa) { bytes({0xC1, modrm, (uint8_t)sa}); }
    void shift_cl(uint8_t modrm) { bytes({0xD3, modrm}); }
    void mov_imm(const x86::Gp &r, uint32_t v) {
        uint8_t b[6];
        int n = 0;
        if (r.id() & 8) b[n++] = 0x41;
        b[n++] = (uint8_t)(0xB8 + (r.id() & 7));
        std::memcpy(b + n, &v, 4);
        as.put(b, (size_t)n + 4);
    }
    // The poll at pc at: through the function's poll stub (see
    // poll_stub), which makes the gate's idle service itself when nothing is
    // due and calls the gate otherwise.
    void poll(uint32_t at) {
        mov_imm(x86::esi, (uint32_t)(at));
        poll_call();
    }
    void poll_call() {
        if (!chain_d.ok) {
            ctx_arg();
            call_abs(kRtPoll);
            return;
        }
        jump_to({0xE8}, kToPollStub, 0);  // call the stub
        poll_stub_used = true;
    }
    bool poll_stub_used = false;
    uint32_t poll_stub_off = UINT32_MAX;
    void poll_stub();
    // The poll at the target in the stack slot (a return's).
    void poll_pending() {
        bytes({0x8B, 0x34, 0x24});  // mov esi, [rsp]
        poll_call();
    }
    // The exact path's per-instruction fetch and step, the interpreter's, out
    // of line (the summed path is the fast one); timed loads take the step
    // themselves, so only the fetch is made for them.
    void step(const recomp::Insn &i) {
        RawBytes b;
        b.u8(0x48), b.u8(0x89), b.u8(0xDF), b.u8(0xBE), b.u32(pc);  // mov rdi, rbx; mov esi, pc
        if (recomp::is_timed_load(i.op)) {
            b.call(*this, kRtFetch);
        } else {
            b.u8(0xBA), b.u32(recomp::step_mask(i) & ~1u);          // mov edx, mask
            b.call(*this, kRtFetchStep);
        }
        as.put(b.b, b.n);
    }
    struct RawBytes {
        uint8_t b[400];
        size_t n = 0;
        void u8(uint8_t v) { b[n++] = v; }
        void u32(uint32_t v) { std::memcpy(b + n, &v, 4), n += 4; }
        void u64(uint64_t v) { std::memcpy(b + n, &v, 8), n += 8; }
        // A near conditional jump (0F cc rel32); returns where its rel32 is.
        size_t jcc(uint8_t cc) {
            u8(0x0F), u8(cc);
            const size_t at = n;
            u32(0);
            return at;
        }
        void patch(size_t at, size_t to) {
            const int32_t rel = (int32_t)(to - (at + 4));
            std::memcpy(b + at, &rel, 4);
        }
        // call [rip + table slot] at this point of the code.
        void call(JitTranslator &t, uint32_t k) {
            const int64_t rel = (int64_t)(8 * k) - (int64_t)(t.as.offset() + n + 6);
            const int32_t r32 = (int32_t)rel;
            u8(0xFF), u8(0x15), u32((uint32_t)r32);
        }
    };
    void address(const recomp::Insn &i) {
        ld(x86::esi, i.rs);
        if (i.simm) bytes_imm({0x81, 0xC6}, i.simm);  // add esi, simm
    }
    // A transfer's own work before its delay slot: the condition or target
    // into the stack slot, the link register.
    void head(const recomp::Insn &d, int kind) {
        using recomp::Op;
        const x86::Gp eax = x86::eax, edx = x86::edx;
        if (kind == kJitBranch) {
            ld(eax, d.rs);
            uint8_t cc;
            switch (d.op) {
            case Op::Beq: cc = 0x94; break;   // sete
            case Op::Bne: cc = 0x95; break;   // setne
            case Op::Blez: cc = 0x9E; break;  // setle
            case Op::Bgtz: cc = 0x9F; break;  // setg
            case Op::Bltz: case Op::Bltzal: cc = 0x9C; break;  // setl
            default: cc = 0x9D; break;        // setge
            }
            if (d.op == Op::Beq || d.op == Op::Bne) {
                ld(edx, d.rt);
                set_reg(cc);
            } else {
                set_imm(cc, 0);
            }
            bytes({0x89, 0x04, 0x24});  // mov [rsp], eax
            if (d.op == Op::Bltzal || d.op == Op::Bgezal) {
                mov_imm(eax, pc + 8);
                st(31, eax);
            }
        } else if (kind == kJitJrRa || kind == kJitJrOther) {
            // The target is read at the jump: a delay slot writing the
            // register does not move it.
            ld(eax, d.rs);
            bytes({0x89, 0x04, 0x24});  // mov [rsp], eax
        } else if (kind == kJitCall) {
            if (d.op == Op::Jalr) {
                ld(eax, d.rs);
                as->mov(x86::dword_ptr(x86::rsp), eax);
            }
            mov_imm(eax, pc + 8);
            st(d.op == Op::Jalr ? (d.rd ? d.rd : 31) : 31, eax);
        }
        psx_jit_reg_unpin(&rc);
    }
    int emit(uint32_t w, int kind, int amount);
    int emit_dec(const recomp::Insn &i, uint32_t w, int kind, int amount);

    // ---- the summed path (see fast_block) ----
    // Emitted as raw bytes: jumps whose targets come later are fixed up
    // once the code is complete (a label's offset or a raw offset).
    enum : uint32_t { kToOffset, kToLabel, kToExact, kToTable, kToTail, kToBody, kToEpilogue, kToPollStub };
    struct Fix {
        uint32_t at;    // the rel32 field
        uint32_t kind;  // what to names: an offset, a label id, an instruction's exact path, a table, a tail
        size_t to;
    };
    std::vector<Fix> fixes;
    size_t fix(uint32_t kind, size_t to) {
        fixes.push_back(Fix{(uint32_t)as.offset(), kind, to});
        return fixes.size() - 1;
    }
    void jump_to(std::initializer_list<uint8_t> op, uint32_t kind, size_t to) {
        as.put(op.begin(), op.size());
        fix(kind, to);
        bytes({0, 0, 0, 0});
    }
    // A few pending jumps to one place.
    struct Jumps {
        size_t k[72];
        int n = 0;
        void add(size_t x) { k[n++] = x; }
        const size_t *begin() const { return k; }
        const size_t *end() const { return k + n; }
    };
    // Per instruction: decoded, and its summed form.
    std::vector<recomp::Insn> dec;
    std::vector<int8_t> form;
    // Known HI/LO stalls: a read soon enough after the block's own multiply
    // or division (only plain steps between) always stalls, by the latency
    // less the cycles between (the gap, kept at both the write and the read).
    std::vector<uint8_t> known_gap;
    // A place jumps arrive at: the scratch registers hold nothing known.
    size_t here() {
        as.last_end = SIZE_MAX;
        return as.offset();
    }
    // A rel32 jump to an offset known later (fixes[index].to).
    size_t jump_later(std::initializer_list<uint8_t> op) {
        as.put(op.begin(), op.size());
        const size_t k = fix(kToOffset, 0);
        bytes({0, 0, 0, 0});
        return k;
    }
    // The idle service's own test (rdx = &g_psx_cycles): the overlay gate's
    // words all 0 and not a pump turn, else to miss. Leaves the service count
    // plus one in rcx.
    void idle_service_test(Jumps &miss) {
        const auto &c = chain_d;
        bytes_d({0x8B, 0x8A}, c.gate[0]);                 // mov ecx, [rdx + gate word]
        for (int g = 1; g < 4; g++) bytes_d({0x0B, 0x8A}, c.gate[g]);  // or ecx, ...
        miss.add(jump_later({0x0F, 0x85}));
        bytes_d({0x48, 0x8B, 0x8A}, c.count);             // mov rcx, [rdx + count]
        bytes({0x48, 0x83, 0xC1, 0x01});                  // add rcx, 1
        bytes_imm({0xF7, 0xC1}, PSX_IRQ_PUMP_MASK);       // test ecx, pump mask
        miss.add(jump_later({0x0F, 0x84}));
    }
    // disp of global p from global q, when in reach (the program's globals are).
    static bool reach(const void *p, const void *q, int32_t *disp) {
        const int64_t d = (int64_t)((intptr_t)p - (intptr_t)q);
        if (d != (int64_t)(int32_t)d) return false;
        *disp = (int32_t)d;
        return true;
    }
    void u64(const uint8_t *op, size_t n, uint64_t v) {
        uint8_t b[12];
        std::memcpy(b, op, n);
        std::memcpy(b + n, &v, 8);
        as.put(b, n + 8);
    }
    void movabs(uint8_t rex, uint8_t opc, const void *p) {
        const uint8_t op[2] = {rex, opc};
        u64(op, 2, (uint64_t)(uintptr_t)p);
    }
    __attribute__((always_inline)) void bytes_d(std::initializer_list<uint8_t> l, int32_t d) { bytes_imm(l, (uint32_t)d); }
    __attribute__((always_inline)) void bytes_d_imm(std::initializer_list<uint8_t> l, int32_t d, uint32_t v) {
        uint8_t b[16];
        std::memcpy(b, l.begin(), l.size());
        std::memcpy(b + l.size(), &d, 4);
        std::memcpy(b + l.size() + 4, &v, 4);
        as.put(b, l.size() + 8);
    }
    __attribute__((always_inline)) void bytes_d_u8(std::initializer_list<uint8_t> l, int32_t d, uint8_t v) {
        uint8_t b[16];
        std::memcpy(b, l.begin(), l.size());
        std::memcpy(b + l.size(), &d, 4);
        b[l.size() + 4] = v;
        as.put(b, l.size() + 5);
    }
    bool summed = false;        // emit() writes the operation alone
    // The block's extra stalls live in [rsp + 4] from its first HI/LO read
    // on; before it they are 0.
    bool extra_live = false;
    // r = extra stalls + c.
    void extra_plus(const x86::Gp &r, uint32_t c) {
        if (!extra_live) {
            mov_imm(r, c);
            return;
        }
        const uint8_t modrm = (uint8_t)(0x44 | ((r.id() & 7) << 3));
        bytes({0x8B, modrm, 0x24, 0x04});                   // mov r, [rsp + 4]
        bytes_imm({0x81, (uint8_t)(0xC0 | (r.id() & 7))}, c);  // add r, c
    }
    // The charge's full rule, out of line: the jumps to it, where it returns.
    struct ChargeStub {
        size_t jumps[2];
        size_t back;
    };
    std::vector<ChargeStub> charge_stubs;
    // The ways out to the exact path, out of line: the cache's state there,
    // the scoreboard's (a table), the cycles, the instruction.
    struct ExitStub {
        JitRegCache rc;
        uint32_t table, cycles, k;
        bool extra_live;
        size_t jumps[2];
        int njumps;
    };
    std::vector<ExitStub> exit_stubs;
    uint32_t sum_at = 0;        // the block's cycles before the instruction
    uint32_t sum_memory = 0;    // the block's gate word: RAM read (1) and written (2)
    bool failed = false;        // an instruction the summed path emitted was declined
    // Per instruction: where its exact path starts (after a summed path
    // that leaves there) and where its transfer's tail starts.
    std::vector<uint32_t> exact_off, tail_off;
    std::vector<uint8_t> exit_at, tail_set;
    struct Table {
        uint32_t off;
        uint8_t b[80];
        uint32_t n;
    };
    std::vector<Table> tables;
    int sum_form(uint32_t j) const;
    void apply(recomp::Board &bd, int form, const recomp::Insn &d) const;
    uint32_t table(const recomp::Board &b);
    uint32_t exact_label(uint32_t k) {
        exit_at[k] = 1;
        return k;
    }
    void block_exit(uint32_t table, uint32_t cycles);
    void exit_to(const recomp::Board &b, uint32_t k);
    ExitStub &exit_later(const recomp::Board &b, uint32_t k);
    void finish(const recomp::Board &b);
    void finish_state(const recomp::Board &b);
    void finish_charge(const recomp::Board &b);
    void chain_through(uint32_t k, bool poll, const recomp::Board *fold);
    void ram_check(const recomp::Insn &d, const recomp::Board &before, uint32_t k);
    void sum_code(const recomp::Insn &d, int form, uint32_t j, recomp::Board &bd, uint32_t total);
    // Per block start: its summed path's plan, where its body starts and
    // the word its tested entries store the cache epoch in (chained
    // entries compare it).
    struct Plan {
        uint8_t summed = 0, end = 0, memory = 0, kind = 0;
        bool steady = false;  // a whole transfer or a fall into a label, ending in the steady state
        uint32_t stop = 0, total = 0;
        int32_t target = -1;  // the transfer's target block
        uint32_t body = UINT32_MAX, seen = UINT32_MAX;
    };
    std::vector<Plan> plans;
    uint64_t *seen_words = nullptr;
    std::vector<uint64_t> seen_local;  // a translation that is not installed
    // disp32 of the chain test's globals from g_psx_cycles.
    struct ChainDisp {
        bool ok = false;
        int32_t limit[4], ctx, attention, gate[4], count, service_pc, service_cycle, in_handler, idle_checks, epoch, starve, sample;
    } chain_d;
    // Ready for the next function: buffers keep their memory, state goes
    // back to a new translator's (the rest is assigned by translate).
    void reset() {
        code.reset(ResetPolicy::kSoft);
        errors.failed = false;
        as.as = nullptr;
        as.n = 0;
        as.last_end = SIZE_MAX;
        epilogue_off = UINT32_MAX;
        pc = 0;
        fixes.clear();
        charge_stubs.clear();
        exit_stubs.clear();
        tables.clear();
        summed = extra_live = failed = false;
        sum_at = sum_memory = 0;
        seen_words = nullptr;
        chain_d = ChainDisp{};
        poll_stub_used = false;
        poll_stub_off = UINT32_MAX;
        n = 0;
        words = nullptr;
    }
    bool plan_block(uint32_t s, Plan *out);
    void plan_all(bool install);
    void chain(uint32_t k, uint32_t pc, bool poll = true, const recomp::Board *fold = nullptr);
    void charge_chain(uint32_t k, uint32_t pc, bool poll, const recomp::Board &b);
    void fast_block(uint32_t s);
    bool complete();
};

int psx_jit_emit_insn(JitTranslator *t, uint32_t word, int site_kind, int site_amount) {
    return t->emit(word, site_kind, site_amount);
}

int JitTranslator::emit(uint32_t w, int kind, int amount) { return emit_dec(recomp::decode(w), w, kind, amount); }

int JitTranslator::emit_dec(const recomp::Insn &i, uint32_t w, int kind, int amount) {
    using recomp::Op;
    if ((w >> 26) >= 59) return 2;
    if (i.op == Op::Jr) return i.rs == 31 ? 1 : 2;
    switch (i.op) {
    case Op::Invalid: case Op::Syscall: case Op::Break: case Op::Mfc0: case Op::Mtc0: case Op::Rfe:
    case Op::J: case Op::Jal: case Op::Jalr: case Op::Beq: case Op::Bne: case Op::Blez: case Op::Bgtz:
    case Op::Bltz: case Op::Bgez: case Op::Bltzal: case Op::Bgezal:
        return 2;
    default: break;
    }
    if (!summed) step(i);
    const x86::Gp eax = x86::eax, ecx = x86::ecx, edx = x86::edx, esi = x86::esi;
    auto alu = [&](auto op) {
        if (i.rd == 0) return;
        ld(eax, i.rs);
        ld(edx, i.rt);
        op();
        st(i.rd, eax);
    };
    // The slot of a destination that is also its first source, when both
    // stay cached: the operation goes straight on it (dirty from here).
    auto in_place = [&](uint32_t g) -> int {
        const int slot = rc.where[g & 31];
        if (slot < 0) return -1;
        rc.slot[slot].dirty = 1;
        rc.slot[slot].pinned = 1;
        rc.slot[slot].stamp = ++rc.counter;
        as.last_end = SIZE_MAX;
        return slot;
    };
    // A two-operand operation straight on the second source's slot.
    auto alu2 = [&](uint8_t opc) {
        if (i.rd == 0) return;
        if (i.rd == i.rs && i.rt != 0 && i.rt != i.rs) {
            const int t = cache_use(&rc, (int)i.rt);
            const int d = in_place(i.rd);
            if (d >= 0) {
                raw_rr(&as, opc, kSlotReg[d].id(), kSlotReg[t].id());  // op rd, rt
                return;
            }
        }
        ld(eax, i.rs);
        if (i.rt != 0) raw_rr(&as, opc, 0, kSlotReg[cache_use(&rc, (int)i.rt)].id());
        else if (opc == 0x21) raw_rr(&as, 0x31, 0, 0);  // AND with r0
        st(i.rd, eax);
    };
    auto imm = [&](auto op) {
        if (i.rt == 0) return;
        // add, or, and, xor straight on the register's slot: /0 /1 /4 /6.
        uint8_t ext = 8;
        if (i.op == Op::Addiu) ext = 0;
        if (i.op == Op::Ori) ext = 1;
        if (i.op == Op::Andi) ext = 4;
        if (i.op == Op::Xori) ext = 6;
        if (ext != 8 && i.rt == i.rs && kind == 0) {
            const int d = in_place(i.rt);
            if (d >= 0) {
                const uint32_t v = i.op == Op::Addiu ? i.simm : i.imm;
                bytes_imm({0x41, 0x81, (uint8_t)(0xC0 | (ext << 3) | (kSlotReg[d].id() & 7))}, v);
                return;
            }
        }
        ld(eax, i.rs);
        op();
        st(i.rt, eax);
    };
    auto load = [&](uint32_t fn, int ext) {
        address(i);
        ctx_arg();
        mov_imm(x86::edx, (uint32_t)(i.rt));
        mov_imm(x86::ecx, (uint32_t)(1u << i.rs));
        call_abs(fn);
        if (ext == 8) bytes({0x0F, 0xBE, 0xC0});   // movsx eax, al
        if (ext == 16) bytes({0x0F, 0xBF, 0xC0});  // movsx eax, ax
        st(i.rt, eax);
    };
    auto store = [&](uint32_t slot) {
        address(i);
        ld(edx, i.rt);
        movabs(0x48, 0xB8, &g_psx_last_store_pc);
        bytes_imm({0xC7, 0x00}, pc);                // mov dword [rax], pc
        bytes({0x89, 0xF7, 0x89, 0xD6});            // mov edi, esi; mov esi, edx
        bytes_d({0xFF, 0x93}, (int32_t)slot);       // call [rbx + slot]
    };
    auto muldiv = [&](uint32_t fn) {
        ld(esi, i.rs);
        ld(edx, i.rt);
        ctx_arg();
        if (summed) {
            extra_plus(x86::ecx, sum_at);        // the block's cycles so far and its extra stalls
        } else {
            bytes({0x31, 0xC9});                 // xor ecx, ecx
        }
        call_abs(fn);
    };
    switch (i.op) {
    case Op::Sll: if (i.rd) { ld(eax, i.rt); shift_imm(0xE0, i.sa); st(i.rd, eax); } break;
    case Op::Srl: if (i.rd) { ld(eax, i.rt); shift_imm(0xE8, i.sa); st(i.rd, eax); } break;
    case Op::Sra: if (i.rd) { ld(eax, i.rt); shift_imm(0xF8, i.sa); st(i.rd, eax); } break;
    case Op::Sllv: if (i.rd) { ld(ecx, i.rs); ld(eax, i.rt); shift_cl(0xE0); st(i.rd, eax); } break;
    case Op::Srlv: if (i.rd) { ld(ecx, i.rs); ld(eax, i.rt); shift_cl(0xE8); st(i.rd, eax); } break;
    case Op::Srav: if (i.rd) { ld(ecx, i.rs); ld(eax, i.rt); shift_cl(0xF8); st(i.rd, eax); } break;
    case Op::Add:
    case Op::Addu:
        if (kind != 0 && i.rd != 0 && (i.rs == 0 || i.rt == 0)) {
            ld(x86::edi, i.rs ? i.rs : i.rt);
            mov_imm(x86::esi, (uint32_t)(kind == 2 ? 1 : 0));
            mov_imm(x86::edx, (uint32_t)(amount));
            call_abs(kRtBackdrop);
            st(i.rd, eax);
            break;
        }
        alu2(0x01);
        break;
    case Op::Sub: case Op::Subu: alu2(0x29); break;
    case Op::And: alu2(0x21); break;
    case Op::Or:
        if (kind != 0 && i.rd != 0 && (i.rs == 0 || i.rt == 0)) {
            ld(x86::edi, i.rs ? i.rs : i.rt);
            mov_imm(x86::esi, (uint32_t)(kind == 2 ? 1 : 0));
            mov_imm(x86::edx, (uint32_t)(amount));
            call_abs(kRtBackdrop);
            st(i.rd, eax);
            break;
        }
        alu2(0x09);
        break;
    case Op::Xor: alu2(0x31); break;
    case Op::Nor: alu([&] { bytes({0x09, 0xD0, 0xF7, 0xD0}); }); break;  // or eax, edx; not eax
    case Op::Slt: alu([&] { set_reg(0x9C); }); break;
    case Op::Sltu: alu([&] { set_reg(0x92); }); break;
    case Op::Addi:
    case Op::Addiu:
        if (kind != 0 && i.rt != 0) {
            ld(x86::edi, i.rs);
            as->add(x86::edi, (int32_t)i.simm);
            mov_imm(x86::esi, (uint32_t)(kind == 2 ? 1 : 0));
            mov_imm(x86::edx, (uint32_t)(amount));
            call_abs(kRtBackdrop);
            st(i.rt, eax);
            break;
        }
        imm([&] { eax_imm(0x05, i.simm); });
        break;
    case Op::Slti: imm([&] { set_imm(0x9C, i.simm); }); break;
    case Op::Sltiu:
        if (screen_test && (i.imm == 320 || i.imm == 321) && i.rt != 0) {
            // The widescreen on-screen test when the context has one.
            Label plain = as->newLabel(), done = as->newLabel();
            ld(x86::edi, i.rs);
            as->mov(x86::rax, x86::qword_ptr(x86::rbx, (int32_t)offsetof(CpuContext, ws_screen_x_hook)));
            as->test(x86::rax, x86::rax);
            as->jz(plain);
            mov_imm(x86::esi, (uint32_t)(i.imm));
            as->call(x86::rax);
            as->jmp(done);
            as->bind(plain);
            as->cmp(x86::edi, (int32_t)i.simm);
            as->setb(x86::cl);
            as->movzx(eax, x86::cl);
            as->bind(done);
            st(i.rt, eax);
            break;
        }
        imm([&] { set_imm(0x92, i.simm); });
        break;
    case Op::Andi: imm([&] { eax_imm(0x25, i.imm); }); break;
    case Op::Ori: imm([&] { eax_imm(0x0D, i.imm); }); break;
    case Op::Xori: imm([&] { eax_imm(0x35, i.imm); }); break;
    case Op::Lui: if (i.rt) { mov_imm(eax, i.imm << 16); st(i.rt, eax); } break;
    case Op::Mfhi:
    case Op::Mflo:
        ctx_arg();
        call_abs(kRtHiloWait);
        if (i.rd) {
            raw_ctx(&as, kMovLoad, 0, (uint32_t)(i.op == Op::Mfhi ? offsetof(CpuContext, hi) : offsetof(CpuContext, lo)));
            st(i.rd, eax);
        }
        break;
    case Op::Mthi:
    case Op::Mtlo:
        ld(eax, i.rs);
        raw_ctx(&as, kMovStore, 0, (uint32_t)(i.op == Op::Mthi ? offsetof(CpuContext, hi) : offsetof(CpuContext, lo)));
        break;
    case Op::Mult: muldiv(kRtMult); break;
    case Op::Multu: muldiv(kRtMultu); break;
    case Op::Div: muldiv(kRtDiv); break;
    case Op::Divu: muldiv(kRtDivu); break;
    case Op::Sync: break;
    case Op::Lb: load(kRtLb, 8); break;
    case Op::Lbu: load(kRtLb, 0); break;
    case Op::Lh: load(kRtLh, 16); break;
    case Op::Lhu: load(kRtLh, 0); break;
    case Op::Lw: load(kRtLw, 0); break;
    case Op::Lwl:
    case Op::Lwr:
        address(i);
        ld(edx, i.rt);
        ctx_arg();
        mov_imm(x86::ecx, (uint32_t)(i.rt));
        mov_imm(x86::r8d, (uint32_t)(1u << i.rs));
        call_abs(i.op == Op::Lwl ? kRtLwl : kRtLwr);
        st(i.rt, eax);
        break;
    case Op::Sb: store(offsetof(CpuContext, write8)); break;
    case Op::Sh: store(offsetof(CpuContext, write16)); break;
    case Op::Sw: store(offsetof(CpuContext, write32)); break;
    case Op::Swl:
    case Op::Swr:
        address(i);
        ld(edx, i.rt);
        ctx_arg();
        mov_imm(x86::ecx, (uint32_t)(pc));
        call_abs(i.op == Op::Swl ? kRtSwl : kRtSwr);
        break;
    case Op::Lwc2:
        address(i);
        ctx_arg();
        mov_imm(x86::edx, (uint32_t)(i.rt));
        call_abs(kRtLwc2);
        break;
    case Op::Swc2:
        address(i);
        ctx_arg();
        mov_imm(x86::edx, (uint32_t)(i.rt));
        mov_imm(x86::ecx, (uint32_t)(pc));
        call_abs(kRtSwc2);
        break;
    case Op::Mfc2:
    case Op::Cfc2:
        ctx_arg();
        mov_imm(x86::esi, (uint32_t)(i.rd));
        mov_imm(x86::edx, (uint32_t)(i.rt));
        mov_imm(x86::ecx, (uint32_t)(i.op == Op::Cfc2 ? 1 : 0));
        call_abs(kRtMfc2);
        st(i.rt, eax);
        break;
    case Op::Mtc2:
    case Op::Ctc2:
        ld(edx, i.rt);
        ctx_arg();
        mov_imm(x86::esi, (uint32_t)(i.rd));
        mov_imm(x86::ecx, (uint32_t)(i.op == Op::Ctc2 ? 1 : 0));
        call_abs(kRtMtc2);
        break;
    case Op::Cop2:
        ctx_arg();
        mov_imm(x86::esi, (uint32_t)(w & 0x1FFFFFFu));
        call_abs(kRtGte);
        break;
    default: return 2;
    }
    psx_jit_reg_unpin(&rc);
    return errors.failed ? 2 : 0;
}


// ---- the summed path --------------------------------------------------------------

namespace {
uint32_t census_mask(const recomp::Insn &i, uint32_t w);
}
//
// A block (from a label, the function's start or the instruction after a
// delay slot, to its transfer's delay slot or the next label) runs its summed
// path when the entry test allows it: its cycles and load-delay scoreboard
// effect, worked out here by the translator's block timing, are charged at
// once at its end; before an instruction that needs the exact path (an
// access outside RAM, a HI/LO stall that does not fit, an instruction with no
// summed form) the state the exact path would have there is handed over and
// the block's exact path goes on from that instruction.

// The summed form of word j: 0 none, 1 a plain step, 2 multiply/divide,
// 3 HI/LO read, 4 RAM load, 5 RAM store.
int JitTranslator::sum_form(uint32_t j) const { return form[j]; }

static int sum_form_of(const recomp::Insn &d, int site, bool screen_test) {
    using recomp::Op;
    switch (d.op) {
    case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv: case Op::Srav:
    case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu: case Op::And: case Op::Or: case Op::Xor: case Op::Nor:
    case Op::Slt: case Op::Sltu: case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu:
    case Op::Andi: case Op::Ori: case Op::Xori: case Op::Lui: case Op::Mthi: case Op::Mtlo: case Op::Sync:
        if (site != 0) return 0;
        if (d.op == Op::Sltiu && screen_test && (d.imm == 320 || d.imm == 321)) return 0;
        return 1;
    case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu: return 2;
    case Op::Mfhi: case Op::Mflo: return 3;
    case Op::Lb: case Op::Lbu: case Op::Lh: case Op::Lhu: case Op::Lw: return 4;
    case Op::Sb: case Op::Sh: case Op::Sw: return 5;
    default: return 0;
    }
}

void JitTranslator::apply(recomp::Board &bd, int form, const recomp::Insn &d) const {
    if (form == 4) bd.load(d.rt, 1u << d.rs);
    else bd.step(recomp::step_mask(d));
}

// The scoreboard's state for psx_block_exit, as a table placed after the
// code (one per distinct state).
uint32_t JitTranslator::table(const recomp::Board &b) {
    Table tb;
    auto v = [](int x) { return (uint8_t)(x < 0 ? 255 : x); };
    tb.n = 0;
    tb.b[tb.n++] = v(b.inflight);
    tb.b[tb.n++] = v(b.prev);
    tb.b[tb.n++] = (uint8_t)(b.pending == 32 ? 255 : b.pending);
    tb.b[tb.n++] = v(b.pending_cycles);
    const uint32_t count_at = tb.n++;
    uint8_t count = 0;
    const int live[2] = {0, b.inflight > 0 && b.inflight <= 32 ? b.inflight : -1};
    for (int r : live) {
        if (r < 0 || !b.credit_set[r]) continue;
        const int c = b.credit_value[r];
        tb.b[tb.n++] = (uint8_t)r;
        tb.b[tb.n++] = (uint8_t)(c == recomp::kEntryCycles ? 255 : c);
        count++;
    }
    tb.b[count_at] = count;
    for (uint32_t k = 0; k < tables.size(); k++)
        if (tables[k].n == tb.n && std::memcmp(tables[k].b, tb.b, tb.n) == 0) return k;
    tables.push_back(tb);
    return (uint32_t)tables.size() - 1;
}

// psx_block_exit(ctx, table, cycles + extra stalls).
void JitTranslator::block_exit(uint32_t tbl, uint32_t cycles) {
    ctx_arg();
    jump_to({0x48, 0x8D, 0x35}, kToTable, tbl);  // lea rsi, [rip + table]
    extra_plus(x86::edx, cycles);
    call_abs(kRtBlockExit);
}

// Leaves for the exact path at instruction k with the state b, here.
void JitTranslator::exit_to(const recomp::Board &b, uint32_t k) {
    psx_jit_reg_writeback(&rc);
    block_exit(table(b), b.cycles);
    jump_to({0xE9}, kToExact, exact_label(k));
}

// The same, out of line: the caller adds the jumps to it.
JitTranslator::ExitStub &JitTranslator::exit_later(const recomp::Board &b, uint32_t k) {
    ExitStub e;
    e.rc = rc;
    e.table = table(b);
    e.cycles = b.cycles;
    e.k = k;
    e.extra_live = extra_live;
    e.njumps = 0;
    exact_label(k);
    exit_stubs.push_back(e);
    return exit_stubs.back();
}

// The block's end on the summed path: the scoreboard's state and the
// charge of its cycles and extra stalls, inline (the entry test showed the
// whole charge fits; a device event scheduled meanwhile takes the full rule).
void JitTranslator::finish(const recomp::Board &b) {
    finish_state(b);
    finish_charge(b);
}

// The scoreboard's state at the block's end.
void JitTranslator::finish_state(const recomp::Board &b) {
    const int32_t credit = (int32_t)offsetof(CpuContext, load_credit);
    const int live[2] = {0, b.inflight > 0 && b.inflight <= 32 ? b.inflight : -1};
    for (int r : live) {
        if (r < 0 || !b.credit_set[r]) continue;
        const int c = b.credit_value[r];
        if (c == recomp::kEntryCycles) {
            bytes_d({0x8B, 0x83}, (int32_t)offsetof(CpuContext, pending_load_cycles));  // mov eax, [rbx + d]
            bytes_d({0x88, 0x83}, credit + r);                                        // mov [rbx + d], al
        } else {
            bytes_d_u8({0xC6, 0x83}, credit + r, (uint8_t)c);
        }
    }
    if (b.inflight != recomp::kEntryReg) bytes_d_u8({0xC6, 0x83}, (int32_t)offsetof(CpuContext, inflight_reg), (uint8_t)b.inflight);
    if (b.prev >= 0) bytes_d_u8({0xC6, 0x83}, (int32_t)offsetof(CpuContext, prev_load_reg), (uint8_t)b.prev);
    if (b.pending != 32) bytes_d_u8({0xC6, 0x83}, (int32_t)offsetof(CpuContext, pending_load_reg), (uint8_t)b.pending);
    if (b.pending_cycles >= 0)
        bytes_d_imm({0xC7, 0x83}, (int32_t)offsetof(CpuContext, pending_load_cycles), (uint32_t)b.pending_cycles);
}

// The charge of the block's cycles and extra stalls.
void JitTranslator::finish_charge(const recomp::Board &b) {
    const void *cyc = (const void *)&g_psx_cycles;
    int32_t dh = 0, df = 0, dl = 0, ds = 0, dm = 0;
    if (!reach(&g_psx_sched_horizon, cyc, &dh) || !reach(&g_psx_sched_fine_step, cyc, &df) ||
        !reach(&g_psx_lockstep_replaying, cyc, &dl) || !reach(&g_psx_sched_starve_acc, cyc, &ds) ||
        !reach(&g_psx_sched_sample_acc, cyc, &dm))
        failed = true;  // fast_block tested them first
    extra_plus(x86::edx, b.cycles);
    movabs(0x48, 0xB8, cyc);                 // mov rax, &cycles
    bytes({0x48, 0x8B, 0x08});               // mov rcx, [rax]
    bytes({0x48, 0x01, 0xD1});               // add rcx, rdx
    bytes_d({0x48, 0x3B, 0x88}, dh);         // cmp rcx, [rax + horizon]
    ChargeStub st;
    st.jumps[0] = jump_later({0x0F, 0x83});  // jae: the full rule
    bytes_d({0x8B, 0xB8}, df);               // mov edi, [rax + fine step]
    bytes_d({0x0B, 0xB8}, dl);               // or edi, [rax + lockstep replay]
    st.jumps[1] = jump_later({0x0F, 0x85});  // jnz: the full rule
    bytes({0x48, 0x89, 0x08});               // mov [rax], rcx
    bytes_d({0x01, 0x90}, ds);               // add [rax + starve], edx
    bytes_d({0x01, 0x90}, dm);               // add [rax + sample], edx
    st.back = here();
    charge_stubs.push_back(st);
}

// The address of a load or store into esi; the exact path at k unless RAM.
void JitTranslator::ram_check(const recomp::Insn &d, const recomp::Board &before, uint32_t k) {
    address(d);
    bytes_imm({0xF7, 0xC6}, 0x1F800000u);    // test esi, 0x1F800000
    const size_t j0 = jump_later({0x0F, 0x85});
    bytes_imm({0x81, 0xFE}, 0xC0000000u);    // cmp esi, 0xC0000000
    const size_t j1 = jump_later({0x0F, 0x83});
    ExitStub &e = exit_later(before, k);
    e.jumps[0] = j0;
    e.jumps[1] = j1;
    e.njumps = 2;
}

// The work of word j on the summed path after its check (the address in
// esi for loads and stores); bd moves past it.
void JitTranslator::sum_code(const recomp::Insn &d, int form, uint32_t j, recomp::Board &bd, uint32_t total) {
    using recomp::Op;
    pc = vaddr + 4 * j;
    const recomp::Board before = form == 3 ? bd : recomp::Board();
    apply(bd, form, d);
    const void *cyc = (const void *)&g_psx_cycles;
    const int32_t ready = (int32_t)offsetof(CpuContext, hilo_ready_cycle);
    switch (form) {
    case 2:
        if (d.op == Op::Mult || d.op == Op::Multu) {
            // LO and HI, and the busy stamp from the time the exact path
            // would read: now + cycles so far + extra + the latency by the
            // first operand's size (a signed one by its complement).
            ld(x86::esi, d.rs);
            ld(x86::edx, d.rt);
            bytes({0x89, 0xF0});                                        // mov eax, esi
            if (d.op == Op::Mult) bytes({0xF7, 0xEA});                  // imul edx
            else bytes({0xF7, 0xE2});                                   // mul edx
            bytes_d({0x89, 0x83}, (int32_t)offsetof(CpuContext, lo));   // mov [lo], eax
            bytes_d({0x89, 0x93}, (int32_t)offsetof(CpuContext, hi));   // mov [hi], edx
            bytes({0x89, 0xF1});                                        // mov ecx, esi
            if (d.op == Op::Mult) bytes({0xC1, 0xFE, 0x1F, 0x31, 0xF1}); // sar esi, 31; xor ecx, esi
            // The latency by the operand's top bit (psx_timing_mult_latency).
            bytes({0x83, 0xC9, 0x01, 0x0F, 0xBD, 0xC9});                // or ecx, 1; bsr ecx, ecx
            movabs(0x48, 0xBA, kMultLatency);                           // mov rdx, &latencies
            bytes({0x0F, 0xB6, 0x04, 0x0A});                            // movzx eax, byte [rdx + rcx]
            if (known_gap[j]) bytes({0x89, 0xC7});                      // mov edi, eax: the latency
            if (extra_live) bytes({0x8B, 0x4C, 0x24, 0x04, 0x48, 0x01, 0xC8});  // mov ecx, [rsp + 4]; add rax, rcx
            bytes_imm({0x48, 0x05}, bd.cycles);                         // add rax, cycles
            movabs(0x48, 0xBA, cyc);                                    // mov rdx, &cycles
            bytes({0x48, 0x03, 0x02});                                  // add rax, [rdx]
            bytes_d({0x48, 0x89, 0x83}, ready);                         // mov [ready], rax
            if (known_gap[j]) {
                // The read's known stall, added here: only plain steps
                // come between, and none of them reads the extra stalls.
                bytes({0x83, 0xEF, known_gap[j]});                      // sub edi, gap
                if (extra_live) bytes({0x01, 0x7C, 0x24, 0x04});        // add [rsp + 4], edi
                else bytes({0x89, 0x7C, 0x24, 0x04});                   // mov [rsp + 4], edi
                extra_live = true;
            }
            break;
        }
        [[fallthrough]];
    case 1:
        sum_at = bd.cycles;
        summed = true;
        if (emit_dec(d, words[j], 0, 0) != 0) failed = true;
        summed = false;
        return;
    case 3: {
        if (known_gap[j]) {
            // A known stall: a division's added here, a multiply's at it.
            uint32_t k = j;
            while (k > 0 && this->form[k - 1] != 2) k--;
            const recomp::Op op = k > 0 ? dec[k - 1].op : Op::Mult;
            if (op == Op::Div || op == Op::Divu) {
                const uint32_t stall = 37u - known_gap[j];
                if (extra_live) bytes_imm({0x81, 0x44, 0x24, 0x04}, stall);  // add dword [rsp + 4], stall
                else bytes_imm({0xC7, 0x44, 0x24, 0x04}, stall);             // mov dword [rsp + 4], stall
                extra_live = true;
            }
            if (d.rd) {
                bytes_d({0x8B, 0x83}, (int32_t)(d.op == Op::Mfhi ? offsetof(CpuContext, hi) : offsetof(CpuContext, lo)));
                st(d.rd, x86::eax);
            }
            break;
        }
        const bool zero = bd.read(bd.inflight) == 0;
        if (!extra_live) {
            bytes({0xC7, 0x44, 0x24, 0x04, 0, 0, 0, 0});  // mov dword [rsp + 4], 0
            extra_live = true;
        }
        // No stall (the common case) first: now + cycles + extra >= ready.
        movabs(0x48, 0xB8, cyc);                       // mov rax, &cycles
        bytes({0x48, 0x8B, 0x00});                     // mov rax, [rax]
        bytes({0x8B, 0x4C, 0x24, 0x04});               // mov ecx, [rsp + 4]
        bytes_imm({0x48, 0x81, 0xC1}, bd.cycles);      // add rcx, cycles
        bytes({0x48, 0x01, 0xC8});                     // add rax, rcx
        bytes_d({0x48, 0x3B, 0x83}, ready);            // cmp rax, [ready]
        Jumps to_skip, to_full;
        to_skip.add(jump_later({0x0F, 0x83}));   // jae skip
        int32_t dlim = 0;
        if (zero && reach(&g_psx_block_limit[sum_memory], cyc, &dlim)) {
            // A stall of d cycles: one is absorbed (the stamp moves to t);
            // more are added to the block's charge when the whole still
            // fits under the entry test's gate word (which folds every
            // input of the summed charge's test and drops to 0 when one
            // changes), else the full rule.
            bytes_d({0x48, 0x8B, 0x93}, ready);        // mov rdx, [ready]
            bytes({0x48, 0x29, 0xC2});                 // sub rdx, rax
            bytes({0x48, 0x83, 0xFA, 0x01});           // cmp rdx, 1
            const size_t big = jump_later({0x0F, 0x85});
            bytes_d({0x48, 0x89, 0x83}, ready);        // mov [ready], rax
            to_skip.add(jump_later({0xE9}));
            fixes[big].to = here();
            bytes({0x8B, 0x4C, 0x24, 0x04});           // mov ecx, [rsp + 4]
            bytes_imm({0x48, 0x8D, 0xB4, 0x0A}, total);  // lea rsi, [rdx + rcx + total]
            movabs(0x49, 0xB8, cyc);                   // mov r8, &cycles
            bytes({0x49, 0x8B, 0x38, 0x48, 0x01, 0xF7});  // mov rdi, [r8]; add rdi, rsi
            bytes_d({0x49, 0x3B, 0xB8}, dlim);         // cmp rdi, [r8 + gate word]
            to_full.add(jump_later({0x0F, 0x83}));
            bytes({0x01, 0xD1, 0x89, 0x4C, 0x24, 0x04});  // add ecx, edx; mov [rsp + 4], ecx
            to_skip.add(jump_later({0xE9}));
        }
        for (size_t k : to_full) fixes[k].to = here();
        ctx_arg();
        mov_imm(x86::esi, bd.cycles);
        bytes({0x8B, 0x54, 0x24, 0x04});               // mov edx, [rsp + 4]
        mov_imm(x86::ecx, total);
        bytes_imm({0x41, 0xB8}, zero ? 1u : 0u);       // mov r8d, zero
        call_abs(kRtSumHilo);
        bytes({0x48, 0x85, 0xC0});                     // test rax, rax
        const size_t out = jump_later({0x0F, 0x88});   // js: the exact path
        bytes({0x89, 0x44, 0x24, 0x04});               // mov [rsp + 4], eax
        for (size_t k : to_skip) fixes[k].to = here();
        ExitStub &e = exit_later(before, j);
        e.jumps[0] = out;
        e.njumps = 1;
        if (d.rd) {
            bytes_d({0x8B, 0x83}, (int32_t)(d.op == Op::Mfhi ? offsetof(CpuContext, hi) : offsetof(CpuContext, lo)));
            st(d.rd, x86::eax);
        }
        break;
    }
    case 4: {
        // A load into r0 reads nothing a program can see.
        if (d.rt == 0) break;
        const uint32_t mask = d.op == Op::Lw ? PSX_RAM_SIZE - 4u : (d.op == Op::Lh || d.op == Op::Lhu) ? PSX_RAM_SIZE - 2u : PSX_RAM_SIZE - 1u;
        bytes_imm({0x81, 0xE6}, mask);                 // and esi, mask
        movabs(0x48, 0xB9, g_psx_ram);                 // mov rcx, ram
        switch (d.op) {
        case Op::Lw: bytes({0x8B, 0x04, 0x31}); break;        // mov eax, [rcx + rsi]
        case Op::Lh: bytes({0x0F, 0xBF, 0x04, 0x31}); break;  // movsx eax, word
        case Op::Lhu: bytes({0x0F, 0xB7, 0x04, 0x31}); break; // movzx eax, word
        case Op::Lb: bytes({0x0F, 0xBE, 0x04, 0x31}); break;  // movsx eax, byte
        default: bytes({0x0F, 0xB6, 0x04, 0x31}); break;      // movzx eax, byte
        }
        st(d.rt, x86::eax);
        break;
    }
    case 5: {
        // The bus's own store where its full path would do nothing else;
        // a page it has more to do for takes the context's accessor.
        ld(x86::edx, d.rt);
        const uint32_t width = d.op == Op::Sw ? 4u : d.op == Op::Sh ? 2u : 1u;
        movabs(0x48, 0xB8, &g_psx_last_store_pc);
        bytes_imm({0xC7, 0x00}, pc);                   // mov dword [rax], pc
        bytes({0x89, 0xF1});                           // mov ecx, esi
        bytes_imm({0x81, 0xE1}, PSX_RAM_SIZE - width); // and ecx, mask
        bytes({0x89, 0xC8, 0xC1, 0xE8, 0x0C});         // mov eax, ecx; shr eax, 12
        bytes({0x41, 0x89, 0xC0, 0x41, 0xC1, 0xE8, 0x05});  // mov r8d, eax; shr r8d, 5
        movabs(0x48, 0xBF, g_psx_store_slow_pages);
        bytes({0x46, 0x8B, 0x04, 0x87});               // mov r8d, [rdi + r8 * 4]
        bytes({0x41, 0x0F, 0xA3, 0xC0});               // bt r8d, eax
        const uint8_t store_len = width == 2 ? 4 : 3;
        bytes({0x72, (uint8_t)(10 + store_len + 2)});  // jc: the accessor
        movabs(0x48, 0xB8, g_psx_ram);
        if (width == 4) bytes({0x89, 0x14, 0x08});     // mov [rax + rcx], edx
        else if (width == 2) bytes({0x66, 0x89, 0x14, 0x08});
        else bytes({0x88, 0x14, 0x08});
        bytes({0xEB, 10});                             // jmp over the accessor
        bytes({0x89, 0xF7, 0x89, 0xD6});               // mov edi, esi; mov esi, edx
        bytes_d({0xFF, 0x93}, (int32_t)(width == 4 ? offsetof(CpuContext, write32) : width == 2 ? offsetof(CpuContext, write16) : offsetof(CpuContext, write8)));
        break;
    }
    default: break;
    }
    psx_jit_reg_unpin(&rc);
}

// The summed path of the block starting at s (the cache empty), when it has
// one; it leaves the cache empty.
bool JitTranslator::plan_block(uint32_t s, Plan *out) {
    // The plan: how far the summed path goes, its total and what it touches.
    recomp::Board bd;
    uint32_t stop = s, memory = 0;
    int end = 0;  // 0 leaves for the exact path at stop, 1 falls into the label at stop, 2 a whole transfer
    int32_t target = -1;
    int tkind = 0;
    // The last multiply or division with only plain steps since (-1: none),
    // its cycles after it; and the most the known stalls may add.
    int32_t hilo_j = -1;
    uint32_t hilo_at = 0, stall_max = 0;
    try {
        for (uint32_t j = s;; j++) {
            if (j >= n) return false;
            if (j > s && label[j]) {
                end = 1;
                stop = j;
                break;
            }
            const int32_t tg = tgts[j];
            const int kind = kinds[j];
            if (kind != kJitPlain) {
                if (j + 1 >= n || kind == kJitBadRegimm) return false;
                const recomp::Insn br = dec[j];
                const recomp::Insn d = dec[j + 1];
                const int f = sum_form(j + 1);
                uint32_t writes = 0;
                if (br.op == recomp::Op::Jal || br.op == recomp::Op::Bltzal || br.op == recomp::Op::Bgezal) writes = 1u << 31;
                if (br.op == recomp::Op::Jalr) writes = 1u << (br.rd ? br.rd : 31);
                stop = j;
                if (f == 0 || f == 3 || (writes & (1u << d.rs) & ~1u)) break;
                bd.step(recomp::step_mask(br));
                apply(bd, f, d);
                if (f == 4) memory |= 1;
                if (f == 5) memory |= 2;
                end = 2;
                stop = j + 2;
                if ((kind == kJitBranch || kind == kJitJump) && tg >= 0 && (uint32_t)tg < 4 * n) target = tg / 4;
                tkind = kind;
                break;
            }
            const int f = sum_form(j);
            if (f == 0) {
                stop = j;
                break;
            }
            apply(bd, f, dec[j]);
            const recomp::Op op = dec[j].op;
            if (f == 3) {
                const bool zero = bd.read(bd.inflight) == 0;  // what its emission reads, tested here
                // Close enough that it stalls by at least 2 cycles (one is
                // absorbed instead): the stall is known, and the entry test
                // covers its largest value. A division takes 37 cycles, a
                // multiply 7 to 14.
                if (hilo_j >= 0 && zero) {
                    const bool div = dec[(uint32_t)hilo_j].op == recomp::Op::Div || dec[(uint32_t)hilo_j].op == recomp::Op::Divu;
                    const uint32_t gap = bd.cycles - hilo_at, least = div ? 37u : 7u, most = div ? 37u : 14u;
                    if (gap > 0 && gap + 2 <= least) {
                        known_gap[(uint32_t)hilo_j] = known_gap[j] = (uint8_t)gap;
                        stall_max += most - gap;
                    }
                }
                hilo_j = -1;
            } else if (f == 2) {
                hilo_j = (int32_t)j;
                hilo_at = bd.cycles;
            } else if (f != 1 || op == recomp::Op::Mthi || op == recomp::Op::Mtlo) {
                hilo_j = -1;
            }
            if (f == 4) memory |= 1;
            if (f == 5) memory |= 2;
        }
    } catch (const std::exception &) {
        return false;
    }
    // A summed path that leaves after one instruction costs more than the
    // exact path it hands over to.
    if (stop == s || (end == 0 && stop == s + 1)) return false;
    uint32_t nlines = 0;
    for (uint32_t j = s + 1; j < stop; j++)
        if (((vaddr + 4 * j) & 15) == 0) nlines++;
    if (nlines >= 64) return false;
    out->summed = 1;
    out->end = (uint8_t)end;
    out->memory = (uint8_t)memory;
    out->steady = end != 0 && bd.steady();
    out->stop = stop;
    out->total = bd.cycles + stall_max;
    out->target = target;
    out->kind = (uint8_t)tkind;
    return true;
}

// Every block's plan, and the chains between them: the blocks a steady
// summed end goes on to get an epoch word (from the arena below when the
// code is installed: the code outlives the translator).
void JitTranslator::plan_all(bool install) {
    plans.assign(n, Plan());
    const void *cyc = (const void *)&g_psx_cycles;
    int32_t d;
    const void *tags_end = (const void *)&g_psx_icache_tags[PSX_ICACHE_WORDS - 1];
    for (const void *p : {(const void *)&g_psx_block_limit[0], (const void *)&g_psx_block_limit[3], (const void *)&g_psx_block_ctx,
                          (const void *)&g_psx_icache_tags[0], tags_end, (const void *)&g_psx_sched_horizon,
                          (const void *)&g_psx_sched_fine_step, (const void *)&g_psx_lockstep_replaying,
                          (const void *)&g_psx_sched_starve_acc, (const void *)&g_psx_sched_sample_acc})
        if (!reach(p, cyc, &d)) return;
    for (uint32_t i = 0; i < n; i++)
        if (!delay[i] && (i == 0 || label[i] || delay[i - 1])) plan_block(i, &plans[i]);
    ChainDisp &c = chain_d;
    bool ok = true;
    for (int m = 0; m < 4; m++) ok = ok && reach(&g_psx_block_limit[m], cyc, &c.limit[m]);
    const void *gate[4] = {&overlay_tier::g_gate_suppress, &overlay_tier::g_gate_budget, &overlay_tier::g_gate_cdrom_skip,
                           &overlay_tier::g_gate_cdrom_defer};
    for (int g = 0; g < 4; g++) ok = ok && reach(gate[g], cyc, &c.gate[g]);
    ok = ok && reach(&g_psx_block_ctx, cyc, &c.ctx) && reach(&g_psx_irq_attention_at, cyc, &c.attention) &&
         reach(&g_psx_irq_service_count, cyc, &c.count) && reach(&g_psx_irq_service_pc, cyc, &c.service_pc) &&
         reach(&g_psx_irq_service_cycle, cyc, &c.service_cycle) && reach(&g_psx_irq_in_handler, cyc, &c.in_handler) &&
         reach(&g_psx_irq_idle_checks, cyc, &c.idle_checks) && reach(&g_psx_icache_epoch, cyc, &c.epoch) &&
         reach(&g_psx_sched_starve_acc, cyc, &c.starve) && reach(&g_psx_sched_sample_acc, cyc, &c.sample);
    c.ok = ok;
    if (!ok) return;
    uint32_t count = 0;
    auto want = [&](uint32_t k) {
        if (k < n && plans[k].summed && plans[k].seen == UINT32_MAX) plans[k].seen = count++;
    };
    for (uint32_t i = 0; i < n; i++) {
        const Plan &p = plans[i];
        if (!p.summed || !p.steady) continue;
        if (p.target >= 0) want((uint32_t)p.target);
        if (p.kind == kJitBranch || p.end == 1) want(p.stop);
    }
    if (count == 0) return;
    if (install) {
        seen_words = seen_arena(count);
    } else {
        seen_local.assign(count, UINT64_MAX);
        seen_words = seen_local.data();
    }
}

// The summed path of the block starting at s (the cache empty), when it has
// one; it leaves the cache empty.
void JitTranslator::fast_block(uint32_t s) {
    if (!plans[s].summed) return;
    const Plan &pl = plans[s];
    const uint32_t stop = pl.stop, memory = pl.memory;
    const int end = pl.end;
    uint32_t lines[64];
    uint32_t nlines = 0;
    for (uint32_t j = s + 1; j < stop; j++) {
        const uint32_t p = vaddr + 4 * j;
        if ((p & 15) == 0 && nlines < 64) lines[nlines++] = p;
    }
    const uint32_t total = pl.total;
    const uint32_t start = vaddr + 4 * s;
    const void *cyc = (const void *)&g_psx_cycles;
    auto tag = [](uint32_t p) { return (const void *)&g_psx_icache_tags[(p >> 2) & (PSX_ICACHE_WORDS - 1)]; };
    int32_t dlim, dctx, dtag, d;
    if (!reach(&g_psx_block_limit[memory], cyc, &dlim) || !reach(&g_psx_block_ctx, cyc, &dctx) || !reach(tag(start), cyc, &dtag) ||
        !reach(&g_psx_sched_horizon, cyc, &d) || !reach(&g_psx_sched_fine_step, cyc, &d) ||
        !reach(&g_psx_lockstep_replaying, cyc, &d) || !reach(&g_psx_sched_starve_acc, cyc, &d) ||
        !reach(&g_psx_sched_sample_acc, cyc, &d)) {
        plans[s].summed = 0;
        return;
    }
    int32_t dline[64];
    for (uint32_t k = 0; k < nlines; k++)
        if (!reach(tag(lines[k]), cyc, &dline[k])) {
            plans[s].summed = 0;
            return;
        }

    // The entry test; the block's exact path when it fails.
    const uint32_t exact = exact_label(s);
    Jumps to_fail, to_slow, to_fast;
    movabs(0x48, 0xBA, cyc);                                   // mov rdx, &cycles
    for (uint32_t k = 0; k < nlines; k++) {
        bytes_d_imm({0x81, 0xBA}, dline[k], lines[k]);         // cmp dword [rdx + tag], line
        to_fail.add(jump_later({0x0F, 0x85}));
    }
    bytes({0x48, 0x8B, 0x0A});                                 // mov rcx, [rdx]
    bytes_imm({0x48, 0x81, 0xC1}, total);                      // add rcx, total
    bytes_d({0x48, 0x3B, 0x8A}, dlim);                         // cmp rcx, [rdx + limit]
    to_slow.add(jump_later({0x0F, 0x83}));
    if (memory) {
        bytes_d({0x48, 0x39, 0x9A}, dctx);                     // cmp [rdx + block ctx], rbx
        to_slow.add(jump_later({0x0F, 0x85}));
    }
    bytes_d_u8({0x80, 0xBB}, (int32_t)offsetof(CpuContext, pending_load_reg), PSX_NO_LOAD_REG);
    to_slow.add(jump_later({0x0F, 0x85}));
    bytes_d({0x0F, 0xB6, 0x83}, (int32_t)offsetof(CpuContext, inflight_reg));  // movzx eax, inflight
    bytes({0x83, 0xF8, PSX_NO_LOAD_REG});                      // cmp eax, none
    to_slow.add(jump_later({0x0F, 0x83}));
    bytes_d({0x8A, 0x8C, 0x03}, (int32_t)offsetof(CpuContext, load_credit));   // mov cl, [rbx + rax + credit]
    bytes_d({0x0A, 0x8B}, (int32_t)offsetof(CpuContext, load_credit));         // or cl, [rbx + credit]
    to_slow.add(jump_later({0x0F, 0x85}));
    bytes_d_imm({0x81, 0xBA}, dtag, start);                    // cmp dword [rdx + tag], start
    to_fast.add(jump_later({0x0F, 0x84}));
    for (size_t k : to_slow) fixes[k].to = here();
    ctx_arg();
    mov_imm(x86::esi, start);
    mov_imm(x86::edx, total);
    mov_imm(x86::ecx, memory);
    call_abs(kRtBlockEntry);
    bytes({0x85, 0xC0});                                       // test eax, eax
    to_fast.add(jump_later({0x0F, 0x85}));
    for (size_t k : to_fail) fixes[k].to = here();
    jump_to({0xE9}, kToExact, exact);
    for (size_t k : to_fast) fixes[k].to = here();
    if (pl.seen != UINT32_MAX) {
        // Entered through its own tests: its lines were cached at this
        // epoch, which chained entries compare.
        movabs(0x48, 0xBA, cyc);                               // mov rdx, &cycles
        bytes_d({0x48, 0x8B, 0x82}, chain_d.epoch);            // mov rax, [rdx + epoch]
        movabs(0x48, 0xB9, &seen_words[pl.seen]);              // mov rcx, &seen
        bytes({0x48, 0x89, 0x01});                             // mov [rcx], rax
    }
    plans[s].body = (uint32_t)here();
    extra_live = false;
    sum_memory = memory;

    // The body, the board followed again.
    recomp::Board b;
    const uint32_t body_end = end == 2 ? stop - 2 : stop;
    // The base and offset of the last address found in RAM while the base
    // is unchanged: an access at the same address needs no check again.
    int checked_base = -1;
    uint32_t checked_imm = 0;
    for (uint32_t j = s; j < body_end; j++) {
        const recomp::Insn d = dec[j];
        const int f = sum_form(j);
        if (f == 4 || f == 5) {
            if (checked_base == (int)d.rs && checked_imm == d.simm) {
                address(d);
            } else {
                ram_check(d, b, j);
                checked_base = d.rs;
                checked_imm = d.simm;
            }
        }
        // Plain steps and RAM accesses that leave the base alone keep it.
        if (checked_base >= 0 && ((f != 1 && f != 4 && f != 5) || ((census_mask(d, words[j]) >> checked_base) & 1u))) checked_base = -1;
        sum_code(d, f, j, b, total);
    }
    if (end == 2) {
        const uint32_t at = stop - 2;
        const recomp::Insn br = dec[at];
        const recomp::Insn d = dec[at + 1];
        const int f = sum_form(at + 1);
        const int32_t tg = tgts[at];
        const int kind = kinds[at];
        // The delay slot's check comes before the transfer, which it does
        // not depend on.
        if (f == 4 || f == 5) ram_check(d, b, at);
        pc = vaddr + 4 * at;
        b.step(recomp::step_mask(br));
        head(br, kind);
        sum_code(d, f, at + 1, b, total);
        psx_jit_reg_writeback(&rc);
        tail_set[at] = 1;
        if (pl.steady) {
            // Straight into a target's summed path when the poll would be
            // the idle service and its entry test would pass: the charge in
            // the same test, else the charge and the chain in turn.
            finish_state(b);
            const uint32_t ppc = vaddr + 4 * at;
            if (kind == kJitBranch) {
                bytes({0x83, 0x3C, 0x24, 0x00});                  // cmp dword [rsp], 0
                const size_t fall = jump_later({0x0F, 0x84});
                if (tg >= 0) charge_chain((uint32_t)tg / 4, vaddr + (uint32_t)tg, true, b);
                else finish_charge(b);
                jump_to({0xE9}, kToTail, at);
                fixes[fall].to = here();
                charge_chain(at + 2, ppc + 8, true, b);
            } else if (kind == kJitJump && tg >= 0) {
                charge_chain((uint32_t)tg / 4, vaddr + (uint32_t)tg, true, b);
            } else {
                finish_charge(b);
            }
        } else {
            finish(b);
        }
        jump_to({0xE9}, kToTail, at);
    } else if (end == 1) {
        psx_jit_reg_writeback(&rc);
        if (pl.steady) {
            finish_state(b);
            charge_chain(stop, 0, false, b);
        } else {
            finish(b);
        }
        jump_to({0xE9}, kToLabel, stop);
    } else {
        exit_to(b, stop);
    }
    psx_jit_reg_empty(&rc);
}

// A summed end in the steady state going on to block k at pc: when the
// poll there would be the idle service (the gate's common case) and k's
// entry test would pass (its gate word, its context, its lines cached at
// the epoch it last passed its own test at), makes that service and enters
// k's summed path past its test; else goes on below. Without poll (a fall
// into a label polls nothing), the entry test's part alone.
void JitTranslator::chain(uint32_t k, uint32_t pc, bool poll, const recomp::Board *fold) {
    if (k >= n || !plans[k].summed || plans[k].seen == UINT32_MAX || !chain_d.ok) return;
    chain_through(k, poll, fold);
    const Plan &p = plans[k];
    const ChainDisp &c = chain_d;
    Jumps fail;
    if (fold) extra_plus(x86::esi, fold->cycles);         // esi = the end's charge
    movabs(0x48, 0xBA, (const void *)&g_psx_cycles);      // mov rdx, &cycles
    bytes({0x48, 0x8B, 0x02});                            // mov rax, [rdx]
    if (fold) bytes({0x48, 0x01, 0xF0});                  // add rax, rsi
    bytes_d({0x48, 0x8D, 0x88}, (int32_t)p.total);        // lea rcx, [rax + total]
    bytes_d({0x48, 0x3B, 0x8A}, c.limit[p.memory]);       // cmp rcx, [rdx + limit]
    fail.add(jump_later({0x0F, 0x83}));
    if (fold && p.memory) {
        // The charge's own test: below the gate word (see finish).
        bytes_d({0x48, 0x3B, 0x82}, c.limit[0]);          // cmp rax, [rdx + gate word]
        fail.add(jump_later({0x0F, 0x83}));
    }
    if (poll) {
        bytes_d({0x48, 0x3B, 0x82}, c.attention);         // cmp rax, [rdx + attention]
        fail.add(jump_later({0x0F, 0x83}));
    }
    if (p.memory) {
        bytes_d({0x48, 0x39, 0x9A}, c.ctx);               // cmp [rdx + block ctx], rbx
        fail.add(jump_later({0x0F, 0x85}));
    }
    if (poll) {
        idle_service_test(fail);
    }
    movabs(0x48, 0xBE, &seen_words[p.seen]);              // mov rsi, &seen
    bytes({0x48, 0x8B, 0x36});                            // mov rsi, [rsi]
    bytes_d({0x48, 0x3B, 0xB2}, c.epoch);                 // cmp rsi, [rdx + epoch]
    fail.add(jump_later({0x0F, 0x85}));
    if (fold) {
        // The charge: the cycles and the scheduler's two accumulators.
        bytes({0x48, 0x89, 0xC6});                        // mov rsi, rax
        bytes({0x48, 0x2B, 0x32});                        // sub rsi, [rdx]
        bytes({0x48, 0x89, 0x02});                        // mov [rdx], rax
        bytes_d({0x01, 0xB2}, c.starve);                  // add [rdx + starve], esi
        bytes_d({0x01, 0xB2}, c.sample);                  // add [rdx + sample], esi
    }
    if (!poll) {
        jump_to({0xE9}, kToBody, k);
        for (size_t f : fail) fixes[f].to = here();
        return;
    }
    bytes_d({0x48, 0x89, 0x8A}, c.count);                 // mov [rdx + count], rcx
    bytes_d_imm({0xC7, 0x82}, c.service_pc, pc);          // mov dword [rdx + service pc], pc
    bytes_d({0x48, 0x89, 0x82}, c.service_cycle);         // mov [rdx + service cycle], rax
    bytes({0x31, 0xC9});                                  // xor ecx, ecx
    bytes_d_u8({0x83, 0xBA}, c.in_handler, 0);            // cmp dword [rdx + in handler], 0
    bytes({0x0F, 0x94, 0xC1});                            // sete cl
    bytes_d({0x01, 0x8A}, c.idle_checks);                 // add [rdx + idle checks], ecx
    jump_to({0xE9}, kToBody, k);
    for (size_t f : fail) fixes[f].to = here();
}

// A steady summed end's charge (the scoreboard's state made) and its chain to
// block k at pc in one test; when that fails, the charge alone (the same
// chain test after it would fail too, short of an event the charge ran).
void JitTranslator::charge_chain(uint32_t k, uint32_t pc, bool poll, const recomp::Board &b) {
    chain(k, pc, poll, &b);
    finish_charge(b);
}

// A chain into block k that is only a branch on registers with a nop in its
// delay slot, taken to a block with a summed path: when the branch is taken
// and both polls (the one at k's entry only with poll) would be the idle
// service and both entry tests would pass, makes both charges (k's; the
// caller charged its own) and services in one test and enters the target's
// summed path; else goes on below.
void JitTranslator::chain_through(uint32_t k, bool poll, const recomp::Board *fold) {
    using recomp::Op;
    const Plan &p = plans[k];
    if (p.end != 2 || p.stop != k + 2 || p.kind != kJitBranch || p.memory != 0 || !p.steady || words[k + 1] != 0) return;
    const recomp::Insn br = dec[k];
    uint8_t skip;  // jcc when not taken
    switch (br.op) {
    case Op::Beq: skip = 0x85; break;
    case Op::Bne: skip = 0x84; break;
    case Op::Blez: skip = 0x8F; break;
    case Op::Bgtz: skip = 0x8E; break;
    case Op::Bltz: skip = 0x8D; break;
    case Op::Bgez: skip = 0x8C; break;
    default: return;
    }
    const int32_t tg = tgts[k];
    if (tg < 0 || (uint32_t)tg >= 4 * n) return;
    const uint32_t t = (uint32_t)tg / 4;
    if (t == k || !plans[t].summed || plans[t].seen == UINT32_MAX) return;
    const Plan &q = plans[t];
    // k's end state, as its own summed path leaves it.
    recomp::Board b;
    try {
        b.step(recomp::step_mask(br));
        apply(b, sum_form(k + 1), dec[k + 1]);
    } catch (const std::exception &) {
        return;
    }
    if (b.cycles != p.total) return;
    const ChainDisp &c = chain_d;
    const uint32_t polls = poll ? 2u : 1u;
    Jumps fail;
    // The branch, on the registers as the caller's end left them in the context.
    bytes_d({0x8B, 0x83}, (int32_t)gpr_off(br.rs));       // mov eax, [rbx + rs]
    if ((br.op == Op::Beq || br.op == Op::Bne) && br.rt != 0) bytes_d({0x3B, 0x83}, (int32_t)gpr_off(br.rt));  // cmp eax, [rbx + rt]
    else bytes({0x85, 0xC0});                             // test eax, eax
    fail.add(jump_later({0x0F, skip}));
    if (fold) extra_plus(x86::esi, fold->cycles);         // esi = the caller's charge
    movabs(0x48, 0xBA, (const void *)&g_psx_cycles);      // mov rdx, &cycles
    bytes({0x48, 0x8B, 0x02});                            // mov rax, [rdx]
    if (fold) bytes({0x48, 0x01, 0xF0});                  // add rax, rsi
    bytes_d({0x48, 0x8D, 0x88}, (int32_t)p.total);        // lea rcx, [rax + k's total]
    bytes_d({0x48, 0x3B, 0x8A}, c.limit[0]);              // cmp rcx, [rdx + limit]
    fail.add(jump_later({0x0F, 0x83}));
    bytes_d({0x48, 0x3B, 0x8A}, c.attention);             // cmp rcx, [rdx + attention]: the later poll
    fail.add(jump_later({0x0F, 0x83}));
    bytes_d({0x48, 0x8D, 0xB0}, (int32_t)(p.total + q.total));  // lea rsi, [rax + both totals]
    bytes_d({0x48, 0x3B, 0xB2}, c.limit[q.memory]);       // cmp rsi, [rdx + limit]
    fail.add(jump_later({0x0F, 0x83}));
    if (q.memory) {
        bytes_d({0x48, 0x39, 0x9A}, c.ctx);               // cmp [rdx + block ctx], rbx
        fail.add(jump_later({0x0F, 0x85}));
    }
    bytes_d({0x8B, 0xBA}, c.gate[0]);                     // mov edi, [rdx + gate word]
    for (int g = 1; g < 4; g++) bytes_d({0x0B, 0xBA}, c.gate[g]);  // or edi, ...
    fail.add(jump_later({0x0F, 0x85}));
    // No count of the polls pumps: count & mask below mask + 1 - polls.
    bytes_d({0x48, 0x8B, 0xBA}, c.count);                 // mov rdi, [rdx + count]
    bytes({0x89, 0xFE});                                  // mov esi, edi
    bytes_imm({0x81, 0xE6}, PSX_IRQ_PUMP_MASK);           // and esi, mask
    bytes_imm({0x81, 0xFE}, PSX_IRQ_PUMP_MASK + 1u - polls);  // cmp esi, mask + 1 - polls
    fail.add(jump_later({0x0F, 0x83}));
    movabs(0x48, 0xBE, &seen_words[p.seen]);              // mov rsi, &seen
    bytes({0x48, 0x8B, 0x36});                            // mov rsi, [rsi]
    bytes_d({0x48, 0x3B, 0xB2}, c.epoch);                 // cmp rsi, [rdx + epoch]
    fail.add(jump_later({0x0F, 0x85}));
    movabs(0x48, 0xBE, &seen_words[q.seen]);              // mov rsi, &seen
    bytes({0x48, 0x8B, 0x36});                            // mov rsi, [rsi]
    bytes_d({0x48, 0x3B, 0xB2}, c.epoch);                 // cmp rsi, [rdx + epoch]
    fail.add(jump_later({0x0F, 0x85}));
    // k's charge and the caller's when folded (under the gate word, so
    // their own tests hold), both services.
    bytes({0x48, 0x89, 0xCE});                            // mov rsi, rcx
    bytes({0x48, 0x2B, 0x32});                            // sub rsi, [rdx]
    bytes({0x48, 0x89, 0x0A});                            // mov [rdx], rcx
    bytes_d({0x01, 0xB2}, c.starve);                      // add [rdx + starve], esi
    bytes_d({0x01, 0xB2}, c.sample);                      // add [rdx + sample], esi
    bytes({0x48, 0x83, 0xC7, (uint8_t)polls});            // add rdi, polls
    bytes_d({0x48, 0x89, 0xBA}, c.count);                 // mov [rdx + count], rdi
    bytes_d_imm({0xC7, 0x82}, c.service_pc, vaddr + 4 * t);  // mov dword [rdx + service pc], target
    bytes_d({0x48, 0x89, 0x8A}, c.service_cycle);         // mov [rdx + service cycle], rcx
    bytes({0x31, 0xC9});                                  // xor ecx, ecx
    bytes_d_u8({0x83, 0xBA}, c.in_handler, 0);            // cmp dword [rdx + in handler], 0
    bytes({0x0F, 0x94, 0xC1});                            // sete cl
    if (polls == 2) bytes({0x01, 0xC9});                  // add ecx, ecx
    bytes_d({0x01, 0x8A}, c.idle_checks);                 // add [rdx + idle checks], ecx
    finish_state(b);
    jump_to({0xE9}, kToBody, t);
    for (size_t f : fail) fixes[f].to = here();
}

// The polls' stub (esi the pc; entered by a call from the function's
// aligned frame, so its tail jump is the gate's call): the gate's common
// case, its plain poll finding nothing due with the block gate word in place
// (else the gate refreshes it), is the idle service made here.
void JitTranslator::poll_stub() {
    const ChainDisp &c = chain_d;
    Jumps slow;
    poll_stub_off = (uint32_t)here();
    movabs(0x48, 0xBA, (const void *)&g_psx_cycles);  // mov rdx, &cycles
    bytes({0x48, 0x8B, 0x02});                        // mov rax, [rdx]
    bytes_d({0x48, 0x3B, 0x82}, c.attention);         // cmp rax, [rdx + attention]
    slow.add(jump_later({0x0F, 0x83}));
    bytes_d_u8({0x48, 0x83, 0xBA}, c.limit[0], 0);    // cmp qword [rdx + limit], 0: its refresh
    slow.add(jump_later({0x0F, 0x84}));
    idle_service_test(slow);
    bytes_d({0x48, 0x89, 0x8A}, c.count);             // mov [rdx + count], rcx
    bytes_d({0x89, 0xB2}, c.service_pc);              // mov [rdx + service pc], esi
    bytes_d({0x48, 0x89, 0x82}, c.service_cycle);     // mov [rdx + service cycle], rax
    bytes({0x31, 0xC9});                              // xor ecx, ecx
    bytes_d_u8({0x83, 0xBA}, c.in_handler, 0);        // cmp dword [rdx + in handler], 0
    bytes({0x0F, 0x94, 0xC1});                        // sete cl
    bytes_d({0x01, 0x8A}, c.idle_checks);             // add [rdx + idle checks], ecx
    bytes({0xC3});                                    // ret
    for (size_t f : slow) fixes[f].to = here();
    ctx_arg();
    const int32_t rel = (int32_t)((int64_t)(8 * kRtPoll) - (int64_t)(as.offset() + 6));
    bytes_imm({0xFF, 0x25}, (uint32_t)rel);           // jmp [rip + the gate's slot]
}

// The out-of-line parts, the tables, and every jump fixed up; false when a
// target was never bound.
bool JitTranslator::complete() {
    if (poll_stub_used) poll_stub();
    for (const ChargeStub &c : charge_stubs) {
        fixes[c.jumps[0]].to = here();
        fixes[c.jumps[1]].to = here();
        bytes({0x89, 0xD7});  // mov edi, edx
        call_abs(kRtAddCycles);
        const int32_t rel = (int32_t)((int64_t)c.back - (int64_t)(as.offset() + 5));
        bytes_imm({0xE9}, (uint32_t)rel);
    }
    for (ExitStub &e : exit_stubs) {
        for (int k = 0; k < e.njumps; k++) fixes[e.jumps[k]].to = here();
        JitRegCache c = e.rc;
        psx_jit_reg_writeback(&c);
        const bool live = extra_live;
        extra_live = e.extra_live;
        block_exit(e.table, e.cycles);
        extra_live = live;
        jump_to({0xE9}, kToExact, e.k);
    }
    for (Table &tb : tables) {
        tb.off = (uint32_t)as.offset();
        as.put(tb.b, tb.n);
    }
    as.flush();
    uint8_t *data = code.textSection()->buffer().data();
    const size_t size = code.textSection()->buffer().size();
    for (const Fix &f : fixes) {
        size_t to = f.to;
        switch (f.kind) {
        case kToLabel: to = label_off[f.to]; break;
        case kToEpilogue: to = epilogue_off; break;
        case kToPollStub: to = poll_stub_off; break;
        case kToExact: to = exact_off[f.to]; break;
        case kToTable: to = tables[f.to].off; break;
        case kToTail: to = tail_off[f.to]; break;
        case kToBody: to = plans[f.to].body; break;
        default: break;
        }
        if (f.at + 4 > size || to > size) return false;
        const int32_t rel = (int32_t)((int64_t)to - (int64_t)(f.at + 4));
        std::memcpy(data + f.at, &rel, 4);
    }
    return true;
}

namespace {

// Registers an instruction reads or writes through the cache (r0 excluded).
uint32_t census_mask(const recomp::Insn &i, uint32_t w) {
    using recomp::Op;
    uint32_t m = 0;
    switch (i.op) {
    case Op::Jal: m = 1u << 31; break;
    case Op::J: m = 0; break;
    case Op::Bltz: case Op::Bgez: case Op::Blez: case Op::Bgtz: m = 1u << i.rs; break;
    case Op::Jalr: m = (1u << i.rs) | (1u << (i.rd ? i.rd : 31)); break;
    case Op::Bltzal: case Op::Bgezal: m = (1u << i.rs) | (1u << 31); break;
    case Op::Mfhi: case Op::Mflo: m = 1u << i.rd; break;
    case Op::Mthi: case Op::Mtlo: case Op::Jr: m = 1u << i.rs; break;
    case Op::Lui: case Op::Mfc2: case Op::Cfc2: case Op::Mtc2: case Op::Ctc2: m = 1u << i.rt; break;
    case Op::Lwc2: case Op::Swc2: m = 1u << i.rs; break;
    default:
        if ((w >> 26) == 0) m = (1u << i.rs) | (1u << i.rt) | (1u << i.rd);
        else m = (1u << i.rs) | (1u << i.rt);
        break;
    }
    return m & ~1u;
}

// Backdrop sites: a division by 10 through the 0x66666667 reciprocal of a
// halfword read at offset 374, whose quotient is copied and adjusted.
void find_backdrop_sites(JitTranslator &t) {
    uint32_t listed[16];
    int nlisted = 0;
    auto add = [&](uint32_t idx, int kind, int amount) {
        for (int k = 0; k < nlisted; k++)
            if (listed[k] == idx) return;
        if (nlisted >= 16) return;
        listed[nlisted++] = idx;
        t.site_kind[idx] = (int8_t)kind;
        t.site_amount[idx] = (int16_t)amount;
    };
    for (uint32_t m = 1; m < t.n; m++) {
        const uint32_t w = t.words[m];
        if ((w >> 26) != 0 || (w & 63) != 0x18) continue;
        const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31;
        if (rs == rt) continue;
        for (int pass = 0; pass < 2; pass++) {
            const uint32_t c = pass ? rt : rs, g = pass ? rs : rt;
            bool lui = false, ori = false, lh = false;
            for (uint32_t k = m >= 32 ? m - 32 : 0; k < m; k++) {
                const uint32_t x = t.words[k], op = x >> 26, xs = (x >> 21) & 31, xt = (x >> 16) & 31;
                if (op == 0x0F && xt == c && (x & 0xFFFF) == 0x6666) lui = true;
                if (op == 0x0D && xt == c && xs == c && (x & 0xFFFF) == 0x6667) ori = true;
                if ((op == 0x21 || op == 0x25) && xt == g && (x & 0xFFFF) == 374) lh = true;
            }
            if (!(lui && ori && lh)) continue;
            // MFHI h, then SRA q, h, 5.
            int32_t sra = -1, h = -1;
            uint32_t q = 0;
            for (uint32_t k = m + 1; k < t.n && k <= m + 16; k++) {
                const uint32_t x = t.words[k], op = x >> 26, f = x & 63;
                if ((op >= 1 && op <= 7) || (op == 0 && (f == 0x08 || f == 0x09))) break;
                if (op == 0 && f == 0x10) h = (int32_t)((x >> 11) & 31);
                else if (h >= 0 && op == 0 && f == 0x03 && ((x >> 16) & 31) == (uint32_t)h) {
                    if (((x >> 6) & 31) != 5) break;
                    sra = (int32_t)k;
                    q = (x >> 11) & 31;
                    break;
                }
            }
            if (sra < 0) continue;
            uint32_t tq = q, copy = 0;
            int32_t left = -1, adjust = -1, e = 0;
            for (uint32_t k = (uint32_t)sra + 1; k < t.n && k <= (uint32_t)sra + 8; k++) {
                const uint32_t x = t.words[k], op = x >> 26, f = x & 63;
                const uint32_t xs = (x >> 21) & 31, xt = (x >> 16) & 31, xd = (x >> 11) & 31;
                if (op == 0 && (f == 0x21 || f == 0x25) && left < 0 &&
                    ((xs == tq && xt == 0) || (xt == tq && xs == 0))) {
                    left = (int32_t)k;
                    copy = xd;
                    continue;
                }
                if ((op == 0x08 || op == 0x09) && adjust < 0 && (xs == tq || (left >= 0 && xs == copy))) {
                    adjust = (int32_t)k;
                    e = (int32_t)(int16_t)(x & 0xFFFF);
                    continue;
                }
                if (op == 0 && (f == 0x21 || f == 0x23) && (xs == tq || xt == tq) && (f == 0x23 || (xs && xt))) tq = xd;
            }
            if (left < 0 || adjust < 0 || e == 0) continue;
            const int amount = e < 0 ? -e : e;
            add((uint32_t)left, e >= 1 ? 1 : 2, amount);
            add((uint32_t)adjust, e >= 1 ? 2 : 1, amount);
            break;
        }
    }
}

// The translation proper; install: add the code to the runtime.
int translate(uint32_t vaddr, const uint8_t *mem, uint32_t len, uint32_t base, bool install, JitCompileResult *res) {
    std::memset(res, 0, sizeof *res);
    if (!mem) return 0;
    const uint32_t a = vaddr & 0x1FFFFFFFu, b = base & 0x1FFFFFFFu;
    if (a < b) return 0;
    const uint64_t first = (uint64_t)(a - b);
    auto avail = [&](uint32_t j) { return first + 4ull * j + 4ull <= len; };  // word j (0-based) readable

    // One translator per thread, used again: its buffers and the code
    // holder's memory stay allocated between functions.
    static thread_local std::unique_ptr<JitTranslator> tp;
    if (tp) tp->reset();
    else tp.reset(new JitTranslator());
    JitTranslator &t = *tp;
    t.vaddr = vaddr;
    t.a = a;
    t.cps = g_psx_gen_cps != 0;
    uint32_t words[kJitMaxInsns];
    int32_t targets[512];
    int ntargets = 0, ncalls = 0;
    uint32_t n = 0;
    t.delay.assign(kJitMaxInsns + 1, 0);
    t.kinds.resize(kJitMaxInsns);
    t.tgts.resize(kJitMaxInsns);
    for (uint32_t j = 0; j < kJitMaxInsns; j++) {
        if (!avail(j)) return 0;
        uint32_t w;
        std::memcpy(&w, mem + first + 4ull * j, 4);
        words[j] = w;
        int32_t tg = 0;
        const int kind = psx_jit_classify_insn(w, 4 * j, a, &tg);
        t.kinds[j] = (int8_t)kind;
        t.tgts[j] = tg;
        if (kind == kJitPlain) continue;
        if (kind == kJitBadRegimm) return 0;
        if (kind == kJitJrRa) {
            n = j + 2;
            break;
        }
        if (j + 1 >= kJitMaxInsns) return 0;
        t.delay[j + 1] = 1;
        if (kind == kJitCall) ncalls++;
        if (kind == kJitBranch || kind == kJitJump) {
            if (ntargets >= 512) return 0;
            targets[ntargets++] = tg;
        }
    }
    if (n == 0 || n > kJitMaxInsns || !avail(n - 1)) return 0;
    std::memcpy(&words[n - 1], mem + first + 4ull * (n - 1), 4);
    t.delay[n - 1] = 1;
    {
        int32_t tg = 0;
        t.kinds[n - 1] = (int8_t)psx_jit_classify_insn(words[n - 1], 4 * (n - 1), a, &tg);
        t.tgts[n - 1] = tg;
    }
    t.n = n;
    t.words = words;
    t.label.assign(n, 0);
    t.site_kind.assign(n, 0);
    t.site_amount.assign(n, 0);
    for (int k = 0; k < ntargets; k++) {
        const int32_t tg = targets[k];
        if (tg < 0 || (tg & 3) || (uint32_t)tg >= n * 4 || t.delay[tg / 4]) return 0;
        t.label[tg / 4] = 1;
    }
    uint32_t census = 0;
    bool s320 = false, s224 = false;
    t.dec.resize(n);
    for (uint32_t j = 0; j < n; j++) {
        t.dec[j] = recomp::decode(words[j]);
        census |= census_mask(t.dec[j], words[j]);
        const uint32_t op = words[j] >> 26, im = words[j] & 0xFFFF;
        if (op == 0x0B && (im == 320 || im == 321)) s320 = true;
        if (op == 0x0B && (im == 224 || im == 241)) s224 = true;
    }
    t.screen_test = s320 && s224;
    find_backdrop_sites(t);
    t.form.resize(n);
    t.known_gap.assign(n, 0);
    for (uint32_t j = 0; j < n; j++) t.form[j] = (int8_t)sum_form_of(t.dec[j], t.site_kind[j], t.screen_test);
    t.fixes.reserve(16 * (size_t)n + 64);
    t.exit_stubs.reserve(n);
    t.tables.reserve(16);

    t.code.init(runtime().environment());
    t.code.setErrorHandler(&t.errors);
    // Room for the whole function up front: no buffer regrowth copies.
    t.code.reserveBuffer(&t.code.textSection()->buffer(), kEntryOffset + 64 + (size_t)n * 240);
    x86::Assembler assembler(&t.code);
    t.as.as = &assembler;
    Sink &as = t.as;
    const int slots = __builtin_popcount(census) < kJitCacheSlots ? __builtin_popcount(census) : kJitCacheSlots;
    psx_jit_reg_init(&t.rc, slots, &t.as);
    t.label_off.assign(n, UINT32_MAX);
    t.exact_off.assign(n, UINT32_MAX);
    t.tail_off.assign(n, UINT32_MAX);
    t.exit_at.assign(n, 0);
    t.tail_set.assign(n, 0);

    t.plan_all(install);
    as->embed(runtime_fns(), kEntryOffset);
    // Frame: rbp chain, rbx = ctx, r12-r15 the cache, one 8-byte slot at
    // [rsp] for a pending condition or target; rsp stays 16-byte aligned.
    // push rbp; mov rbp, rsp; push rbx, r12-r15; sub rsp, 8; mov rbx, rdi
    t.bytes({0x55, 0x48, 0x89, 0xE5, 0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x48, 0x83, 0xEC, 0x08, 0x48, 0x89, 0xFB});

    using recomp::Op;
    int pending = -1;  // index of the transfer whose delay slot comes next
    for (uint32_t i = 0; i < n; i++) {
        t.pc = vaddr + 4 * i;
        if (t.label[i]) {
            psx_jit_reg_writeback(&t.rc);
            psx_jit_reg_empty(&t.rc);
            t.label_off[i] = (uint32_t)t.here();
        }
        if (pending < 0 && (i == 0 || t.label[i] || t.delay[i - 1])) {
            t.fast_block(i);
            t.pc = vaddr + 4 * i;
        }
        if (t.exit_at[i]) {
            psx_jit_reg_writeback(&t.rc);
            psx_jit_reg_empty(&t.rc);
            t.exact_off[i] = (uint32_t)t.here();
        }
        const uint32_t w = words[i];
        if (pending >= 0) {
            if (t.kinds[i] != kJitPlain) return 0;
            if (t.emit_dec(t.dec[i], w, t.site_kind[i], t.site_amount[i]) != 0) return 0;
            psx_jit_reg_writeback(&t.rc);
            if (t.tail_set[pending]) t.tail_off[pending] = (uint32_t)t.here();
            const uint32_t pw = words[pending];
            const uint32_t ppc = vaddr + 4u * (uint32_t)pending;
            const int32_t tg = t.tgts[pending];
            const int kind = t.kinds[pending];
            if (kind == kJitJrRa || kind == kJitJrOther) {
                t.poll_pending();
                if (t.cps || kind == kJitJrOther) {
                    t.bytes({0x8B, 0x04, 0x24});  // mov eax, [rsp]
                    raw_ctx(&as, kMovStore, 0, (uint32_t)offsetof(CpuContext, pc));
                }
                t.jump_to({0xE9}, JitTranslator::kToEpilogue, 0);
                psx_jit_reg_empty(&t.rc);
            } else if (kind == kJitBranch) {
                t.bytes({0x83, 0x3C, 0x24, 0x00});  // cmp dword [rsp], 0
                const size_t fall = t.jump_later({0x0F, 0x84});
                t.poll(vaddr + (uint32_t)tg);
                t.jump_to({0xE9}, JitTranslator::kToLabel, (uint32_t)tg / 4);
                t.fixes[fall].to = t.here();
                t.poll(ppc + 8);
                psx_jit_reg_empty(&t.rc);
            } else if (kind == kJitJump) {
                t.poll(vaddr + (uint32_t)tg);
                t.jump_to({0xE9}, JitTranslator::kToLabel, (uint32_t)tg / 4);
                psx_jit_reg_empty(&t.rc);
            } else {
                // JAL / JALR: the continuation model has no native calls.
                if (t.cps) return 0;
                const bool jalr = (pw >> 26) == 0;
                const uint32_t rd = (pw >> 11) & 31;
                t.ctx_arg();
                if (jalr) as->mov(x86::esi, x86::dword_ptr(x86::rsp));
                else t.mov_imm(x86::esi, (uint32_t)(((ppc + 4) & 0xF0000000u) | ((pw & 0x03FFFFFFu) << 2)));
                t.mov_imm(x86::edx, (uint32_t)(ppc + 8));
                t.mov_imm(x86::ecx, (uint32_t)(!jalr || rd == 0 || rd == 31 ? 1 : 0));
                as->call(x86::qword_ptr(x86::rbx, (int32_t)offsetof(CpuContext, jump_hook)));
                as->test(x86::eax, x86::eax);
                t.jump_to({0x0F, 0x85}, JitTranslator::kToEpilogue, 0);
                psx_jit_reg_empty(&t.rc);
            }
            pending = -1;
            continue;
        }
        const int kind = t.kinds[i];
        const recomp::Insn d = t.dec[i];
        if (kind == kJitPlain) {
            if (t.emit_dec(t.dec[i], w, t.site_kind[i], t.site_amount[i]) != 0) return 0;
            continue;
        }
        if (kind == kJitBadRegimm) return 0;
        if (kind == kJitCall && t.cps) return 0;
        t.step(d);
        t.head(d, kind);
        psx_jit_reg_unpin(&t.rc);
        pending = (int)i;
    }
    if (pending >= 0) return 0;
    t.epilogue_off = (uint32_t)t.here();
    // add rsp, 8; pop r15-r12, rbx, rbp; ret
    t.bytes({0x48, 0x83, 0xC4, 0x08, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5B, 0x5D, 0xC3});
    if (!t.complete()) return 0;
    if (t.errors.failed || t.failed) return 0;

    // The translation record.
    const uint32_t blob_len = kJitRecordHeaderBytes + 4 * n;
    uint8_t *blob = static_cast<uint8_t *>(std::malloc(blob_len));
    if (!blob) return 0;
    const uint32_t head[4] = {0x4345524Au /* "JREC" */, vaddr, n, t.cps ? kJitRecordFlagContinuation : 0u};
    std::memcpy(blob, head, sizeof head);
    std::memcpy(blob + kJitRecordHeaderBytes, words, 4 * n);

    void *fn = nullptr;
    size_t size = 0;
    if (install) {
        Error e;
        {
            std::lock_guard<std::mutex> lock(g_runtime_mutex);
            e = runtime().add(&fn, &t.code);
        }
        if (e != kErrorOk || !fn || t.errors.failed) {
            std::free(blob);
            psx_jit_log("compile: generate_code failed @0x%08X", vaddr);
            return 0;
        }
        size = t.code.codeSize();
    } else {
        if (t.code.flatten() != kErrorOk || t.code.resolveUnresolvedLinks() != kErrorOk || t.errors.failed) {
            std::free(blob);
            psx_jit_log("compile: generate_code failed @0x%08X", vaddr);
            return 0;
        }
        size = t.code.codeSize();
    }
    res->code = fn ? reinterpret_cast<OverlayFuncFn>(static_cast<uint8_t *>(fn) + kEntryOffset) : nullptr;
    res->covered_start = a;
    res->covered_len = n * 4;
    res->insn_count = n;
    res->blob = blob;
    res->blob_len = blob_len;
    if (install) jit_stats_compiled(size);
    jit_log_compile_ok(vaddr, n, ntargets, ncalls, (unsigned long)size);
    return 1;
}

std::atomic<int> g_selftest{-1};
std::mutex g_selftest_mutex;

}  // namespace

int jit_selftest_state(void) { return g_selftest.load(std::memory_order_relaxed); }

int psx_jit_compile(uint32_t vaddr, const uint8_t *memory, uint32_t len, uint32_t base, JitCompileResult *res) {
    JitCompileResult scratch;
    if (!res) res = &scratch;
    const int ok = translate(vaddr, memory, len, base, true, res);
    if (!ok) jit_stats_declined();
    if (res == &scratch) std::free(scratch.blob);
    return ok;
}

int psx_jit_translate_only(uint32_t vaddr, const uint8_t *memory, uint32_t len, uint32_t base, JitCompileResult *res) {
    JitCompileResult scratch;
    if (!res) res = &scratch;
    const int ok = translate(vaddr, memory, len, base, false, res);
    if (!ok) jit_stats_declined();
    if (res == &scratch) std::free(scratch.blob);
    return ok;
}

int psx_jit_selftest(void) {
    std::lock_guard<std::mutex> lock(g_selftest_mutex);
    int r = g_selftest.load(std::memory_order_relaxed);
    if (r >= 0) return r;
    CodeHolder code;
    DeclineOnError errors;
    code.init(runtime().environment());
    code.setErrorHandler(&errors);
    x86::Assembler as(&code);
    as.lea(x86::rax, x86::ptr(x86::rdi, 1234));
    as.ret();
    long (*fn)(long) = nullptr;
    Error e;
    {
        std::lock_guard<std::mutex> rl(g_runtime_mutex);
        e = runtime().add(&fn, &code);
    }
    if (e != kErrorOk || !fn || errors.failed) {
        psx_jit_log("selftest: generate_code failed");
        g_selftest.store(0, std::memory_order_relaxed);
        return 0;
    }
    const long v = fn(1000);
    const unsigned long size = (unsigned long)code.codeSize();
    {
        std::lock_guard<std::mutex> rl(g_runtime_mutex);
        runtime().release(fn);
    }
    r = v == 2234 ? 1 : 0;
    psx_jit_log("selftest: f(1000)=%ld expected=2234 ok=%d code_size=%lu", v, r, size);
    g_selftest.store(r, std::memory_order_relaxed);
    return r;
}
