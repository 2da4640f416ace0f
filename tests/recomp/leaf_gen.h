// Seeded random leaf functions as instruction words, for the JIT's
// differential test and its compile-cost benchmark: no calls, ending with
// JR RA; ALU, shifts, multiply/divide, loads and stores into a RAM window
// (base register 16), unaligned accesses, forward branches, counted backward
// loops (register 30) and I/O reads of a timer (base register 26).
#pragma once

#include <cstdint>
#include <vector>

namespace leaf_gen {

// ---- MIPS words -------------------------------------------------------------------

constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t f) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | f;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t kNop = 0;
constexpr uint32_t kJrRa = R(31, 0, 0, 0, 8);
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t v) { return I(9, rs, rt, (uint32_t)v); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t v) { return I(13, rs, rt, v); }
constexpr uint32_t lui(uint32_t rt, uint32_t v) { return I(15, 0, rt, v); }
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, uint32_t v) { return I(11, rs, rt, v); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x21); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return I(4, rs, rt, (uint32_t)off); }
constexpr uint32_t bgtz(uint32_t rs, int32_t off) { return I(7, rs, 0, (uint32_t)off); }
constexpr uint32_t lw(uint32_t rt, uint32_t base, int32_t off) { return I(35, base, rt, (uint32_t)off); }
constexpr uint32_t sw(uint32_t rt, uint32_t base, int32_t off) { return I(43, base, rt, (uint32_t)off); }

constexpr uint32_t kEntry = 0x80100000u;   // where test functions live
constexpr uint32_t kWindow = 0x80120000u;  // RAM the functions load from and store to
constexpr uint32_t kBase = 16, kIo = 26, kCounter = 30;

struct Rng {
    uint64_t s;
    uint32_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return (uint32_t)((z ^ (z >> 31)) >> 7);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Registers random code computes with: not r0, the window base, the I/O
// base, the loop counter, sp or ra.
const uint32_t kWork[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// Seeded random leaf functions: no calls, ending with JR RA; forward
// branches and counted backward loops, loads and stores into the window,
// unaligned accesses, multiply/divide, I/O reads of a timer.
class LeafGen {
public:
    explicit LeafGen(uint64_t seed) : rng_{seed * 0x100000001B3ull + 7} {}

    std::vector<uint32_t> function() {
        w_.clear();
        const int n = 10 + (int)rng_.below(40);
        for (int k = 0; k < n; k++) {
            const uint32_t c = rng_.below(100);
            if (c < 8) forward_branch();
            else if (c < 11) loop();
            else w_.push_back(plain(true));
        }
        w_.push_back(kJrRa);
        w_.push_back(plain(false));
        return w_;
    }

private:
    Rng rng_;
    std::vector<uint32_t> w_;

    uint32_t reg() { return kWork[rng_.below(sizeof kWork / sizeof kWork[0])]; }
    uint32_t src() { return rng_.below(10) == 0 ? 0 : reg(); }

    uint32_t plain(bool io) {
        const uint32_t d = reg(), s = src(), t = src();
        switch (rng_.below(io ? 13 : 12)) {
        case 0: {
            static const uint32_t f[] = {0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x04, 0x06, 0x07};
            return R(s, t, d, 0, f[rng_.below(11)]);
        }
        case 1: {
            static const uint32_t f[] = {0x00, 0x02, 0x03};
            return R(0, t, d, rng_.below(32), f[rng_.below(3)]);
        }
        case 2: {
            static const uint32_t op[] = {9, 10, 11, 12, 13, 14};
            return I(op[rng_.below(6)], s, d, rng_.next());
        }
        case 3: return lui(d, rng_.next());
        case 4: return R(s, t, 0, 0, 0x18 + rng_.below(4));  // MULT, MULTU, DIV, DIVU
        case 5: return R(0, 0, d, 0, rng_.below(2) ? 0x10 : 0x12);  // MFHI, MFLO
        case 6: return R(s, 0, 0, 0, rng_.below(2) ? 0x11 : 0x13);  // MTHI, MTLO
        case 7: {
            static const uint32_t op[] = {32, 33, 35, 36, 37};
            static const uint32_t align[] = {1, 2, 4, 1, 2};
            const uint32_t k = rng_.below(5);
            return I(op[k], kBase, d, rng_.below(4096 / align[k]) * align[k]);
        }
        case 8: {
            static const uint32_t op[] = {40, 41, 43};
            static const uint32_t align[] = {1, 2, 4};
            const uint32_t k = rng_.below(3);
            return I(op[k], kBase, t, rng_.below(4096 / align[k]) * align[k]);
        }
        case 9: {
            static const uint32_t op[] = {34, 38, 42, 46};  // LWL, LWR, SWL, SWR
            const uint32_t k = rng_.below(4);
            return I(op[k], kBase, k < 2 ? d : t, rng_.below(4096));
        }
        case 10: return R(s, t, d, 0, 0x21);
        case 11: return kNop;
        default: return I(37, kIo, d, 0);  // LHU of timer 0's counter
        }
    }

    void forward_branch() {
        const uint32_t k = rng_.below(6);
        const uint32_t s = src(), t = src();
        static const uint32_t kinds[] = {4, 5, 6, 7, 1, 1};
        const uint32_t op = kinds[rng_.below(6)];
        uint32_t word;
        if (op == 1) word = I(1, s, rng_.below(2), k + 1);
        else if (op >= 6) word = I(op, s, 0, k + 1);
        else word = I(op, s, t, k + 1);
        w_.push_back(word);
        w_.push_back(plain(false));  // delay slot
        for (uint32_t j = 0; j < k; j++) w_.push_back(plain(true));
    }

    void loop() {
        w_.push_back(ori(kCounter, 0, 1 + rng_.below(5)));
        const size_t top = w_.size();
        const uint32_t body = 1 + rng_.below(6);
        for (uint32_t j = 0; j < body; j++) w_.push_back(plain(true));
        w_.push_back(addiu(kCounter, kCounter, -1));
        const int32_t back = (int32_t)top - (int32_t)(w_.size() + 1);
        w_.push_back(bgtz(kCounter, back));
        w_.push_back(plain(false));
    }
};

}  // namespace leaf_gen
