/* Polls the pad on port 1 once per VBlank, reading the ID and the buttons
 * (and keeping the four axis bytes when the ID says analog), then selects port 2,
 * where no pad answers. Interrupt 7 stays masked while a pad answers: I_STAT
 * is polled. */
#include "../standin.h"

    .set noreorder

#include "sio.inc"

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    move  $s1, $zero                    /* frame */
frame:
    lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
1:  lw    $t1, STANDIN_VBLANK_COUNT($zero)
    nop
    beq   $t1, $t0, 1b
    nop
    sll   $s2, $s1, 4
    addu  $s2, $s2, $s0                 /* the frame's record */
    sw    $t1, STANDIN_MB_PP_FRAME(0) + STANDIN_PP_COUNT($s2)
    jal   sio_select
    li    $a0, 0x1003
    XFER  0x01, 1
    XFER  0x42, 1
    sw    $v0, STANDIN_MB_PP_FRAME(0) + STANDIN_PP_ID($s2)
    move  $s3, $v0
    XFER  0x00, 1                       /* 0x5A */
    XFER  0x00, 1
    move  $s4, $v0                      /* buttons, low byte */
    xori  $s5, $s3, 0x73                /* 0 for an analog pad: more bytes follow */
    li    $a0, 0
    jal   sio_xfer
    sltiu $a1, $s5, 1
    sll   $v0, $v0, 8
    or    $s4, $s4, $v0
    sw    $s4, STANDIN_MB_PP_FRAME(0) + STANDIN_PP_BUTTONS($s2)
    bne   $s5, $zero, 2f
    nop
    XFER  0x00, 1
    sb    $v0, STANDIN_MB_PP_FRAME(0) + STANDIN_PP_AXES + 0($s2)
    XFER  0x00, 1
    sb    $v0, STANDIN_MB_PP_FRAME(0) + STANDIN_PP_AXES + 1($s2)
    XFER  0x00, 1
    sb    $v0, STANDIN_MB_PP_FRAME(0) + STANDIN_PP_AXES + 2($s2)
    XFER  0x00, 0
    sb    $v0, STANDIN_MB_PP_FRAME(0) + STANDIN_PP_AXES + 3($s2)
2:  jal   sio_select
    move  $a0, $zero
    addiu $s1, $s1, 1
    sltiu $t0, $s1, STANDIN_PP_FRAMES
    bne   $t0, $zero, frame
    nop

    /* Port 2: no pad. Line 7 is opened in I_MASK for the exchange (nothing
     * answers, so nothing is raised) and masked again after it. */
    lui   $t9, 0x1F80
    lw    $t0, 0x1074($t9)
    nop
    ori   $t0, $t0, 0x80
    sw    $t0, 0x1074($t9)
    jal   sio_select
    li    $a0, 0x3003
    XFER  0x01, 1
    sw    $v0, STANDIN_MB_PP_PORT2_RX($s0)
    sw    $v1, STANDIN_MB_PP_PORT2_ACK($s0)
    lui   $t9, 0x1F80
    lw    $t0, 0x1070($t9)
    nop
    andi  $t0, $t0, 0x80
    sw    $t0, STANDIN_MB_PP_PORT2_ISTAT($s0)
    jal   sio_select
    move  $a0, $zero
    lui   $t9, 0x1F80
    lw    $t0, 0x1074($t9)
    li    $t1, 0xFFFFFF7F
    and   $t0, $t0, $t1
    sw    $t0, 0x1074($t9)
    li    $t0, STANDIN_PP_DONE
    sw    $t0, STANDIN_MB_PP_DONE($s0)
    jr    $zero
    nop
