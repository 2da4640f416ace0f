// R3000A instruction decoding for the translator. What counts as a valid
// instruction, and the registers the per-instruction step names, follow the
// interpreter exactly, so that both tiers reject and time the same words.
#ifndef CORVANE_RECOMPILER_MIPS_H
#define CORVANE_RECOMPILER_MIPS_H

#include <cstdint>

namespace recomp {

// Splits a 32-bit instruction word into its fields, names its operation and answers questions
// about it for the translator. decode fills an Insn and leaves op at Invalid for a word that
// matches none of its cases; the other functions then work from that op or Insn.
// delay_slot_forbidden takes the raw word instead, since it must also refuse words that decode
// calls Invalid. Nothing here keeps state, so results depend only on the arguments.
enum class Op {
    Invalid,
    // ALU and shifts
    Sll, Srl, Sra, Sllv, Srlv, Srav,
    Add, Addu, Sub, Subu, And, Or, Xor, Nor, Slt, Sltu,
    Addi, Addiu, Slti, Sltiu, Andi, Ori, Xori, Lui,
    // multiply and divide
    Mfhi, Mthi, Mflo, Mtlo, Mult, Multu, Div, Divu,
    // control transfer
    J, Jal, Jr, Jalr, Beq, Bne, Blez, Bgtz, Bltz, Bgez, Bltzal, Bgezal,
    Syscall, Break, Sync,
    // memory
    Lb, Lh, Lwl, Lw, Lbu, Lhu, Lwr, Sb, Sh, Swl, Sw, Swr, Lwc2, Swc2,
    // coprocessors
    Mfc0, Mtc0, Rfe, Mfc2, Cfc2, Mtc2, Ctc2, Cop2,
};

// The register and immediate fields are cut out of every word, whatever its format, so op decides
// which of them mean something. The 26-bit target of J and JAL has no field and must be taken from
// word.
struct Insn {
    uint32_t word = 0;
    Op op = Op::Invalid;
    uint32_t rs = 0, rt = 0, rd = 0, sa = 0;
    uint32_t imm = 0;   // zero-extended 16 bits
    // Kept unsigned so that adding it wraps: 0xFFFC becomes 0xFFFFFFFC, and adding that subtracts
    // 4.
    uint32_t simm = 0;  // sign-extended 16 bits
};

inline Insn decode(uint32_t w) {
    Insn i;
    i.word = w;
    i.rs = (w >> 21) & 31;
    i.rt = (w >> 16) & 31;
    i.rd = (w >> 11) & 31;
    i.sa = (w >> 6) & 31;
    i.imm = w & 0xFFFF;
    i.simm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
    const uint32_t op = w >> 26;
    switch (op) {
    case 0x00:
        // A zero word has funct 0 and decodes as SLL with all registers 0, the usual NOP, so
        // zero-filled memory counts as valid code. Fields an operation does not use are not
        // checked.
        switch (w & 63) {
        case 0x00: i.op = Op::Sll; break;
        case 0x02: i.op = Op::Srl; break;
        case 0x03: i.op = Op::Sra; break;
        case 0x04: i.op = Op::Sllv; break;
        case 0x06: i.op = Op::Srlv; break;
        case 0x07: i.op = Op::Srav; break;
        case 0x08: i.op = Op::Jr; break;
        case 0x09: i.op = Op::Jalr; break;
        case 0x0C: i.op = Op::Syscall; break;
        case 0x0D: i.op = Op::Break; break;
        case 0x0F: i.op = Op::Sync; break;
        case 0x10: i.op = Op::Mfhi; break;
        case 0x11: i.op = Op::Mthi; break;
        case 0x12: i.op = Op::Mflo; break;
        case 0x13: i.op = Op::Mtlo; break;
        case 0x18: i.op = Op::Mult; break;
        case 0x19: i.op = Op::Multu; break;
        case 0x1A: i.op = Op::Div; break;
        case 0x1B: i.op = Op::Divu; break;
        case 0x20: i.op = Op::Add; break;
        case 0x21: i.op = Op::Addu; break;
        case 0x22: i.op = Op::Sub; break;
        case 0x23: i.op = Op::Subu; break;
        case 0x24: i.op = Op::And; break;
        case 0x25: i.op = Op::Or; break;
        case 0x26: i.op = Op::Xor; break;
        case 0x27: i.op = Op::Nor; break;
        case 0x2A: i.op = Op::Slt; break;
        case 0x2B: i.op = Op::Sltu; break;
        default: break;
        }
        break;
    case 0x01:
        switch (i.rt) {
        case 0: i.op = Op::Bltz; break;
        case 1: i.op = Op::Bgez; break;
        case 16: i.op = Op::Bltzal; break;
        case 17: i.op = Op::Bgezal; break;
        default: break;
        }
        break;
    case 0x02: i.op = Op::J; break;
    case 0x03: i.op = Op::Jal; break;
    case 0x04: i.op = Op::Beq; break;
    case 0x05: i.op = Op::Bne; break;
    case 0x06: i.op = Op::Blez; break;
    case 0x07: i.op = Op::Bgtz; break;
    case 0x08: i.op = Op::Addi; break;
    case 0x09: i.op = Op::Addiu; break;
    case 0x0A: i.op = Op::Slti; break;
    case 0x0B: i.op = Op::Sltiu; break;
    case 0x0C: i.op = Op::Andi; break;
    case 0x0D: i.op = Op::Ori; break;
    case 0x0E: i.op = Op::Xori; break;
    case 0x0F: i.op = Op::Lui; break;
    case 0x10:
        // RFE needs the funct field besides rs: 0x42000010 has rs 16 and funct 0x10 and is
        // accepted, while another funct leaves the word Invalid.
        if (i.rs == 0) i.op = Op::Mfc0;
        else if (i.rs == 4) i.op = Op::Mtc0;
        else if (i.rs == 16 && (w & 63) == 0x10) i.op = Op::Rfe;
        break;
    case 0x12:
        // The register moves have bit 25 clear, so they cannot be mistaken for commands; an rs
        // from 16 up is a COP2 command, and the other values below 16 stay Invalid.
        if (i.rs == 0) i.op = Op::Mfc2;
        else if (i.rs == 2) i.op = Op::Cfc2;
        else if (i.rs == 4) i.op = Op::Mtc2;
        else if (i.rs == 6) i.op = Op::Ctc2;
        else if (w & (1u << 25)) i.op = Op::Cop2;
        break;
    case 0x20: i.op = Op::Lb; break;
    case 0x21: i.op = Op::Lh; break;
    case 0x22: i.op = Op::Lwl; break;
    case 0x23: i.op = Op::Lw; break;
    case 0x24: i.op = Op::Lbu; break;
    case 0x25: i.op = Op::Lhu; break;
    case 0x26: i.op = Op::Lwr; break;
    case 0x28: i.op = Op::Sb; break;
    case 0x29: i.op = Op::Sh; break;
    case 0x2A: i.op = Op::Swl; break;
    case 0x2B: i.op = Op::Sw; break;
    case 0x2E: i.op = Op::Swr; break;
    case 0x32: i.op = Op::Lwc2; break;
    case 0x3A: i.op = Op::Swc2; break;
    default: break;
    }
    return i;
}

inline bool is_branch(Op op) {
    return op == Op::Beq || op == Op::Bne || op == Op::Blez || op == Op::Bgtz || op == Op::Bltz || op == Op::Bgez ||
           op == Op::Bltzal || op == Op::Bgezal;
}

// A conditional branch whose condition always holds (B, and BGEZ/BLEZ on
// $zero): nothing falls through it.
inline bool branch_always(const Insn &i) {
    // Equal register numbers suffice for BEQ, as a value equals itself: 0x10000003 is BEQ
    // $zero,$zero. BGEZAL on $zero is left out although its condition holds too, so it counts as a
    // branch that can fall through.
    return (i.op == Op::Beq && i.rs == i.rt) || ((i.op == Op::Bgez || i.op == Op::Blez) && i.rs == 0);
}

// Instructions with a delay slot.
inline bool is_transfer(Op op) { return is_branch(op) || op == Op::J || op == Op::Jal || op == Op::Jr || op == Op::Jalr; }

// The interpreter refuses these words in a delay slot: every REGIMM word,
// the jumps and the branches, valid or not.
inline bool delay_slot_forbidden(uint32_t w) {
    const uint32_t op = w >> 26, funct = w & 63;
    // Opcodes 1 to 7 are REGIMM, J, JAL and the four compare branches; functs 8 and 9 are JR and
    // JALR. 0x04020000 is REGIMM with rt 2, which decode leaves Invalid, yet it is refused here.
    return (op >= 1 && op <= 7) || (op == 0 && (funct == 0x08 || funct == 0x09));
}

// Loads that perform the per-instruction step themselves.
inline bool is_timed_load(Op op) {
    return op == Op::Lb || op == Op::Lh || op == Op::Lwl || op == Op::Lw || op == Op::Lbu || op == Op::Lhu || op == Op::Lwr;
}

// Registers the instruction names in its operand fields, read or written.
inline uint32_t step_mask(const Insn &i) {
    // Bit r stands for register r, and register 0 sets bit 0 like the others. ADDU $2,$4,$5 gives
    // bits 2, 4 and 5, or 0x34.
    auto bit = [](uint32_t r) { return 1u << r; };
    switch (i.op) {
    case Op::Sll: case Op::Srl: case Op::Sra: return bit(i.rt) | bit(i.rd);
    case Op::Sllv: case Op::Srlv: case Op::Srav:
    case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu:
    case Op::And: case Op::Or: case Op::Xor: case Op::Nor: case Op::Slt: case Op::Sltu:
        return bit(i.rs) | bit(i.rt) | bit(i.rd);
    case Op::Jr: case Op::Jalr: return bit(i.rs) | bit(i.rd);
    case Op::Mfhi: case Op::Mflo: return bit(i.rd);
    case Op::Mthi: case Op::Mtlo: return bit(i.rs);
    case Op::Mult: case Op::Multu: case Op::Div: case Op::Divu: return bit(i.rs) | bit(i.rt);
    case Op::Bltz: case Op::Bgez: return bit(i.rs);
    // The link register is implied by the operation and appears in no field, so bit 31 is added by
    // hand.
    case Op::Bltzal: case Op::Bgezal: return bit(i.rs) | bit(31);
    case Op::J: return 0;
    case Op::Jal: return bit(31);
    case Op::Beq: case Op::Bne:
    case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu: case Op::Andi: case Op::Ori: case Op::Xori:
    case Op::Sb: case Op::Sh: case Op::Swl: case Op::Sw: case Op::Swr:
        return bit(i.rs) | bit(i.rt);
    case Op::Blez: case Op::Bgtz: return bit(i.rs);
    case Op::Lui: return bit(i.rt);
    // The loads of is_timed_load end here as well and get 0, as do Invalid words.
    default: return 0;  // SYSCALL, BREAK, SYNC, COP0 and COP2 words
    }
}

}  // namespace recomp

#endif
