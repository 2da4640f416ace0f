/* Pauses a CD-ROM read and resumes it with the CD-ROM line masked: set mode
 * 0, set location 00:02:16, read, three sectors, pause, read again with no
 * new location, one sector, pause. Polls I_STAT bit 2 for every response,
 * records it (type, bytes) and, for a data-ready response, the sector's
 * first four bytes. */
#include "../standin.h"
#include "../cdrom.inc"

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
    addiu $s4, $s0, STANDIN_MB_CR_DATA  /* the next data word */
    move  $s5, $zero                    /* data words recorded */

    addiu $a0, $zero, 0x0E              /* set mode 0: 2048-byte sectors, single speed */
    addiu $a1, $zero, 1
    jal   cd_command
    move  $a2, $zero
    jal   cd_response
    nop

    addiu $a0, $zero, 0x02              /* set location 00:02:16 (LBA 16) */
    addiu $a1, $zero, 3
    li    $a2, 0x160200
    jal   cd_command
    nop
    jal   cd_response
    nop

    jal   read_sectors                  /* read: three sectors */
    addiu $s6, $zero, 3
    jal   pause
    nop
    jal   read_sectors                  /* read again: one sector */
    addiu $s6, $zero, 1
    jal   pause
    nop

    sw    $s3, STANDIN_MB_CD_COUNT($s0)
    sw    $s5, STANDIN_MB_CR_DATA_COUNT($s0)
    li    $t0, STANDIN_CDRESUME_DONE
    sw    $t0, STANDIN_MB_CD_DONE($s0)
    jr    $zero
    nop

/* Read (0x06), its acknowledge, then s6 data-ready responses. */
read_sectors:
    move  $s7, $ra
    addiu $a0, $zero, 0x06
    jal   cd_command
    move  $a1, $zero
    jal   cd_response
    nop
1:  jal   cd_response
    addiu $s6, $s6, -1
    bne   $s6, $zero, 1b
    nop
    jr    $s7
    nop

/* Pause (0x09): acknowledge, then complete. */
pause:
    move  $s7, $ra
    addiu $a0, $zero, 0x09
    jal   cd_command
    move  $a1, $zero
    jal   cd_response
    nop
    jal   cd_response
    nop
    jr    $s7
    nop

CD_COMMAND_FUNCTION

/* Waits for I_STAT bit 2, records {type, byte count, bytes}, reads the
 * first data word of a data-ready response, then acknowledges the
 * controller and the interrupt line. */
cd_response:
    CD_RECORD_RESPONSE
    addiu $t0, $zero, 1
    bne   $t1, $t0, 4f
    nop
    sb    $zero, 0x1800($s1)            /* index 0: request the sector's bytes */
    addiu $t0, $zero, 0x80
    sb    $t0, 0x1803($s1)
    lbu   $t0, 0x1802($s1)
    lbu   $t5, 0x1802($s1)
    lbu   $t6, 0x1802($s1)
    lbu   $t7, 0x1802($s1)
    sll   $t5, $t5, 8
    or    $t0, $t0, $t5
    sll   $t6, $t6, 16
    or    $t0, $t0, $t6
    sll   $t7, $t7, 24
    or    $t0, $t0, $t7
    sw    $t0, 0($s4)
    addiu $s4, $s4, 4
    addiu $s5, $s5, 1
    sb    $zero, 0x1803($s1)            /* request off */
    addiu $t0, $zero, 1
    sb    $t0, 0x1800($s1)              /* back to index 1 */
4:  addiu $t0, $zero, 0x07
    sb    $t0, 0x1803($s1)              /* acknowledge (index 1) */
    addiu $t0, $zero, -5
    sw    $t0, 0x1070($s1)              /* I_STAT: the zero bit acknowledges line 2 */
    addiu $s2, $s2, STANDIN_CD_REC_SIZE
    jr    $ra
    addiu $s3, $s3, 1
