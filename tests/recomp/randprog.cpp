// Writes seeded random MIPS I test programs for the translator's
// differential test: ALU (ADD/ADDI/SUB only on operands that cannot
// overflow), shifts, multiply and divide, loads and stores into a RAM window,
// forward branches and counted backward loops with safe delay slots, JAL/JR RA
// pairs and BLTZAL/BGEZAL calls. Each program is "rand_<n>_main" and ends
// with jr $zero.
//
//   recomp_randprog --seed S --count N --out FILE.S
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint64_t s;
    uint64_t next() {
        // splitmix64
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// Registers the programs compute with. s0 ($16) holds the RAM window, $30
// counts loops, $26/$27 are the overflow-safe temporaries, sp and ra are
// left to the calls.
const int kWork[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25};
constexpr int kWorkCount = sizeof kWork / sizeof kWork[0];
constexpr int kBase = 16, kCounter = 30, kTmpA = 26, kTmpB = 27;
constexpr uint32_t kWindow = 0x80120000u;  // 4 KiB of RAM for loads and stores

class Gen {
public:
    Gen(uint64_t seed, int index) : rng_{seed * 0x100000001B3ull + (uint64_t)index * 0x9E3779B1ull + 1}, n_(index) {}

    std::string program() {
        out_.clear();
        const int leaves = 1 + (int)rng_.below(3);
        emit("    .globl rand_%03d_main", n_);
        label("rand_%03d_main", n_);
        emit("    lui   $%d, 0x%04X", kBase, kWindow >> 16);
        for (int r : kWork) emit("    li    $%d, 0x%08X", r, random_value());
        emit("    li    $%d, 0x%08X", kTmpA, random_value());
        emit("    li    $%d, 0x%08X", kTmpB, random_value());
        // Seed the window with data.
        for (int k = 0; k < 8; k++) emit("    sw    $%d, %u($%d)", reg(), 4 * rng_.below(1024), kBase);
        leaves_ = leaves;
        body(20 + (int)rng_.below(30), true);
        emit("    jr    $zero");
        emit("    nop");
        for (int f = 0; f < leaves; f++) {
            label("rand_%03d_f%d", n_, f);
            in_leaf_ = true;
            body(3 + (int)rng_.below(8), false);
            in_leaf_ = false;
            emit("    jr    $ra");
            delay_slot();
        }
        return out_;
    }

private:
    Rng rng_;
    int n_;
    int leaves_ = 0;
    int labels_ = 0;
    bool in_leaf_ = false;
    bool in_loop_ = false;
    std::string out_;

    template <typename... A>
    void emit(const char *fmt, A... a) {
        char buf[160];
        std::snprintf(buf, sizeof buf, fmt, a...);
        out_ += buf;
        out_ += '\n';
    }
    template <typename... A>
    void label(const char *fmt, A... a) {
        char buf[64];
        std::snprintf(buf, sizeof buf, fmt, a...);
        out_ += buf;
        out_ += ":\n";
    }

    int reg() { return kWork[rng_.below(kWorkCount)]; }
    int src() { return rng_.chance(8) ? 0 : reg(); }
    uint32_t random_value() {
        switch (rng_.below(6)) {
        case 0: return rng_.below(16);
        case 1: return 0xFFFFFFFFu - rng_.below(16);
        case 2: return 0x80000000u + rng_.below(4) - 2;
        default: return (uint32_t)rng_.next();
        }
    }

    // One instruction that never transfers control, fit for a delay slot.
    void simple() {
        static const char *const rtype[] = {"addu", "subu", "and", "or", "xor", "nor", "slt", "sltu"};
        static const char *const vshift[] = {"sllv", "srlv", "srav"};
        static const char *const shift[] = {"sll", "srl", "sra"};
        static const char *const itype[] = {"addiu", "slti", "sltiu", "andi", "ori", "xori"};
        switch (rng_.below(7)) {
        case 0: case 1: emit("    %-5s $%d, $%d, $%d", rtype[rng_.below(8)], reg(), src(), src()); break;
        case 2: emit("    %-5s $%d, $%d, $%d", vshift[rng_.below(3)], reg(), src(), src()); break;
        case 3: emit("    %-5s $%d, $%d, %u", shift[rng_.below(3)], reg(), src(), rng_.below(32)); break;
        case 4: {
            const uint32_t k = rng_.below(6);
            const bool is_signed = k < 3;  // addiu, slti and sltiu take a signed immediate
            emit("    %-5s $%d, $%d, %d", itype[k], reg(), src(), is_signed ? (int)rng_.below(65536) - 32768 : (int)rng_.below(65536));
            break;
        }
        case 5: emit("    lui   $%d, 0x%04X", reg(), rng_.below(65536)); break;
        default: memory(true); break;
        }
    }

    // ADD, ADDI and SUB on operands halved twice: the result cannot overflow.
    void trapping_alu() {
        emit("    sra   $%d, $%d, 2", kTmpA, src());
        emit("    sra   $%d, $%d, 2", kTmpB, src());
        switch (rng_.below(3)) {
        case 0: emit("    add   $%d, $%d, $%d", reg(), kTmpA, kTmpB); break;
        case 1: emit("    sub   $%d, $%d, $%d", reg(), kTmpA, kTmpB); break;
        default: emit("    addi  $%d, $%d, %d", reg(), kTmpA, (int)rng_.below(65536) - 32768); break;
        }
    }

    // single: one instruction (a delay slot), so no computed address.
    void memory(bool single = false) {
        static const char *const loads[] = {"lw", "lh", "lhu", "lb", "lbu", "lwl", "lwr"};
        static const char *const stores[] = {"sw", "sh", "sb", "swl", "swr"};
        const bool load = rng_.chance(55);
        const char *op = load ? loads[rng_.below(7)] : stores[rng_.below(5)];
        const uint32_t align = (op[1] == 'w' && op[2] == 0) ? 4 : op[1] == 'h' ? 2 : 1;
        const uint32_t off = (rng_.below(4096 - 4) / align) * align;
        if (!single && rng_.chance(30)) {
            // A computed address inside the window.
            emit("    andi  $%d, $%d, 0x%03X", kTmpA, src(), 0xFFC & ~(align - 1));
            emit("    addu  $%d, $%d, $%d", kTmpA, kTmpA, kBase);
            emit("    %-5s $%d, %u($%d)", op, load ? reg() : src(), off & 3 & ~(align - 1), kTmpA);
        } else {
            emit("    %-5s $%d, %u($%d)", op, load ? reg() : src(), off, kBase);
        }
    }

    void delay_slot() {
        if (rng_.chance(25)) emit("    nop");
        else simple();
    }

    void muldiv() {
        static const char *const ops[] = {"mult", "multu", "div", "divu"};
        const char *op = ops[rng_.below(4)];
        if (op[0] == 'd') emit("    %-5s $zero, $%d, $%d", op, src(), reg());
        else emit("    %-5s $%d, $%d", op, src(), src());
        const int gap = (int)rng_.below(4);
        for (int k = 0; k < gap; k++) simple();
        emit("    %s  $%d", rng_.chance(50) ? "mfhi" : "mflo", reg());
        if (rng_.chance(40)) emit("    %s  $%d", rng_.chance(50) ? "mfhi" : "mflo", reg());
        if (rng_.chance(10)) emit("    %s  $%d", rng_.chance(50) ? "mthi" : "mtlo", src());
    }

    void forward_branch(bool top) {
        static const char *const two[] = {"beq", "bne"};
        static const char *const one[] = {"blez", "bgtz", "bltz", "bgez"};
        const int l = labels_++;
        if (rng_.chance(50)) emit("    %-5s $%d, $%d, rand_%03d_l%d", two[rng_.below(2)], src(), src(), n_, l);
        else emit("    %-5s $%d, rand_%03d_l%d", one[rng_.below(4)], src(), n_, l);
        delay_slot();
        body(1 + (int)rng_.below(4), top && !in_loop_ ? true : false);
        label("rand_%03d_l%d", n_, l);
    }

    void loop() {
        const int l = labels_++;
        emit("    addiu $%d, $zero, %u", kCounter, 1 + rng_.below(5));
        label("rand_%03d_l%d", n_, l);
        in_loop_ = true;
        body(2 + (int)rng_.below(5), false);
        in_loop_ = false;
        emit("    addiu $%d, $%d, -1", kCounter, kCounter);
        emit("    bne   $%d, $zero, rand_%03d_l%d", kCounter, n_, l);
        delay_slot();
    }

    void call() {
        const int f = (int)rng_.below((uint32_t)leaves_);
        switch (rng_.below(3)) {
        case 0:
        case 1:
            emit("    jal   rand_%03d_f%d", n_, f);
            delay_slot();
            break;
        default:
            emit("    %s $%d, rand_%03d_f%d", rng_.chance(50) ? "bltzal" : "bgezal", src(), n_, f);
            delay_slot();
            break;
        }
    }

    // Items: straight code everywhere; branches, loops and calls only where
    // they can nest safely (no loop inside a loop, no call from a leaf).
    void body(int items, bool top) {
        for (int k = 0; k < items; k++) {
            const uint32_t pick = rng_.below(100);
            if (pick < 40) simple();
            else if (pick < 50) trapping_alu();
            else if (pick < 62) memory();
            else if (pick < 70) muldiv();
            else if (pick < 82 && items - k > 1) forward_branch(top);
            else if (pick < 90 && top && !in_loop_ && !in_leaf_) loop();
            else if (!in_leaf_) call();
            else simple();
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    uint64_t seed = 1;
    int count = 320;
    const char *out = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 0);
        else if (!std::strcmp(argv[i], "--count")) count = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--out")) out = argv[i + 1];
    }
    if (!out || count <= 0 || count > 999) {
        std::fprintf(stderr, "usage: recomp_randprog --seed S --count N (1-999) --out FILE.S\n");
        return 2;
    }
    std::string text = "/* Generated by recomp_randprog: do not edit. */\n    .set noreorder\n    .set noat\n    .text\n";
    for (int n = 0; n < count; n++) text += Gen(seed, n).program();
    FILE *f = std::fopen(out, "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "recomp_randprog: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
