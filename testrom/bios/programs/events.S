/* Drives the kernel's event functions through the B0 vector and records
 * what each call returned and what it left in the registers a caller keeps;
 * at the end it copies every event block (the table and the two spare
 * blocks after it) into the mailbox. Interrupts go off first: the run must
 * not depend on when a VBlank arrives, so that two runs can be compared
 * word for word.
 *
 * The host test derives every expected word from the step list below; its
 * layout constants mirror the ones here. */
#include "../standin.h"

/* Mailbox layout (offsets from STANDIN_MAILBOX). */
#define EV_MB_STEPS 0x000       /* records written */
#define EV_MB_DONE 0x004        /* EV_DONE once the blocks are copied */
#define EV_MB_H_CALLS 0x008     /* calls of ev_handler */
#define EV_MB_H_LOG 0x010       /* (a0, a1) of its first EV_H_LOG_MAX calls */
#define EV_H_LOG_MAX 8
#define EV_MB_BLOCKS 0x080      /* per block: class, status, spec, mode, handler */
#define EV_BLOCK_WORDS 5
#define EV_MB_REC 0x200         /* one 64-byte record per call */
#define EV_REC_SHIFT 6
#define EV_DONE 0xE7E70001

/* Record words: the call, its first argument, then what it left. */
#define EV_R_FN 0
#define EV_R_ARG 4
#define EV_R_V0 8
#define EV_R_S(n) (12 + 4 * (n))
#define EV_R_FP 44
#define EV_R_SP 48
#define EV_R_GP 52
#define EV_R_RA 56

/* The record's "function" for the SYSCALL that turns interrupts off. */
#define EV_FN_CRITICAL 0x100

/* Classes the blocks are opened with. */
#define C1 0xF0000001
#define C2 0xF0000002
#define C3 0xF0000003
#define C4 0xF0000004
#define READY STANDIN_EV_MODE_READY
#define CALL STANDIN_EV_MODE_CALL
/* No blanks: the result is passed on as one macro argument. */
#define H(i) (STANDIN_EVENT_HANDLE|(i))

    .set noreorder
    .set noat

/* Appends a record for the call just made. Uses t0-t3 only. */
.macro RECORD fn, arg
    lui   $t0, STANDIN_MAILBOX >> 16
    lw    $t1, EV_MB_STEPS($t0)
    nop
    sll   $t2, $t1, EV_REC_SHIFT
    addu  $t2, $t2, $t0
    li    $t3, \fn
    sw    $t3, EV_MB_REC + EV_R_FN($t2)
    li    $t3, \arg
    sw    $t3, EV_MB_REC + EV_R_ARG($t2)
    sw    $v0, EV_MB_REC + EV_R_V0($t2)
    sw    $s0, EV_MB_REC + EV_R_S(0)($t2)
    sw    $s1, EV_MB_REC + EV_R_S(1)($t2)
    sw    $s2, EV_MB_REC + EV_R_S(2)($t2)
    sw    $s3, EV_MB_REC + EV_R_S(3)($t2)
    sw    $s4, EV_MB_REC + EV_R_S(4)($t2)
    sw    $s5, EV_MB_REC + EV_R_S(5)($t2)
    sw    $s6, EV_MB_REC + EV_R_S(6)($t2)
    sw    $s7, EV_MB_REC + EV_R_S(7)($t2)
    sw    $fp, EV_MB_REC + EV_R_FP($t2)
    sw    $sp, EV_MB_REC + EV_R_SP($t2)
    sw    $gp, EV_MB_REC + EV_R_GP($t2)
    sw    $ra, EV_MB_REC + EV_R_RA($t2)
    addiu $t1, $t1, 1
    sw    $t1, EV_MB_STEPS($t0)
.endm

/* One B0 call with up to four arguments, then its record. */
.macro B0 fn, x0, x1=0, x2=0, x3=0
    li    $a0, \x0
    li    $a1, \x1
    li    $a2, \x2
    la    $a3, \x3
    jal   ev_b0
    addiu $t1, $zero, \fn
    RECORD \fn, \x0
.endm

.macro OPEN cls, spec, mode, handler=0
    B0    STANDIN_B0_OPEN_EVENT, \cls, \spec, \mode, \handler
.endm
.macro CLOSE i
    B0    STANDIN_B0_CLOSE_EVENT, H(\i)
.endm
.macro ENABLE i
    B0    STANDIN_B0_ENABLE_EVENT, H(\i)
.endm
.macro DISABLE i
    B0    STANDIN_B0_DISABLE_EVENT, H(\i)
.endm
.macro TESTEV i
    B0    STANDIN_B0_TEST_EVENT, H(\i)
.endm
.macro WAITEV i
    B0    STANDIN_B0_WAIT_EVENT, H(\i)
.endm
.macro DELIVER cls, spec
    B0    STANDIN_B0_DELIVER_EVENT, \cls, \spec
.endm

    .section .text.start, "ax"
    .globl _start
_start:
    /* Step 0: EnterCriticalSection (v0 = the interrupt enable it found). */
    addiu $a0, $zero, 1
    syscall
    RECORD EV_FN_CRITICAL, 1

    /* Values every call must keep. */
    li    $s0, 0x5EED0010
    li    $s1, 0x5EED0011
    li    $s2, 0x5EED0012
    li    $s3, 0x5EED0013
    li    $s4, 0x5EED0014
    li    $s5, 0x5EED0015
    li    $s6, 0x5EED0016
    li    $s7, 0x5EED0017
    li    $fp, 0x5EED001E
    li    $gp, 0x5EED001C

    /* Steps 1-16: the whole table. Blocks 0-7 are the delivery cases for
     * class C1, spec 0x20: 0 is marked ready, 1 and 6 call the handler,
     * 2 stays disabled, 3 has another spec, 4 another class, 5 has no
     * handler, 7 neither mode. 8-15 are class C3 with their index as
     * spec; 12 calls the handler. */
    OPEN  C1, 0x20, READY               /* 1 */
    OPEN  C1, 0x20, CALL, ev_handler    /* 2 */
    OPEN  C1, 0x20, READY               /* 3 */
    OPEN  C1, 0x40, READY               /* 4 */
    OPEN  C2, 0x20, READY               /* 5 */
    OPEN  C1, 0x20, CALL                /* 6 */
    OPEN  C1, 0x20, CALL, ev_handler    /* 7 */
    OPEN  C1, 0x20, 0x3000, ev_handler  /* 8 */
    OPEN  C3, 8, READY                  /* 9 */
    OPEN  C3, 9, READY                  /* 10 */
    OPEN  C3, 10, READY                 /* 11 */
    OPEN  C3, 11, READY                 /* 12 */
    OPEN  C3, 12, CALL, ev_handler      /* 13 */
    OPEN  C3, 13, READY                 /* 14 */
    OPEN  C3, 14, READY                 /* 15 */
    OPEN  C3, 15, READY                 /* 16 */
    OPEN  C4, 0x99, READY               /* 17: table full */
    CLOSE 9                             /* 18 */
    OPEN  C4, 0x99, READY               /* 19: takes block 9 */
    CLOSE 15                            /* 20 */
    ENABLE 15                           /* 21: free, stays free */
    DISABLE 15                          /* 22 */
    ENABLE 0                            /* 23 */
    ENABLE 1                            /* 24 */
    ENABLE 3                            /* 25 */
    ENABLE 4                            /* 26 */
    ENABLE 5                            /* 27 */
    ENABLE 6                            /* 28 */
    ENABLE 7                            /* 29 */
    ENABLE 12                           /* 30 */
    ENABLE 10                           /* 31 */
    DISABLE 10                          /* 32 */
    DISABLE 8                           /* 33: already disabled */
    TESTEV 0                            /* 34: enabled, not ready */
    TESTEV 2                            /* 35: disabled */
    DELIVER C1, 0x20                    /* 36: 0 ready; handler for 1, 6 */
    TESTEV 0                            /* 37: ready */
    TESTEV 0                            /* 38: taken */
    DELIVER C3, 12                      /* 39: handler for 12 */
    DELIVER C1, 0x20                    /* 40: 0 ready; handler for 1, 6 */
    WAITEV 0                            /* 41: ready */
    WAITEV 2                            /* 42: disabled */

    /* The spare blocks past the table: 16 as if opened, 17 ready and
     * matching class C1, spec 0x20. */
    lw    $t0, STANDIN_ECB_BASE_PTR($zero)
    addiu $t1, $zero, STANDIN_EV_DISABLED
    sw    $t1, 16 * STANDIN_ECB_SIZE + STANDIN_ECB_STATUS($t0)
    li    $t1, C1
    sw    $t1, 17 * STANDIN_ECB_SIZE + STANDIN_ECB_CLASS($t0)
    addiu $t1, $zero, 0x20
    sw    $t1, 17 * STANDIN_ECB_SIZE + STANDIN_ECB_SPEC($t0)
    addiu $t1, $zero, READY
    sw    $t1, 17 * STANDIN_ECB_SIZE + STANDIN_ECB_MODE($t0)
    addiu $t1, $zero, STANDIN_EV_READY
    sw    $t1, 17 * STANDIN_ECB_SIZE + STANDIN_ECB_STATUS($t0)

    ENABLE 16                           /* 43 */
    DISABLE 16                          /* 44 */
    TESTEV 17                           /* 45: ready */
    TESTEV 17                           /* 46: taken */
    CLOSE 16                            /* 47 */
    DELIVER C1, 0x20                    /* 48: 17 lies past the table */
    DISABLE 6                           /* 49 */
    DELIVER C1, 0x20                    /* 50: 0 still ready; handler for 1 */
    CLOSE 1                             /* 51 */

    /* Every block, the spare ones included. */
    lw    $t0, STANDIN_ECB_BASE_PTR($zero)
    lui   $t1, STANDIN_MAILBOX >> 16
    addiu $t1, $t1, EV_MB_BLOCKS
    addiu $t2, $zero, STANDIN_ECB_COUNT + STANDIN_ECB_SPARE
1:  lw    $t3, STANDIN_ECB_CLASS($t0)
    nop
    sw    $t3, 0($t1)
    lw    $t3, STANDIN_ECB_STATUS($t0)
    nop
    sw    $t3, 4($t1)
    lw    $t3, STANDIN_ECB_SPEC($t0)
    nop
    sw    $t3, 8($t1)
    lw    $t3, STANDIN_ECB_MODE($t0)
    nop
    sw    $t3, 12($t1)
    lw    $t3, STANDIN_ECB_HANDLER($t0)
    nop
    sw    $t3, 16($t1)
    addiu $t0, $t0, STANDIN_ECB_SIZE
    addiu $t2, $t2, -1
    bne   $t2, $zero, 1b
    addiu $t1, $t1, 4 * EV_BLOCK_WORDS

    lui   $t0, STANDIN_MAILBOX >> 16
    li    $t1, EV_DONE
    sw    $t1, EV_MB_DONE($t0)
    jr    $zero
    nop

    .text

/* The B0 vector with t1 = the function, set by the caller's delay slot. */
    .globl ev_b0
ev_b0:
    addiu $t2, $zero, STANDIN_B0_VECTOR
    jr    $t2
    nop

/* Counts a handler call and logs its (a0, a1) while there is room. */
.macro HANDLER_LOG
    lui   $t0, STANDIN_MAILBOX >> 16
    lw    $t1, EV_MB_H_CALLS($t0)
    nop
    sltiu $t2, $t1, EV_H_LOG_MAX
    beq   $t2, $zero, 1f
    sll   $t2, $t1, 3
    addu  $t2, $t2, $t0
    sw    $a0, EV_MB_H_LOG($t2)
    sw    $a1, EV_MB_H_LOG + 4($t2)
1:  addiu $t1, $t1, 1
    sw    $t1, EV_MB_H_CALLS($t0)
.endm

/* v0, v1 and the temporaries, as any called function may leave them. */
.macro SPOIL
    li    $2, 0xBAD00002
    li    $3, 0xBAD00003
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
.endm

/* The program's event handler: leaves a0 and a1 alone. */
    .globl ev_handler
ev_handler:
    HANDLER_LOG
    SPOIL
    jr    $ra
    nop

/* The same, but it spoils the argument registers too: the host tests use
 * it to see that every handler DeliverEvent calls gets the class and spec. */
    .globl ev_handler_spoils
ev_handler_spoils:
    HANDLER_LOG
    SPOIL
    li    $4, 0xBAD00004
    li    $5, 0xBAD00005
    li    $6, 0xBAD00006
    li    $7, 0xBAD00007
    jr    $ra
    nop
