/* Talks to the CD-ROM controller through its registers with the CD-ROM
 * interrupt masked: sends get status, get ID and test 0x20, polls I_STAT
 * bit 2 for every response, reads the response type and bytes, acknowledges
 * the controller and I_STAT, and records each response in the mailbox. */
#include "../standin.h"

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
    li    $t0, STANDIN_CDROM_DONE
    sw    $t0, STANDIN_MB_CD_DONE($s0)
    jr    $zero
    nop

/* (command, parameter count 0 or 1, parameter): at index 0, the parameter
 * into the parameter FIFO, then the command byte. */
cd_command:
    sb    $zero, 0x1800($s1)
    beq   $a1, $zero, 1f
    nop
    sb    $a2, 0x1802($s1)
1:  jr    $ra
    sb    $a0, 0x1801($s1)

/* Waits for I_STAT bit 2, then records {type, byte count, bytes} and
 * acknowledges the controller and the interrupt line. */
cd_response:
1:  lw    $t0, 0x1070($s1)
    nop
    andi  $t0, $t0, 4
    beq   $t0, $zero, 1b
    nop
    addiu $t0, $zero, 1
    sb    $t0, 0x1800($s1)              /* index 1: the flag register */
    lbu   $t1, 0x1803($s1)
    nop
    andi  $t1, $t1, 7
    sw    $t1, STANDIN_CD_REC_TYPE($s2)
    move  $t3, $zero                    /* bytes read */
2:  lbu   $t0, 0x1800($s1)
    nop
    andi  $t0, $t0, 0x20                /* response FIFO not empty */
    beq   $t0, $zero, 3f
    nop
    lbu   $t0, 0x1801($s1)
    addu  $t4, $s2, $t3
    sb    $t0, STANDIN_CD_REC_BYTES($t4)
    b     2b
    addiu $t3, $t3, 1
3:  sw    $t3, STANDIN_CD_REC_COUNT($s2)
    addiu $t0, $zero, 0x07
    sb    $t0, 0x1803($s1)              /* acknowledge (index 1) */
    addiu $t0, $zero, -5
    sw    $t0, 0x1070($s1)              /* I_STAT: the zero bit acknowledges line 2 */
    addiu $s2, $s2, STANDIN_CD_REC_SIZE
    jr    $ra
    addiu $s3, $s3, 1
