// Writes the translated unit: C++ source in the shape the runtime expects of
// translated code. Every guest register write goes to the context before
// the next runtime call, so a call that never returns loses nothing.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "recompiler/analysis.h"
#include "recompiler/block_timing.h"
#include "recompiler/translate.h"

namespace fs = std::filesystem;

namespace recomp {

namespace {

std::string hex(uint32_t v) { return fmt::format("0x{:08X}u", v); }

// Every "<tag><eight hex digits>@" mark in s replaced by what make gives for
// its address (marks stand where the code for a place is known only once the
// whole unit is written).
template <class Make>
std::string expand_marks(const std::string &s, const char *tag, Make make) {
    const size_t n = std::strlen(tag);
    std::string out;
    size_t from = 0;
    for (size_t at; (at = s.find(tag, from)) != std::string::npos;) {
        out.append(s, from, at - from);
        const uint32_t loc = (uint32_t)std::stoul(s.substr(at + n, 8), nullptr, 16);
        from = at + n + 9;
        out += make(loc);
    }
    out.append(s, from, std::string::npos);
    return out;
}

// A conditional branch's test on the two register expressions; a test that
// reads only r0 is folded to its constant outcome.
std::string branch_condition(const Insn &i, const std::string &x, const std::string &y) {
    const bool constant = i.rs == 0 && (i.rt == 0 || (i.op != Op::Beq && i.op != Op::Bne));
    switch (i.op) {
    case Op::Beq: return constant ? "true" : fmt::format("{} == {}", x, y);
    case Op::Bne: return constant || i.rs == i.rt ? "false" : fmt::format("{} != {}", x, y);
    case Op::Blez: return constant ? "true" : fmt::format("(int32_t){} <= 0", x);
    case Op::Bgtz: return constant ? "false" : fmt::format("(int32_t){} > 0", x);
    case Op::Bltz: case Op::Bltzal: return constant ? "false" : fmt::format("(int32_t){} < 0", x);
    default: return constant ? "true" : fmt::format("(int32_t){} >= 0", x);
    }
}
std::string R(uint32_t r) { return r ? fmt::format("r[{}]", r) : "0u"; }
std::string label(uint32_t loc) { return fmt::format("L_{:08X}", loc); }
std::string func_name(uint32_t loc) { return fmt::format("func_{:08X}", loc); }
std::string body_name(uint32_t loc) { return fmt::format("body_{:08X}", loc); }

// Writes the file only when its contents change, so rebuilds stay minimal.
void write_file(const fs::path &path, const std::string &text) {
    {
        std::ifstream old(path, std::ios::binary);
        if (old) {
            std::stringstream ss;
            ss << old.rdbuf();
            if (ss.str() == text) return;
        }
    }
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Error(fmt::format("cannot write {}", tmp.string()));
        out << text;
        out.flush();
        if (!out) throw Error(fmt::format("cannot write {}", tmp.string()));
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) throw Error(fmt::format("cannot replace {}: {}", path.string(), ec.message()));
}

std::string guard_name(const std::string &stem) {
    std::string g = "CORVANE_GENERATED_";
    for (char c : stem) g += std::isalnum((unsigned char)c) ? (char)std::toupper((unsigned char)c) : '_';
    return g + "_H";
}

constexpr const char *kIncludes =
    "#include <stdint.h>\n\n"
    "#include \"core/psx_core.h\"\n"
    "#include \"core/block_charge.h\"\n"
    "#include \"core/direct_call.h\"\n"
    "#include \"core/irq.h\"\n"
    "#include \"core/precise_slice.h\"\n"
    "#include \"core/threads.h\"\n"
    "#include \"core/timing.h\"\n"
    "#include \"core/traps.h\"\n"
    "#include \"diagnostics/trace.h\"\n";

class UnitWriter {
public:
    UnitWriter(const Analysis &a, const Options &opt) : A(a), sp(a.sp), opt_(opt), bios_(sp.kind() == UnitKind::Bios) {}

    Summary write();

private:
    const Analysis &A;
    const Space &sp;
    const Options &opt_;
    const bool bios_;
    int body_ = 0;
    std::set<uint32_t> refs_;  // labels a goto or the resume switch names

    const char *step() const { return bios_ ? "psx_gen_bios_insn_step" : "psx_exact_step"; }
    const char *fetch() const { return bios_ ? "psx_gen_bios_fetch" : "psx_exact_fetch"; }
    // The exact path's fetch (when fetch) and step (when step) before the
    // instruction at loc: one runtime call in the game unit.
    std::string fetch_step(uint32_t loc, bool fetch, bool step, uint32_t mask) const {
        if (fetch && step && !bios_) return fmt::format("psx_exact_fetch_step(ctx, {}, 0x{:X}u); ", hex(run(loc)), mask);
        std::string s = fetch ? fmt::format("{}(ctx, {}); ", this->fetch(), hex(run(loc))) : "";
        return step ? s + fmt::format("{}(ctx, 0x{:X}u); ", this->step(), mask) : s;
    }
    uint32_t run(uint32_t loc) const { return sp.run(loc); }

    bool local(uint32_t loc) const {
        auto it = A.owner.find(loc);
        return it != A.owner.end() && it->second == body_;
    }

    // Leaves the block toward loc (or the run address of a target outside
    // this unit): the block-end poll, then a jump inside the function, a
    // tail call of the next function for code that runs into it, or a
    // return to the dispatcher.
    std::string transfer(std::optional<uint32_t> loc, uint32_t run_addr, bool falls) {
        std::string s = fmt::format("psx_irq_poll(ctx, {}); ", hex(run_addr));
        if (loc && local(*loc)) {
            refs_.insert(*loc);
            // From a summed end in the steady state: straight into the
            // target's summed path when nothing between would differ (the
            // mark is filled in once every block of the function is known).
            // With the charge still to make (cn), the mark makes it too.
            const std::string chain = chain_ ? fmt::format("@{}CHAIN_{:08X}@", defer_ ? "C" : "", *loc) : "";
            return chain + s + fmt::format("goto {};", label(*loc));
        }
        if (defer_) s = charge_cn() + s;
        if (loc && falls && A.entries.count(*loc)) return s + fmt::format("ctx->pc = 0; {}(ctx); return;", func_name(*loc));
        return s + fmt::format("ctx->pc = {}; return;", hex(run_addr));
    }

    // A JAL to a function of this unit whose return address resumes this
    // function: the callee is called natively and the caller goes on at its
    // label when the callee comes back there (see core/direct_call.h); the
    // dispatch loop stays the way for everything else. Kernel-area targets
    // (the BIOS vectors) never qualify; targets in the shell's RAM window
    // reach the BIOS table until the boot trigger, so they wait for it.
    std::string direct_call(uint32_t a, const Insn &i, bool charge) {
        const std::optional<uint32_t> to = A.target_of(a, i);
        const uint32_t back = a + 8;
        if (bios_ || !to || !A.entries.count(*to) || !local(back)) return "";
        const uint32_t t = A.target_run(a, i), r = run(back);
        auto key = [](uint32_t x) { return x & 0x1FFFFFFFu; };
        auto window = [&](uint32_t x) { return key(x) >= 0x30000u && key(x) <= 0x5AFFFu; };
        if (key(t) < 0x10000u || key(r) < 0x10000u) return "";
        refs_.insert(back);
        const std::string gate =
            std::string("psx_direct_call_ready()") + (window(t) || window(r) ? " && psx_boot_trigger_reached()" : "");
        // From a summed end in the steady state, an idle poll lets the callee
        // go straight into its summed path, and a callee that left by its
        // own steady summed end hands its return's poll back here (an odd
        // pc), where it is made with the test of the resume's summed path.
        const std::string enter = chain_ ? "psx_direct_call_enter_steady" : "psx_direct_call_enter_polled";
        const std::string handed = chain_ ? fmt::format("@BACK_{:08X}@", back) : "";
        uint32_t room = 0;  // the inlined callee's charge, tested with the call's own
        const std::string leaf = chain_ && !window(t) && !window(r) ? inline_leaf(*to, back, charge, &room) : "";
        if (charge) call_idle_ = fmt::format("{}, {}u", hex(t), room);
        // A callee written in adds no native level: only the native call
        // tests the depth.
        const std::string back_gate =
            std::string("psx_direct_call_ready_back()") + (window(t) || window(r) ? " && psx_boot_trigger_reached()" : "");
        return fmt::format(
            "    const int idle = {11};\n"
            "    if ({2} && psx_mem_page_runs_compiled_inline({3})) {{\n"
            "{10}"
            "{12}"
            "        {7}(ctx, {0}, idle); {4}(ctx); psx_direct_call_leave();\n"
            "{8}"
            "        if (ctx->pc == {1} && {9} && psx_mem_page_runs_compiled_inline({5})) {{ psx_direct_call_resume(ctx, {1}); goto {6}; }}\n"
            "        return;\n"
            "    }}\n"
            "    ctx->pc = {0}; return;\n",
            hex(t), hex(r), leaf.empty() ? gate : back_gate, hex(key(t)), func_name(*to), hex(key(r)), label(back), enter, handed,
            back_gate, leaf, charge ? fmt::format("@FUSE_{2:08X}@psx_gen_charge_idle(cn, {0}, {1}u) ? 2 : (psx_gen_block_charge(cn), psx_direct_call_poll(ctx, {0}))", hex(t), room, block_) : fmt::format("psx_direct_call_poll(ctx, {})", hex(t)),
            leaf.empty() ? "" : "        if (g_psx_direct_call_depth >= PSX_DIRECT_CALL_MAX_DEPTH) { ctx->pc = " + hex(t) + "; return; }\n");
    }
    // What a @BACK_ mark becomes: the callee's handed-back poll, made here.
    std::string call_back(uint32_t loc);
    // A callee that is one summed block ending in jr ra, with no way off its
    // summed path, written into the steady caller (see inline_leaf).
    bool inline_ret_ = false;  // ending() leaves jr ra's continuation to the caller
    std::string inline_leaf(uint32_t callee, uint32_t back, bool fused, uint32_t *room);
    std::string inline_back(uint32_t loc, bool charge);
    // Resumes (return addresses) of inlined callees that store nothing and
    // share the callee's page: when the call's hooks took only their common
    // path, nothing between the call's gate test and the return can change
    // what the return's would find.
    std::set<uint32_t> quiet_backs_;
    // Blocks that are only a steady direct call (its JAL and a delay slot
    // that moves no time): a charged chain into one makes the block's charge
    // and its idle poll at the callee too, in one test, and says so (fused),
    // so the block takes its poll as made. Each holds the block's charge and
    // what its poll is made with (the callee and the inlined callee's room).
    struct CallOnly {
        uint32_t cycles;
        std::string idle;
    };
    std::map<uint32_t, CallOnly> call_only_;
    std::string call_idle_;  // set by direct_call for the block being written

    std::string leave(const std::string &target_expr) {
        return fmt::format("psx_irq_poll(ctx, {0}); ctx->pc = {0}; return;", target_expr);
    }

    std::string address(const Insn &i) const {
        if (i.rs == 0) return hex(i.simm);
        return i.simm ? fmt::format("r[{}] + {}", i.rs, hex(i.simm)) : fmt::format("r[{}]", i.rs);
    }

    std::string align_check(uint32_t loc, uint32_t mask) const {
        if (!bios_ || mask == 0) return "";
        return fmt::format(" if (a & {}u) {{ psx_trap_address_error(ctx, a, {}); return; }}", mask, hex(loc));
    }

    std::string set(uint32_t r, const std::string &expr) const {
        return r ? fmt::format("r[{}] = {};", r, expr) : "";
    }

    std::string insn(uint32_t loc, bool first, bool delay);
    std::string ending(const Block &b, const std::string *fast_delay = nullptr, const std::string &fast_check = "",
                       const std::string &fast_commit = "");

    // The summed path (game unit): see fast_block.
    bool body_only_ = false;            // insn() writes the operation alone
    bool fast_loads_ = false;           // the summed path reads RAM itself
    bool fast_stores_ = false;          // and writes it
    std::set<uint32_t> exits_;          // exact-path labels the summed path jumps to
    uint32_t block_ = 0;                // the block being written
    uint32_t body_entry_ = 0;                     // the function being written
    std::map<std::string, std::string> tables_;   // exit states of the function -> table
    std::string table_defs_;                      // their definitions
    std::map<std::string, std::string> stubs_;    // exits of the block -> label
    std::string stub_code_;                       // their code, at the summed path's end
    std::vector<uint32_t> lines_;                 // lines after the first the summed path runs
    bool idle_ = false;                           // the block is an idle loop (idle_loop)
    bool chain_ = false;                          // transfers may chain (a summed end, steady)
    bool defer_ = false;                          // the summed end's charge (cn) is still to make
    // The summed path's last HI/LO write whose wait is still to come: the
    // charge before it (-1: none, or a wait came since), and whether it was a
    // division (fixed latency) or a multiply (latency in hilo_lat).
    int hilo_at_ = -1;
    bool hilo_div_ = false;
    bool hilo_lat_ = false;  // the block declares hilo_lat
    uint32_t stall_max_ = 0; // the most the waits folded into the entry test may add
    static std::string charge_cn() { return "psx_gen_block_charge(cn); "; }
    // Makes the deferred charge at once (for ends that do not chain).
    std::string charge_now() {
        if (!defer_) return "";
        defer_ = false;
        return "    " + charge_cn() + "\n";
    }
    std::map<uint32_t, std::pair<uint32_t, int>> summed_;  // blocks with a summed path: charge, memory
    std::set<uint32_t> heads_;                    // blocks entered past their tests from elsewhere
    // Summed blocks that are only a branch on registers with a nop in its
    // delay slot, ending steady: a chain into one takes its end's chain too.
    struct BranchOnly {
        std::string cond;    // the branch's test ("true" for B)
        std::string stores;  // the scoreboard its end hands over
        uint32_t cycles;     // its charge
        uint32_t taken;
        std::optional<uint32_t> fall;
    };
    std::map<uint32_t, BranchOnly> branch_only_;
    std::string chain_through(uint32_t loc);
    std::string chain_links(std::string s);
    bool idle_loop(const Block &b) const;
    std::string exit_label(uint32_t loc) const { return fmt::format("X_{:08X}_{:08X}", block_, loc); }
    bool fast_insn(uint32_t loc, struct Board &bd, const struct Board &at_exit, uint32_t exit_loc, std::string &check,
                   std::string &code, bool &uses_now);
    std::string fast_exit(const struct Board &bd, uint32_t loc);
    std::string fast_block(const Block &b);
    std::string block(const Block &b);
    std::string body_code(int k);
    std::string main_prologue() const;
    std::string code_map() const;
    std::string header(const std::vector<std::string> &protos) const;
};

std::string UnitWriter::insn(uint32_t loc, bool first, bool delay) {
    const Insn i = A.insn_at(loc);
    std::string s = body_only_ ? "" : "    ";
    // The timed loads take the step themselves. The game unit's block start
    // fetches here, the BIOS unit's in block().
    if (!body_only_)
        s += fetch_step(loc, first ? !bios_ : (loc & 15) == 0, !is_timed_load(i.op), step_mask(i));
    if (bios_ && !delay && A.in.patch_points.count(loc)) {
        // The guest may patch this word: run what it put there instead.
        s += fmt::format("if (ctx->read32({0}) != 0u) {{ psx_irq_poll(ctx, {0}); ctx->pc = {0}; return; }} ", hex(run(loc)));
    }
    const uint32_t rs = i.rs, rt = i.rt, rd = i.rd;
    const std::string simm = hex(i.simm), imm = hex(i.imm);
    const uint32_t base_mask = 1u << rs;
    auto load = [&](const char *fn, const char *ext, uint32_t align) {
        std::string call = fmt::format("{}(ctx, a, {}, 0x{:X}u)", fn, rt, base_mask);
        if (*ext) call = fmt::format("(uint32_t)({})({})", ext, call);
        s += fmt::format("{{ const uint32_t a = {};{} ", address(i), align_check(loc, align));
        s += rt ? fmt::format("r[{}] = {}; }}", rt, call) : fmt::format("(void){}; }}", call);
    };
    auto store = [&](const char *slot, uint32_t align) {
        s += fmt::format("{{ const uint32_t a = {};{} psx_note_store_pc({}); ctx->{}(a, {}); }}", address(i),
                         align_check(loc, align), hex(loc), slot, R(rt));
    };
    auto overflow = [&](const std::string &a, const std::string &b, bool sub, uint32_t dst) {
        const std::string test = sub ? "((x ^ y) & (x ^ z)) >> 31" : "((x ^ z) & (y ^ z)) >> 31";
        s += fmt::format("{{ const uint32_t x = {}, y = {}, z = x {} y; if ({}) {{ ctx->pc = {}; psx_trap_overflow(ctx); return; }} {} }}",
                         a, b, sub ? "-" : "+", test, hex(loc), set(dst, "z"));
    };
    switch (i.op) {
    case Op::Sll: s += set(rd, i.sa ? fmt::format("{} << {}", R(rt), i.sa) : R(rt)); break;
    case Op::Srl: s += set(rd, i.sa ? fmt::format("{} >> {}", R(rt), i.sa) : R(rt)); break;
    case Op::Sra: s += set(rd, fmt::format("(uint32_t)((int32_t){} >> {})", R(rt), i.sa)); break;
    case Op::Sllv: s += set(rd, fmt::format("{} << ({} & 31u)", R(rt), R(rs))); break;
    case Op::Srlv: s += set(rd, fmt::format("{} >> ({} & 31u)", R(rt), R(rs))); break;
    case Op::Srav: s += set(rd, fmt::format("(uint32_t)((int32_t){} >> ({} & 31u))", R(rt), R(rs))); break;
    case Op::Add:
        if (bios_) overflow(R(rs), R(rt), false, rd);
        else s += set(rd, fmt::format("{} + {}", R(rs), R(rt)));
        break;
    case Op::Addu: s += set(rd, fmt::format("{} + {}", R(rs), R(rt))); break;
    case Op::Sub:
        if (bios_) overflow(R(rs), R(rt), true, rd);
        else s += set(rd, fmt::format("{} - {}", R(rs), R(rt)));
        break;
    case Op::Subu: s += set(rd, fmt::format("{} - {}", R(rs), R(rt))); break;
    case Op::And: s += set(rd, fmt::format("{} & {}", R(rs), R(rt))); break;
    case Op::Or: s += set(rd, fmt::format("{} | {}", R(rs), R(rt))); break;
    case Op::Xor: s += set(rd, fmt::format("{} ^ {}", R(rs), R(rt))); break;
    case Op::Nor: s += set(rd, fmt::format("~({} | {})", R(rs), R(rt))); break;
    // A register is never below itself, and nothing is unsigned-below 0.
    case Op::Slt: s += set(rd, rs != rt ? fmt::format("(int32_t){} < (int32_t){} ? 1u : 0u", R(rs), R(rt)) : "0u"); break;
    case Op::Sltu: s += set(rd, rt && rs != rt ? fmt::format("{} < {} ? 1u : 0u", R(rs), R(rt)) : "0u"); break;
    case Op::Addi:
        if (bios_) overflow(R(rs), simm, false, rt);
        else s += set(rt, fmt::format("{} + {}", R(rs), simm));
        break;
    case Op::Addiu: s += set(rt, fmt::format("{} + {}", R(rs), simm)); break;
    case Op::Slti: s += set(rt, fmt::format("(int32_t){} < (int32_t){} ? 1u : 0u", R(rs), simm)); break;
    case Op::Sltiu: s += set(rt, i.simm ? fmt::format("{} < {} ? 1u : 0u", R(rs), simm) : "0u"); break;
    case Op::Andi: s += set(rt, fmt::format("{} & {}", R(rs), imm)); break;
    case Op::Ori: s += set(rt, fmt::format("{} | {}", R(rs), imm)); break;
    case Op::Xori: s += set(rt, fmt::format("{} ^ {}", R(rs), imm)); break;
    case Op::Lui: s += set(rt, hex(i.imm << 16)); break;
    case Op::Mfhi: s += "psx_timing_hilo_wait(ctx); " + set(rd, "ctx->hi"); break;
    case Op::Mflo: s += "psx_timing_hilo_wait(ctx); " + set(rd, "ctx->lo"); break;
    case Op::Mthi: s += fmt::format("ctx->hi = {};", R(rs)); break;
    case Op::Mtlo: s += fmt::format("ctx->lo = {};", R(rs)); break;
    case Op::Mult:
        s += fmt::format("{{ const uint32_t x = {}; const int64_t p = (int64_t)(int32_t)x * (int64_t)(int32_t){}; "
                         "ctx->lo = (uint32_t)p; ctx->hi = (uint32_t)((uint64_t)p >> 32); "
                         "psx_timing_hilo_busy(ctx, psx_timing_mult_latency(x ^ (uint32_t)((int32_t)x >> 31))); }}",
                         R(rs), R(rt));
        break;
    case Op::Multu:
        s += fmt::format("{{ const uint32_t x = {}; const uint64_t p = (uint64_t)x * {}; "
                         "ctx->lo = (uint32_t)p; ctx->hi = (uint32_t)(p >> 32); "
                         "psx_timing_hilo_busy(ctx, psx_timing_mult_latency(x)); }}",
                         R(rs), R(rt));
        break;
    case Op::Div:
        if (rt == 0) {
            s += fmt::format("{{ const uint32_t n = {}; ctx->lo = (int32_t)n < 0 ? 1u : 0xFFFFFFFFu; ctx->hi = n; }} ", R(rs));
        } else {
            s += fmt::format(
                "{{ const uint32_t n = {}, d = {}; "
                "if (d == 0u) {{ ctx->lo = (int32_t)n < 0 ? 1u : 0xFFFFFFFFu; ctx->hi = n; }} "
                "else if (n == 0x80000000u && d == 0xFFFFFFFFu) {{ ctx->lo = 0x80000000u; ctx->hi = 0u; }} "
                "else {{ ctx->lo = (uint32_t)((int32_t)n / (int32_t)d); ctx->hi = (uint32_t)((int32_t)n % (int32_t)d); }} }} ",
                R(rs), R(rt));
        }
        s += "psx_timing_hilo_busy(ctx, 37);";
        break;
    case Op::Divu:
        if (rt == 0) {
            s += fmt::format("ctx->lo = 0xFFFFFFFFu; ctx->hi = {}; ", R(rs));
        } else {
            s += fmt::format("{{ const uint32_t n = {}, d = {}; "
                             "if (d == 0u) {{ ctx->lo = 0xFFFFFFFFu; ctx->hi = n; }} else {{ ctx->lo = n / d; ctx->hi = n % d; }} }} ",
                             R(rs), R(rt));
        }
        s += "psx_timing_hilo_busy(ctx, 37);";
        break;
    case Op::Syscall:
        // The call needs its own address (the exception path's EPC); a
        // non-zero result hands the continuation in pc to the dispatcher.
        if (delay) s += fmt::format("ctx->pc = {}; (void)psx_syscall(ctx);", hex(run(loc)));
        else s += fmt::format("ctx->pc = {}; if (psx_syscall(ctx)) return;", hex(run(loc)));
        break;
    case Op::Break: s += fmt::format("psx_trap_break(ctx, 0x{:X}u, {}); return;", (i.word >> 6) & 0xFFFFF, hex(loc)); break;
    case Op::Sync: break;
    case Op::Lb: load("psx_mem_timed_lb", "int32_t)(int8_t", 0); break;
    case Op::Lbu: load("psx_mem_timed_lb", "", 0); break;
    case Op::Lh: load("psx_mem_timed_lh", "int32_t)(int16_t", 1); break;
    case Op::Lhu: load("psx_mem_timed_lh", "", 1); break;
    case Op::Lw: load("psx_mem_timed_lw", "", 3); break;
    case Op::Lwl:
    case Op::Lwr: {
        const bool left = i.op == Op::Lwl;
        if (!bios_) {
            const std::string call = fmt::format("{}(ctx, a, {}, {}, 0x{:X}u)", left ? "psx_gen_lwl" : "psx_gen_lwr", R(rt), rt, base_mask);
            s += fmt::format("{{ const uint32_t a = {}; {} }}", address(i), rt ? fmt::format("r[{}] = {};", rt, call) : "(void)" + call + ";");
        } else {
            s += fmt::format("{{ const uint32_t a = {}; const uint32_t w = psx_mem_timed_lw(ctx, a & ~3u, {}, 0x{:X}u); "
                             "const uint32_t v = {}({}, w, a); ",
                             address(i), rt, base_mask, left ? "psx_lwl_merge" : "psx_lwr_merge", R(rt));
            s += rt ? fmt::format("r[{}] = v; }}", rt) : "(void)v; }";
        }
        break;
    }
    case Op::Sb: store("write8", 0); break;
    case Op::Sh: store("write16", 1); break;
    case Op::Sw: store("write32", 3); break;
    case Op::Swl:
    case Op::Swr: {
        const bool left = i.op == Op::Swl;
        if (!bios_) {
            s += fmt::format("{{ const uint32_t a = {}; psx_note_store_pc({}); {}(ctx, a, {}); }}", address(i), hex(loc),
                             left ? "psx_gen_swl" : "psx_gen_swr", R(rt));
        } else {
            s += fmt::format("{{ const uint32_t a = {}; const uint32_t v = {}; psx_note_store_pc({}); "
                             "ctx->write32(a & ~3u, {}(ctx->read32(a & ~3u), v, a)); }}",
                             address(i), R(rt), hex(loc), left ? "psx_swl_merge" : "psx_swr_merge");
        }
        break;
    }
    case Op::Lwc2:
        s += fmt::format("{{ const uint32_t a = {};{} psx_timing_gte_wait(ctx); psx_gte_mtc2(ctx, {}, psx_mem_timed_lwc2(ctx, a)); }}",
                         address(i), align_check(loc, 3), rt);
        break;
    case Op::Swc2:
        s += fmt::format("{{ const uint32_t a = {};{} psx_timing_gte_wait(ctx); const uint32_t v = psx_gte_mfc2(ctx, {}); "
                         "psx_note_store_pc({}); ctx->write32(a, v); }}",
                         address(i), align_check(loc, 3), rt, hex(loc));
        break;
    case Op::Mfc0:
        // Read like a load with no latency, as the interpreter does.
        s += fmt::format("{} ctx->pending_load_reg = {}; ctx->pending_load_cycles = 0;", set(rt, fmt::format("ctx->cop0[{}]", rd)), rt);
        break;
    case Op::Mtc0:
        s += fmt::format("ctx->cop0[{}] = {};", rd, R(rt));
        if (rd == 12) s += " psx_irq_attention_set();";
        break;
    case Op::Rfe:
        s += "ctx->cop0[12] = psx_sr_rfe(ctx->cop0[12]); psx_irq_note_rfe();";
        break;
    case Op::Mfc2:
    case Op::Cfc2: {
        const char *fn = i.op == Op::Mfc2 ? "psx_gte_mfc2" : "psx_gte_cfc2";
        const std::string call = fmt::format("{}(ctx, {})", fn, rd);
        s += fmt::format("psx_timing_gte_read_wait(ctx, {}); {}", rt, rt ? fmt::format("r[{}] = {};", rt, call) : "(void)" + call + ";");
        break;
    }
    case Op::Mtc2: s += fmt::format("psx_timing_gte_wait(ctx); psx_gte_mtc2(ctx, {}, {});", rd, R(rt)); break;
    case Op::Ctc2: s += fmt::format("psx_timing_gte_wait(ctx); psx_gte_ctc2(ctx, {}, {});", rd, R(rt)); break;
    case Op::Cop2: s += fmt::format("psx_gte_execute(ctx, 0x{:X}u);", i.word & 0x1FFFFFFu); break;
    default: throw Error(fmt::format("internal: no sequence for the word 0x{:08X} at 0x{:08X}", i.word, loc));
    }
    return body_only_ ? s : s + "\n";
}

std::string UnitWriter::ending(const Block &b, const std::string *fast_delay, const std::string &fast_check,
                               const std::string &fast_commit) {
    std::string s;
    switch (b.end) {
    case BlockEnd::Stop: return s;
    case BlockEnd::Fall:
    case BlockEnd::Syscall: {
        std::optional<uint32_t> to;
        if (sp.in_image(b.next)) to = b.next;
        if (defer_) return "    {\n" + fast_commit + "    " + transfer(to, run(b.next), true) + "\n    }\n";
        return fast_commit + "    " + transfer(to, run(b.next), true) + "\n";
    }
    case BlockEnd::Transfer: break;
    }
    const uint32_t a = b.insns[b.insns.size() - 2];
    const Insn i = A.insn_at(a);
    const uint32_t ret = run(a) + 8;
    // On the summed path the delay slot's checks come before the branch, and
    // the charges are handed over after the delay slot, before the poll.
    const std::string delay = fast_delay ? *fast_delay + fast_commit : insn(a + 4, false, true);
    s += "    {\n" + fast_check;
    switch (i.op) {
    case Op::J:
        s += delay;
        s += "    " + transfer(A.target_of(a, i), A.target_run(a, i), false) + "\n";
        break;
    case Op::Jal: {
        s += fmt::format("    r[31] = {};\n", hex(ret));
        s += delay;
        // A direct call makes the deferred charge with its poll.
        const bool charge = defer_;
        defer_ = false;
        const std::string direct = direct_call(a, i, charge);
        if (direct.empty() && charge) s += "    " + charge_cn() + "\n";
        s += direct.empty() ? "    " + leave(hex(A.target_run(a, i))) + "\n" : direct;
        break;
    }
    case Op::Jr:
    case Op::Jalr: {
        s += fmt::format("    const uint32_t t = {};\n", R(i.rs));
        if (i.op == Op::Jalr && i.rd) s += fmt::format("    r[{}] = {};\n", i.rd, hex(ret));
        s += delay;
        auto jt = A.jump_tables.find(a);
        // An inlined callee's return makes the deferred charge with its
        // chain to the resume (inline_back).
        const bool iret = inline_ret_ && i.op == Op::Jr && i.rs == 31 && !A.handler_blocks.count(b.start) &&
                          jt == A.jump_tables.end();
        const bool iret_charge = iret && defer_;
        if (iret_charge) defer_ = false;
        else s += charge_now();
        if (jt != A.jump_tables.end()) {
            std::string cases;
            for (uint32_t t : jt->second) {
                if (!local(t)) continue;
                refs_.insert(t);
                cases += fmt::format("    case {0}: psx_irq_poll(ctx, {0}); goto {1};\n", hex(run(t)), label(t));
            }
            if (!cases.empty()) s += "    switch (t) {\n" + cases + "    default: break;\n    }\n";
        }
        if (i.op == Op::Jr && i.rs == 31 && A.handler_blocks.count(b.start)) {
            s += "    psx_irq_poll(ctx, t); ctx->pc = t; psx_irq_handler_return(ctx); return;\n";
        } else {
            // Called directly from a steady summed end, a steady summed
            // return leaves its poll to the caller, which makes it together
            // with its own block's entry test.
            if (iret) {
                s += iret_charge ? "    @INLRETC@\n" : "    @INLRET@\n";
            } else {
                if (i.op == Op::Jr && i.rs == 31 && chain_ && !bios_)
                    s += "    if (resume == PSX_DIRECT_CALL_STEADY && (t & 3u) == 0) { ctx->pc = t | 1u; return; }\n";
                s += "    " + leave("t") + "\n";
            }
        }
        break;
    }
    default: {
        const std::string cond = branch_condition(i, R(i.rs), R(i.rt));
        const bool link = i.op == Op::Bltzal || i.op == Op::Bgezal;
        if (branch_always(i)) {
            // B: the delay slot, then the target; nothing falls through.
            s += delay;
            s += "    " + transfer(A.target_of(a, i), A.target_run(a, i), false) + "\n";
            break;
        }
        s += fmt::format("    const bool c = {};\n", cond);
        if (link) s += fmt::format("    r[31] = {};\n", hex(ret));
        s += delay;
        std::string skip;
        if (fast_delay && idle_ && A.target_of(a, i) == b.start) {
            // Before the poll: the turns that would each come out the same.
            std::string cached = fmt::format("psx_icache_hit({})", hex(run(b.start)));
            for (uint32_t l : lines_) cached += fmt::format(" & psx_icache_hit({})", hex(run(l)));
            skip = fmt::format("if (extra == 0) psx_block_idle_skip(ctx, {}, TOTAL, {}, {}); ", hex(run(b.start)),
                               (fast_loads_ ? 1 : 0) | (fast_stores_ ? 2 : 0), cached);
        }
        if (link || !skip.empty()) s += charge_now();
        if (link) s += "    if (c) { " + leave(hex(A.target_run(a, i))) + " }\n";
        else s += "    if (c) { " + skip + transfer(A.target_of(a, i), A.target_run(a, i), false) + " }\n";
        std::optional<uint32_t> fall;
        if (sp.in_image(a + 8)) fall = a + 8;
        s += "    " + transfer(fall, ret, true) + "\n";
        break;
    }
    }
    s += "    }\n";
    return s;
}

// Hands the state the exact path would have before loc over to the context
// and continues there.
std::string UnitWriter::fast_exit(const Board &bd, uint32_t loc) {
    exits_.insert(loc);
    // The state as bytes for psx_block_exit: in flight, previous, pending
    // register and cycles (255: unchanged), then (register, credit) pairs
    // (credit 255: the entry's pending-load cycles).
    auto b = [](int v) { return v < 0 ? 255 : v; };
    const std::map<int, int> live = bd.live();
    std::string bytes = fmt::format("{}, {}, {}, {}, {}", b(bd.inflight), b(bd.prev), bd.pending == 32 ? 255 : bd.pending,
                                    b(bd.pending_cycles), live.size());
    for (const auto &[r, v] : live) bytes += fmt::format(", {}, {}", r, v == kEntryCycles ? 255 : v);
    // One table per distinct state in the function, one exit per distinct
    // state, charge and target in the block.
    auto [table, fresh] = tables_.emplace(bytes, fmt::format("st_{:08X}_{}", body_entry_, tables_.size()));
    if (fresh) table_defs_ += fmt::format("static const uint8_t {}[] = {{{}}};\n", table->second, bytes);
    const std::string key = fmt::format("{}|{}|{}", table->second, bd.cycles, loc);
    auto [stub, added] = stubs_.emplace(key, fmt::format("E_{:08X}_{}", block_, stubs_.size()));
    if (added)
        stub_code_ += fmt::format("{}: psx_block_exit(ctx, {}, {}u + (uint32_t)extra); goto {};\n", stub->second, table->second,
                                  bd.cycles, exit_label(loc));
    return fmt::format("goto {};", stub->second);
}

// One instruction on the summed path. check runs first and may leave for the
// exact path at exit_loc with the state at_exit; code does the work. False
// when the instruction has no summed form.
bool UnitWriter::fast_insn(uint32_t loc, Board &bd, const Board &at_exit, uint32_t exit_loc, std::string &check, std::string &code,
                           bool &uses_now) {
    const Insn i = A.insn_at(loc);
    const std::string pfx = fmt::format("a{:X}", loc & 0xFFFFFu);  // a name for the address, unique in the block
    auto leave_exact = [&] { return fast_exit(at_exit, exit_loc); };
    auto body = [&] {
        body_only_ = true;
        std::string t = insn(loc, true, false);
        body_only_ = false;
        return t;
    };
    // The entry test covers the block's first line.
    // The entry test covers every line (tags cannot change inside a block).
    if ((loc & 15) == 0 && loc != block_) lines_.push_back(loc);
    switch (i.op) {
    case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv: case Op::Srav:
    case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu: case Op::And: case Op::Or: case Op::Xor: case Op::Nor:
    case Op::Slt: case Op::Sltu: case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu:
    case Op::Andi: case Op::Ori: case Op::Xori: case Op::Lui: case Op::Mthi: case Op::Mtlo: case Op::Sync:
        bd.step(step_mask(i));
        code += body();
        return true;
    case Op::Mfc0:
        bd.step(step_mask(i));
        bd.pending = (int)i.rt;
        bd.pending_cycles = 0;
        code += set(i.rt, fmt::format("ctx->cop0[{}];", i.rd));
        return true;
    case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu: {
        bd.step(step_mask(i));
        // The busy stamp from the time the exact path would read.
        std::string t = body();
        const std::string busy = "psx_timing_hilo_busy(ctx, ";
        const size_t at = t.find(busy);
        if (at == std::string::npos) throw Error("internal: a multiply without its busy stamp");
        const size_t end = t.find(");", at);
        const std::string latency = t.substr(at + busy.size(), end - at - busy.size());
        hilo_div_ = i.op == Op::Div || i.op == Op::Divu;
        hilo_at_ = (int)bd.cycles;
        if (hilo_div_) {
            t.replace(at, end + 2 - at, fmt::format("ctx->hilo_ready_cycle = now0 + {}u + extra + {};", bd.cycles, latency));
        } else {
            t.replace(at, end + 2 - at, fmt::format("ctx->hilo_ready_cycle = now0 + {}u + extra + (hilo_lat = {});", bd.cycles, latency));
            hilo_lat_ = true;
        }
        code += t;
        uses_now = true;
        return true;
    }
    case Op::Mfhi: case Op::Mflo: {
        bd.step(step_mask(i));
        const bool zero = bd.read(bd.inflight) == 0;
        uses_now = true;
        // The first wait after the block's own multiply or division, close
        // enough that it always stalls (by at least 2 cycles, the latency
        // less the cycles between): the stall is known from the latency, and
        // the entry test covered its largest value.
        const int gap = hilo_at_ < 0 ? 0 : (int)bd.cycles - hilo_at_;
        // Latencies: a division 37 cycles, a multiply 7 to 14 (psx_timing_mult_latency).
        const uint32_t least = hilo_div_ ? 37u : 7u, most = hilo_div_ ? 37u : 14u;
        const bool known = zero && hilo_at_ >= 0 && gap > 0 && (int)least - gap >= 2;
        hilo_at_ = -1;
        if (known) {
            check += hilo_div_ ? fmt::format("extra += {}u;\n    ", least - (uint32_t)gap)
                               : fmt::format("extra += hilo_lat - {}u;\n    ", gap);
            stall_max_ += most - (uint32_t)gap;
        } else if (zero)
            check += fmt::format("{{ const uint64_t t = now0 + {}u + extra; if (t < ctx->hilo_ready_cycle) {{ "
                                 "const uint64_t d = ctx->hilo_ready_cycle - t; if (d == 1u) ctx->hilo_ready_cycle = t; "
                                 "else if (now0 + TOTAL + extra + d < g_psx_block_limit[0] || psx_block_charge_fits(TOTAL + extra + d)) extra += d; "
                                 "else {} }} }}\n    ",
                                 bd.cycles, leave_exact());
        else
            check += fmt::format("if (now0 + {}u + extra < ctx->hilo_ready_cycle) {}\n    ", bd.cycles, leave_exact());
        code += set(i.rd, i.op == Op::Mfhi ? "ctx->hi" : "ctx->lo");
        return true;
    }
    case Op::Lb: case Op::Lbu: case Op::Lh: case Op::Lhu: case Op::Lw: case Op::Lwl: case Op::Lwr: {
        check += fmt::format("const uint32_t {} = {}; if (!psx_block_ram({})) {}\n    ", pfx, address(i), pfx, leave_exact());
        bd.load(i.rt, 1u << i.rs);
        std::string v;
        switch (i.op) {
        case Op::Lb: v = fmt::format("(uint32_t)(int32_t)(int8_t)psx_gen_ram8({})", pfx); break;
        case Op::Lbu: v = fmt::format("psx_gen_ram8({})", pfx); break;
        case Op::Lh: v = fmt::format("(uint32_t)(int32_t)(int16_t)psx_gen_ram16({})", pfx); break;
        case Op::Lhu: v = fmt::format("psx_gen_ram16({})", pfx); break;
        case Op::Lw: v = fmt::format("psx_gen_ram32({})", pfx); break;
        case Op::Lwl: v = fmt::format("psx_lwl_merge({}, psx_gen_ram32({}), {})", R(i.rt), pfx, pfx); break;
        default: v = fmt::format("psx_lwr_merge({}, psx_gen_ram32({}), {})", R(i.rt), pfx, pfx); break;
        }
        // A load into r0 reads nothing a program can see.
        if (i.rt) code += fmt::format("r[{}] = {};", i.rt, v);
        fast_loads_ = true;
        return true;
    }
    case Op::Sb: case Op::Sh: case Op::Sw: case Op::Swl: case Op::Swr: {
        check += fmt::format("const uint32_t {} = {}; if (!psx_block_ram({})) {}\n    ", pfx, address(i), pfx, leave_exact());
        bd.step(step_mask(i));
        code += fmt::format("g_psx_last_store_pc = {}; ", hex(loc));
        switch (i.op) {
        case Op::Sb: code += fmt::format("psx_gen_store8(ctx, {}, {});", pfx, R(i.rt)); break;
        case Op::Sh: code += fmt::format("psx_gen_store16(ctx, {}, {});", pfx, R(i.rt)); break;
        case Op::Sw: code += fmt::format("psx_gen_store32(ctx, {}, {});", pfx, R(i.rt)); break;
        case Op::Swl: code += fmt::format("psx_gen_swl(ctx, {}, {});", pfx, R(i.rt)); break;
        default: code += fmt::format("psx_gen_swr(ctx, {}, {});", pfx, R(i.rt)); break;
        }
        if (i.op == Op::Sb || i.op == Op::Sh || i.op == Op::Sw) fast_stores_ = true;
        return true;
    }
    default: return false;
    }
}

// A loop that waits: the block branches back to its start and holds only
// ALU operations, shifts and RAM loads besides its branch, and reads no
// register it writes before writing it (a loaded value counts from the
// second instruction after its load). Each turn then computes the same from
// the registers it does not write and the RAM it reads.
bool UnitWriter::idle_loop(const Block &b) const {
    if (b.end != BlockEnd::Transfer || b.insns.size() < 2) return false;
    const uint32_t a = b.insns[b.insns.size() - 2];
    const Insn br = A.insn_at(a);
    switch (br.op) {
    case Op::Beq: case Op::Bne: case Op::Blez: case Op::Bgtz: case Op::Bltz: case Op::Bgez: break;
    default: return false;
    }
    if (branch_always(br) || A.target_of(a, br) != b.start) return false;
    // Registers read and written by each instruction; false for any other kind.
    auto regs = [](const Insn &i, uint32_t &reads, uint32_t &writes, bool &load) {
        reads = writes = 0;
        load = false;
        switch (i.op) {
        case Op::Sll: case Op::Srl: case Op::Sra: reads = 1u << i.rt; writes = 1u << i.rd; break;
        case Op::Sllv: case Op::Srlv: case Op::Srav: case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu:
        case Op::And: case Op::Or: case Op::Xor: case Op::Nor: case Op::Slt: case Op::Sltu:
            reads = (1u << i.rs) | (1u << i.rt);
            writes = 1u << i.rd;
            break;
        case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu: case Op::Andi: case Op::Ori: case Op::Xori:
            reads = 1u << i.rs;
            writes = 1u << i.rt;
            break;
        case Op::Lui: writes = 1u << i.rt; break;
        case Op::Lb: case Op::Lh: case Op::Lw: case Op::Lbu: case Op::Lhu:
            reads = 1u << i.rs;
            writes = 1u << i.rt;
            load = true;
            break;
        case Op::Beq: case Op::Bne: reads = (1u << i.rs) | (1u << i.rt); break;
        case Op::Blez: case Op::Bgtz: case Op::Bltz: case Op::Bgez: reads = 1u << i.rs; break;
        default: return false;
        }
        reads &= ~1u;
        writes &= ~1u;
        return true;
    };
    uint32_t block_writes = 0;
    for (uint32_t loc : b.insns) {
        uint32_t rd = 0, wr = 0;
        bool load = false;
        if (!regs(A.insn_at(loc), rd, wr, load)) return false;
        block_writes |= wr;
    }
    uint32_t written = 0;  // written so far, the new value visible
    uint32_t landing = 0;  // a load's register: visible after the next instruction
    for (uint32_t loc : b.insns) {
        uint32_t rd = 0, wr = 0;
        bool load = false;
        regs(A.insn_at(loc), rd, wr, load);
        if (rd & block_writes & ~written) return false;
        written |= landing;
        landing = load ? wr : 0;
        if (!load) written |= wr;
    }
    return true;
}

// The summed path of a block: taken when the block is entered in the steady
// state (no pending load, no credit in flight or on r0, the first line
// cached) and its whole static charge fits before the next device event. Its
// charges and scoreboard effect were computed here; they are handed over at
// the block's end, or before any instruction that needs the exact path, which
// then runs the rest of the block. Empty when the block has no summed form.
std::string UnitWriter::fast_block(const Block &b) {
    if (bios_) return "";
    const bool transfer_end = b.end == BlockEnd::Transfer;
    const size_t n = transfer_end ? b.insns.size() - 2 : b.insns.size();
    Board bd;
    fast_loads_ = false;
    fast_stores_ = false;
    stubs_.clear();
    stub_code_.clear();
    lines_.clear();
    hilo_at_ = -1;
    hilo_lat_ = false;
    stall_max_ = 0;
    call_idle_.clear();
    std::string s;
    bool uses_now = false;
    bool whole = true;  // every instruction has a summed form
    for (size_t k = 0; k < n; k++) {
        const uint32_t loc = b.insns[k];
        const Board before = bd;
        std::string check, code;
        if (k == 0) {
            if (!fast_insn(loc, bd, before, loc, check, code, uses_now)) {
                exits_.clear();
                return "";
            }
        } else if (!fast_insn(loc, bd, before, loc, check, code, uses_now)) {
            s += "    " + fast_exit(before, loc) + "\n";
            whole = false;
            break;
        }
        s += "    {\n    " + check + code + "\n    }\n";
    }
    std::string ending_code;
    bool deferred = false;  // the end charges where it leaves (cn)
    if (whole && transfer_end) {
        const uint32_t a = b.insns[b.insns.size() - 2];
        const Insn br = A.insn_at(a);
        const Board before = bd;
        std::string check, code;
        if (a != b.start && (a & 15) == 0) lines_.push_back(a);
        bd.step(step_mask(br));
        // The delay slot's checks run before the branch: they read no
        // register the branch writes.
        const Insn d = A.insn_at(a + 4);
        uint32_t writes = 0;
        if (br.op == Op::Jal || br.op == Op::Bltzal || br.op == Op::Bgezal) writes = 1u << 31;
        if (br.op == Op::Jalr) writes = 1u << br.rd;
        const bool base_ok = !(writes & (1u << d.rs) & ~1u);
        std::string dcheck, dcode;
        if (base_ok && fast_insn(a + 4, bd, before, a, dcheck, dcode, uses_now)) {
            s += "    " + check;
            const std::string delay = "    " + dcode + "\n";
            idle_ = !fast_stores_ && idle_loop(b);
            chain_ = bd.steady();
            defer_ = deferred = chain_;
            ending_code = ending(b, &delay, "    " + dcheck + "\n", "    FINISH\n");
            chain_ = false;
            defer_ = false;
            idle_ = false;
        } else {
            s += "    " + check + fast_exit(before, a) + "\n";
            whole = false;
            bd = before;
        }
    } else if (whole) {
        chain_ = bd.steady();
        defer_ = deferred = chain_;
        ending_code = ending(b, nullptr, "", "    FINISH\n");
        chain_ = false;
        defer_ = false;
        if (b.end != BlockEnd::Fall) throw Error("internal: a summed block without its end");
    }
    s += ending_code;
    // The block's end hands the charges and the scoreboard over.
    std::string finish = "{ ";
    for (const auto &[r, v] : bd.live())
        finish += fmt::format("ctx->load_credit[{}] = {}; ", r, v == kEntryCycles ? "(uint8_t)ctx->pending_load_cycles" : fmt::format("{}u", v));
    if (bd.inflight != kEntryReg) finish += fmt::format("ctx->inflight_reg = {}u; ", bd.inflight);
    if (bd.prev >= 0) finish += fmt::format("ctx->prev_load_reg = {}u; ", bd.prev);
    if (bd.pending != 32) finish += fmt::format("ctx->pending_load_reg = {}u; ", bd.pending);
    if (bd.pending_cycles >= 0) finish += fmt::format("ctx->pending_load_cycles = {}u; ", bd.pending_cycles);
    const std::string stores = finish + "}";
    if (deferred) finish += fmt::format("}} const uint32_t cn = {}u + (uint32_t)extra;", bd.cycles);
    else finish += fmt::format("psx_gen_block_charge({}u + (uint32_t)extra); }}", bd.cycles);
    if (whole && deferred && transfer_end && b.insns.size() == 2 && !fast_loads_ && !fast_stores_ && stall_max_ == 0) {
        const uint32_t a = b.insns[0];
        const Insn br = A.insn_at(a), d = A.insn_at(a + 4);
        const std::optional<uint32_t> to = A.target_of(a, br);
        bool ok = d.op == Op::Sll && d.rd == 0 && to && *to != b.start && local(*to);
        switch (br.op) {
        case Op::Beq: case Op::Bne: case Op::Blez: case Op::Bgtz: case Op::Bltz: case Op::Bgez: break;
        default: ok = false;
        }
        const std::string cond = ok ? branch_condition(br, R(br.rs), R(br.rt)) : "false";
        std::optional<uint32_t> fall;
        if (!branch_always(br)) {
            if (sp.in_image(a + 8) && local(a + 8) && a + 8 != b.start) fall = a + 8;
            else ok = false;
        }
        if (ok && cond != "false") branch_only_[b.start] = {cond, stores, bd.cycles, *to, fall};
    }
    if (whole && deferred && transfer_end && b.insns.size() == 2 && !fast_loads_ && !fast_stores_ && stall_max_ == 0 &&
        !call_idle_.empty() && A.insn_at(b.insns[0]).op == Op::Jal && exits_.empty() &&
        (s + ending_code).find("extra +=") == std::string::npos && (s + ending_code).find("goto E_") == std::string::npos)
        call_only_[b.start] = {bd.cycles, call_idle_};
    const std::string total = fmt::format("{}u", bd.cycles);
    for (size_t at; (at = s.find("FINISH")) != std::string::npos;) s.replace(at, 6, finish);
    for (size_t at; (at = s.find("TOTAL")) != std::string::npos;) s.replace(at, 5, total);
    std::string tags;
    for (uint32_t l : lines_) tags += fmt::format("{}psx_icache_hit({})", tags.empty() ? "" : " & ", hex(run(l)));
    const int memory = (fast_loads_ ? 1 : 0) | (fast_stores_ ? 2 : 0);
    // The entry tests cover the stalls the block adds without a test.
    const uint32_t entry_total = bd.cycles + stall_max_;
    std::string head = fmt::format("    if ({}psx_gen_block_entry(ctx, {}, {}u, {})) {{\n", tags.empty() ? "" : "(" + tags + ") && ",
                                   hex(run(b.start)), entry_total, memory);
    // A chained entry lands here, past the tests it made itself.
    head += fmt::format("@HEAD_{:08X}@", b.start);
    summed_[b.start] = {entry_total, memory};
    head += uses_now ? "    const uint64_t now0 = psx_sched_now_inline();\n" : "";
    head += "    [[maybe_unused]] uint64_t extra = 0;\n";
    if (hilo_lat_) head += "    [[maybe_unused]] uint32_t hilo_lat = 0;\n";
    return head + s + stub_code_ + "    }\n";
}

std::string UnitWriter::block(const Block &b) {
    std::string s;
    if (!bios_)
        s += fmt::format("    if (g_psx_precise_slice_gate && psx_interp_precise_slice(ctx, {}, {}u, 0)) return;\n", hex(run(b.start)),
                         b.insns.size());
    if (bios_ && A.in.trace_hooks.count(b.start)) s += fmt::format("    psx_trace_bios_hook({}, ctx);\n", hex(b.start));
    exits_.clear();
    block_ = b.start;
    s += fast_block(b);
    auto exit_here = [&](uint32_t loc) { return exits_.count(loc) ? exit_label(loc) + ":\n" : std::string(); };
    s += exit_here(b.start);
    if (bios_) s += fmt::format("    {}(ctx, {});\n", fetch(), hex(run(b.start)));
    const size_t n = b.end == BlockEnd::Transfer ? b.insns.size() - 2 : b.insns.size();
    for (size_t k = 0; k < n; k++) s += (k ? exit_here(b.insns[k]) : std::string()) + insn(b.insns[k], k == 0, false);
    if (b.end == BlockEnd::Transfer) {
        const uint32_t a = b.insns[b.insns.size() - 2];
        const Insn i = A.insn_at(a);
        // A block that is only its transfer leaves for its start.
        std::string head = (a != b.start ? exit_here(a) : std::string()) + "    ";
        s += head + fetch_step(a, a == b.start ? !bios_ : (a & 15) == 0, true, step_mask(i)) + "\n";
    }
    s += ending(b);
    return s;
}

// Fills in the marks of fast_block and transfer: a summed end chains into
// a target with a summed path, which then records the cache epoch its lines
// were found cached in.
std::string UnitWriter::chain_links(std::string s) {
    std::set<uint32_t> targets, fused;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = s.find("@C", from)) != std::string::npos;) {
        out.append(s, from, at - from);
        const bool charge = s.compare(at, 8, "@CCHAIN_") == 0;
        if (!charge && s.compare(at, 7, "@CHAIN_") != 0) {
            out += "@C";
            from = at + 2;
            continue;
        }
        const size_t at_loc = at + (charge ? 8 : 7);
        const uint32_t loc = (uint32_t)std::stoul(s.substr(at_loc, 8), nullptr, 16);
        from = at_loc + 9;
        auto it = summed_.find(loc);
        if (it == summed_.end()) {
            if (charge) out += charge_cn();
            continue;
        }
        targets.insert(loc);
        if (charge) {
            std::string through = chain_through(loc);
            if (!through.empty()) {
                const BranchOnly &x = branch_only_.at(loc);
                targets.insert(x.taken);
                if (x.fall) targets.insert(*x.fall);
            }
            out += through;
            auto call = call_only_.find(loc);
            if (call != call_only_.end()) {
                fused.insert(loc);
                out += fmt::format("if (psx_gen_charge_chain2(ctx, cn, {}u, &ep_{:08X}, {}u, {}, 0, &ep_{:08X})) {{ fused = 1; goto S_{:08X}; }} ",
                                   it->second.first, loc, call->second.cycles, call->second.idle, loc, loc);
            }
            out += fmt::format("if (psx_gen_charge_chain(ctx, cn, {}, {}u, {}, &ep_{:08X})) {{ goto S_{:08X}; }} ", hex(run(loc)),
                               it->second.first, it->second.second, loc, loc);
        }
        else
            out += fmt::format("if (psx_gen_chain(ctx, {}, {}u, {}, &ep_{:08X})) {{ goto S_{:08X}; }} ", hex(run(loc)), it->second.first,
                               it->second.second, loc, loc);
    }
    out.append(s, from, std::string::npos);
    s.swap(out);
    out.clear();
    from = 0;
    s = expand_marks(s, "@FUSE_", [&](uint32_t loc) {
        return std::string(fused.count(loc) ? "psx_gen_call_fused(&fused) ? 2 : " : "");
    });
    s = expand_marks(s, "@BACK_", [&](uint32_t loc) {
        if (summed_.count(loc)) targets.insert(loc);
        return call_back(loc);
    });
    for (size_t at; (at = s.find("@IRET", from)) != std::string::npos;) {
        out.append(s, from, at - from);
        const bool charge = s.compare(at, 7, "@IRETC_") == 0;
        const size_t at_loc = at + (charge ? 7 : 6);
        const uint32_t loc = (uint32_t)std::stoul(s.substr(at_loc, 8), nullptr, 16);
        from = at_loc + 9;
        if (summed_.count(loc)) targets.insert(loc);
        if (charge && summed_.count(loc) && branch_only_.count(loc) && !chain_through(loc).empty()) {
            const BranchOnly &x = branch_only_.at(loc);
            targets.insert(x.taken);
            if (x.fall) targets.insert(*x.fall);
        }
        out += inline_back(loc, charge);
    }
    out.append(s, from, std::string::npos);
    s.swap(out);
    out.clear();
    from = 0;
    for (uint32_t loc : heads_)
        if (summed_.count(loc)) targets.insert(loc);
    std::string defs;
    out = expand_marks(s, "@HEAD_", [&](uint32_t loc) {
        if (!targets.count(loc)) return std::string();
        defs += fmt::format("static uint64_t ep_{:08X} = UINT64_MAX;\n", loc);
        return fmt::format("    psx_gen_chain_seen(&ep_{0:08X});\nS_{0:08X}:\n", loc);
    });
    table_defs_ += defs;
    return out;
}

std::string UnitWriter::call_back(uint32_t loc) {
    const uint32_t r = run(loc);
    const std::string other = "        if (ctx->pc & 1u) { const uint32_t t = ctx->pc & ~1u; ctx->pc = 0; psx_irq_poll(ctx, t); ctx->pc = t; }\n";
    auto it = summed_.find(loc);
    if (it == summed_.end()) return other;
    auto key = [](uint32_t x) { return x & 0x1FFFFFFFu; };
    const std::string gate = std::string("psx_direct_call_ready_back()") +
                             (key(r) >= 0x30000u && key(r) <= 0x5AFFFu ? " && psx_boot_trigger_reached()" : "");
    return fmt::format(
        "        if (ctx->pc == {0} + 1u) {{\n"
        "            ctx->pc = 0;\n"
        "            if (psx_gen_chain(ctx, {0}, {1}u, {2}, &ep_{3:08X})) {{\n"
        "                if ({4} && psx_mem_page_runs_compiled_inline({5})) {{ psx_direct_call_resumed(); goto S_{3:08X}; }}\n"
        "                ctx->pc = {0}; return;\n"
        "            }}\n"
        "            psx_irq_poll(ctx, {0}); ctx->pc = {0};\n"
        "        }} else {6}",
        hex(r), it->second.first, it->second.second, loc, gate, hex(key(r)), other.substr(8));
}

// The callee's block as the caller's own code, from a steady summed end
// whose poll at the callee was idle: the entry test the callee would make
// (its lines cached, the charge's room, the memory context, no precise
// slice), then the entry hook's text translation, the call count and the
// stack guard as the callee makes them, its summed block, and at its jr ra
// the return as a handed-back one (inline_back). The callee stays a
// function for every other way in. Empty when the callee does not qualify:
// a single-entry body whose entry block is summed as a whole, with no exit
// to its exact path, ending in jr ra outside an interrupt handler.
std::string UnitWriter::inline_leaf(uint32_t callee, uint32_t back, bool fused, uint32_t *room) {
    auto own = A.owner.find(callee);
    if (own == A.owner.end()) return "";
    const Body &body = A.bodies[(size_t)own->second];
    if (body.entries.size() != 1 || body.entries[0] != callee) return "";
    auto bit = A.blocks.find(callee);
    if (bit == A.blocks.end()) return "";
    const Block &b = bit->second;
    if (b.end != BlockEnd::Transfer || b.insns.size() < 2 || A.handler_blocks.count(b.start)) return "";
    const Insn jr = A.insn_at(b.insns[b.insns.size() - 2]);
    if (jr.op != Op::Jr || jr.rs != 31) return "";
    // fast_block writes into the writer's per-block state: kept aside.
    const auto exits = exits_;
    const auto stubs = stubs_;
    const std::string stub_code = stub_code_, defs = table_defs_;
    const auto lines = lines_;
    const bool loads = fast_loads_, stores = fast_stores_, chain = chain_, idle = idle_, ret = inline_ret_;
    const bool defer = defer_, hilo_div = hilo_div_, hilo_lat = hilo_lat_;
    const int hilo_at = hilo_at_;
    const uint32_t stall_max = stall_max_;
    const auto branch_only = branch_only_;
    const uint32_t blk = block_;
    const int bd = body_;
    const auto summed = summed_;
    const auto tables = tables_;
    const auto refs = refs_;
    inline_ret_ = true;
    body_ = own->second;
    block_ = b.start;
    exits_.clear();
    std::string code = fast_block(b);
    const bool leaf_stores = fast_stores_;
    const bool whole = !code.empty() && exits_.empty() && stub_code_.empty() && table_defs_ == defs &&
                       (code.find("@INLRET@") != std::string::npos || code.find("@INLRETC@") != std::string::npos) &&
                       code.find("goto E_") == std::string::npos &&
                       code.find("CHAIN_") == std::string::npos;
    const auto entry = summed_.find(b.start);
    const bool found = entry != summed_.end();
    const std::pair<uint32_t, int> charge = found ? entry->second : std::pair<uint32_t, int>{0, 0};
    std::string tags = fmt::format("psx_icache_hit({})", hex(run(b.start)));
    for (uint32_t l : lines_) tags += fmt::format(" & psx_icache_hit({})", hex(run(l)));
    exits_ = exits;
    stubs_ = stubs;
    stub_code_ = stub_code;
    table_defs_ = defs;
    lines_ = lines;
    fast_loads_ = loads;
    fast_stores_ = stores;
    chain_ = chain;
    idle_ = idle;
    inline_ret_ = ret;
    defer_ = defer;
    hilo_div_ = hilo_div;
    hilo_lat_ = hilo_lat;
    hilo_at_ = hilo_at;
    stall_max_ = stall_max;
    branch_only_ = branch_only;
    block_ = blk;
    body_ = bd;
    summed_ = summed;
    tables_ = tables;
    refs_ = refs;
    if (!whole || !found) return "";
    // The summed block without its own entry test.
    const size_t head = code.find("@HEAD_");
    if (head == std::string::npos) return "";
    code = code.substr(head + 15);
    // ra still holds the link when neither the call's delay slot nor the
    // callee writes it (the hooks between write only a0..a3): the return's
    // target is then the resume, known here.
    const Insn slot = A.insn_at(back - 4);
    const std::string ra_read = "const uint32_t t = r[31];";
    const size_t ra_at = code.find(ra_read);
    const bool links = slot.op == Op::Jal || slot.op == Op::Jalr || slot.op == Op::Bltzal || slot.op == Op::Bgezal;
    if (!links && slot.rd != 31 && slot.rt != 31 && ra_at != std::string::npos && code.find("r[31] =") == std::string::npos &&
        code.find("gpr[31]") == std::string::npos)
        code.replace(ra_at, ra_read.size(), fmt::format("const uint32_t t = {};", hex(run(back))));
    const size_t ret_at = code.find("@INLRET");
    const bool charged = code.compare(ret_at, 9, "@INLRETC@") == 0;
    code.replace(ret_at, charged ? 9 : 8, fmt::format("@IRET{}_{:08X}@", charged ? "C" : "", back));
    const uint32_t t = run(callee);
    auto key = [](uint32_t x) { return x & 0x1FFFFFFFu; };
    const bool quiet = !leaf_stores && code.find("psx_gen_store") == std::string::npos && code.find("ctx->write") == std::string::npos &&
                       (key(t) >> 12) == (key(run(back)) >> 12);
    if (quiet) quiet_backs_.insert(back);
    else quiet_backs_.erase(back);
    // Both hooks run; quiet says whether either went past its common path.
    const std::string hooks =
        quiet ? fmt::format("[[maybe_unused]] const int quiet = psx_direct_call_enter_inline(ctx, {}) & psx_trace_stack_guard_inline({});", hex(t), hex(callee))
              : fmt::format("psx_direct_call_enter_inline(ctx, {}); psx_trace_stack_guard_inline({});", hex(t), hex(callee));
    // A fused charge and poll (idle 2) tested the callee's charge against
    // the chain word, which holds what psx_gen_call_inline tests for a
    // callee without memory access.
    const bool folded = fused && charge.second == 0;
    if (folded) *room = charge.first;
    const std::string test = fmt::format("psx_gen_call_inline(ctx, {}u, {})", charge.first, charge.second);
    return fmt::format("        if (({}) && ({})) {{\n"
                       "        {}\n",
                       folded ? "idle == 2 || (idle && " + test + ")" : "idle && " + test, tags, hooks) +
           code;  // its closing brace ends the test's block
}

// An inlined callee's jr ra (t), made as its handed-back return: to the
// resume, its poll with the resume block's entry test; anywhere else, the
// callee's own poll and the loop.
std::string UnitWriter::inline_back(uint32_t loc, bool charge) {
    const uint32_t r = run(loc);
    auto key = [](uint32_t x) { return x & 0x1FFFFFFFu; };
    const std::string gate = fmt::format("psx_direct_call_ready_back() && psx_mem_page_runs_compiled_inline({})", hex(key(r)));
    // With the callee's charge still to make (cn), the chain to the resume
    // makes it too (it is made when the chain fails as well).
    const std::string made = charge ? charge_cn() : "";
    std::string s = fmt::format("if (t == {}) {{ ", hex(r));
    auto it = summed_.find(loc);
    // A resume that is only a branch going on chaining: its chain is made
    // here too (psx_gen_charge_chain2) when the return may resume; the gate
    // moves no guest time, so testing it first changes nothing.
    std::string through = charge && it != summed_.end() ? chain_through(loc) : "";
    for (size_t at = 0; (at = through.find("goto S_", at)) != std::string::npos; at += 40)
        through.insert(at, "psx_direct_call_resumed(); ");
    if (!through.empty())
        s += fmt::format("if ({}{}) {{ {}}} ", quiet_backs_.count(loc) ? "quiet || " : "", quiet_backs_.count(loc) ? "(" + gate + ")" : gate,
                         through);
    if (it != summed_.end())
        s += fmt::format("if ({5}(ctx, {6}{0}, {1}u, {2}, &ep_{3:08X})) {{ if ({4}) {{ psx_direct_call_resumed(); goto S_{3:08X}; }} "
                         "ctx->pc = {0}; return; }} ",
                         hex(r), it->second.first, it->second.second, loc, gate, charge ? "psx_gen_charge_chain" : "psx_gen_chain",
                         charge ? "cn, " : "");
    else
        s += made;
    s += fmt::format("psx_irq_poll(ctx, {0}); if ({1}) {{ psx_direct_call_resume(ctx, {0}); goto {2}; }} ctx->pc = {0}; return; }}\n",
                     hex(r), gate, label(loc));
    return s + "    " + made + "psx_irq_poll(ctx, t); ctx->pc = t; return;";
}

// A chain into a branch-only block that goes on chaining: both polls and
// charges in one test (psx_gen_charge_chain2), the branch taken here. Empty
// when the block is not one or a target has no summed path.
std::string UnitWriter::chain_through(uint32_t loc) {
    auto x = branch_only_.find(loc);
    if (x == branch_only_.end()) return "";
    const BranchOnly &b = x->second;
    auto one = [&](uint32_t to) -> std::string {
        auto t = summed_.find(to);
        if (t == summed_.end()) return "";
        return fmt::format("if (psx_gen_charge_chain2(ctx, cn, {}u, &ep_{:08X}, {}u, {}, {}u, {}, &ep_{:08X})) {{ {} goto S_{:08X}; }}",
                           summed_.at(loc).first, loc, b.cycles, hex(run(to)), t->second.first, t->second.second, to, b.stores, to);
    };
    const std::string taken = one(b.taken);
    const std::string fall = b.fall ? one(*b.fall) : std::string();
    if (taken.empty() || (b.fall && fall.empty())) return "";
    if (!b.fall) return taken + " ";
    return fmt::format("if ({}) {{ {} }} else {{ {} }} ", b.cond, taken, fall);
}

std::string UnitWriter::body_code(int k) {
    body_ = k;
    refs_.clear();
    heads_.clear();
    const Body &body = A.bodies[(size_t)k];
    body_entry_ = body.entries[0];
    tables_.clear();
    table_defs_.clear();
    const bool multi = body.entries.size() > 1;
    std::vector<std::pair<uint32_t, std::string>> code;
    summed_.clear();
    branch_only_.clear();
    call_only_.clear();
    for (uint32_t b : body.blocks) code.emplace_back(b, block(A.blocks.at(b)));

    std::string s;
    const uint32_t e0 = body.entries[0];
    if (multi) s += fmt::format("void {}(CpuContext *ctx, uint32_t entry) {{\n", body_name(e0));
    else s += fmt::format("void {}(CpuContext *ctx) {{\n", func_name(e0));
    if (bios_) s += fmt::format("    psx_trace_stack_guard({});\n", hex(sp.key(e0)));
    s += "    [[maybe_unused]] uint32_t *const r = ctx->gpr;\n";
    if (!bios_) s += "    [[maybe_unused]] int fused = 0;  // a chain made the call block's poll\n";
    if (body.resumes.empty()) {
        // A direct caller's mark for a steady entry (see core/direct_call.h).
        if (!bios_) s += "    [[maybe_unused]] const uint32_t resume = ctx->pc;\n";
        s += "    ctx->pc = 0;\n";
    } else {
        s += "    const uint32_t resume = ctx->pc;\n    ctx->pc = 0;\n    switch (resume) {\n";
        for (uint32_t r : body.resumes) {
            refs_.insert(r);
            s += fmt::format("    case {}: goto {};\n", hex(r), label(r));
        }
        s += "    default: break;\n    }\n";
    }
    if (multi) {
        s += "    switch (entry) {\n";
        for (size_t n = 1; n < body.entries.size(); n++) {
            refs_.insert(body.entries[n]);
            s += fmt::format("    case {}: goto {};\n", hex(body.entries[n]), label(body.entries[n]));
        }
        s += "    default: break;\n    }\n";
    } else if (!bios_) {
        s += fmt::format("    psx_trace_stack_guard_inline({});\n", hex(e0));
        // Called directly from a steady summed end whose poll was idle: the
        // entry's summed path when it fits and its lines are known cached.
        auto it = summed_.find(e0);
        if (it != summed_.end()) {
            heads_.insert(e0);
            s += fmt::format("    if (resume == PSX_DIRECT_CALL_STEADY && psx_gen_call_entry(ctx, {}u, {}, &ep_{:08X})) goto S_{:08X};\n",
                             it->second.first, it->second.second, e0, e0);
        }
    }
    // The first entry's block comes first, so entering falls into it.
    std::string blocks;
    for (auto &[start, text] : code) {
        if (refs_.count(start)) blocks += label(start) + ":\n";
        blocks += text;
    }
    s += chain_links(std::move(blocks));
    s += "}\n";
    s = table_defs_ + s;
    if (multi) {
        for (uint32_t e : body.entries)
            s += fmt::format("void {}(CpuContext *ctx) {{\n    psx_trace_stack_guard_inline({});\n    {}(ctx, {});\n}}\n", func_name(e), hex(e),
                             body_name(e0), hex(e));
    }
    return s + "\n";
}

std::string UnitWriter::header(const std::vector<std::string> &protos) const {
    std::string s = fmt::format("// Generated by corvane-game from {}: do not edit.\n", A.in.source);
    const std::string g = guard_name(opt_.stem);
    s += fmt::format("#ifndef {0}\n#define {0}\n\n#include <stdint.h>\n\n#include \"core/psx_core.h\"\n\nextern \"C\" {{\n", g);
    for (const std::string &p : protos) s += p + ";\n";
    s += "}\n\n#endif\n";
    return s;
}

std::string UnitWriter::main_prologue() const {
    std::string s = fmt::format("// Generated by corvane-game from {}: do not edit.\n", A.in.source);
    s += kIncludes;
    s += fmt::format("#include \"{}.h\"\n", opt_.stem);
    s += bios_ ? "#include \"core/gen_bios_helpers.inc\"\n" : "#include \"core/gen_helpers.inc\"\n";
    return s;
}

// Which words of the game text are translated code, and over which pages
// the functions with code on each page extend: the runtime compares only
// these bytes with the executable's image to tell whether the translation
// still matches RAM (core/mem.h), so stores into data beside code leave it
// in use. Handed over when the unit is loaded.
std::string UnitWriter::code_map() const {
    const uint32_t start = A.in.text_start, words = A.in.text_size / 4;
    const uint32_t first = start >> 12, pages = ((start + A.in.text_size - 1) >> 12) - first + 1;
    std::vector<uint32_t> bits((words + 31) / 32, 0);
    std::vector<uint32_t> lo(pages), hi(pages);
    for (uint32_t k = 0; k < pages; k++) lo[k] = hi[k] = first + k;
    auto word_of = [&](uint32_t loc) { return ((loc & 0x1FFFFFFFu) - start) >> 2; };
    for (const Body &body : A.bodies) {
        uint32_t s = UINT32_MAX, e = 0;
        for (uint32_t b : body.blocks) {
            for (uint32_t loc : A.blocks.at(b).insns) {
                const uint32_t w = word_of(loc);
                if (w >= words) continue;
                bits[w >> 5] |= 1u << (w & 31);
                s = std::min(s, w);
                e = std::max(e, w);
            }
        }
        if (s > e) continue;
        const uint32_t ps = (start + 4 * s) >> 12, pe = (start + 4 * e) >> 12;
        for (uint32_t q = ps; q <= pe; q++) {
            lo[q - first] = std::min(lo[q - first], ps);
            hi[q - first] = std::max(hi[q - first], pe);
        }
    }
    std::string s = "namespace {\n\nconst uint32_t g_code_bits[] = {";
    for (size_t k = 0; k < bits.size(); k++) s += fmt::format("{}0x{:X}u,", k % 8 ? " " : "\n    ", bits[k]);
    s += "\n};\nconst uint16_t g_code_spans[] = {";
    for (uint32_t k = 0; k < pages; k++) s += fmt::format("{}{}, {},", k % 8 ? " " : "\n    ", lo[k], hi[k]);
    s += fmt::format("\n}};\nconst TextCodeMap g_code_map = {{{}, {}u, g_code_bits, {}u, g_code_spans}};\n", hex(start), words, pages);
    s += "struct CodeMapInit {\n    CodeMapInit() { g_psx_text_code_map = &g_code_map; }\n} g_code_map_init;\n\n}  // namespace\n\n";
    return s;
}

// The game unit also carries the dispatcher, beside the switch it calls.
constexpr const char *kDispatchLoop = "#include \"core/dispatch_loop.inc\"\n";

Summary UnitWriter::write() {
    Summary sum;
    const unsigned shards = std::max(1u, opt_.shards);
    std::vector<std::string> parts(shards);
    std::vector<size_t> weight(shards, 0);
    std::vector<std::string> protos;

    // Largest bodies first, each into the lightest file.
    std::vector<int> order((size_t)A.bodies.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = (int)k;
    auto size_of = [&](int k) {
        size_t n = 0;
        for (uint32_t b : A.bodies[(size_t)k].blocks) n += A.blocks.at(b).insns.size();
        return n;
    };
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return size_of(x) > size_of(y); });
    std::vector<std::vector<int>> assigned(shards);
    for (int k : order) {
        const size_t f = (size_t)(std::min_element(weight.begin(), weight.end()) - weight.begin());
        weight[f] += size_of(k) + 4;
        assigned[f].push_back(k);
    }
    for (unsigned f = 0; f < shards; f++) {
        std::sort(assigned[f].begin(), assigned[f].end());
        for (int k : assigned[f]) parts[f] += body_code(k);
    }
    for (const Body &body : A.bodies) {
        if (body.entries.size() > 1) protos.push_back(fmt::format("void {}(CpuContext *ctx, uint32_t entry)", body_name(body.entries[0])));
        for (uint32_t e : body.entries) protos.push_back(fmt::format("void {}(CpuContext *ctx)", func_name(e)));
    }

    std::string main = main_prologue();
    if (!bios_) main += kDispatchLoop;
    main += "\nnamespace {\n\n// The unit follows the continuation model.\nstruct GenCpsInit {\n    GenCpsInit() { g_psx_gen_cps = 1; }\n} g_gen_cps_init;\n\n";
    if (bios_) {
        // Entry table: functions, thunks that resume inside them, and the
        // miss thunks of known targets that have no code.
        std::map<uint32_t, std::string> table;
        auto add = [&](uint32_t key, const std::string &fn, uint32_t what) {
            if (!table.emplace(key, fn).second)
                throw Error(fmt::format("two BIOS entries share the key 0x{:08X} (0x{:08X})", key, what));
        };
        for (const Body &body : A.bodies) add(sp.key(body.entries[0]), func_name(body.entries[0]), body.entries[0]);
        for (size_t k = 0; k < A.bodies.size(); k++) {
            for (uint32_t r : A.bodies[k].resumes) {
                const std::string name = fmt::format("thunk_{:08X}", sp.key(r));
                main += fmt::format("void {}(CpuContext *ctx) {{\n    ctx->pc = {};\n    {}(ctx);\n}}\n", name, hex(r),
                                    func_name(A.bodies[k].entries[0]));
                add(sp.key(r), name, r);
            }
        }
        for (uint32_t m : A.misses) {
            const uint32_t key = sp.key(m);
            const std::string name = fmt::format("miss_{:08X}", key);
            main += fmt::format("void {}(CpuContext *ctx) {{\n    psx_dispatch_miss(ctx, {}, {});\n}}\n", name, hex(key | 0xA0000000u), hex(key));
            add(key, name, m);
        }
        for (const auto &[key, target] : A.in.aliases) {
            auto it = A.entry_body.find(target);
            if (it == A.entry_body.end()) throw Error(fmt::format("BIOS alias 0x{:08X}: no translated function at 0x{:08X}", key, target));
            const std::string name = fmt::format("alias_{:08X}", key);
            main += fmt::format("void {}(CpuContext *ctx) {{\n    ctx->pc = 0;\n    {}(ctx);\n}}\n", name, func_name(target));
            add(key, name, target);
        }
        main += "\n}  // namespace\n\n";
        main += "extern const BiosEntry g_psx_bios_entries[] = {\n";
        for (const auto &[key, fn] : table) main += fmt::format("    {{{}, {}}},\n", hex(key), fn);
        main += "    {0u, nullptr},\n};\n";
        main += fmt::format("extern const uint32_t g_psx_bios_entry_count = {}u;\n\n", table.size());
        sum.table_entries = table.size();
        sum.resume_points = 0;
        for (const Body &body : A.bodies) sum.resume_points += body.resumes.size();
    } else {
        for (uint32_t m : A.misses)
            main += fmt::format("void miss_{:08X}(CpuContext *ctx) {{\n    psx_dispatch_miss(ctx, {}, {});\n}}\n", m, hex(m), hex(sp.key(m)));
        main += "\n}  // namespace\n\n";
        // Which function takes each accepted address, and with which pc.
        std::map<uint32_t, std::pair<std::string, bool>> accept;  // address -> (function, resume)
        for (const Body &body : A.bodies) {
            for (uint32_t e : body.entries) accept[e] = {func_name(e), false};
            for (uint32_t r : body.resumes) accept[r] = {func_name(body.entries[0]), true};
        }
        for (uint32_t m : A.misses) accept[m] = {fmt::format("miss_{:08X}", m), false};
        std::map<std::pair<std::string, bool>, std::vector<uint32_t>> groups;
        for (const auto &[addr, how] : accept) groups[how].push_back(addr);
        main += "int32_t tr_dispatch_switch(CpuContext *ctx, uint32_t address) {\n";
        if (accept.empty()) {
            main += "    (void)ctx;\n    (void)address;\n    return 0;\n}\n\n";
        } else {
            main += "    void (*fn)(CpuContext *);\n    uint32_t pc;\n    switch (address) {\n";
            for (const auto &[how, addrs] : groups) {
                for (uint32_t a : addrs) main += fmt::format("    case {}:\n", hex(a));
                main += fmt::format("        fn = {}; pc = {}; break;\n", how.first, how.second ? "address" : "0u");
            }
            main += "    default:\n        return 0;\n    }\n";
            main += "    psx_irq_poll_once(ctx, address);\n    ctx->pc = pc;\n    fn(ctx);\n    return 1;\n}\n\n";
        }
        main += "int32_t tr_has_entry(uint32_t address) {\n";
        if (accept.empty()) {
            main += "    (void)address;\n    return 0;\n}\n\n";
        } else {
            main += "    switch (address) {\n";
            for (const auto &[addr, how] : accept) main += fmt::format("    case {}:\n", hex(addr));
            main += "        return 1;\n    default:\n        return 0;\n    }\n}\n\n";
        }
        if (A.in.text_size == 0)
            main += "int32_t tr_in_game_text(uint32_t address) {\n    (void)address;\n    return 0;\n}\n\n";
        else
            main += fmt::format("int32_t tr_in_game_text(uint32_t address) {{\n    return (address & 0x1FFFFFFFu) - {} <= {} ? 1 : 0;\n}}\n\n",
                                hex(A.in.text_start), hex(A.in.text_size - 1));
        sum.table_entries = accept.size();
        for (const Body &body : A.bodies) sum.resume_points += body.resumes.size();
        if (A.in.text_size != 0) main += code_map();
    }
    main += parts[0];

    const std::vector<fs::path> files = unit_files(opt_);
    write_file(files[0], main);
    write_file(files[1], header(protos));
    for (unsigned f = 1; f < shards; f++) {
        std::string part = main_prologue() + "\n" + parts[f];
        write_file(files[1 + f], part);
    }
    sum.files = files;
    sum.bodies = A.bodies.size();
    for (const Body &body : A.bodies) {
        sum.functions += body.entries.size();
        if (body.entries.size() > 1) sum.multi_entry_bodies++;
    }
    sum.blocks = A.blocks.size();
    sum.misses = A.misses.size();
    sum.jump_tables = A.jump_tables.size();
    sum.warnings = A.warnings;
    sum.pointer_code = A.found.size();
    sum.unresolved_jumps = A.unresolved.size();
    return sum;
}

// ---- Overlay libraries --------------------------------------------------
//
// The same guest semantics and guest time as the game unit's exact path,
// for a shared library loaded at run time: the library reaches the runtime
// only through the entry table overlay_init receives and the context's
// accessors (it links with -z defs against nothing of ours). The
// per-instruction step works on the context's scoreboard inline; the cycles
// it charges are summed in a local and handed to the table's add-cycles
// entry before any runtime call that can observe guest time (every access
// through the bus, since a paced DMA writes RAM as time passes) and before
// the interrupt poll (through the tier's gate) at every backward transfer and
// every exit from the library's code.
// The instruction cache's fetch observes no time and takes the charge as it
// is; the HI/LO stamps are compared with the charge not yet handed over
// added. Calls and returns leave to the dispatcher with the target in
// ctx->pc (the continuation model), which checks the callee's bytes before
// it runs: no library function calls another. What has no form here (BREAK,
// SR writes, RFE, unaligned stores outside RAM) ends the block before it, so
// the interpreter runs it.

constexpr const char *kOverlayPrologue = R"(#include <stdint.h>

#include "overlay/overlay_abi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The runtime's entry points, received before any function runs. Each
// function keeps the pointer in a local T (no runtime call can change it):
// the helpers take it as their first argument.
const OverlayAbiTable *g_table;

// Hands the summed charge over.
inline void flush(const OverlayAbiTable *T, uint32_t &cyc) {
    if (cyc) {
        T->add_cycles(cyc);
        cyc = 0;
    }
}

// The per-instruction step of the load-delay scoreboard, its charge summed:
// the in-flight register's credit pays the cycle, or the cycle is charged;
// an instruction naming that register ends its credit (any other register's
// credit is written again before that register can be in flight). Between
// runtime calls the in-flight register and its credit live in locals (in,
// cr), taken from the context and put back around every call.
inline void consume(uint8_t &cr, uint8_t in, uint32_t &cyc, uint32_t mask) {
    if (cr) cr--;
    else cyc++;
    if (in < 32 && ((mask & ~1u) >> in) & 1u) cr = 0;
}

// Then the pending load retires. After a step that found none pending the
// emitter knows there is none, and after two it knows the previous
// instruction issued none: those steps write only what changes.
inline void retire(CpuContext *ctx) {
    const uint8_t q = ctx->pending_load_reg;
    // None pending (the common case): only the previous register changes
    // (the no-register slot's credit is never read).
    if (__builtin_expect(q == 32, 1)) {
        ctx->prev_load_reg = 32;
        return;
    }
    ctx->load_credit[q] = (uint8_t)ctx->pending_load_cycles;
    ctx->prev_load_reg = q;
    ctx->pending_load_reg = 32;
    if (q < 32) ctx->inflight_reg = q;
}

inline void fetch(const OverlayAbiTable *T, CpuContext *ctx, uint32_t pc) { T->icache_fetch(ctx, pc); }

// The HI/LO unit's stamps, read against the runtime's time plus cyc.
inline void hilo_busy(const OverlayAbiTable *T, CpuContext *ctx, uint32_t cyc, uint32_t latency) { T->hilo_busy(ctx, latency + cyc); }
inline void hilo_wait(const OverlayAbiTable *T, CpuContext *ctx, uint32_t cyc) {
    if (ctx->hilo_ready_cycle < cyc) return;  // ready before now
    ctx->hilo_ready_cycle -= cyc;
    T->hilo_wait(ctx);
    ctx->hilo_ready_cycle += cyc;
}

// A read of HI/LO close behind its multiply or divide, with nothing that
// could move the runtime's time between: the unit's ready point is kept in
// cycles of cyc (hl), and the wait is the runtime's (a one-cycle rest is
// free; a longer stall ends the credit in flight, cr in the stretch's
// locals). Once read, the unit is ready before any later time: the stamp
// says so with 0 (every reader compares it with the time).
inline void hilo_wait_local(CpuContext *ctx, uint32_t &cyc, uint32_t hl, uint8_t &cr) {
    if (hl > cyc + 1) {
        const uint32_t d = hl - cyc;
        cr = d >= cr ? 0 : (uint8_t)(cr - d);
        cyc = hl;
    }
    ctx->hilo_ready_cycle = 0;
}

// A multiply's or divide's product into HI and LO, which lie side by side
// (HI first): one store.
inline void set_hilo(CpuContext *ctx, uint64_t p) {
    const uint64_t v = p << 32 | p >> 32;
    __builtin_memcpy(&ctx->hi, &v, 8);
}

// The bus's partial store has no accessor; in RAM the merge through the
// accessors is the same.
inline bool ram(uint32_t a) { return (a & 0x1F800000u) == 0 && a < 0xC0000000u; }

// Multiply latency by the operand's size: its top bit, a bit scan and a byte.
inline uint32_t mult_latency(uint32_t m) {
    static const uint8_t kLatency[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10,
                                         10, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
    return kLatency[(uint32_t)__builtin_clz(m | 1u) ^ 31u];
}

}  // namespace

EXPORT int overlay_abi(void) { return OVERLAY_ABI_VERSION; }
EXPORT void overlay_init(const OverlayAbiTable *table) { g_table = table; }

)";

class OverlayWriter {
public:
    explicit OverlayWriter(const Analysis &a) : A(a), sp(a.sp) {}
    OverlayUnit write();

private:
    const Analysis &A;
    const Space &sp;
    int body_ = 0;

    uint32_t run(uint32_t loc) const { return sp.run(loc); }
    bool local(uint32_t loc) const {
        auto it = A.owner.find(loc);
        return it != A.owner.end() && it->second == body_;
    }
    // Instructions the library leaves to the interpreter: it has no way to
    // raise a trap or to tell the interrupt logic that SR changed.
    bool leaves(uint32_t loc) const {
        const Insn i = A.insn_at(loc);
        return i.op == Op::Break || i.op == Op::Rfe || (i.op == Op::Mtc0 && i.rd == 12);
    }
    static std::string poll(const std::string &pc) { return fmt::format("flush(T, cyc); T->irq_poll(ctx, {}); ", pc); }
    // The dispatcher takes over at pc (the interpreter runs it when no
    // function serves it).
    static std::string leave_at(uint32_t pc) { return "    " + poll(hex(pc)) + fmt::format("ctx->pc = {}; return;\n", hex(pc)); }
    std::string leave(const std::string &t) const { return poll(t) + fmt::format("ctx->pc = {}; return;", t); }
    // A transfer after the instruction at from (a branch's delay slot).
    // Every loop has an edge that goes back (to its own or a lower address):
    // those edges poll, so a loop waiting for an interrupt's work ends as it
    // does interpreted; a forward edge carries the summed charge on to the
    // next poll or access. A forward edge within from's line enters past the
    // target's fetch: that line is cached from from on (a fill validates its
    // line from the fetched word to the end).
    std::string transfer(std::optional<uint32_t> loc, uint32_t run_addr, uint32_t from) const {
        // (Inside a marked stretch, the copy for a credit in flight puts it
        // back before it leaves.)
        const std::string put = live_ ? alt("", "ctx->load_credit[in] = cr; ") : "";
        if (!loc || !local(*loc)) return put + leave(hex(run_addr));
        if (*loc <= from) return put + poll(hex(run_addr)) + fmt::format("goto {};", label(*loc));
        // (A SYSCALL can run other code, which may take the line's place.)
        const bool cached = (*loc & ~15u) == (from & ~15u) && fetched_entry_.count(*loc) && A.insn_at(from).op != Op::Syscall;
        // (With no load pending the target's copy for that runs.)
        const bool none_pending = sb_ >= 1 && fetched_entry_.count(*loc);
        const std::string plain_goto = fmt::format("goto {}{}{};", label(*loc), cached ? "_f" : "", none_pending ? (cached ? "k" : "_k") : "");
        // (From the steady copy, with nothing in flight either, straight into
        // the target's steady copy, past its taking the credit.)
        if (live_ && none_pending && steady_entry_.count(*loc)) {
            const std::string steady = (cached ? "" : fmt::format("fetch(T, ctx, {}); ", hex(run(*loc)))) + fmt::format("goto {}_fks;", label(*loc));
            // (The others, their credit spent, too, once it is put back.)
            return alt(steady, "ctx->load_credit[in] = cr; if (cr == 0) { " + steady + " } " + plain_goto);
        }
        return put + plain_goto;
    }
    // Text for the steady copy and for the others of a marked stretch.
    static std::string alt(const std::string &steady, const std::string &other) {
        return std::string(1, kAlt) + steady + kAltMid + other + kAltEnd;
    }
    // Blocks whose entry with no load pending opens a marked stretch at once:
    // its steady copy carries the label <block>_fks (found by a first pass
    // over the body, used by the second).
    std::set<uint32_t> steady_entry_, steady_found_;
    // Blocks whose code starts with the fetch of their first line, followed
    // by a second label.
    std::set<uint32_t> fetched_entry_;
    std::string address(const Insn &i) const {
        if (i.rs == 0) return hex(i.simm);
        return i.simm ? fmt::format("r[{}] + {}", i.rs, hex(i.simm)) : fmt::format("r[{}]", i.rs);
    }
    static std::string set(uint32_t r, const std::string &expr) { return r ? fmt::format("r[{}] = {};", r, expr) : ""; }
    // What the emitter knows of the scoreboard at this point of the block:
    // 0 nothing, 1 no load pending, 2 that and none issued by the previous
    // instruction either.
    int sb_ = 0;
    // Whether the locals in and cr hold the in-flight register and its credit.
    bool live_ = false;
    // Between the two, the code is written once for no credit in flight
    // (the steady state, where each step is a cycle summed at compile time)
    // and once for any credit: kOpen and kClose mark the stretch until the
    // block is done (see versioned).
    static constexpr char kOpen = '\x01', kClose = '\x02', kFetch = '\x03', kFetchEnd = '\x04', kHint = '\x05', kPut = '\x06',
                          kAlt = '\x10', kAltMid = '\x11', kAltEnd = '\x12';
    std::string open() {
        if (live_) return "";
        live_ = true;
        std::string s = std::string("in = ctx->inflight_reg; cr = ctx->load_credit[in]; ") + kOpen;
        if (hint_) s += std::string(1, kHint) + (char)('@' + hint_);
        hint_ = 0;
        return s;
    }
    // The register of the timed load just written (0: none), and the one
    // the stretch that opens next most likely finds in flight: a load's
    // register retires into flight at the step after it.
    int loaded_ = 0;
    int hint_ = 0;
    std::string close() {
        if (!live_) return "";
        live_ = false;
        return std::string(1, kClose);
    }
    // A line's fetch. Inside a marked stretch it needs the locals put back
    // and taken again only in the copy for a credit in flight: with none, a
    // miss (which ends the credit in flight and charges time) leaves every
    // step of the stretch as it was.
    std::string fetch_at(uint32_t pc) const {
        if (!live_) return fmt::format("fetch(T, ctx, {}); ", hex(pc));
        return kFetch + hex(pc) + kFetchEnd;
    }
    static std::string versioned(const std::string &code);
    std::string step(uint32_t mask) {
        // The step after a timed load, in the state the load leaves in the
        // common case (its register pending, nothing in flight): the cycle
        // charged and the load put in flight directly; any other state takes
        // the whole step.
        const bool after_load = sb_ == 0 && loaded_ != 0 && !live_;
        const int reg = loaded_;
        std::string s = open() + fmt::format("consume(cr, in, cyc, 0x{:X}u); ", mask);
        if (after_load) {
            s += close() + "retire(ctx); ";
            s = fmt::format("if (__builtin_expect(ctx->pending_load_reg == {0} && ctx->inflight_reg == 0 && ctx->load_credit[0] == 0, 1)) {{ "
                            "cyc++; ctx->load_credit[{0}] = (uint8_t)ctx->pending_load_cycles; ctx->prev_load_reg = {0}; "
                            "ctx->pending_load_reg = 32; ctx->inflight_reg = {0}; }} else {{ {1} }} ",
                            reg, versioned(s));
            sb_ = 1;
            hint_ = reg;
            loaded_ = 0;
            return s;
        }
        const int known = sb_;
        sb_ = known ? 2 : 1;
        if (known == 0) {
            s += close() + "retire(ctx); ";
            hint_ = loaded_;
        } else if (known == 1) {
            s += "ctx->prev_load_reg = 32; ";
        }
        loaded_ = 0;
        return s;
    }
    // Instructions that touch nothing but registers, HI/LO and coprocessor 0.
    static bool plain(Op op) {
        switch (op) {
        case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv: case Op::Srav:
        case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu: case Op::And: case Op::Or: case Op::Xor: case Op::Nor:
        case Op::Slt: case Op::Sltu: case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu:
        case Op::Andi: case Op::Ori: case Op::Xori: case Op::Lui: case Op::Mthi: case Op::Mtlo: case Op::Sync:
        case Op::Mfc0: case Op::Mtc0:
            return true;
        default: return false;
        }
    }
    // Multiplies and divides whose HI/LO read follows in the same stretch
    // (no runtime call between), and those reads.
    std::set<uint32_t> local_hilo_;
    std::string busy(uint32_t loc, const std::string &latency) const {
        if (local_hilo_.count(loc)) return fmt::format("hl = cyc + {};", latency);
        return fmt::format("hilo_busy(T, ctx, cyc, {});", latency);
    }
    std::string wait(uint32_t loc) const {
        return local_hilo_.count(loc) ? "hilo_wait_local(ctx, cyc, hl, cr); " : "hilo_wait(T, ctx, cyc); ";
    }
    std::string insn(uint32_t loc, bool fetch, bool delay);
    std::string ending(const Block &b);
    std::string block(const Block &b);
    std::string body_code(int k);
    std::string steady_label(uint32_t blk, std::string code);
};

std::string OverlayWriter::insn(uint32_t loc, bool fetch, bool delay) {
    const Insn i = A.insn_at(loc);
    const uint32_t rs = i.rs, rt = i.rt, rd = i.rd;
    const std::string simm = hex(i.simm), imm = hex(i.imm);
    std::string s = "    ";
    // The bus's partial store to I/O has no accessor: that one is
    // interpreted (in a delay slot the merge through the accessors stands).
    if ((i.op == Op::Swl || i.op == Op::Swr) && !delay)
        s += close() + fmt::format("if (!ram({})) {{ {}ctx->pc = {}; return; }}\n    ", address(i), poll(hex(run(loc))), hex(run(loc)));
    if (fetch) s += fetch_at(run(loc));
    if (!is_timed_load(i.op)) s += step(step_mask(i));
    // (A multiply or divide with its HI/LO read in the same stretch, and
    // that read, work on locals and the context's HI/LO alone.)
    // (A word, halfword or byte store leaves the scoreboard alone: the
    // stretch runs on, the credit in flight put back for the call.)
    const bool keeps = i.op == Op::Sb || i.op == Op::Sh || i.op == Op::Sw;
    if (!plain(i.op) && !local_hilo_.count(loc) && !keeps) s += close();
    if (keeps && live_) s += kPut;
    const uint32_t base_mask = 1u << rs;
    auto load = [&](const char *slot, const char *ext) {
        std::string call = fmt::format("T->{}(ctx, a, {}, 0x{:X}u)", slot, rt, base_mask);
        if (*ext) call = fmt::format("(uint32_t)({})({})", ext, call);
        s += fmt::format("{{ const uint32_t a = {}; flush(T, cyc); ", address(i));
        s += rt ? fmt::format("r[{}] = {}; }}", rt, call) : fmt::format("(void){}; }}", call);
    };
    auto store = [&](const char *slot) {
        s += fmt::format("{{ const uint32_t a = {}; flush(T, cyc); ctx->{}(a, {}); }}", address(i), slot, R(rt));
    };
    switch (i.op) {
    case Op::Sll: s += set(rd, i.sa ? fmt::format("{} << {}", R(rt), i.sa) : R(rt)); break;
    case Op::Srl: s += set(rd, i.sa ? fmt::format("{} >> {}", R(rt), i.sa) : R(rt)); break;
    case Op::Sra: s += set(rd, fmt::format("(uint32_t)((int32_t){} >> {})", R(rt), i.sa)); break;
    case Op::Sllv: s += set(rd, fmt::format("{} << ({} & 31u)", R(rt), R(rs))); break;
    case Op::Srlv: s += set(rd, fmt::format("{} >> ({} & 31u)", R(rt), R(rs))); break;
    case Op::Srav: s += set(rd, fmt::format("(uint32_t)((int32_t){} >> ({} & 31u))", R(rt), R(rs))); break;
    case Op::Add: case Op::Addu: s += set(rd, fmt::format("{} + {}", R(rs), R(rt))); break;
    case Op::Sub: case Op::Subu: s += set(rd, fmt::format("{} - {}", R(rs), R(rt))); break;
    case Op::And: s += set(rd, fmt::format("{} & {}", R(rs), R(rt))); break;
    case Op::Or: s += set(rd, fmt::format("{} | {}", R(rs), R(rt))); break;
    case Op::Xor: s += set(rd, fmt::format("{} ^ {}", R(rs), R(rt))); break;
    case Op::Nor: s += set(rd, fmt::format("~({} | {})", R(rs), R(rt))); break;
    case Op::Slt: s += set(rd, rs != rt ? fmt::format("(int32_t){} < (int32_t){} ? 1u : 0u", R(rs), R(rt)) : "0u"); break;
    case Op::Sltu: s += set(rd, rt && rs != rt ? fmt::format("{} < {} ? 1u : 0u", R(rs), R(rt)) : "0u"); break;
    case Op::Addi: case Op::Addiu: s += set(rt, fmt::format("{} + {}", R(rs), simm)); break;
    case Op::Slti: s += set(rt, fmt::format("(int32_t){} < (int32_t){} ? 1u : 0u", R(rs), simm)); break;
    case Op::Sltiu: s += set(rt, i.simm ? fmt::format("{} < {} ? 1u : 0u", R(rs), simm) : "0u"); break;
    case Op::Andi: s += set(rt, fmt::format("{} & {}", R(rs), imm)); break;
    case Op::Ori: s += set(rt, fmt::format("{} | {}", R(rs), imm)); break;
    case Op::Xori: s += set(rt, fmt::format("{} ^ {}", R(rs), imm)); break;
    case Op::Lui: s += set(rt, hex(i.imm << 16)); break;
    // (A close wait spends the credit in flight from the stretch's locals.)
    case Op::Mfhi: s += (local_hilo_.count(loc) ? open() : "") + wait(loc) + set(rd, "ctx->hi"); break;
    case Op::Mflo: s += (local_hilo_.count(loc) ? open() : "") + wait(loc) + set(rd, "ctx->lo"); break;
    case Op::Mthi: s += fmt::format("ctx->hi = {};", R(rs)); break;
    case Op::Mtlo: s += fmt::format("ctx->lo = {};", R(rs)); break;
    case Op::Mult:
        s += fmt::format("{{ const uint32_t x = {}; const int64_t p = (int64_t)(int32_t)x * (int64_t)(int32_t){}; "
                         "set_hilo(ctx, (uint64_t)p); {} }}",
                         R(rs), R(rt), busy(loc, "mult_latency(x ^ (uint32_t)((int32_t)x >> 31))"));
        break;
    case Op::Multu:
        s += fmt::format("{{ const uint32_t x = {}; const uint64_t p = (uint64_t)x * {}; "
                         "set_hilo(ctx, p); {} }}",
                         R(rs), R(rt), busy(loc, "mult_latency(x)"));
        break;
    case Op::Div:
        // A divisor of r0 is a division by zero whatever the dividend.
        if (rt == 0)
            s += fmt::format("{{ const uint32_t n = {}; ctx->lo = (int32_t)n < 0 ? 1u : 0xFFFFFFFFu; ctx->hi = n; }} ", R(rs));
        else
            s += fmt::format("{{ const uint32_t n = {}, d = {}; "
                             "if (d == 0u) {{ ctx->lo = (int32_t)n < 0 ? 1u : 0xFFFFFFFFu; ctx->hi = n; }} "
                             "else if (n == 0x80000000u && d == 0xFFFFFFFFu) {{ ctx->lo = 0x80000000u; ctx->hi = 0u; }} "
                             "else {{ ctx->lo = (uint32_t)((int32_t)n / (int32_t)d); ctx->hi = (uint32_t)((int32_t)n % (int32_t)d); }} }} ",
                             R(rs), R(rt));
        s += busy(loc, "37u");
        break;
    case Op::Divu:
        if (rt == 0)
            s += fmt::format("ctx->lo = 0xFFFFFFFFu; ctx->hi = {}; ", R(rs));
        else
            s += fmt::format("{{ const uint32_t n = {}, d = {}; "
                             "if (d == 0u) {{ ctx->lo = 0xFFFFFFFFu; ctx->hi = n; }} else {{ ctx->lo = n / d; ctx->hi = n % d; }} }} ",
                             R(rs), R(rt));
        s += busy(loc, "37u");
        break;
    case Op::Syscall:
        if (delay) s += fmt::format("flush(T, cyc); ctx->pc = {}; (void)T->syscall(ctx);", hex(run(loc)));
        else s += fmt::format("flush(T, cyc); ctx->pc = {}; if (T->syscall(ctx)) return;", hex(run(loc)));
        break;
    case Op::Sync: break;
    case Op::Lb: load("timed_lb", "int32_t)(int8_t"); break;
    case Op::Lbu: load("timed_lb", ""); break;
    case Op::Lh: load("timed_lh", "int32_t)(int16_t"); break;
    case Op::Lhu: load("timed_lh", ""); break;
    case Op::Lw: load("timed_lw", ""); break;
    case Op::Lwl:
    case Op::Lwr: {
        const std::string v = fmt::format("{}({}, T->timed_lw(ctx, a & ~3u, {}, 0x{:X}u), a)",
                                          i.op == Op::Lwl ? "psx_lwl_merge" : "psx_lwr_merge", R(rt), rt, base_mask);
        s += fmt::format("{{ const uint32_t a = {}; flush(T, cyc); {} }}", address(i), rt ? fmt::format("r[{}] = {};", rt, v) : "(void)" + v + ";");
        break;
    }
    case Op::Sb: store("write8"); break;
    case Op::Sh: store("write16"); break;
    case Op::Sw: store("write32"); break;
    case Op::Swl:
    case Op::Swr:
        s += fmt::format("{{ const uint32_t a = {}; const uint32_t v = {}; flush(T, cyc); "
                         "ctx->write32(a & ~3u, {}(ctx->read32(a & ~3u), v, a)); }}",
                         address(i), R(rt), i.op == Op::Swl ? "psx_swl_merge" : "psx_swr_merge");
        break;
    case Op::Lwc2:
        s += fmt::format("{{ const uint32_t a = {}; flush(T, cyc); T->gte_wait(ctx); T->gte_mtc2(ctx, {}, T->timed_lwc2(ctx, a)); }}",
                         address(i), rt);
        break;
    case Op::Swc2:
        s += fmt::format("{{ const uint32_t a = {}; flush(T, cyc); T->gte_wait(ctx); const uint32_t v = T->gte_mfc2(ctx, {}); "
                         "ctx->write32(a, v); }}",
                         address(i), rt);
        break;
    case Op::Mfc0:
        // Read like a load with no latency, as the interpreter does.
        s += fmt::format("{} ctx->pending_load_reg = {}; ctx->pending_load_cycles = 0;", set(rt, fmt::format("ctx->cop0[{}]", rd)), rt);
        break;
    case Op::Mtc0: s += fmt::format("ctx->cop0[{}] = {};", rd, R(rt)); break;
    case Op::Mfc2:
    case Op::Cfc2: {
        const std::string call = fmt::format("T->{}(ctx, {})", i.op == Op::Mfc2 ? "gte_mfc2" : "gte_cfc2", rd);
        s += fmt::format("flush(T, cyc); T->gte_read_wait(ctx, {}); {}", rt, rt ? fmt::format("r[{}] = {};", rt, call) : "(void)" + call + ";");
        break;
    }
    case Op::Mtc2: s += fmt::format("flush(T, cyc); T->gte_wait(ctx); T->gte_mtc2(ctx, {}, {});", rd, R(rt)); break;
    case Op::Ctc2: s += fmt::format("flush(T, cyc); T->gte_wait(ctx); T->gte_ctc2(ctx, {}, {});", rd, R(rt)); break;
    case Op::Cop2: s += fmt::format("flush(T, cyc); T->gte_command(ctx, 0x{:X}u);", i.word & 0x1FFFFFFu); break;
    default: throw Error(fmt::format("internal: no overlay sequence for the word 0x{:08X} at 0x{:08X}", i.word, loc));
    }
    if (is_timed_load(i.op)) hint_ = 0;
    loaded_ = is_timed_load(i.op) ? (int)rt : 0;
    // These leave a load pending (or may: the coprocessor 2 moves and calls).
    switch (i.op) {
    case Op::Lb: case Op::Lbu: case Op::Lh: case Op::Lhu: case Op::Lw: case Op::Lwl: case Op::Lwr: case Op::Mfc0:
    case Op::Mfc2: case Op::Cfc2: case Op::Mtc2: case Op::Ctc2: case Op::Cop2: case Op::Lwc2: case Op::Swc2: case Op::Syscall:
        sb_ = 0;
        break;
    default: break;
    }
    return s + "\n";
}

std::string OverlayWriter::ending(const Block &b) {
    switch (b.end) {
    case BlockEnd::Stop: return "";
    case BlockEnd::Fall:
    case BlockEnd::Syscall: {
        std::optional<uint32_t> to;
        if (sp.in_image(b.next)) to = b.next;
        // (From inside the stretch, as a branch does.)
        const std::string go = "    " + transfer(to, run(b.next), b.next - 4) + "\n";
        return go + "    " + close() + "\n";
    }
    case BlockEnd::Transfer: break;
    }
    const uint32_t a = b.insns[b.insns.size() - 2];
    const Insn i = A.insn_at(a);
    const uint32_t ret = run(a) + 8;
    // (Each stateful part in a statement of its own: they must run in order.)
    // (The branch's marked stretch runs on through its delay slot: the
    // condition and the target go to the body's locals c and t, and the
    // stretch ends before the transfers.)
    std::string s;
    std::string delay = insn(a + 4, ((a + 4) & 15) == 0, true);
    // (A jump or branch transfers from inside the stretch, each copy its own
    // way; the others close it first.)
    const bool inside = i.op != Op::Jal && i.op != Op::Jr && i.op != Op::Jalr && i.op != Op::Bltzal && i.op != Op::Bgezal;
    if (!inside) delay += "    " + close() + "\n";
    else delay += "\n";
    switch (i.op) {
    case Op::J:
        s += delay + "    " + transfer(A.target_of(a, i), A.target_run(a, i), a + 4) + "\n";
        break;
    case Op::Jal:
        s += fmt::format("    r[31] = {};\n", hex(ret)) + delay + "    " + leave(hex(A.target_run(a, i))) + "\n";
        break;
    case Op::Jr:
    case Op::Jalr: {
        s += fmt::format("    t = {};\n", R(i.rs));
        if (i.op == Op::Jalr && i.rd) s += fmt::format("    r[{}] = {};\n", i.rd, hex(ret));
        s += delay;
        auto jt = A.jump_tables.find(a);
        if (jt != A.jump_tables.end()) {
            std::string cases;
            for (uint32_t t : jt->second)
                if (local(t)) cases += fmt::format("    case {0}: {1}goto {2};\n", hex(run(t)), t <= a + 4 ? poll(hex(run(t))) : "", label(t));
            if (!cases.empty()) s += "    switch (t) {\n" + cases + "    default: break;\n    }\n";
        }
        s += "    " + leave("t") + "\n";
        break;
    }
    default: {
        const std::string cond = branch_condition(i, R(i.rs), R(i.rt));
        const bool link = i.op == Op::Bltzal || i.op == Op::Bgezal;
        if (branch_always(i)) {
            s += delay + "    " + transfer(A.target_of(a, i), A.target_run(a, i), a + 4) + "\n";
            break;
        }
        s += fmt::format("    c = {};\n", cond);
        if (link) s += fmt::format("    r[31] = {};\n", hex(ret));
        s += delay;
        if (link) s += "    if (c) { " + leave(hex(A.target_run(a, i))) + " }\n";
        else s += "    if (c) { " + transfer(A.target_of(a, i), A.target_run(a, i), a + 4) + " }\n";
        std::optional<uint32_t> fall;
        if (sp.in_image(a + 8)) fall = a + 8;
        s += "    " + transfer(fall, ret, a + 4) + "\n";
        break;
    }
    }
    return s + "    " + close() + "\n";
}

// Each marked stretch holds steps, register-only instructions and line
// fetches; written under a test of the credit, the compiler folds the steady
// copy's steps, and only the other copy puts the credit back.
std::string OverlayWriter::versioned(const std::string &code) {
    auto fetches = [](const std::string &x, bool steady) {
        std::string out;
        size_t at = 0;
        for (size_t f; (f = x.find(kFetch, at)) != std::string::npos; at = x.find(kFetchEnd, f) + 1) {
            const std::string pc = x.substr(f + 1, x.find(kFetchEnd, f) - f - 1);
            out += x.substr(at, f - at);
            // (Once the credit is spent, a miss leaves it so: the copy for
            // a credit in flight then runs on as the steady one.)
            out += steady ? fmt::format("fetch(T, ctx, {}); ", pc)
                          : fmt::format("if (cr == 0) fetch(T, ctx, {0}); else {{ ctx->load_credit[in] = cr; fetch(T, ctx, {0}); in = ctx->inflight_reg; cr = ctx->load_credit[in]; }} ", pc);
        }
        out += x.substr(at);
        // A store's call sees the credit in flight put back.
        for (size_t p; (p = out.find(kPut)) != std::string::npos;) out.replace(p, 1, steady ? "" : "ctx->load_credit[in] = cr; ");
        for (size_t p; (p = out.find(kAlt)) != std::string::npos;) {
            const size_t m = out.find(kAltMid, p), e = out.find(kAltEnd, m);
            out.replace(p, e + 1 - p, steady ? out.substr(p + 1, m - p - 1) : out.substr(m + 1, e - m - 1));
        }
        return out;
    };
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t b = code.find(kOpen, at);
        if (b == std::string::npos) break;
        size_t e = code.find(kClose, b + 1);
        std::string x = code.substr(b + 1, (e == std::string::npos ? code.size() : e) - b - 1);
        out += code.substr(at, b - at) + "if (cr == 0) { ";
        if (!x.empty() && x[0] == kHint) {
            // A third copy for the load's register in flight, where the
            // compiler knows which register ends the credit.
            const int reg = x[1] - '@';
            x = x.substr(2);
            out += fetches(x, true) + fmt::format(" }} else if (in == {}) {{ ", reg) + fetches(x, false) + " ctx->load_credit[in] = cr; } else { " + fetches(x, false);
        } else {
            out += fetches(x, true) + " } else { " + fetches(x, false);
        }
        if (e == std::string::npos) return out + " } ";
        out += " ctx->load_credit[in] = cr; } ";
        at = e + 1;
    }
    return out + code.substr(at);
}

std::string OverlayWriter::block(const Block &b) {
    std::string s;
    sb_ = 0;
    live_ = false;
    loaded_ = hint_ = 0;
    const bool transfer_end = b.end == BlockEnd::Transfer;
    const size_t n = transfer_end ? b.insns.size() - 2 : b.insns.size();
    // A multiply or divide and its HI/LO read with only register work on
    // the same cache line between (a line's fetch may charge time).
    local_hilo_.clear();
    for (size_t k = 0; k < n; k++) {
        const Op op = A.insn_at(b.insns[k]).op;
        if (op != Op::Mult && op != Op::Multu && op != Op::Div && op != Op::Divu) continue;
        for (size_t j = k + 1; j < n && (b.insns[j] & 15) != 0 && !leaves(b.insns[j]); j++) {
            const Op o = A.insn_at(b.insns[j]).op;
            if (o == Op::Mfhi || o == Op::Mflo) {
                local_hilo_.insert(b.insns[k]);
                local_hilo_.insert(b.insns[j]);
            }
            if (!plain(o)) break;
        }
    }
    const bool prefetch = fetched_entry_.count(b.start) != 0;
    // Entered with no load pending (every edge of the library's own code
    // after a step that knew it, and any entry that finds it so), the
    // block's first stretch runs on without the pending load's retirement
    // and the stretch taken again: that copy joins the general one where
    // both have closed their stretch in the same scoreboard state.
    // A block whose first stretch runs to its end (a branch alone, the
    // loop's own test) is copied whole.
    std::string known;
    size_t join = std::string::npos;
    bool whole = false;
    if (prefetch) {
        sb_ = 1;
        size_t k = 0;
        for (; k < n && !leaves(b.insns[k]); k++) {
            known += insn(b.insns[k], k != 0 && (b.insns[k] & 15) == 0, false);
            if (!live_) {
                join = k;
                break;
            }
        }
        if (k == n && b.end != BlockEnd::Stop) {
            if (!transfer_end) {
                known += ending(b);
                whole = true;
            } else if (const uint32_t a = b.insns[b.insns.size() - 2]; !leaves(a + 4)) {
                known += "    ";
                if (a != b.start && (a & 15) == 0) known += fetch_at(run(a));
                known += step(step_mask(A.insn_at(a))) + "\n";
                known += ending(b);
                whole = true;
            }
        }
        sb_ = 0;
        live_ = false;
        loaded_ = hint_ = 0;
    }
    std::string tail;
    if (prefetch) {
        const std::string L = label(b.start), id = L.substr(2), pc = hex(run(b.start));
        if (whole) {
            s += fmt::format("    fetch(T, ctx, {1});\n{0}_f: __attribute__((unused));\n    if (ctx->pending_load_reg == 32) goto {0}_fk;\n", L, pc);
            tail = fmt::format("{0}_k: __attribute__((unused));\n    fetch(T, ctx, {1});\n{0}_fk:\n{2}", L, pc, known);
        } else if (join == std::string::npos) {
            s += fmt::format("{0}_k: __attribute__((unused));\n    fetch(T, ctx, {1});\n{0}_f: __attribute__((unused));\n{0}_fk: __attribute__((unused));\n", L, pc);
        } else {
            s += fmt::format("    fetch(T, ctx, {1});\n{0}_f: __attribute__((unused));\n    if (ctx->pending_load_reg == 32) goto {0}_fk;\n", L, pc);
            tail = fmt::format("    goto N_{2};\n{0}_k: __attribute__((unused));\n    fetch(T, ctx, {1});\n{0}_fk:\n{3}    goto J_{2};\nN_{2}:;\n", L, pc, id,
                               known);
        }
    }
    for (size_t k = 0; k < n; k++) {
        const uint32_t loc = b.insns[k];
        if (leaves(loc)) return s + "    " + close() + "\n" + leave_at(run(loc)) + tail;
        s += insn(loc, (k == 0 && !prefetch) || (k != 0 && (loc & 15) == 0), false);
        if (k == join) {
            if (live_) throw Error(fmt::format("internal: no join for the copy of 0x{:08X} with no load pending", b.start));
            s += fmt::format("J_{}:;\n", label(b.start).substr(2));
        }
    }
    if (transfer_end) {
        const uint32_t a = b.insns[b.insns.size() - 2];
        // A slot the library cannot run takes its branch to the interpreter too.
        if (leaves(a + 4)) return s + "    " + close() + "\n" + leave_at(run(a)) + tail;
        const bool fetch = a == b.start ? !prefetch : (a & 15) == 0;
        s += "    ";
        if (fetch) s += fetch_at(run(a));
        s += step(step_mask(A.insn_at(a)));
        s += "\n";
    }
    return s + ending(b) + tail;
}

// Where the block's entry with no load pending opens a marked stretch at
// once, its steady copy takes the label <block>_fks.
std::string OverlayWriter::steady_label(uint32_t blk, std::string code) {
    const std::string open = "    in = ctx->inflight_reg; cr = ctx->load_credit[in]; " + std::string(1, kOpen);
    for (const std::string &at : {label(blk) + "_fk:\n", label(blk) + "_fk: __attribute__((unused));\n"}) {
        const size_t p = code.find(at);
        if (p == std::string::npos || code.compare(p + at.size(), open.size(), open) != 0) continue;
        size_t q = p + at.size() + open.size();
        if (q < code.size() && code[q] == kHint) q += 2;
        code.insert(q, alt(label(blk) + "_fks: __attribute__((unused)); ", ""));
        steady_found_.insert(blk);
        break;
    }
    return code;
}

std::string OverlayWriter::body_code(int k) {
    body_ = k;
    const Body &body = A.bodies[(size_t)k];
    const uint32_t e0 = body.entries[0];
    std::string s = fmt::format("{}void {}(CpuContext *ctx, uint32_t entry) {{\n",
                                body.entries.size() > 1 ? "__attribute__((noinline)) static " : "static ", body_name(e0));
    s += "    const OverlayAbiTable *const T = g_table;\n    [[maybe_unused]] uint32_t *const r = ctx->gpr;\n    uint32_t cyc = 0;\n    [[maybe_unused]] uint32_t hl = 0;\n    [[maybe_unused]] uint8_t in = 0, cr = 0;\n    [[maybe_unused]] bool c = false;\n    [[maybe_unused]] uint32_t t = 0;\n";
    // A resume point or another entry of this code: any other pc is not
    // served here, and the dispatcher interprets it.
    s += "    const uint32_t resume = ctx->pc;\n    if (resume != 0u) {\n        switch (resume) {\n";
    for (uint32_t blk : body.blocks)
        s += fmt::format("        case {}: ctx->pc = 0; goto {};\n", hex(run(blk)), label(blk));
    s += "        default: T->fallback(ctx, resume, entry); return;\n        }\n    }\n";
    s += "    ctx->pc = 0;\n    T->stack_guard(entry);\n";
    if (body.entries.size() > 1) {
        s += "    switch (entry) {\n";
        for (size_t n = 1; n < body.entries.size(); n++)
            s += fmt::format("    case {}: goto {};\n", hex(run(body.entries[n])), label(body.entries[n]));
        s += "    default: break;\n    }\n";
    }
    // A block whose first instruction the library runs starts with its
    // line's fetch (the interpreter runs the others and fetches itself).
    fetched_entry_.clear();
    for (uint32_t blk : body.blocks) {
        const Block &b = A.blocks.at(blk);
        const bool branch_first = b.end == BlockEnd::Transfer && b.insns.size() == 2;
        if (!b.insns.empty() && !leaves(b.insns[0]) && !(branch_first && leaves(b.insns[0] + 4))) fetched_entry_.insert(blk);
    }
    for (uint32_t blk : body.blocks) s += label(blk) + ":\n" + versioned(steady_label(blk, block(A.blocks.at(blk))));
    s += "}\n";
    for (uint32_t e : body.entries)
        s += fmt::format("EXPORT void {}(CpuContext *ctx) {{ {}(ctx, {}); }}\n", func_name(run(e)), body_name(e0), hex(run(e)));
    return s + "\n";
}

OverlayUnit OverlayWriter::write() {
    OverlayUnit u;
    u.source = fmt::format("// Generated by corvane-game from {}: do not edit.\n", A.in.source) + kOverlayPrologue;
    for (size_t k = 0; k < A.bodies.size(); k++) {
        // Twice: the first pass finds the steady entries the second jumps to.
        steady_entry_.clear();
        steady_found_.clear();
        body_code((int)k);
        steady_entry_ = steady_found_;
        u.source += body_code((int)k);
        // The guest words the body's code came from, in pieces.
        std::set<uint32_t> words;
        for (uint32_t blk : A.bodies[k].blocks)
            for (uint32_t loc : A.blocks.at(blk).insns) words.insert(loc & 0x1FFFFFFFu);
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
        for (uint32_t w : words) {
            if (!pieces.empty() && pieces.back().first + pieces.back().second == w) pieces.back().second += 4;
            else pieces.emplace_back(w, 4);
        }
        if (pieces.size() > 16) pieces = {{pieces.front().first, pieces.back().first + pieces.back().second - pieces.front().first}};
        for (uint32_t e : A.bodies[k].entries) u.funcs.push_back(OverlayFunctionCode{run(e), pieces});
    }
    Summary &sum = u.summary;
    sum.bodies = A.bodies.size();
    for (const Body &body : A.bodies) {
        sum.functions += body.entries.size();
        if (body.entries.size() > 1) sum.multi_entry_bodies++;
        sum.resume_points += body.blocks.size() - body.entries.size();
    }
    sum.blocks = A.blocks.size();
    sum.misses = A.misses.size();
    sum.jump_tables = A.jump_tables.size();
    sum.warnings = A.warnings;
    sum.pointer_code = A.found.size();
    sum.unresolved_jumps = A.unresolved.size();
    return u;
}

}  // namespace

std::vector<fs::path> unit_files(const Options &opt) {
    std::vector<fs::path> files{opt.out_dir / (opt.stem + ".cpp"), opt.out_dir / (opt.stem + ".h")};
    for (unsigned f = 1; f < std::max(1u, opt.shards); f++) files.push_back(opt.out_dir / fmt::format("{}_{}.cpp", opt.stem, f));
    return files;
}

Summary translate_unit(const UnitInput &in, const Options &opt) {
    Analysis a(in);
    a.run();
    fs::create_directories(opt.out_dir);
    UnitWriter w(a, opt);
    return w.write();
}

OverlayUnit translate_overlay(const UnitInput &in) {
    if (in.space.kind() != UnitKind::Game || in.strict) throw Error("internal: overlay code is game code, translated non-strict");
    Analysis a(in);
    a.run();
    OverlayWriter w(a);
    return w.write();
}

Summary write_empty_unit(UnitKind kind, const Options &opt) {
    UnitInput in;
    in.space = kind == UnitKind::Bios ? Space::bios(std::vector<uint8_t>(0x80000, 0)) : Space::game({}, 0x80010000u);
    in.source = "no guest code";
    Options o = opt;
    o.shards = 1;
    return translate_unit(in, o);
}

}  // namespace recomp
