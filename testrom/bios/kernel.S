/* The stand-in BIOS kernel: linked at its run address 0x500, stored at ROM
 * 0xBFC10000 and copied to RAM by the reset code. It holds the call-vector
 * dispatchers, the B0 functions (events, threads, exception return) and
 * the exception handler at 0xC80.
 *
 * Every B0 function leaves s0-s8, sp, gp and ra as its caller had them:
 * the runtime may serve some of them natively, and both must agree. */
#include "standin.h"

    .set noreorder
    .set noat

/* k0 = the current TCB (PCB pointer, then the PCB's first word). */
.macro CURRENT_TCB_TO_K0
    lw    $k0, STANDIN_PCB_PTR($zero)
    nop
    lw    $k0, 0($k0)
    nop
.endm

/* Everything but k0 back from the current TCB, SR in its pushed form (the
 * RFE that follows pops it); k0 = the resume pc. */
.macro RESTORE_FROM_CURRENT_TCB
    CURRENT_TCB_TO_K0
    lw    $1, STANDIN_TCB_HI($k0)
    nop
    mthi  $1
    lw    $1, STANDIN_TCB_LO($k0)
    nop
    mtlo  $1
    lw    $1, STANDIN_TCB_SR($k0)
    nop
    mtc0  $1, $12
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,27,28,29,30,31
    lw    $\r, 8 + 4 * \r($k0)
    .endr
    lw    $k0, STANDIN_TCB_PC($k0)
    nop
.endm

/* t0 = event block of the handle in a0: the index is its low 16 bits,
 * unchecked (a bad handle touches whatever lies there). Uses t1. */
.macro EVENT_BLOCK_TO_T0
    andi  $t0, $a0, 0xFFFF
    sll   $t1, $t0, 5
    sll   $t0, $t0, 2
    subu  $t0, $t1, $t0                 /* 28 x index */
    lw    $t1, STANDIN_ECB_BASE_PTR($zero)
    nop
    addu  $t0, $t0, $t1
.endm

    .section .kernel, "ax"

/* ---- call-vector dispatchers ---- */

    .org STANDIN_A0_DISPATCH - STANDIN_KERNEL_RUN
    .globl a0_dispatch
a0_dispatch:
    jr    $ra
    move  $v0, $zero

    .org STANDIN_C0_DISPATCH - STANDIN_KERNEL_RUN
    .globl c0_dispatch
c0_dispatch:
    jr    $ra
    move  $v0, $zero

    .org STANDIN_B0_DISPATCH - STANDIN_KERNEL_RUN
    .globl b0_dispatch
b0_dispatch:
    sltiu $t0, $t1, STANDIN_B0_COUNT
    beq   $t0, $zero, b0_none
    sll   $t0, $t1, 2
    lw    $t0, STANDIN_B0_TABLE($t0)
    nop
    jr    $t0
    nop

    .globl b0_none
b0_none:
    jr    $ra
    move  $v0, $zero

    .org STANDIN_B0_TABLE - STANDIN_KERNEL_RUN
b0_table:
    .word b0_none, b0_none, b0_none, b0_none            /* 0x00 */
    .word b0_none, b0_none, b0_none, ev_deliver
    .word ev_open, ev_close, ev_wait, ev_test           /* 0x08 */
    .word ev_enable, ev_disable, th_open, b0_none
    .word th_change, b0_none, b0_none, b0_none          /* 0x10 */
    .word b0_none, b0_none, b0_none, exc_return
    .word b0_none, exc_set_custom, b0_none, b0_none     /* 0x18 */
    .word b0_none, b0_none, b0_none, b0_none
b0_table_end:
    .org STANDIN_B0_TABLE - STANDIN_KERNEL_RUN + 4 * STANDIN_B0_COUNT

/* ---- events ---- */

/* DeliverEvent(a0 = class, a1 = spec) -> 0. Class and spec are taken at
 * entry; for each enabled block that matches, mode READY marks it ready and
 * mode CALL calls its handler (a0 = class, a1 = spec). */
    .globl ev_deliver
ev_deliver:
    addiu $sp, $sp, -40                 /* 16 bytes for the handler's arguments */
    sw    $s0, 16($sp)
    sw    $s1, 20($sp)
    sw    $s2, 24($sp)
    sw    $s3, 28($sp)
    sw    $ra, 32($sp)
    move  $s0, $a0
    move  $s1, $a1
    lw    $s2, STANDIN_ECB_BASE_PTR($zero)
    lw    $s3, STANDIN_ECB_BYTES_PTR($zero)
    nop
1:  sltiu $t0, $s3, STANDIN_ECB_SIZE
    bne   $t0, $zero, 9f
    nop
    lw    $t0, STANDIN_ECB_STATUS($s2)
    addiu $t1, $zero, STANDIN_EV_ENABLED
    bne   $t0, $t1, 8f
    nop
    lw    $t0, STANDIN_ECB_CLASS($s2)
    nop
    bne   $t0, $s0, 8f
    nop
    lw    $t0, STANDIN_ECB_SPEC($s2)
    nop
    bne   $t0, $s1, 8f
    nop
    lw    $t0, STANDIN_ECB_MODE($s2)
    addiu $t1, $zero, STANDIN_EV_MODE_READY
    bne   $t0, $t1, 2f
    addiu $t1, $zero, STANDIN_EV_MODE_CALL
    addiu $t0, $zero, STANDIN_EV_READY
    b     8f
    sw    $t0, STANDIN_ECB_STATUS($s2)
2:  bne   $t0, $t1, 8f
    nop
    lw    $t0, STANDIN_ECB_HANDLER($s2)
    nop
    beq   $t0, $zero, 8f
    move  $a0, $s0
    jalr  $t0
    move  $a1, $s1
8:  addiu $s2, $s2, STANDIN_ECB_SIZE
    b     1b
    addiu $s3, $s3, -STANDIN_ECB_SIZE
9:  lw    $s0, 16($sp)
    lw    $s1, 20($sp)
    lw    $s2, 24($sp)
    lw    $s3, 28($sp)
    lw    $ra, 32($sp)
    addiu $sp, $sp, 40
    jr    $ra
    move  $v0, $zero

/* OpenEvent(a0 = class, a1 = spec, a2 = mode, a3 = handler): the free block
 * with the lowest index gets the four fields, then status DISABLED.
 * -> handle, or 0xFFFFFFFF when none is free. */
    .globl ev_open
ev_open:
    lw    $t0, STANDIN_ECB_BASE_PTR($zero)
    lw    $t1, STANDIN_ECB_BYTES_PTR($zero)
    move  $t2, $zero
1:  sltiu $t3, $t1, STANDIN_ECB_SIZE
    bne   $t3, $zero, 3f
    nop
    lw    $t3, STANDIN_ECB_STATUS($t0)
    nop
    beq   $t3, $zero, 2f
    nop
    addiu $t0, $t0, STANDIN_ECB_SIZE
    addiu $t1, $t1, -STANDIN_ECB_SIZE
    b     1b
    addiu $t2, $t2, 1
2:  sw    $a0, STANDIN_ECB_CLASS($t0)
    sw    $a1, STANDIN_ECB_SPEC($t0)
    sw    $a2, STANDIN_ECB_MODE($t0)
    sw    $a3, STANDIN_ECB_HANDLER($t0)
    addiu $t3, $zero, STANDIN_EV_DISABLED
    sw    $t3, STANDIN_ECB_STATUS($t0)
    lui   $v0, STANDIN_EVENT_HANDLE >> 16
    jr    $ra
    or    $v0, $v0, $t2
3:  jr    $ra
    addiu $v0, $zero, -1

/* CloseEvent(a0 = handle) -> 1: the block becomes free. */
    .globl ev_close
ev_close:
    EVENT_BLOCK_TO_T0
    sw    $zero, STANDIN_ECB_STATUS($t0)
    jr    $ra
    addiu $v0, $zero, 1

/* WaitEvent(a0 = handle): READY -> ENABLED and 1; ENABLED: wait until it
 * is READY, then the same; anything else -> 0. */
    .globl ev_wait
ev_wait:
    EVENT_BLOCK_TO_T0
1:  lw    $t1, STANDIN_ECB_STATUS($t0)
    addiu $t2, $zero, STANDIN_EV_READY
    beq   $t1, $t2, 2f
    addiu $t2, $zero, STANDIN_EV_ENABLED
    beq   $t1, $t2, 1b
    nop
    jr    $ra
    move  $v0, $zero
2:  sw    $t2, STANDIN_ECB_STATUS($t0)
    jr    $ra
    addiu $v0, $zero, 1

/* TestEvent(a0 = handle): READY -> ENABLED and 1; otherwise 0. */
    .globl ev_test
ev_test:
    EVENT_BLOCK_TO_T0
    lw    $t1, STANDIN_ECB_STATUS($t0)
    addiu $t2, $zero, STANDIN_EV_READY
    bne   $t1, $t2, 1f
    move  $v0, $zero
    addiu $t2, $zero, STANDIN_EV_ENABLED
    sw    $t2, STANDIN_ECB_STATUS($t0)
    addiu $v0, $zero, 1
1:  jr    $ra
    nop

/* EnableEvent(a0 = handle) -> 1: a block in use becomes ENABLED. */
    .globl ev_enable
ev_enable:
    EVENT_BLOCK_TO_T0
    lw    $t1, STANDIN_ECB_STATUS($t0)
    nop
    beq   $t1, $zero, 1f
    addiu $v0, $zero, 1
    addiu $t1, $zero, STANDIN_EV_ENABLED
    sw    $t1, STANDIN_ECB_STATUS($t0)
1:  jr    $ra
    nop

/* DisableEvent(a0 = handle) -> 1: a block in use becomes DISABLED. */
    .globl ev_disable
ev_disable:
    EVENT_BLOCK_TO_T0
    lw    $t1, STANDIN_ECB_STATUS($t0)
    nop
    beq   $t1, $zero, 1f
    addiu $v0, $zero, 1
    addiu $t1, $zero, STANDIN_EV_DISABLED
    sw    $t1, STANDIN_ECB_STATUS($t0)
1:  jr    $ra
    nop

/* ---- threads ---- */

/* OpenThread(a0 = entry pc, a1 = sp, a2 = gp): the first free TCB gets
 * the entry as resume pc, sp, gp, ra = 0 (returning from the entry ends
 * the thread), the thread SR word and zeros elsewhere.
 * -> handle, or 0xFFFFFFFF when none is free. */
    .globl th_open
th_open:
    lw    $t0, STANDIN_TCB_BASE_PTR($zero)
    lw    $t1, STANDIN_TCB_BYTES_PTR($zero)
    move  $t2, $zero
1:  sltiu $t3, $t1, STANDIN_TCB_SIZE
    bne   $t3, $zero, 3f
    nop
    lw    $t3, STANDIN_TCB_STATUS($t0)
    addiu $t4, $zero, STANDIN_TCB_FREE
    beq   $t3, $t4, 2f
    nop
    addiu $t0, $t0, STANDIN_TCB_SIZE
    addiu $t1, $t1, -STANDIN_TCB_SIZE
    b     1b
    addiu $t2, $t2, 1
2:  addiu $t3, $t0, 8                   /* registers, pc, HI, LO, SR, Cause */
    addiu $t4, $t0, STANDIN_TCB_CAUSE + 4
4:  sw    $zero, 0($t3)
    addiu $t3, $t3, 4
    bne   $t3, $t4, 4b
    nop
    sw    $a1, 8 + 4 * 29($t0)
    sw    $a2, 8 + 4 * 28($t0)
    sw    $a0, STANDIN_TCB_PC($t0)
    addiu $t3, $zero, STANDIN_THREAD_SR
    sw    $t3, STANDIN_TCB_SR($t0)
    addiu $t3, $zero, STANDIN_TCB_IN_USE
    sw    $t3, STANDIN_TCB_STATUS($t0)
    lui   $v0, STANDIN_THREAD_HANDLE >> 16
    jr    $ra
    or    $v0, $v0, $t2
3:  jr    $ra
    addiu $v0, $zero, -1

/* ChangeThread(a0 = handle): the switch itself happens at the SYSCALL
 * (code 3, a1 = the TCB); the thread resumes at its ra. */
    .globl th_change
th_change:
    andi  $t0, $a0, 0xFFFF
    sll   $t1, $t0, 7
    sll   $t0, $t0, 6
    addu  $t0, $t0, $t1                 /* 192 x index */
    lw    $t1, STANDIN_TCB_BASE_PTR($zero)
    nop
    addu  $a1, $t0, $t1
    addiu $a0, $zero, 3
    syscall
    jr    $ra
    nop

/* ---- exceptions ---- */

/* ReturnFromException: resume the current thread from its TCB; finishes a
 * handler that left through the custom exit. */
    .globl exc_return
exc_return:
    RESTORE_FROM_CURRENT_TCB
    jr    $k0
    rfe

/* SetCustomExitFromException(a0 = buffer; 0 = none). */
    .globl exc_set_custom
exc_set_custom:
    jr    $ra
    sw    $a0, STANDIN_CUSTOM_EXIT($zero)

/* The exception handler, entered through the RAM vector with SR pushed and
 * Cause and EPC set. It touches only k0 and k1 until the interrupted
 * registers are in the current TCB. */
    .org STANDIN_EXC_HANDLER - STANDIN_KERNEL_RUN
    .globl exc_handler
exc_handler:
    j     exc_entry
    nop

/* Leaves the handler through the registered buffer: its JR RA is the
 * handler's return to the code that registered it. */
    .globl exc_custom_exit
exc_custom_exit:
    lw    $k0, STANDIN_CUSTOM_EXIT($zero)
    nop
    lw    $ra, STANDIN_CX_RA($k0)
    lw    $sp, STANDIN_CX_SP($k0)
    lw    $fp, STANDIN_CX_FP($k0)
    lw    $s0, STANDIN_CX_S(0)($k0)
    lw    $s1, STANDIN_CX_S(1)($k0)
    lw    $s2, STANDIN_CX_S(2)($k0)
    lw    $s3, STANDIN_CX_S(3)($k0)
    lw    $s4, STANDIN_CX_S(4)($k0)
    lw    $s5, STANDIN_CX_S(5)($k0)
    lw    $s6, STANDIN_CX_S(6)($k0)
    lw    $s7, STANDIN_CX_S(7)($k0)
    lw    $gp, STANDIN_CX_GP($k0)
    jr    $ra
    nop

/* The normal way out: a NOP that games may patch, then the current
 * thread's registers. */
    .org STANDIN_PATCH_POINT - STANDIN_KERNEL_RUN
exc_resume:
    nop
    RESTORE_FROM_CURRENT_TCB
    jr    $k0
    rfe

exc_entry:
    mfc0  $k0, $13
    nop
    sw    $k0, STANDIN_LAST_CAUSE($zero)
    mfc0  $k0, $14
    nop
    sw    $k0, STANDIN_LAST_EPC($zero)
    mfc0  $k0, $12
    nop
    sw    $k0, STANDIN_LAST_SR($zero)
    lw    $k0, STANDIN_LAST_CAUSE($zero)
    nop
    andi  $k0, $k0, 0x7C
    addiu $k0, $k0, -(8 << 2)
    beq   $k0, $zero, exc_syscall
    nop

    CURRENT_TCB_TO_K0
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,27,28,29,30,31
    sw    $\r, 8 + 4 * \r($k0)
    .endr
    mfhi  $v0
    sw    $v0, STANDIN_TCB_HI($k0)
    mflo  $v0
    sw    $v0, STANDIN_TCB_LO($k0)
    lw    $v0, STANDIN_LAST_EPC($zero)
    nop
    sw    $v0, STANDIN_TCB_PC($k0)
    lw    $v0, STANDIN_LAST_SR($zero)
    nop
    sw    $v0, STANDIN_TCB_SR($k0)
    lw    $v0, STANDIN_LAST_CAUSE($zero)
    nop
    sw    $v0, STANDIN_TCB_CAUSE($k0)
    andi  $v0, $v0, 0x7C
    bne   $v0, $zero, exc_resume        /* nothing to serve but interrupts */
    nop

    /* Taken on a GTE command, an interrupt finds the command done: the
     * thread goes on after it. */
    lw    $v0, STANDIN_LAST_EPC($zero)
    nop
    lw    $v1, 0($v0)
    nop
    srl   $v1, $v1, 25
    xori  $v1, $v1, 0x25
    bne   $v1, $zero, 3f
    addiu $v0, $v0, 4
    sw    $v0, STANDIN_TCB_PC($k0)
3:

    /* Acknowledge the enabled lines that are pending; count VBlanks. */
    lui   $t0, 0x1F80
    lw    $t1, 0x1070($t0)              /* I_STAT */
    lw    $t2, 0x1074($t0)              /* I_MASK */
    nop
    and   $t1, $t1, $t2
    nor   $t2, $t1, $zero
    sw    $t2, 0x1070($t0)
    andi  $t1, $t1, 1
    beq   $t1, $zero, 1f
    nop
    lw    $t1, STANDIN_VBLANK_COUNT($zero)
    nop
    addiu $t1, $t1, 1
    sw    $t1, STANDIN_VBLANK_COUNT($zero)

1:  lw    $t0, STANDIN_IRQ_CALLBACK($zero)
    nop
    beq   $t0, $zero, 2f
    nop
    li    $sp, STANDIN_EXC_STACK_TOP
    jalr  $t0
    nop

2:  lw    $t0, STANDIN_CUSTOM_EXIT($zero)
    nop
    beq   $t0, $zero, exc_resume
    nop
    jal   exc_custom_exit
    nop
    j     exc_resume                    /* not reached: the buffer's ra takes over */
    nop

/* SYSCALL: counted, a0 kept, back to the instruction after it. */
exc_syscall:
    lw    $k0, STANDIN_SYSCALL_COUNT($zero)
    nop
    addiu $k0, $k0, 1
    sw    $k0, STANDIN_SYSCALL_COUNT($zero)
    sw    $a0, STANDIN_SYSCALL_A0($zero)
    mfc0  $k0, $14
    nop
    addiu $k0, $k0, 4
    jr    $k0
    rfe
