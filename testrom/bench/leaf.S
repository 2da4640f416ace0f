/* bench_translated's workload as one leaf function: the same loop with its
 * call folded in, ending with jr $ra, so that native code for it runs from
 * entry to return without leaving. Position-independent (only relative
 * branches), so the same bytes run at any address. a0 = iterations. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, 0x8002          /* table at 0x80020000, 256 words */
    lui   $s1, 0x0019
    ori   $s1, $s1, 0x660D     /* LCG multiplier 1664525 */
    lui   $s2, 0x3C6E
    ori   $s2, $s2, 0xF35F     /* LCG increment 1013904223 */
    addiu $s3, $zero, 12345    /* LCG state */
    addiu $s4, $zero, 1        /* xorshift state */
    addu  $s5, $a0, $zero      /* iterations left */
    addu  $s6, $zero, $zero    /* checksum */
loop:
    multu $s3, $s1
    mflo  $s3
    addu  $s3, $s3, $s2
    sll   $t0, $s4, 13
    xor   $s4, $s4, $t0
    srl   $t0, $s4, 17
    xor   $s4, $s4, $t0
    sll   $t0, $s4, 5
    xor   $s4, $s4, $t0
    andi  $t1, $s3, 0x3FC
    addu  $t1, $t1, $s0
    lw    $t2, 0($t1)
    nop
    addu  $t2, $t2, $s4
    sw    $t2, 0($t1)
    andi  $t3, $s4, 1
    beq   $t3, $zero, 1f
    addiu $s5, $s5, -1
    xor   $s6, $s6, $t2
    addiu $s6, $s6, 7
1:  bne   $s5, $zero, loop
    nop
    jr    $ra
    nop
