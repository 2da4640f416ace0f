/* Memory card 1 through serial port 0: identify (the card's ten-byte ID),
 * write frame 64 with the bytes 00..7F, write frame 65 with a wrong
 * checksum, read both back (frame 65 by a copy loop that reads the data
 * register and stores the byte in one block), identify again (the new-card
 * flag is gone). Every byte but a sequence's last waits for its acknowledge
 * on I_STAT (polled). */
#include "../standin.h"

    .set noreorder

#include "sio.inc"

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    jal   card_ident
    addiu $a0, $s0, STANDIN_MB_CS_IDENT

    li    $a0, 64
    jal   card_write
    li    $a1, 0x40                     /* 0x00 ^ 0x40 ^ (XOR of 00..7F = 0) */
    sw    $v0, STANDIN_MB_CS_END_W64($s0)
    li    $a0, 65
    jal   card_write
    li    $a1, 0x40                     /* wrong: frame 65 needs 0x41 */
    sw    $v0, STANDIN_MB_CS_END_W65($s0)
    li    $a0, 64
    jal   card_read
    addiu $a1, $s0, STANDIN_MB_CS_DATA64
    sw    $v0, STANDIN_MB_CS_END_R64($s0)
    sw    $v1, STANDIN_MB_CS_SUM_R64($s0)
    li    $a0, 65
    jal   card_copy
    addiu $a1, $s0, STANDIN_MB_CS_DATA65
    sw    $v0, STANDIN_MB_CS_END_R65($s0)
    jal   card_ident
    addiu $a0, $s0, STANDIN_MB_CS_IDENT2
    la    $t0, .Lcard_read_store
    sw    $t0, STANDIN_MB_CS_PC_READ($s0)
    la    $t0, .Lcard_copy_store
    sw    $t0, STANDIN_MB_CS_PC_COPY($s0)
    li    $t0, STANDIN_CS_DONE
    sw    $t0, STANDIN_MB_CS_DONE($s0)
    jr    $zero
    nop

    .text
/* card_ident(a0 = 10-byte destination): 81 53 and eight more bytes, the
 * answers stored; the last one is not acknowledged. */
card_ident:
    ENTER
    move  $s3, $a0
    jal   sio_select
    li    $a0, 0x1003
    XFER  0x81, 1
    sb    $v0, 0($s3)
    XFER  0x53, 1
    sb    $v0, 1($s3)
    li    $s1, 2
1:  move  $a0, $zero
    sltiu $a1, $s1, 9
    jal   sio_xfer
    nop
    addu  $t0, $s3, $s1
    sb    $v0, 0($t0)
    addiu $s1, $s1, 1
    sltiu $t0, $s1, 10
    bne   $t0, $zero, 1b
    nop
    jal   sio_select
    move  $a0, $zero
    LEAVE

/* card_begin(a0 = command, a1 = frame): selects port 1 and sends the
 * select, the command, two bytes and the frame number, all acknowledged. */
card_begin:
    ENTER
    move  $s2, $a0
    move  $s3, $a1
    jal   sio_select
    li    $a0, 0x1003
    XFER  0x81, 1
    move  $a0, $s2
    jal   sio_xfer
    li    $a1, 1
    XFER  0x00, 1
    XFER  0x00, 1
    srl   $a0, $s3, 8
    jal   sio_xfer
    li    $a1, 1
    andi  $a0, $s3, 0xFF
    jal   sio_xfer
    li    $a1, 1
    LEAVE

/* card_end(a0 = last byte) -> v0 = its answer, unacknowledged; deselects. */
card_end:
    ENTER
    jal   sio_xfer
    move  $a1, $zero
    move  $s1, $v0
    jal   sio_select
    move  $a0, $zero
    move  $v0, $s1
    LEAVE

/* card_write(a0 = frame, a1 = checksum) -> v0 = end byte. Data 00..7F. */
card_write:
    ENTER
    move  $s3, $a1
    move  $a1, $a0
    jal   card_begin
    li    $a0, 0x57
    move  $s1, $zero
1:  move  $a0, $s1
    jal   sio_xfer
    li    $a1, 1
    addiu $s1, $s1, 1
    sltiu $t0, $s1, 128
    bne   $t0, $zero, 1b
    nop
    move  $a0, $s3
    jal   sio_xfer
    li    $a1, 1
    XFER  0x00, 1
    XFER  0x00, 1
    jal   card_end
    move  $a0, $zero
    LEAVE

/* card_read(a0 = frame, a1 = 128-byte destination) -> v0 = end byte,
 * v1 = checksum. */
card_read:
    ENTER
    move  $s3, $a1
    move  $a1, $a0
    jal   card_begin
    li    $a0, 0x52
    XFER  0x00, 1                       /* 5C */
    XFER  0x00, 1                       /* 5D */
    XFER  0x00, 1                       /* MSB */
    XFER  0x00, 1                       /* LSB */
    move  $s1, $zero
1:  move  $a0, $zero
    jal   sio_xfer
    li    $a1, 1
    addu  $t0, $s3, $s1
.Lcard_read_store:
    sb    $v0, 0($t0)
    addiu $s1, $s1, 1
    sltiu $t0, $s1, 128
    bne   $t0, $zero, 1b
    nop
    XFER  0x00, 1
    move  $s3, $v0                      /* checksum */
    jal   card_end
    move  $a0, $zero
    move  $v1, $s3
    LEAVE

/* card_copy(a0 = frame, a1 = 128-byte destination) -> v0 = end byte,
 * v1 = checksum: card_read with the data loop written out, so that the data
 * register's read and the store of its byte lie in one block. */
card_copy:
    ENTER
    move  $s3, $a1
    move  $a1, $a0
    jal   card_begin
    li    $a0, 0x52
    XFER  0x00, 1                       /* 5C */
    XFER  0x00, 1                       /* 5D */
    XFER  0x00, 1                       /* MSB */
    XFER  0x00, 1                       /* LSB */
    move  $s1, $zero
    lui   $t9, 0x1F80
1:  sb    $zero, 0x1040($t9)
2:  lhu   $t0, 0x1044($t9)
    nop
    andi  $t0, $t0, 2
    beq   $t0, $zero, 2b
    nop
    lbu   $v0, 0x1040($t9)
    addu  $t0, $s3, $s1
.Lcard_copy_store:
    sb    $v0, 0($t0)
    li    $t1, 20000
3:  lw    $t0, 0x1070($t9)
    addiu $t1, $t1, -1
    andi  $t0, $t0, 0x80
    bne   $t0, $zero, 4f
    nop
    bne   $t1, $zero, 3b
    nop
4:  lhu   $t0, 0x104A($t9)
    nop
    ori   $t0, $t0, 0x10
    sh    $t0, 0x104A($t9)
    li    $t0, 0xFFFFFF7F
    sw    $t0, 0x1070($t9)
    addiu $s1, $s1, 1
    sltiu $t0, $s1, 128
    bne   $t0, $zero, 1b
    nop
    XFER  0x00, 1
    move  $s3, $v0                      /* checksum */
    jal   card_end
    move  $a0, $zero
    move  $v1, $s3
    LEAVE
