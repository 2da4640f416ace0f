/* Code as other toolchains and kernels write it.
 *
 * slot_main: a transfer in the delay slot of another. The console evaluates
 * the second transfer in the slot; the one instruction the first transfer
 * goes on to runs as the second one's delay slot; execution goes on at the
 * second one's target, or after that instruction. The translator leaves
 * these words to the interpreter (non-strict).
 *
 * tramp_main: trampolines written at run time, outside the program, that
 * hand the callback its index in the jump's delay slot. */
#include "mailbox.h"

/* Where the trampolines are written: RAM no code of the program covers. */
#define TRAMP 0x80180000

    .set noreorder
    .set noat
    .text

/* First transfer A (its target 1:) with the second, B (its target 2:), in
 * its delay slot. v0 adds 1 for the word after the slot, 2 for the one after
 * that, 4 for A's target, 8 for the word after it and 16 for B's target.
 * With link, ra must be B's address + 8. */
.macro PAIR n, a, b, want, link
    addiu $v0, $zero, 0
    addiu $ra, $zero, 0
    \a 1f
.Lb\@:
    \b 2f
    addiu $v0, $v0, 1
    addiu $v0, $v0, 2
    b     3f
    nop
1:  addiu $v0, $v0, 4
    addiu $v0, $v0, 8
    b     3f
    nop
2:  addiu $v0, $v0, 16
3:  CHECK($v0, \want, \n)
    .if \link
    lui   $t5, %hi(.Lb\@ + 8)
    addiu $t5, $t5, %lo(.Lb\@ + 8)
    beq   $t5, $ra, 9f
    nop
    break 100 + \n
9:
    .endif
    addu  $s3, $s3, $v0
.endm

    .globl slot_main
slot_main:
    addiu $s3, $zero, 0
    addiu $a2, $zero, 5
    /* BEQ taken, BNE taken: A's target as B's slot, then B's target */
    addiu $a0, $zero, 1
    addiu $a1, $zero, 1
    addiu $a3, $zero, 6
    PAIR  1, "beq $a0, $a1,", "bne $a2, $a3,", 20, 0
    /* BEQ taken, BNE not taken: A's target, then the word after it */
    addiu $a3, $zero, 5
    PAIR  2, "beq $a0, $a1,", "bne $a2, $a3,", 12, 0
    /* BEQ not taken, BNE taken: B's own slot, then B's target */
    addiu $a1, $zero, 2
    addiu $a3, $zero, 6
    PAIR  3, "beq $a0, $a1,", "bne $a2, $a3,", 17, 0
    /* neither taken: straight on */
    addiu $a3, $zero, 5
    PAIR  4, "beq $a0, $a1,", "bne $a2, $a3,", 3, 0
    /* J with a JAL in its slot: the link is the JAL's own address + 8 */
    PAIR  5, "j", "jal", 20, 1
    /* BEQ not taken with a JAL in its slot */
    PAIR  6, "beq $a0, $a1,", "jal", 17, 1
    /* J with a BNE not taken in its slot */
    PAIR  7, "j", "bne $a2, $a3,", 12, 0
    lui   $s0, %hi(MAILBOX)
    sw    $s3, 0($s0)
    CHECK($s3, 101, 8)                 /* 20 + 12 + 17 + 3 + 20 + 17 + 12 */
    jr    $zero
    nop

/* Writes three trampolines and calls each through JALR:
 *   TRAMP + 0:  j tramp_handler;  addiu $a0, $zero, 7
 *   TRAMP + 16: jr $t0;           addiu $a0, $zero, 9   ($t0 = tramp_handler)
 *   TRAMP + 32: j tramp_handler;  nop                   ($a0 = 5 before)
 * The handler appends the a0 it sees to the mailbox. */
    .globl tramp_main
tramp_main:
    lui   $s0, %hi(MAILBOX)
    lui   $s1, %hi(TRAMP)
    addiu $s1, $s1, %lo(TRAMP)
    addiu $s2, $zero, 0
    lui   $t0, %hi(tramp_handler)
    addiu $t0, $t0, %lo(tramp_handler)
    /* J tramp_handler: opcode 2, target bits 27..2 */
    sll   $t1, $t0, 4
    srl   $t1, $t1, 6
    lui   $t2, 0x0800
    or    $t1, $t1, $t2
    lui   $t3, 0x2404                  /* ADDIU $a0, $zero, imm */
    sw    $t1, 0($s1)
    ori   $t2, $t3, 7
    sw    $t2, 4($s1)
    lui   $t2, 0x0100                  /* JR $t0 */
    ori   $t2, $t2, 8
    sw    $t2, 16($s1)
    ori   $t2, $t3, 9
    sw    $t2, 20($s1)
    sw    $t1, 32($s1)
    sw    $zero, 36($s1)

    addiu $a0, $zero, 1
    jalr  $s1
    nop
    addiu $t9, $s1, 16
    addiu $a0, $zero, 1
    lui   $t0, %hi(tramp_handler)
    addiu $t0, $t0, %lo(tramp_handler)
    jalr  $t9
    nop
    addiu $t9, $s1, 32
    addiu $a0, $zero, 5
    jalr  $t9
    nop

    lw    $t1, 0($s0)
    lw    $t2, 4($s0)
    lw    $t3, 8($s0)
    CHECK($s2, 3, 1)
    CHECK($t1, 7, 2)
    CHECK($t2, 9, 3)
    CHECK($t3, 5, 4)
    jr    $zero
    nop

tramp_handler:
    sll   $t1, $s2, 2
    addu  $t1, $t1, $s0
    sw    $a0, 0($t1)
    jr    $ra
    addiu $s2, $s2, 1

/* lines_main: the edges of GPUSTAT bit 31 over one whole frame, polled
 * fast and then slowly. With the display range at lines 16-256 the bit is
 * each line's parity over 240 lines and 0 in VBlank: 240 edges either way.
 * s1: fast count, s2: slow count. */
    .globl lines_main
lines_main:
    lui   $s0, 0x1F80
    lui   $t0, 0x0704                  /* GP1(07): y1 = 16, y2 = 256 */
    ori   $t0, $t0, 0x0010
    sw    $t0, 0x1814($s0)
    lui   $t0, 0x0800                  /* GP1(08): 320 x 240, not interlaced */
    sw    $t0, 0x1814($s0)
    addiu $s3, $ra, 0
    jal   count_lines
    addiu $a0, $zero, 0
    addiu $s1, $v0, 0
    jal   count_lines
    addiu $a0, $zero, 40               /* about 80 more cycles per poll */
    addiu $s2, $v0, 0
    CHECK($s1, 240, 1)
    CHECK($s2, 240, 2)
    jr    $zero
    nop

/* v0 = edges of GPUSTAT bit 31 from one VBlank to the next; a0 = delay-loop
 * turns per poll. Interrupts are off: VBlank is read from I_STAT. */
count_lines:
    addiu $t0, $zero, -2
    sw    $t0, 0x1070($s0)             /* acknowledge VBlank */
1:  lw    $t1, 0x1070($s0)
    nop
    andi  $t1, $t1, 1
    beq   $t1, $zero, 1b
    nop
    sw    $t0, 0x1070($s0)             /* the frame starts */
    addiu $v0, $zero, 0
    addiu $t2, $zero, 0                /* the bit as last seen: 0 in VBlank */
2:  lw    $t3, 0x1814($s0)
    addiu $t4, $a0, 0
3:  bne   $t4, $zero, 3b
    addiu $t4, $t4, -1
    srl   $t3, $t3, 31
    xor   $t5, $t3, $t2
    addu  $v0, $v0, $t5
    addiu $t2, $t3, 0
    lw    $t1, 0x1070($s0)
    nop
    andi  $t1, $t1, 1
    beq   $t1, $zero, 2b
    nop
    lw    $t3, 0x1814($s0)             /* the edge into VBlank, if it came after the read */
    nop
    srl   $t3, $t3, 31
    xor   $t5, $t3, $t2
    jr    $ra
    addu  $v0, $v0, $t5

/* partial_main: byte, halfword and SWL/SWR stores to registers inside the
 * CPU (DICR, channel 1's CHCR), which latch the whole shifted bus word, and
 * to an SPU voice register (voice 0's ADSR at 0x1F801C08), which latches
 * the halfword the bus carries at the lane. Readbacks in s1-s7, t6-t9. */
    .globl partial_main
partial_main:
    lui   $s0, 0x1F80
    /* DICR: SB at +1 of 0x00AB8855: bus word 0xAB885500, of which DICR
     * takes bits 0-6, 15 and 16-23 (0x00880000); 0x2B acknowledges no flag. */
    sw    $zero, 0x10F4($s0)
    lui   $t0, 0x00AB
    ori   $t0, $t0, 0x8855
    sb    $t0, 0x10F5($s0)
    lw    $s1, 0x10F4($s0)
    CHECK($s1, 0x00880000, 1)
    /* SH at +2 of 0x00128001: bus word 0x80010000 -> 0x00010000 */
    lui   $t0, 0x0012
    ori   $t0, $t0, 0x8001
    sh    $t0, 0x10F6($s0)
    lw    $s2, 0x10F4($s0)
    CHECK($s2, 0x00010000, 2)
    /* SWL at +1 of 0x00410000: bus word 0x00000041 (lanes 0-1) */
    lui   $t0, 0x0041
    swl   $t0, 0x10F5($s0)
    lw    $s3, 0x10F4($s0)
    CHECK($s3, 0x00000041, 3)
    /* SWR at +2 of 0x00000022: bus word 0x00220000 (lanes 2-3) */
    addiu $t0, $zero, 0x22
    swr   $t0, 0x10F6($s0)
    lw    $s4, 0x10F4($s0)
    CHECK($s4, 0x00220000, 4)
    sw    $zero, 0x10F4($s0)

    /* CHCR of channel 1: SB at +0 of 0x00070301 latches it whole; SH at +2
     * of 0x0071 gives 0x00710000. No start bit. */
    sw    $zero, 0x1098($s0)
    lui   $t0, 0x0007
    ori   $t0, $t0, 0x0301
    sb    $t0, 0x1098($s0)
    lw    $s5, 0x1098($s0)
    CHECK($s5, 0x00070301, 5)
    addiu $t0, $zero, 0x71
    sh    $t0, 0x109A($s0)
    lw    $s6, 0x1098($s0)
    lh    $s7, 0x109A($s0)
    CHECK($s6, 0x00710000, 6)
    CHECK($s7, 0x71, 7)
    sw    $zero, 0x1098($s0)

    /* Voice 0 ADSR, 0x1F801C08 (low) and 0x1F801C0A (high). */
    sw    $zero, 0x1C08($s0)
    addiu $t0, $zero, 0x1234
    sb    $t0, 0x1C08($s0)             /* the whole low halfword of the register */
    lhu   $t6, 0x1C08($s0)
    CHECK($t6, 0x1234, 8)
    addiu $t0, $zero, 0xAB
    sb    $t0, 0x1C0B($s0)             /* bus word 0xAB000000: 0xAB00 at 0x1C0A */
    lw    $t7, 0x1C08($s0)
    CHECK($t7, 0xAB001234, 9)
    lui   $t0, 0x5A00
    swl   $t0, 0x1C08($s0)             /* lane 0: the halfword 0x005A at 0x1C08 only */
    lw    $t8, 0x1C08($s0)
    CHECK($t8, 0xAB00005A, 10)
    addiu $t0, $zero, 0x4321
    swr   $t0, 0x1C0A($s0)             /* lanes 2-3: 0x4321 at 0x1C0A only */
    addiu $t0, $zero, 0x77
    swr   $t0, 0x1C0B($s0)             /* lane 3: the halfword 0x7700 at 0x1C0A */
    lw    $t9, 0x1C08($s0)
    CHECK($t9, 0x7700005A, 11)
    jr    $zero
    nop
