/* The smallest program under the stand-in BIOS: records how it was started,
 * writes its mark and ends. Two functions serve the host tests of the
 * kernel: an event handler and an interrupt callback. */
#include "../standin.h"

    .set noreorder
    .set noat

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $t0, STANDIN_MAILBOX >> 16
    sw    $sp, STANDIN_MB_SMOKE_SP($t0)
    sw    $gp, STANDIN_MB_SMOKE_GP($t0)
    sw    $ra, STANDIN_MB_SMOKE_RA($t0)
    mfc0  $t1, $12
    nop
    sw    $t1, STANDIN_MB_SMOKE_SR($t0)
    li    $t1, STANDIN_SMOKE_MARK
    sw    $t1, STANDIN_MB_SMOKE_MARK($t0)
    jr    $zero
    nop

    .text

/* Event handler: counts its calls and logs (a0, a1) of the first few, then
 * spoils every register a called function may spoil. */
    .globl smoke_event_handler
smoke_event_handler:
    lui   $t0, STANDIN_MAILBOX >> 16
    lw    $t1, STANDIN_MB_EV_CALLS($t0)
    nop
    sltiu $t2, $t1, STANDIN_MB_EV_LOG_MAX
    beq   $t2, $zero, 1f
    sll   $t2, $t1, 3
    addu  $t2, $t2, $t0
    sw    $a0, STANDIN_MB_EV_LOG($t2)
    sw    $a1, STANDIN_MB_EV_LOG + 4($t2)
1:  addiu $t1, $t1, 1
    sw    $t1, STANDIN_MB_EV_CALLS($t0)
    li    $1, 0xBAD00001
    li    $2, 0xBAD00002
    li    $3, 0xBAD00003
    li    $4, 0xBAD00004
    li    $5, 0xBAD00005
    li    $6, 0xBAD00006
    li    $7, 0xBAD00007
    li    $8, 0xBAD00008
    li    $9, 0xBAD00009
    li    $10, 0xBAD0000A
    li    $11, 0xBAD0000B
    li    $12, 0xBAD0000C
    li    $13, 0xBAD0000D
    li    $14, 0xBAD0000E
    li    $15, 0xBAD0000F
    li    $24, 0xBAD00018
    li    $25, 0xBAD00019
    mthi  $1
    mtlo  $2
    jr    $ra
    nop

/* Interrupt callback: counts its calls and keeps the sp it was given. */
    .globl smoke_irq_callback
smoke_irq_callback:
    lui   $t0, STANDIN_MAILBOX >> 16
    lw    $t1, STANDIN_MB_CB_CALLS($t0)
    nop
    addiu $t1, $t1, 1
    sw    $t1, STANDIN_MB_CB_CALLS($t0)
    sw    $sp, STANDIN_MB_CB_SP($t0)
    jr    $ra
    nop
