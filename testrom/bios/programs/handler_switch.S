/* Runs under the stand-in BIOS with VBlank on. The main thread opens thread
 * B, then installs an interrupt callback that asks for ChangeThread to B
 * from inside the kernel's handler; the switch cannot happen there, so the
 * interrupted main thread goes on. after_exit is where a custom exit
 * registered by the host test lands: still inside the exception, it
 * finishes it with ReturnFromException. */
#include "../standin.h"

#define HS_MAIN_DONE 0x00   /* HS_DONE once the main thread has waited 3 VBlanks */
#define HS_B_RAN 0x04       /* thread B never runs: stays 0 */
#define HS_CB_CALLS 0x08
#define HS_AFTER_EXIT 0x0C  /* calls of after_exit */
#define HS_HANDLE 0x10
#define HS_DONE 0x600D

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    la    $a0, thread_b
    lui   $a1, 0x801F
    jal   b0_open_thread
    move  $a2, $zero
    sw    $v0, HS_HANDLE($s0)
    la    $t0, switch_callback
    sw    $t0, STANDIN_IRQ_CALLBACK($zero)
    lw    $s1, STANDIN_VBLANK_COUNT($zero)
    nop
    addiu $s1, $s1, 3
1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    sltu  $t1, $t0, $s1
    bne   $t1, $zero, 1b
    nop
    sw    $zero, STANDIN_IRQ_CALLBACK($zero)
    li    $t0, HS_DONE
    sw    $t0, HS_MAIN_DONE($s0)
    jr    $zero
    nop

    .globl switch_callback
switch_callback:
    lui   $t0, STANDIN_MAILBOX >> 16
    lw    $t1, HS_CB_CALLS($t0)
    nop
    addiu $t1, $t1, 1
    sw    $t1, HS_CB_CALLS($t0)
    lw    $a0, HS_HANDLE($t0)
    j     b0_change_thread
    nop

    .globl thread_b
thread_b:
    lui   $t0, STANDIN_MAILBOX >> 16
    addiu $t1, $zero, 0xB
    jr    $ra
    sw    $t1, HS_B_RAN($t0)

    .globl after_exit
after_exit:
    lui   $t0, STANDIN_MAILBOX >> 16
    lw    $t1, HS_AFTER_EXIT($t0)
    nop
    addiu $t1, $t1, 1
    sw    $t1, HS_AFTER_EXIT($t0)
    addiu $t2, $zero, STANDIN_B0_VECTOR
    jr    $t2
    addiu $t1, $zero, STANDIN_B0_RETURN_FROM_EXCEPTION
