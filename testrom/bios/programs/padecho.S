/* Polls the pad on port 1 every frame for good (as padpoll does) and shows
 * what it answered, so a run in a window can be read from a screenshot:
 * button bits 15..0 along the top, ID bits 7..0 below (standin.h). */
#include "../standin.h"

    .set noreorder

#include "sio.inc"

#define GP0 0x1810
#define GP1 0x1814
#define SET 0x02FFFFFF                  /* fill white */
#define CLEAR 0x02404040                /* fill dark grey */

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $s7, 0x1F80
    la    $t0, gp1_words
    la    $t1, gp1_end
1:  lw    $t4, 0($t0)
    addiu $t0, $t0, 4
    bne   $t0, $t1, 1b
    sw    $t4, GP1($s7)
frame:
    lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
1:  lw    $t1, STANDIN_VBLANK_COUNT($zero)
    nop
    beq   $t1, $t0, 1b
    nop
    jal   sio_select
    li    $a0, 0x1003
    XFER  0x01, 1
    XFER  0x42, 1
    move  $s3, $v0                      /* ID */
    XFER  0x00, 1                       /* 0x5A */
    XFER  0x00, 1
    move  $s4, $v0                      /* buttons, low byte */
    xori  $s5, $s3, 0x73                /* 0 for an analog pad: more bytes follow */
    li    $a0, 0
    jal   sio_xfer
    sltiu $a1, $s5, 1
    sll   $v0, $v0, 8
    or    $s4, $s4, $v0
    bne   $s5, $zero, 2f
    nop
    XFER  0x00, 1                       /* the four axis bytes */
    XFER  0x00, 1
    XFER  0x00, 1
    XFER  0x00, 0
2:  jal   sio_select
    move  $a0, $zero
    sw    $s3, STANDIN_MB_PE_ID($s0)
    sw    $s4, STANDIN_MB_PE_BUTTONS($s0)

    /* Button bits 15..0, left to right. */
    li    $s6, 15
    move  $s5, $zero                    /* y 0, x */
    li    $s2, (STANDIN_PE_ROW_H << 16) | STANDIN_PE_BIT_W
    jal   cells
    move  $s1, $s4
    /* ID bits 7..0 below. */
    li    $s6, 7
    li    $s5, STANDIN_PE_ROW_H << 16
    li    $s2, (STANDIN_PE_ROW_H << 16) | (2 * STANDIN_PE_BIT_W)
    jal   cells
    move  $s1, $s3
    b     frame
    nop

/* One fill per bit of s1 from bit s6 down to 0: s5 the first cell's
 * position (y << 16 | x), s2 a cell's size (h << 16 | w). */
cells:
    srlv  $t0, $s1, $s6
    andi  $t0, $t0, 1
    li    $t1, CLEAR
    beq   $t0, $zero, 1f
    nop
    li    $t1, SET
1:  sw    $t1, GP0($s7)
    sw    $s5, GP0($s7)
    sw    $s2, GP0($s7)
    andi  $t2, $s2, 0xFFFF
    addu  $s5, $s5, $t2
    bne   $s6, $zero, cells
    addiu $s6, $s6, -1
    jr    $ra
    nop

    .section .data
    .align 2
gp1_words:
    .word 0x00000000                    /* reset */
    .word 0x08000027                    /* 640 wide, 480 interlaced, 15-bit */
    .word 0x05000000                    /* display start 0, 0 */
    .word 0x03000000                    /* display on */
gp1_end:
