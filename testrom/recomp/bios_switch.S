/* A BIOS image whose format routine dispatches on each character through a
 * switch table whose base it reloads from the stack, as compiled C does when
 * the base lives across the loop. The translator follows neither that JR nor
 * the table it cannot see; the cases are code that only the table's words
 * name. The run stores format("abcdcx") = 1 + 10 + 1100 + 1000 + 1100 at
 * 0x80100000 and ends with jr $zero. */
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:                             /* 0xBFC00000 */
    lui   $sp, 0x801F
    ori   $sp, $sp, 0xFF00
    lui   $a0, 0x8010
    lui   $t0, 0x6463
    ori   $t0, $t0, 0x6261          /* "abcd" */
    sw    $t0, 0x100($a0)
    ori   $t0, $zero, 0x7863        /* "cx" and the terminator */
    sw    $t0, 0x104($a0)
    jal   format
    addiu $a0, $a0, 0x100
    lui   $t0, 0x8010
    sw    $v0, 0($t0)
    jr    $zero
    nop

    .org 0x180                      /* the exception vector */
    jr    $zero
    nop

/* v0 = the sum over the string at a0 of 1, 10, 1100, 1000 for 'a'..'d'. */
format:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    sw    $s0, 16($sp)
    move  $s0, $a0
    lui   $t0, %hi(format_table)
    addiu $t0, $t0, %lo(format_table)
    sw    $t0, 8($sp)
    move  $v0, $zero
format_loop:
    lbu   $t1, 0($s0)
    nop
    beq   $t1, $zero, format_done
    addiu $t1, $t1, -0x61
    sltiu $at, $t1, 4
    beq   $at, $zero, format_next
    sll   $t1, $t1, 2
    lw    $t2, 8($sp)               /* the table base, back from the stack */
    nop
    addu  $t2, $t2, $t1
    lw    $t2, 0($t2)
    nop
    jr    $t2
    nop
format_a:
    b     format_next
    addiu $v0, $v0, 1
format_b:
    b     format_next
    addiu $v0, $v0, 10
format_c:
    addiu $v0, $v0, 100             /* falls into format_d */
format_d:
    addiu $v0, $v0, 1000
format_next:
    b     format_loop
    addiu $s0, $s0, 1
format_done:
    lw    $s0, 16($sp)
    lw    $ra, 20($sp)
    jr    $ra
    addiu $sp, $sp, 24

    .section .rodata
    .align 2
format_table:
    .word format_a, format_b, format_c, format_d
