// The block timing of translated code's summed path, shared by the
// translator and the JIT: a block's charge and load-delay scoreboard effect,
// worked out at translation time.
#ifndef CORVANE_RECOMPILER_BLOCK_TIMING_H
#define CORVANE_RECOMPILER_BLOCK_TIMING_H

#include <cstdint>
#include <map>

#include "recompiler/translate.h"

namespace recomp {

// The load-delay scoreboard of a block entered with no pending load and no
// credit on the register in flight or on r0, followed at translation time the
// way the per-instruction step and the timed loads change it. Loads are taken
// to be RAM loads (the code checks that before each one).
constexpr int kEntryReg = -1;      // the register in flight at entry (credit 0)
constexpr int kEntryCycles = -2;   // the credit value: the entry's pending-load cycles
constexpr int kRamLoadCycles = 5;  // a RAM load's cost, any width

struct Board {
    int inflight = kEntryReg;
    // Credits written so far, by register (32: the no-register slot).
    int credit_value[33] = {};
    bool credit_set[33] = {};
    int pending = 32;
    int pending_cycles = -1;    // -1: the entry's
    int prev = -1;              // -1: the entry's
    uint32_t cycles = 0;

    int read(int r) const {
        if (r == kEntryReg) return 0;
        if (r >= 0 && r <= 32 && credit_set[r]) {
            if (credit_value[r] < 0) throw Error("internal: the summed path reads an unknown credit");
            return credit_value[r];
        }
        if (r == 0) return 0;
        throw Error("internal: the summed path reads an unknown credit");
    }
    void write(int r, int v) {
        if (r == kEntryReg) {
            if (v != 0) throw Error("internal: the summed path credits an unknown register");
            return;
        }
        const int i = r >= 32 ? 32 : r & 31;
        credit_value[i] = v;
        credit_set[i] = true;
    }
    void name(uint32_t mask) {
        for (mask &= ~1u; mask; mask &= mask - 1) write(__builtin_ctz(mask), 0);
    }
    // The credits that can still be read: the in-flight register's and r0's
    // (a load leaves r0 in flight with its credit as it was). Any other
    // register's credit is written again before it can be in flight.
    std::map<int, int> live() const {
        std::map<int, int> out;
        for (int r = 0; r <= 32; r++)
            if (credit_set[r] && (r == 0 || r == inflight)) out.emplace(r, credit_value[r]);
        return out;
    }
    int pending_value() const { return pending_cycles < 0 ? kEntryCycles : pending_cycles; }
    // The block's end leaves the state a summed entry needs: no pending
    // load, a known register in flight with no credit, none on r0.
    bool steady() const {
        if (pending != 32 || inflight >= 32) return false;
        auto zero = [&](int r) { return credit_set[r] ? credit_value[r] == 0 : r == 0; };
        // The entry's register in flight may be any: every credit written
        // to a register must be 0 (32 is the no-load slot).
        if (inflight == kEntryReg) {
            for (int r = 0; r < 32; r++)
                if (credit_set[r] && credit_value[r] != 0) return false;
            return true;
        }
        return inflight >= 0 && zero(inflight) && zero(0);
    }
    void step(uint32_t mask) {
        const int c = read(inflight);
        if (c > 0) write(inflight, c - 1);
        else cycles++;
        name(mask);
        const int q = pending;
        write(q, pending_value());
        prev = q;
        pending = 32;
        if (q < 32) inflight = q;
    }
    void load(uint32_t rt, uint32_t base_mask) {
        rt &= 31u;
        uint32_t charge = 0;
        const int c = read(inflight);
        if (c > 0) write(inflight, c - 1);
        else charge = 1;
        name(base_mask);
        const int q = pending;
        const int h = q == (int)rt ? 0 : q;
        write(h, pending_value());
        prev = h;
        write(h < 32 ? h : inflight, 0);
        inflight = 0;
        if (h == 32) charge += 2;
        pending_cycles = kRamLoadCycles;
        charge += kRamLoadCycles;
        pending = (int)rt;
        cycles += charge;
    }
};

}  // namespace recomp

#endif
