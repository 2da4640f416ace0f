/* The overlay ovl_loader reads from the disc: a table of its functions'
 * addresses, then the functions, each called with the o32 conventions.
 * Leaf loops, a loop waiting for the word the VBlank handler counts, a call
 * back into the loader, a jump table, unaligned loads and stores, GTE
 * register moves, and a loop timed by root counter 2. */
#include "../standin.h"

    .set noreorder
    .section .text.start, "ax"
    .globl ovl_table
ovl_table:
    .word ovl_sum, ovl_mem, ovl_switch, ovl_unaligned, ovl_gte, ovl_callback, ovl_wait, ovl_timer

    .text
/* (n) -> sum of (i*i) ^ (i << 3) for i < n. */
    .globl ovl_sum
ovl_sum:
    move  $v0, $zero
    beq   $a0, $zero, 2f
    move  $t0, $zero
1:  multu $t0, $t0
    mflo  $t1
    sll   $t2, $t0, 3
    xor   $t1, $t1, $t2
    addu  $v0, $v0, $t1
    addiu $t0, $t0, 1
    bne   $t0, $a0, 1b
    nop
2:  jr    $ra
    nop

/* (src, dst, words): each word plus its second byte and its upper
 * halfword (signed) is stored to dst; returns the sum of those. The load in
 * the first branch's delay slot is still pending when the block after the
 * branch starts (its value is not used). */
    .globl ovl_mem
ovl_mem:
    move  $v0, $zero
    beq   $a2, $zero, 2f
    lw    $t1, 0($a0)
    move  $t2, $zero
1:  lw    $t0, 0($a0)
    lbu   $t1, 1($a0)
    lh    $t2, 2($a0)
    addu  $t0, $t0, $t1
    addu  $t0, $t0, $t2
    sw    $t0, 0($a1)
    addu  $v0, $v0, $t0
    addiu $a0, $a0, 4
    addiu $a2, $a2, -1
    bne   $a2, $zero, 1b
    addiu $a1, $a1, 4
2:  jr    $ra
    nop

/* (case, x): case & 7 picks one of eight operations on x, through a table
 * of addresses. */
    .globl ovl_switch
ovl_switch:
    andi  $a0, $a0, 7
    sll   $t0, $a0, 2
    lui   $t1, %hi(switch_table)
    addu  $t1, $t1, $t0
    lw    $t0, %lo(switch_table)($t1)
    nop
    jr    $t0
    nop
case0:
    b     switch_end
    addiu $v0, $a1, 11
case1:
    b     switch_end
    subu  $v0, $zero, $a1
case2:
    li    $t2, 0x5A5A5A5A
    b     switch_end
    xor   $v0, $a1, $t2
case3:
    b     switch_end
    sll   $v0, $a1, 7
case4:
    b     switch_end
    srl   $v0, $a1, 3
case5:
    b     switch_end
    sra   $v0, $a1, 5
case6:
    b     switch_end
    ori   $v0, $a1, 0x8001
case7:
    nor   $v0, $a1, $zero
switch_end:
    jr    $ra
    nop

/* (buffer) -> the unaligned word at buffer + 1, stored again at
 * buffer + 7. */
    .globl ovl_unaligned
ovl_unaligned:
    lwr   $v0, 1($a0)
    lwl   $v0, 4($a0)
    nop
    swr   $v0, 7($a0)
    swl   $v0, 10($a0)
    jr    $ra
    nop

/* (x, y) -> the leading-bit count of x ^ y (GTE LZCS/LZCR) plus the
 * translation register TRX after a round trip of y. */
    .globl ovl_gte
ovl_gte:
    xor   $t0, $a0, $a1
    mtc2  $t0, $30
    ctc2  $a1, $5
    nop
    mfc2  $v0, $31
    cfc2  $t1, $5
    nop
    addu  $v0, $v0, $t1
    jr    $ra
    nop

/* (x, fn) -> 2 * fn(x + 1) + x: a call back into the loader. */
    .globl ovl_callback
ovl_callback:
    addiu $sp, $sp, -16
    sw    $ra, 12($sp)
    sw    $s0, 8($sp)
    move  $s0, $a0
    jalr  $a1
    addiu $a0, $a0, 1
    sll   $v0, $v0, 1
    addu  $v0, $v0, $s0
    lw    $ra, 12($sp)
    lw    $s0, 8($sp)
    jr    $ra
    addiu $sp, $sp, 16

/* (count) -> the kernel's VBlank count once it reached count. */
    .globl ovl_wait
ovl_wait:
1:  lw    $v0, STANDIN_VBLANK_COUNT($zero)
    nop
    sltu  $t0, $v0, $a0
    bne   $t0, $zero, 1b
    nop
    jr    $ra
    nop

/* (n >= 1) -> the ticks of root counter 2 (the system clock, 16 bits) over
 * an n-turn loop, plus 3n. I_MASK is read before and written back after
 * unchanged: a store to an I/O register. */
    .globl ovl_timer
ovl_timer:
    lui   $t1, 0x1F80
    lw    $t3, 0x1074($t1)
    lhu   $t0, 0x1120($t1)
    move  $v0, $zero
1:  addiu $a0, $a0, -1
    bne   $a0, $zero, 1b
    addiu $v0, $v0, 3
    lhu   $t2, 0x1120($t1)
    nop
    subu  $t2, $t2, $t0
    andi  $t2, $t2, 0xFFFF
    addu  $v0, $v0, $t2
    jr    $ra
    sw    $t3, 0x1074($t1)

    .section .rodata
    .align 2
switch_table:
    .word case0, case1, case2, case3, case4, case5, case6, case7
