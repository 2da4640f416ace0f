/* Serial port 0 as programs drive it with the interrupt masked: every byte
 * is written, its answer awaited on STAT bit 1, and its acknowledge on
 * I_STAT bit 7 (polled), which is then cleared at the port and at I_STAT. */
#include "../standin.h"

    .set noreorder
    .text

/* sio_xfer(a0 = byte, a1 = wait for the acknowledge) -> v0 = answer,
 * v1 = 1 when acknowledged (0 after a timeout, or when not waited for).
 * Uses t0, t1, t9. */
    .globl sio_xfer
sio_xfer:
    lui   $t9, 0x1F80
    sb    $a0, 0x1040($t9)
1:  lhu   $t0, 0x1044($t9)
    nop
    andi  $t0, $t0, 2
    beq   $t0, $zero, 1b
    nop
    lbu   $v0, 0x1040($t9)
    beq   $a1, $zero, 3f
    move  $v1, $zero
    li    $t1, 20000
2:  lw    $t0, 0x1070($t9)
    addiu $t1, $t1, -1
    andi  $t0, $t0, 0x80
    bne   $t0, $zero, 4f
    nop
    bne   $t1, $zero, 2b
    nop
    b     3f
    nop
4:  li    $v1, 1
    lhu   $t0, 0x104A($t9)
    nop
    ori   $t0, $t0, 0x10
    sh    $t0, 0x104A($t9)
    li    $t0, 0xFFFFFF7F
    sw    $t0, 0x1070($t9)
3:  jr    $ra
    nop

/* sio_select(a0 = CTRL value): TX enable and DTR for the port in bit 13. */
    .globl sio_select
sio_select:
    lui   $t9, 0x1F80
    jr    $ra
    sh    $a0, 0x104A($t9)
