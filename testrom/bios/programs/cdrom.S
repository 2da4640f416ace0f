/* Talks to the CD-ROM controller through its registers with the CD-ROM
 * interrupt masked: sends get status, get ID and test 0x20, polls I_STAT
 * bit 2 for every response, reads the response type and bytes, acknowledges
 * the controller and I_STAT, and records each response in the mailbox.
 * Then reads three sectors from 00:02:16 at single speed, each moved by
 * DMA channel 3 into SECTOR_BUF after its data-ready response, and pauses;
 * those responses are acknowledged without a record. */
#include "../standin.h"
#include "../cdrom.inc"

#define SECTOR_BUF 0x80101000           /* past the mailbox's records */

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $s1, 0x1F80                   /* I/O: I_STAT 0x1070, I_MASK 0x1074, CD-ROM 0x1800 */
    lw    $t0, 0x1074($s1)
    addiu $t1, $zero, -5                /* ~4: the CD-ROM line stays masked */
    and   $t0, $t0, $t1
    sw    $t0, 0x1074($s1)
    addiu $s2, $s0, STANDIN_MB_CD_RESP  /* the next response record */
    move  $s3, $zero                    /* responses recorded */

    addiu $a0, $zero, 0x01              /* get status */
    jal   cd_command
    move  $a1, $zero
    jal   cd_response
    nop

    addiu $a0, $zero, 0x1A              /* get ID: acknowledge, then complete */
    jal   cd_command
    move  $a1, $zero
    jal   cd_response
    nop
    jal   cd_response
    nop

    addiu $a0, $zero, 0x19              /* test 0x20: the controller's version */
    addiu $a1, $zero, 1
    jal   cd_command
    addiu $a2, $zero, 0x20
    jal   cd_response
    nop

    sw    $s3, STANDIN_MB_CD_COUNT($s0)

    lw    $t0, 0x10F0($s1)              /* DPCR: channel 3 on */
    nop
    ori   $t0, $t0, 0x8000
    sw    $t0, 0x10F0($s1)
    addiu $a0, $zero, 0x0E              /* set mode 0: 2048-byte sectors, single speed */
    addiu $a1, $zero, 1
    jal   cd_command
    move  $a2, $zero
    jal   cd_skip
    nop
    addiu $a0, $zero, 0x02              /* set location 00:02:16 (LBA 16) */
    addiu $a1, $zero, 3
    li    $a2, 0x160200
    jal   cd_command
    nop
    jal   cd_skip
    nop
    addiu $a0, $zero, 0x06              /* read */
    jal   cd_command
    move  $a1, $zero
    jal   cd_skip
    nop
    addiu $s4, $zero, 3                 /* sectors to move */
1:  jal   cd_skip                       /* data ready */
    nop
    sb    $zero, 0x1800($s1)
    addiu $t0, $zero, 0x80
    sb    $t0, 0x1803($s1)              /* index 0: want data */
    li    $t0, SECTOR_BUF
    sw    $t0, 0x10B0($s1)              /* MADR3 */
    addiu $t0, $zero, 512
    sw    $t0, 0x10B4($s1)              /* BCR3: 512 words */
    li    $t0, 0x11000000
    sw    $t0, 0x10B8($s1)              /* CHCR3: start and trigger, to RAM */
    CD_DMA_WAIT
    sb    $zero, 0x1803($s1)            /* index 0: data taken */
    addiu $s4, $s4, -1
    bne   $s4, $zero, 1b
    nop
    addiu $a0, $zero, 0x09              /* pause: acknowledge, then complete */
    jal   cd_command
    move  $a1, $zero
    jal   cd_skip
    nop
    jal   cd_skip
    nop

    li    $t0, STANDIN_CDROM_DONE
    sw    $t0, STANDIN_MB_CD_DONE($s0)
    jr    $zero
    nop

CD_COMMAND_FUNCTION

/* Waits for I_STAT bit 2, then records {type, byte count, bytes} and
 * acknowledges the controller and the interrupt line. */
cd_response:
    CD_RECORD_RESPONSE
    addiu $t0, $zero, 0x07
    sb    $t0, 0x1803($s1)              /* acknowledge (index 1) */
    addiu $t0, $zero, -5
    sw    $t0, 0x1070($s1)              /* I_STAT: the zero bit acknowledges line 2 */
    addiu $s2, $s2, STANDIN_CD_REC_SIZE
    jr    $ra
    addiu $s3, $s3, 1

/* Waits for I_STAT bit 2, drops the response and acknowledges the
 * controller and the interrupt line. */
cd_skip:
1:  lw    $t0, 0x1070($s1)
    nop
    andi  $t0, $t0, 4
    beq   $t0, $zero, 1b
    addiu $t0, $zero, 1
    sb    $t0, 0x1800($s1)              /* index 1 */
    CD_DRAIN_RESPONSE
    addiu $t0, $zero, 0x07
    sb    $t0, 0x1803($s1)
    addiu $t0, $zero, -5
    jr    $ra
    sw    $t0, 0x1070($s1)
