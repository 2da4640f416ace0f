/* Two guest threads handing control back and forth through the kernel.
 * Thread A (TCB 0, the program's start) opens thread B and switches to it;
 * B waits for a few VBlanks (so interrupts arrive while B runs) and
 * switches back; A switches to B again; B returns from its entry, which
 * ends it; A is resumed and ends the run. Every step appends its code to
 * the mailbox log. */
#include "../standin.h"

    .set noreorder

/* Appends code to the log; s0 = mailbox. Uses t0-t2. */
.macro LOG code
    lw    $t0, STANDIN_MB_TH_COUNT($s0)
    li    $t1, \code
    sll   $t2, $t0, 2
    addu  $t2, $t2, $s0
    sw    $t1, STANDIN_MB_TH_LOG($t2)
    addiu $t0, $t0, 1
    sw    $t0, STANDIN_MB_TH_COUNT($s0)
.endm

    .section .text.start, "ax"
    .globl _start
_start:                                 /* thread A */
    lui   $s0, STANDIN_MAILBOX >> 16
    LOG   STANDIN_TH_A_START
    la    $a0, thread_b
    li    $a1, STANDIN_TH_B_STACK
    jal   b0_open_thread
    move  $a2, $zero
    sw    $v0, STANDIN_MB_TH_HANDLE($s0)
    move  $s1, $v0
    jal   b0_change_thread
    move  $a0, $s1
    LOG   STANDIN_TH_A_BACK
    jal   b0_change_thread
    move  $a0, $s1
    LOG   STANDIN_TH_A_END
    jr    $zero
    nop

    .text
    .globl thread_b
thread_b:
    move  $s7, $ra                      /* 0: returning ends the thread */
    lui   $s0, STANDIN_MAILBOX >> 16
    sw    $sp, STANDIN_MB_TH_B_SP($s0)
    sw    $gp, STANDIN_MB_TH_B_GP($s0)
    sw    $ra, STANDIN_MB_TH_B_RA($s0)
    lw    $s1, STANDIN_VBLANK_COUNT($zero)
    nop
    sw    $s1, STANDIN_MB_TH_VB_START($s0)
1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    subu  $t1, $t0, $s1
    sltiu $t1, $t1, STANDIN_TH_VBLANKS
    bne   $t1, $zero, 1b
    nop
    sw    $t0, STANDIN_MB_TH_VB_END($s0)
    LOG   STANDIN_TH_B_FIRST
    jal   b0_change_thread
    lui   $a0, STANDIN_THREAD_HANDLE >> 16   /* thread A: TCB 0 */
    LOG   STANDIN_TH_B_AGAIN
    move  $ra, $s7
    jr    $ra
    nop
thread_b_end:                           /* local: the tests' bound of B's code */
