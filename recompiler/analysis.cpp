// Control-flow analysis. Code is found by following the flow from the
// function entries (seeds, the entry point and every JAL/BxxAL target); a
// block ends at a branch or jump (with its delay slot), at SYSCALL or BREAK,
// or where the next word starts another block. Functions hold the blocks
// reachable from their entry without passing another entry.
#include "recompiler/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

namespace recomp {

namespace {

// The general register an instruction writes, or -1.
int dest_reg(const Insn &i) {
    switch (i.op) {
    case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv: case Op::Srav:
    case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu: case Op::And: case Op::Or:
    case Op::Xor: case Op::Nor: case Op::Slt: case Op::Sltu: case Op::Mfhi: case Op::Mflo: case Op::Jalr:
        return (int)i.rd;
    case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu: case Op::Andi: case Op::Ori: case Op::Xori: case Op::Lui:
    case Op::Lb: case Op::Lh: case Op::Lwl: case Op::Lw: case Op::Lbu: case Op::Lhu: case Op::Lwr:
    case Op::Mfc0: case Op::Mfc2: case Op::Cfc2:
        return (int)i.rt;
    case Op::Jal: case Op::Bltzal: case Op::Bgezal: return 31;
    default: return -1;
    }
}

// A word in the form compiled code holds: decodable, its unused fields
// zero, and no result thrown away into r0 (the NOP aside). Data words that
// happen to decode (small integers, floats, text) mostly fail one of these.
bool canonical(const Insn &i) {
    if (i.op == Op::Invalid || i.op == Op::Sync) return false;
    if (i.word == 0) return true;
    if (dest_reg(i) == 0) return false;
    switch (i.op) {
    case Op::Sll: case Op::Srl: case Op::Sra: return i.rs == 0;
    case Op::Sllv: case Op::Srlv: case Op::Srav:
    case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu: case Op::And: case Op::Or:
    case Op::Xor: case Op::Nor: case Op::Slt: case Op::Sltu:
        return i.sa == 0;
    case Op::Mfhi: case Op::Mflo: return i.rs == 0 && i.rt == 0 && i.sa == 0;
    case Op::Mthi: case Op::Mtlo: return i.rt == 0 && i.rd == 0 && i.sa == 0;
    case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu: return i.rd == 0 && i.sa == 0;
    case Op::Jr: return i.rt == 0 && i.rd == 0 && i.sa == 0;
    case Op::Jalr: return i.rt == 0 && i.sa == 0;
    case Op::Lui: return i.rs == 0;
    case Op::Mfc0: case Op::Mtc0: case Op::Mfc2: case Op::Cfc2: case Op::Mtc2: case Op::Ctc2: return (i.word & 0x7FF) == 0;
    default: return true;
    }
}

}  // namespace

Analysis::Analysis(const UnitInput &input) : in(input), sp(input.space) {}

uint32_t Analysis::target_run(uint32_t loc, const Insn &i) const {
    const uint32_t pc = sp.run(loc);
    if (i.op == Op::J || i.op == Op::Jal) return ((pc + 4) & 0xF0000000u) | ((i.word & 0x03FFFFFFu) << 2);
    return pc + 4 + (i.simm << 2);
}

std::optional<uint32_t> Analysis::target_of(uint32_t loc, const Insn &i) const {
    return sp.loc_of(target_run(loc, i));
}

void Analysis::push(uint32_t loc) {
    if (!visited.count(loc)) work_.push_back(loc);
}

void Analysis::stop_here(uint32_t loc, const std::string &why_here) {
    // Code reached only through a guessed jump table: the guess may be wrong,
    // so name the JR it came from.
    const std::string why =
        walk_jr_ ? fmt::format("{} (in a case of the jump table at the JR at 0x{:08X})", why_here, walk_jr_) : why_here;
    if (in.strict) throw Error(why + " (strict mode)");
    warnings.push_back(why + "; the block ends there and the dispatcher takes over");
    bad.insert(loc);
}

void Analysis::walk(uint32_t loc) {
    const auto from_case = case_jr_.find(loc);
    walk_jr_ = from_case != case_jr_.end() && !entries.count(loc) ? from_case->second : 0;
    for (uint32_t a = loc;; a += 4) {
        if (!sp.in_code(a)) {
            if (sp.in_image(a)) misses.insert(a);
            return;
        }
        if (!visited.insert(a).second) return;
        const Insn i = insn_at(a);
        if (i.op == Op::Invalid) {
            stop_here(a, fmt::format("undecodable word 0x{:08X} at 0x{:08X}", i.word, a));
            return;
        }
        if (is_transfer(i.op)) {
            const uint32_t d = a + 4;
            if (!sp.in_code(d)) {
                stop_here(a, fmt::format("the delay slot of the {} at 0x{:08X} lies outside the code", "branch", a));
                return;
            }
            const uint32_t dw = sp.word(d);
            if (delay_slot_forbidden(dw)) {
                stop_here(a, fmt::format("branch in the delay slot at 0x{:08X} (of the branch at 0x{:08X})", d, a));
                return;
            }
            if (decode(dw).op == Op::Invalid) {
                stop_here(a, fmt::format("undecodable word 0x{:08X} at 0x{:08X} (delay slot)", dw, d));
                return;
            }
            auto local = [&](uint32_t t) {
                leaders.insert(t);
                push(t);
            };
            auto target = [&](bool as_entry) {
                const std::optional<uint32_t> t = target_of(a, i);
                if (!t) return;
                if (!sp.in_code(*t)) {
                    misses.insert(*t);
                    return;
                }
                if (as_entry) entries.insert(*t);
                local(*t);
            };
            switch (i.op) {
            case Op::J: target(false); break;
            case Op::Jal:
            case Op::Bltzal:
            case Op::Bgezal:
                target(true);
                call_returns.insert(a + 8);
                local(a + 8);
                break;
            case Op::Jalr:
                call_returns.insert(a + 8);
                local(a + 8);
                break;
            case Op::Jr: {
                std::vector<uint32_t> cases = recognise_jump_table(a, i);
                if (!cases.empty()) {
                    for (uint32_t t : cases) {
                        case_jr_.emplace(t, a);
                        local(t);
                    }
                    jump_tables[a] = std::move(cases);
                }
                break;
            }
            default:  // conditional branch
                target(false);
                if (!branch_always(i)) local(a + 8);
                break;
            }
            return;
        }
        if (i.op == Op::Syscall) {
            syscall_next.insert(a + 4);
            leaders.insert(a + 4);
            push(a + 4);
            return;
        }
        if (i.op == Op::Break) return;
    }
}

// A JR through a table of code addresses, in the shape compilers emit for a
// switch: the index checked against a bound (SLTIU + BEQ to the default),
// scaled by 4, added to the table address (LUI/ADDIU or ORI) and loaded.
// The cases only tell the translator where code lies; any other value still
// leaves through the dispatcher, so a wrong guess costs code, not behaviour.
std::vector<uint32_t> Analysis::recognise_jump_table(uint32_t jr_loc, const Insn &jr) const {
    struct Sym {
        enum Kind { Unknown, Const, Scaled, Addr, Entry } kind = Unknown;
        uint32_t c = 0;
        int id = 0;
    };
    constexpr int kWindow = 12;
    uint32_t first = jr_loc;
    for (int n = 0; n < kWindow; n++) {
        const uint32_t p = first - 4;
        if (!sp.in_code(p)) break;
        const Insn i = insn_at(p);
        if (i.op == Op::Invalid || i.op == Op::J || i.op == Op::Jal || i.op == Op::Jr || i.op == Op::Jalr ||
            i.op == Op::Syscall || i.op == Op::Break)
            break;
        first = p;
    }
    Sym reg[32];
    int next_id = 64;
    for (int r = 0; r < 32; r++) reg[r].id = r + 1;
    reg[0] = Sym{Sym::Const, 0, 0};
    // Every value has an identity, constants too: the index may be a
    // register that held a constant before the loop the window reaches into.
    std::map<int, uint32_t> bound;  // value id -> exclusive unsigned bound
    std::map<int, std::pair<int, uint32_t>> pending_cmp;  // flag id -> (value id, bound)
    auto set = [&](uint32_t r, Sym s) {
        if (r != 0) reg[r] = s;
    };
    auto fresh = [&]() { return Sym{Sym::Unknown, 0, next_id++}; };
    auto konst = [&](uint32_t c) { return Sym{Sym::Const, c, next_id++}; };
    auto plain = [](const Sym &v) { return v.kind == Sym::Unknown || v.kind == Sym::Const; };
    for (uint32_t p = first; p < jr_loc; p += 4) {
        const Insn i = insn_at(p);
        const Sym s = reg[i.rs], t = reg[i.rt];
        switch (i.op) {
        case Op::Lui: set(i.rt, konst(i.imm << 16)); break;
        case Op::Addiu:
        case Op::Addi:
            if (s.kind == Sym::Const) set(i.rt, konst(s.c + i.simm));
            else if (s.kind == Sym::Addr) set(i.rt, Sym{Sym::Addr, s.c + i.simm, s.id});
            else set(i.rt, fresh());
            break;
        case Op::Ori:
            if (s.kind == Sym::Const) set(i.rt, konst(s.c | i.imm));
            else set(i.rt, fresh());
            break;
        case Op::Sll:
            if (i.sa == 2 && plain(t)) set(i.rd, Sym{Sym::Scaled, 0, t.id});
            else set(i.rd, fresh());
            break;
        case Op::Addu:
        case Op::Add:
        case Op::Or:
            if (t.kind == Sym::Const && t.c == 0) set(i.rd, s);
            else if (s.kind == Sym::Const && s.c == 0) set(i.rd, t);
            else if (i.op != Op::Or && s.kind == Sym::Const && t.kind == Sym::Scaled) set(i.rd, Sym{Sym::Addr, s.c, t.id});
            else if (i.op != Op::Or && t.kind == Sym::Const && s.kind == Sym::Scaled) set(i.rd, Sym{Sym::Addr, t.c, s.id});
            else set(i.rd, fresh());
            break;
        case Op::Sltiu: {
            Sym f = fresh();
            if (plain(s)) pending_cmp[f.id] = {s.id, i.simm};
            set(i.rt, f);
            break;
        }
        case Op::Sltu: {
            Sym f = fresh();
            if (plain(s) && t.kind == Sym::Const) pending_cmp[f.id] = {s.id, t.c};
            set(i.rd, f);
            break;
        }
        case Op::Beq:
            // Falling through means the flag is set: the index is below the bound.
            if ((i.rt == 0 && pending_cmp.count(s.id)) || (i.rs == 0 && pending_cmp.count(t.id))) {
                const auto &cmp = pending_cmp[i.rt == 0 ? s.id : t.id];
                bound[cmp.first] = cmp.second;
            }
            break;
        case Op::Lw:
            if (s.kind == Sym::Addr) set(i.rt, Sym{Sym::Entry, s.c + i.simm, s.id});
            else set(i.rt, fresh());
            break;
        case Op::Bltzal:
        case Op::Bgezal:
            set(31, fresh());
            break;
        case Op::Bne: case Op::Blez: case Op::Bgtz: case Op::Bltz: case Op::Bgez:
        case Op::Sb: case Op::Sh: case Op::Sw: case Op::Swl: case Op::Swr: case Op::Swc2:
        case Op::Mthi: case Op::Mtlo: case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu:
        case Op::Mtc0: case Op::Mtc2: case Op::Ctc2: case Op::Cop2: case Op::Lwc2: case Op::Sync: case Op::Rfe:
            break;
        case Op::Sllv: case Op::Srlv: case Op::Srav: case Op::Srl: case Op::Sra:
        case Op::Sub: case Op::Subu: case Op::And: case Op::Xor: case Op::Nor: case Op::Slt:
        case Op::Mfhi: case Op::Mflo:
            set(i.rd, fresh());
            break;
        default:  // every other instruction writes rt
            set(i.rt, fresh());
            break;
        }
    }
    const Sym target = reg[jr.rs];
    if (target.kind != Sym::Entry || !bound.count(target.id)) return {};
    const uint32_t count = bound[target.id];
    if (count == 0 || count > 4096) return {};
    const std::optional<uint32_t> table = sp.loc_of(target.c);
    if (!table) return {};
    std::vector<uint32_t> cases;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t at = *table + 4 * k;
        if (!sp.in_image(at)) return {};
        const std::optional<uint32_t> t = sp.loc_of(sp.word(at));
        if (!t || !sp.in_code(*t)) return {};
        cases.push_back(*t);
    }
    std::sort(cases.begin(), cases.end());
    cases.erase(std::unique(cases.begin(), cases.end()), cases.end());
    return cases;
}

std::vector<uint32_t> Analysis::successors(const Block &b) const {
    std::vector<uint32_t> out;
    switch (b.end) {
    case BlockEnd::Fall:
    case BlockEnd::Syscall: out.push_back(b.next); break;
    case BlockEnd::Stop: break;
    case BlockEnd::Transfer: {
        const uint32_t a = b.insns[b.insns.size() - 2];
        const Insn i = insn_at(a);
        switch (i.op) {
        case Op::J:
            if (auto t = target_of(a, i)) out.push_back(*t);
            break;
        case Op::Jal: case Op::Jalr: case Op::Bltzal: case Op::Bgezal: out.push_back(a + 8); break;
        case Op::Jr: {
            auto it = jump_tables.find(a);
            if (it != jump_tables.end()) out = it->second;
            break;
        }
        default:
            if (auto t = target_of(a, i)) out.push_back(*t);
            if (!branch_always(i)) out.push_back(a + 8);
            break;
        }
        break;
    }
    }
    return out;
}

void Analysis::form_blocks() {
    for (uint32_t e : entries) leaders.insert(e);
    for (uint32_t r : resume_seeds_) leaders.insert(r);
    for (uint32_t t : in.trace_hooks) leaders.insert(t);
    for (uint32_t l : leaders) {
        if (!visited.count(l) || bad.count(l)) continue;
        Block b;
        b.start = l;
        for (uint32_t a = l;; a += 4) {
            if (a != l && leaders.count(a)) {
                b.end = BlockEnd::Fall;
                b.next = a;
                break;
            }
            if (!visited.count(a) || bad.count(a)) {
                b.end = BlockEnd::Fall;
                b.next = a;
                break;
            }
            const Insn i = insn_at(a);
            if (is_transfer(i.op)) {
                b.insns.push_back(a);
                b.insns.push_back(a + 4);
                b.end = BlockEnd::Transfer;
                break;
            }
            b.insns.push_back(a);
            if (i.op == Op::Syscall) {
                b.end = BlockEnd::Syscall;
                b.next = a + 4;
                break;
            }
            if (i.op == Op::Break) {
                b.end = BlockEnd::Stop;
                break;
            }
        }
        blocks.emplace(l, std::move(b));
    }
}

void Analysis::form_bodies() {
    // A resume point that no function's code reaches starts a function of
    // its own.
    {
        std::set<uint32_t> reached;
        std::vector<uint32_t> stack;
        for (uint32_t e : entries)
            if (blocks.count(e) && reached.insert(e).second) stack.push_back(e);
        while (!stack.empty()) {
            const uint32_t b = stack.back();
            stack.pop_back();
            for (uint32_t s : successors(blocks.at(b)))
                if (blocks.count(s) && reached.insert(s).second) stack.push_back(s);
        }
        for (uint32_t r : resume_seeds_)
            if (blocks.count(r) && !reached.count(r)) entries.insert(r);
    }
    // Entries that did not become blocks (bad words) have no translation.
    std::vector<uint32_t> ents;
    for (uint32_t e : entries) {
        if (blocks.count(e)) ents.push_back(e);
        else if (in.entry_points.count(e))
            warnings.push_back(fmt::format("entry point 0x{:08X} has no translation: its first word is undecodable", sp.run(e)));
    }
    entries = std::set<uint32_t>(ents.begin(), ents.end());

    auto reach = [&](uint32_t e, auto &&claim) {
        std::vector<uint32_t> stack{e}, seen;
        std::set<uint32_t> mark{e};
        while (!stack.empty()) {
            const uint32_t b = stack.back();
            stack.pop_back();
            if (!claim(b)) continue;
            seen.push_back(b);
            for (uint32_t s : successors(blocks.at(b))) {
                if (!blocks.count(s) || entries.count(s) || !mark.insert(s).second) continue;
                stack.push_back(s);
            }
        }
        return seen;
    };

    if (sp.kind() == UnitKind::Game) {
        // Guest functions that share blocks become one multi-entry body.
        std::vector<int> parent(ents.size());
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        std::map<uint32_t, int> first_claim;
        std::vector<std::vector<uint32_t>> sets(ents.size());
        for (size_t k = 0; k < ents.size(); k++) {
            sets[k] = reach(ents[k], [](uint32_t) { return true; });
            for (uint32_t b : sets[k]) {
                auto [it, fresh] = first_claim.emplace(b, (int)k);
                if (!fresh) parent[find((int)k)] = find(it->second);
            }
        }
        std::map<int, int> body_of_root;
        for (size_t k = 0; k < ents.size(); k++) {
            const int root = find((int)k);
            auto [it, fresh] = body_of_root.emplace(root, (int)bodies.size());
            if (fresh) bodies.emplace_back();
            Body &body = bodies[it->second];
            body.entries.push_back(ents[k]);
            entry_body[ents[k]] = it->second;
            for (uint32_t b : sets[k])
                if (owner.emplace(b, it->second).second) body.blocks.push_back(b);
        }
        for (Body &body : bodies) {
            std::sort(body.entries.begin(), body.entries.end());
            std::stable_partition(body.blocks.begin(), body.blocks.end(), [&](uint32_t b) { return entries.count(b) != 0; });
            std::sort(body.blocks.begin() + (long)body.entries.size(), body.blocks.end());
            // Every block start is a resume point: the interpreter and the
            // precise slice hand control back at block boundaries.
            for (uint32_t b : body.blocks)
                if (!entries.count(b)) body.resumes.insert(b);
        }
    } else {
        // One function per guest function. A block reached from two functions
        // belongs to the first; the other reaches it through the dispatcher.
        for (uint32_t e : ents) {
            owner[e] = (int)bodies.size();
            entry_body[e] = (int)bodies.size();
            bodies.emplace_back();
            bodies.back().entries.push_back(e);
        }
        for (size_t k = 0; k < ents.size(); k++) {
            Body &body = bodies[k];
            body.blocks = reach(ents[k], [&](uint32_t b) {
                auto [it, fresh] = owner.emplace(b, (int)k);
                return fresh || (it->second == (int)k && b == ents[k]);
            });
            std::sort(body.blocks.begin() + 1, body.blocks.end());
        }
        for (size_t k = 0; k < bodies.size(); k++) {
            for (uint32_t b : bodies[k].blocks) {
                for (uint32_t s : successors(blocks.at(b))) {
                    auto it = owner.find(s);
                    if (it != owner.end() && it->second != (int)k && !entries.count(s)) bodies[it->second].resumes.insert(s);
                }
            }
        }
        for (size_t k = 0; k < bodies.size(); k++) {
            for (uint32_t b : bodies[k].blocks) {
                if (b == bodies[k].entries[0]) continue;
                if (call_returns.count(b) || syscall_next.count(b)) bodies[k].resumes.insert(b);
            }
        }
        for (uint32_t r : resume_seeds_) {
            auto it = owner.find(r);
            if (it != owner.end() && !entries.count(r)) bodies[it->second].resumes.insert(r);
        }
        // The guest may overwrite a patch point: the dispatcher must never run
        // the translation there, so it gets no resume label.
        for (uint32_t p : in.patch_points) {
            for (Body &body : bodies) {
                if (body.resumes.erase(p))
                    warnings.push_back(fmt::format("patch point 0x{:08X} is also a resume point; it is left to the dispatcher", p));
            }
        }
    }

    for (uint32_t m : std::set<uint32_t>(misses))
        if (owner.count(m) || bad.count(m)) misses.erase(m);

    for (uint32_t h : in.handler_bodies) {
        auto it = entry_body.find(h);
        if (it == entry_body.end()) {
            warnings.push_back(fmt::format("handler body 0x{:08X} is not a translated function entry", h));
            continue;
        }
        const int k = it->second;
        for (uint32_t b : reach(h, [&](uint32_t blk) { return owner.count(blk) && owner.at(blk) == k; }))
            handler_blocks.insert(b);
    }
    for (uint32_t t : in.trace_hooks)
        if (!blocks.count(t)) warnings.push_back(fmt::format("trace hook 0x{:08X} is not in translated code", t));
}

void Analysis::drain() {
    while (!work_.empty()) {
        const uint32_t a = work_.back();
        work_.pop_back();
        walk(a);
    }
}

// Locations that words of the unit point at: every word that is not an
// instruction reached by the flow (data, tables, literal pools, code not yet
// found), and every address built in code by a LUI and an ADDIU or ORI on
// the same register within a few instructions (a callback handed to a
// function, a pointer stored in a variable).
std::set<uint32_t> Analysis::pointer_candidates() const {
    std::set<uint32_t> code;
    for (uint32_t a : visited) {
        if (bad.count(a)) continue;
        code.insert(a);
        if (is_transfer(insn_at(a).op)) code.insert(a + 4);
    }
    std::set<uint32_t> out;
    auto take = [&](uint32_t guest) {
        if (auto t = sp.loc_of(guest)) out.insert(*t);
    };
    for (uint32_t a = sp.base(); a < sp.end(); a += 4)
        if (!code.count(a)) take(sp.word(a));
    for (uint32_t a : code) {
        const Insn lui = insn_at(a);
        if (lui.op != Op::Lui || lui.rt == 0) continue;
        const uint32_t hi = lui.imm << 16;
        bool last = false;  // the delay slot of a transfer is the last word looked at
        for (uint32_t p = a + 4, n = 0; n < 8 && code.count(p); p += 4, n++) {
            const Insn i = insn_at(p);
            if ((i.op == Op::Addiu || i.op == Op::Addi) && i.rs == lui.rt) take(hi + i.simm);
            else if (i.op == Op::Ori && i.rs == lui.rt) take(hi | i.imm);
            if (last || dest_reg(i) == (int)lui.rt) break;
            last = is_transfer(i.op);
        }
    }
    return out;
}

// Whether every path from start decodes as code, the way the walk would
// follow it: canonical words, delay slots that may stand there, jump and
// branch targets in this unit's code, never running into data or off the
// image. Words already known to be code end a path.
bool Analysis::plausible_code(uint32_t start, std::string &why) {
    constexpr size_t kLimit = 1u << 17;  // half a MiB of code: bounds the time a candidate may take
    if (sp.word(start) == 0) {
        why = "its first word is 0";
        return false;
    }
    auto known = [&](uint32_t a) { return (visited.count(a) && !bad.count(a)) || plausible_.count(a); };
    std::set<uint32_t> seen;
    std::vector<uint32_t> stack{start};
    while (!stack.empty()) {
        const uint32_t from = stack.back();
        stack.pop_back();
        for (uint32_t a = from;; a += 4) {
            if (known(a) || seen.count(a)) break;
            if (!sp.in_code(a) || bad.count(a)) {
                why = fmt::format("its code runs into data at 0x{:08X}", a);
                return false;
            }
            seen.insert(a);
            if (seen.size() > kLimit) {
                why = fmt::format("more than {} words would be taken as its code", kLimit);
                return false;
            }
            const Insn i = insn_at(a);
            if (!canonical(i)) {
                why = fmt::format("the word 0x{:08X} at 0x{:08X} is not an instruction in a form code holds", i.word, a);
                return false;
            }
            // A word holding a RAM address (0x80000000-0x801FFFFF) reads as LB
            // through r0: a table of pointers, not code.
            if (i.op == Op::Lb && i.rs == 0) {
                why = fmt::format("the word 0x{:08X} at 0x{:08X} is a pointer rather than an instruction", i.word, a);
                return false;
            }
            if (i.op == Op::Break) break;
            if (!is_transfer(i.op)) continue;
            const uint32_t d = a + 4;
            if (!sp.in_code(d) || delay_slot_forbidden(sp.word(d)) || !canonical(insn_at(d))) {
                why = fmt::format("the delay slot at 0x{:08X} does not hold an instruction that may stand there", d);
                return false;
            }
            // The delay slot is checked, not taken as a start: code that
            // jumps to it runs on past it, which a path of its own checks.
            auto follow = [&]() {
                const std::optional<uint32_t> t = target_of(a, i);
                if (!t || !sp.in_code(*t)) {
                    why = fmt::format("the transfer at 0x{:08X} leaves the unit's code", a);
                    return false;
                }
                stack.push_back(*t);
                return true;
            };
            switch (i.op) {
            case Op::J:
                if (!follow()) return false;
                break;
            case Op::Jal: case Op::Bltzal: case Op::Bgezal:
                if (!follow()) return false;
                stack.push_back(a + 8);
                break;
            case Op::Jalr: stack.push_back(a + 8); break;
            case Op::Jr:
                for (uint32_t t : recognise_jump_table(a, i)) stack.push_back(t);
                break;
            default:
                if (!follow()) return false;
                if (!branch_always(i)) stack.push_back(a + 8);
                break;
            }
            break;
        }
    }
    plausible_.insert(seen.begin(), seen.end());
    return true;
}

// Code reached only through pointers. A candidate that is not yet code
// becomes code only when all of it decodes as code; one inside known code
// counts only where a block already starts (a pointer into the middle of a
// block is more likely data than code). Code found this way may build
// further pointers: repeat until nothing new turns up.
void Analysis::scan_pointers() {
    const bool bios = sp.kind() == UnitKind::Bios;
    for (int round = 0; round < 16; round++) {
        std::vector<uint32_t> take;
        for (uint32_t t : pointer_candidates()) {
            if (found.count(t) || scan_rejects.count(t) || entries.count(t)) continue;
            std::string why;
            if (!sp.in_code(t)) {
                why = "it lies in a data range";
            } else if (bad.count(t)) {
                why = "its word does not decode";
            } else if (visited.count(t - 4) && !bad.count(t - 4) && is_transfer(insn_at(t - 4).op)) {
                why = "it is a delay slot";
            } else if (visited.count(t)) {
                if (!leaders.count(t)) why = "it lies inside a block";
                // In the game unit every block start already takes the dispatcher.
                else if (!bios) continue;
            } else {
                plausible_code(t, why);
            }
            if (!why.empty()) {
                scan_rejects.emplace(t, why);
                continue;
            }
            take.push_back(t);
        }
        if (take.empty()) break;
        for (uint32_t t : take) {
            found.insert(t);
            leaders.insert(t);
            push(t);
        }
        drain();
    }
}

// The value a JR's register holds when the straight-line code before it
// builds a constant (LUI with ADDIU/ORI, as the BIOS call stubs and
// "la t0, label; jr t0" do); none when any of it may come from elsewhere.
std::optional<uint32_t> Analysis::constant_jump_target(uint32_t jr_loc, const Insn &jr) const {
    uint32_t first = jr_loc;
    for (int n = 0; n < 12; n++) {
        if (leaders.count(first)) break;
        const uint32_t p = first - 4;
        if (!visited.count(p) || bad.count(p) || is_transfer(insn_at(p).op)) break;
        if (visited.count(p - 4) && is_transfer(insn_at(p - 4).op)) break;  // p is a delay slot
        first = p;
    }
    bool known[32] = {true};
    uint32_t val[32] = {0};
    for (uint32_t p = first; p < jr_loc; p += 4) {
        const Insn i = insn_at(p);
        const int d = dest_reg(i);
        if (d <= 0) continue;
        if (i.op == Op::Lui) {
            known[d] = true;
            val[d] = i.imm << 16;
        } else if ((i.op == Op::Addiu || i.op == Op::Addi) && known[i.rs]) {
            known[d] = true;
            val[d] = val[i.rs] + i.simm;
        } else if (i.op == Op::Ori && known[i.rs]) {
            known[d] = true;
            val[d] = val[i.rs] | i.imm;
        } else {
            known[d] = false;
        }
    }
    if (!known[jr.rs]) return std::nullopt;
    return val[jr.rs];
}

// Computed jumps the translator has no targets for: each target reaches the
// dispatcher at run time.
void Analysis::report_unresolved() {
    const bool bios = sp.kind() == UnitKind::Bios;
    for (const auto &[start, b] : blocks) {
        if (b.end != BlockEnd::Transfer) continue;
        const uint32_t a = b.insns[b.insns.size() - 2];
        const Insn i = insn_at(a);
        // JR RA returns; JR r0 ends the run (continuation 0): both have known targets.
        if (i.op != Op::Jr || i.rs == 31 || i.rs == 0 || jump_tables.count(a) || constant_jump_target(a, i)) continue;
        auto it = owner.find(start);
        if (it == owner.end()) continue;
        // The nearest entry of the body at or below the jump names the function.
        const std::vector<uint32_t> &ents = bodies[(size_t)it->second].entries;
        uint32_t fn = ents[0];
        for (uint32_t e : ents)
            if (e <= a) fn = e;
        unresolved.push_back(UnresolvedJump{a, fn});
        if (bios)
            warnings.push_back(fmt::format(
                "computed jump at 0x{:08X} (JR r{}) in the BIOS function 0x{:08X}: its targets are not known and the BIOS unit "
                "has no interpreter fallback; a target in BIOS code that is not a translated entry or resume point stops the "
                "run (list it in the thunk list)",
                sp.run(a), i.rs, sp.run(fn)));
        else
            warnings.push_back(fmt::format(
                "computed jump at 0x{:08X} (JR r{}) in the function 0x{:08X}: its targets are not known; those without a "
                "translation run in the interpreter",
                sp.run(a), i.rs, sp.run(fn)));
    }
}

void Analysis::run() {
    for (uint32_t e : in.entries) {
        if (!sp.in_code(e)) {
            if (!sp.in_image(e)) continue;
            misses.insert(e);
            if (in.entry_points.count(e)) {
                // The program starts in what the configuration calls data: nothing of it translates.
                const std::string why = fmt::format("entry point 0x{:08X} lies in a data range", sp.run(e));
                if (in.strict) throw Error(why + " (strict mode)");
                warnings.push_back(why + "; it has no translation and the dispatcher takes over");
            }
            continue;
        }
        entries.insert(e);
        leaders.insert(e);
        push(e);
    }
    for (uint32_t r : in.resumes) {
        if (!sp.in_code(r)) {
            if (sp.in_image(r)) misses.insert(r);
            continue;
        }
        leaders.insert(r);
        push(r);
    }
    drain();
    scan_pointers();
    resume_seeds_ = in.resumes;
    resume_seeds_.insert(resume_seeds_.end(), found.begin(), found.end());
    for (uint32_t p : in.patch_points)
        if (!visited.count(p)) warnings.push_back(fmt::format("patch point 0x{:08X} is not in translated code", p));
    form_blocks();
    form_bodies();
    report_unresolved();
}

}  // namespace recomp
