/* Routines at fixed addresses for the BIOS unit tests; each ends the run
 * with jr $zero. The configuration (tests/recomp/CMakeLists.txt) names the
 * handler body, the patch point and the trace-hook blocks by these
 * addresses. */
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:                             /* 0xBFC00000 */
    jr    $zero
    nop

    .org 0x100                      /* 0xBFC00100: a JAL inside the ROM */
rom_call:
    jal   rom_leaf
    nop
    addiu $v1, $v0, 1               /* 0xBFC00108: the return address */
    jr    $zero
    nop

    .org 0x180                      /* 0xBFC00180: the exception vector */
    jr    $zero
    nop

    .org 0x200
rom_leaf:
    jr    $ra
    addiu $v0, $zero, 7

    .org 0x300                      /* misaligned accesses: address errors */
    lw    $t1, 2($a0)
    jr    $zero
    nop
    .org 0x320
    lh    $t1, 1($a0)
    jr    $zero
    nop
    .org 0x340
    sw    $t1, 2($a0)
    jr    $zero
    nop
    .org 0x360
    sh    $t1, 1($a0)
    jr    $zero
    nop
    .org 0x380                      /* aligned: no trap */
    lw    $t1, 4($a0)
    lbu   $t2, 1($a0)
    sb    $t2, 3($a0)
    jr    $zero
    nop

    .org 0x400                      /* a jump to a target that has no code */
    j     0xBFC00F00
    nop

    .org 0x500                      /* two blocks that carry the trace hook */
    addiu $v0, $zero, 1
    b     1f
    nop
1:  addiu $v0, $v0, 2               /* 0xBFC0050C */
    jr    $zero
    nop

    .org 0x600                      /* ADD that overflows */
    add   $t2, $t0, $t1
    jr    $zero
    nop

    .org 0x700                      /* from the ROM into the kernel */
    addiu $t0, $zero, 0x500
    jalr  $t0
    nop
    jr    $zero
    nop

    .org 0xE00                      /* a call vector's function table */
    .word k_vec_fn, 0, 0xBFC00200

    .org 0xF00                      /* data: no code here */
    .word 0, 0, 0, 0

    .section .kernel, "ax"
k_main:                             /* 0x500 (ROM 0xBFC10000) */
    addiu $t0, $zero, 0x55
    sw    $t0, 0x200($zero)         /* 0x504: ROM address 0xBFC10004 */
    jal   k_leaf
    nop
    addiu $v1, $v0, 1               /* 0x510: the run-address return */
    jr    $zero
    nop

    .org 0x40
k_leaf:                             /* 0x540 */
    jr    $ra
    addiu $v0, $zero, 9

    .org 0x80
k_handler:                          /* 0x580: an exception-handler body */
    addiu $v0, $zero, 3
    jr    $ra
    nop

    .org 0x100
k_patch:                            /* 0x600 */
    addiu $v0, $zero, 1
    addiu $v0, $v0, 1
    addiu $v0, $v0, 1
    addiu $v0, $v0, 1
    nop                             /* 0x610: the patch point */
    addiu $v0, $v0, 16
    jr    $zero
    nop

    .org 0x200
k_misaligned:                       /* 0x700 (ROM 0xBFC10200) */
    lw    $t1, 2($a0)
    jr    $zero
    nop

    .org 0x280
k_vec_fn:                           /* 0x780: reached only through the table */
    jr    $ra
    addiu $v0, $zero, 0x33

    .section .shell, "ax"
s_main:                             /* 0x80030000 (ROM 0xBFC18000) */
    lui   $a0, 0x8010
    addiu $t0, $zero, 0x77
    nop
    sw    $t0, 0($a0)               /* 0x8003000C: ROM 0xBFC1800C */
    addiu $v0, $zero, 5             /* 0x80030010: the next cache line */
    jr    $zero
    nop
