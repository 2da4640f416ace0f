/* Guest exception handlers and interrupted code for the interrupt-delivery
 * tests. The host installs the RAM vector (or other words at 0x80) and
 * picks the handler's behaviour with the MODE word; every record goes to
 * the mailbox below. */
    .set noreorder
    .set noat

#define MB        0x80100000
#define MODE      0x00   /* 0 record+ack, 1 record without ack, 2 nested, 3 burn, 4 handler-body exit,
                            5 timer, 6 SYSCALL inside the handler, 7 end the wait loop */
#define COUNT     0x04
#define CAUSE     0x08
#define EPC       0x0C
#define SR        0x10
#define ISTAT     0x14
#define IN_COUNT  0x18   /* nested: the inner delivery */
#define IN_EPC    0x1C
#define IN_SR     0x20
#define IN_DONE   0x24
#define OUT_EPC   0x28
#define SYS_COUNT 0x2C
#define SYS_A0    0x30
#define AFTER_EXIT 0x34
#define H_A0      0x38   /* SYSCALL mode: the interrupted a0 while the handler uses it */
#define AFTER_SYS 0x3C   /* SYSCALL mode: the handler went on after its SYSCALL */
#define LOOP_DONE 0x90   /* the wait loop in low RAM returned */
#define LOOP_AT   0x80090000   /* the wait loop's words: not translated, not interpreted by default */
#define J_LOOP    (0x08000000 | ((LOOP_AT & 0x0FFFFFFF) >> 2))          /* j LOOP_AT */
#define J_LOOP16  (0x08000000 | (((LOOP_AT + 16) & 0x0FFFFFFF) >> 2))   /* j LOOP_AT + 16 */
#define VICTIM    0x40   /* victim's registers after the interruption: s0-s7, t0-t3 */
#define SYS_AFTER 0x80   /* code after the SYSCALLs, counted */

#define I_STAT    0x1070
#define T0_MODE   0x1104
#define T0_TARGET 0x1108

    .section .text.start, "ax"
    .globl _start
_start:
    jr    $zero
    nop

/* Interrupts on by MTC0 with a line already pending: the block's end delivers. */
    .globl sr_enable
sr_enable:
    addiu $t0, $zero, 0x401
    mtc0  $t0, $12
    nop
    jr    $zero
    nop

/* ---- the handler the vector names ---------------------------------------- */
    .globl irq_handler
irq_handler:
    lui   $k1, 0x8010
    mfc0  $k0, $13                 /* Cause: a SYSCALL exception is code 8 */
    nop
    andi  $k0, $k0, 0x7C
    addiu $k0, $k0, -0x20
    beq   $k0, $zero, sys_exc
    nop
    lw    $k0, MODE($k1)
    nop
    beq   $k0, $zero, mode_record
    addiu $k0, $k0, -1
    beq   $k0, $zero, mode_noack
    addiu $k0, $k0, -1
    beq   $k0, $zero, mode_nested
    addiu $k0, $k0, -1
    beq   $k0, $zero, mode_burn
    addiu $k0, $k0, -1
    beq   $k0, $zero, mode_exit
    addiu $k0, $k0, -1
    beq   $k0, $zero, mode_timer
    addiu $k0, $k0, -1
    beq   $k0, $zero, mode_syscall
    addiu $k0, $k0, -1
    beq   $k0, $zero, mode_unloop
    nop
    .globl bad_mode
bad_mode:
    break 1                         /* code field 1 << 10 */

/* records Cause, EPC, SR and I_STAT; k1 = mailbox, k0 free */
record:
    lw    $k0, COUNT($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, COUNT($k1)
    mfc0  $k0, $13
    nop
    sw    $k0, CAUSE($k1)
    mfc0  $k0, $14
    nop
    sw    $k0, EPC($k1)
    mfc0  $k0, $12
    nop
    sw    $k0, SR($k1)
    lui   $k0, 0x1F80
    lw    $k0, I_STAT($k0)
    nop
    jr    $ra
    sw    $k0, ISTAT($k1)

mode_record:
    jal   record
    nop
    lui   $k0, 0x1F80
    sw    $zero, I_STAT($k0)        /* acknowledge every line */
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

mode_noack:
    jal   record
    nop
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

/* Nested: the outer delivery (any line but timer 0) starts timer 0, enables
 * interrupts and waits for the inner one (timer 0), which marks IN_DONE. */
mode_nested:
    lui   $k0, 0x1F80
    lw    $k0, I_STAT($k0)
    nop
    andi  $k0, $k0, 0x10
    bne   $k0, $zero, nested_inner
    nop
    jal   record
    nop
    mfc0  $k0, $14
    nop
    sw    $k0, OUT_EPC($k1)         /* the inner handler reuses k0 and EPC */
    lui   $k0, 0x1F80
    addiu $at, $zero, -5            /* acknowledge line 2 before nesting */
    sw    $at, I_STAT($k0)
    addiu $at, $zero, 100
    sw    $at, T0_TARGET($k0)
    addiu $at, $zero, 0x18          /* reset and interrupt at the target, once */
    sw    $at, T0_MODE($k0)
    mfc0  $k0, $12
    nop
    ori   $k0, $k0, 1
    mtc0  $k0, $12
1:  lw    $k0, IN_DONE($k1)
    nop
    beq   $k0, $zero, 1b
    nop
    mfc0  $k0, $12
    addiu $at, $zero, -2
    and   $k0, $k0, $at
    mtc0  $k0, $12
    lw    $k0, OUT_EPC($k1)
    nop
    jr    $k0
    rfe
nested_inner:
    lw    $k0, IN_COUNT($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, IN_COUNT($k1)
    mfc0  $k0, $14
    nop
    sw    $k0, IN_EPC($k1)
    mfc0  $k0, $12
    nop
    sw    $k0, IN_SR($k1)
    lui   $k0, 0x1F80
    sw    $zero, T0_MODE($k0)       /* stop the counter */
    addiu $at, $zero, -17           /* acknowledge line 4 */
    sw    $at, I_STAT($k0)
    addiu $k0, $zero, 1
    sw    $k0, IN_DONE($k1)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

/* Burns about 1.4 million cycles inside the handler. */
mode_burn:
    jal   record
    nop
    lui   $k0, 0x0007
    ori   $k0, $k0, 0x2BF0          /* 470000 */
1:  addiu $k0, $k0, -1
    bne   $k0, $zero, 1b
    nop
    lui   $k0, 0x1F80
    sw    $zero, I_STAT($k0)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

/* Root counter 0's line: record, stop the counter, acknowledge. */
mode_timer:
    jal   record
    nop
    lui   $k0, 0x1F80
    sw    $zero, T0_MODE($k0)
    sw    $zero, I_STAT($k0)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

/* Issues SYSCALL 5 inside the handler. The SYSCALL's own exception takes
 * EPC and a0, so both are kept in the mailbox around it; the rest of the
 * handler must still run, acknowledge and return to the interrupted code. */
mode_syscall:
    jal   record
    nop
    mfc0  $k0, $14
    nop
    sw    $k0, OUT_EPC($k1)
    sw    $a0, H_A0($k1)
    addiu $a0, $zero, 5
    syscall
    lui   $k1, 0x8010
    lw    $a0, H_A0($k1)
    addiu $k0, $zero, 1
    sw    $k0, AFTER_SYS($k1)
    lui   $k0, 0x1F80
    sw    $zero, I_STAT($k0)
    lw    $k0, OUT_EPC($k1)
    nop
    jr    $k0
    rfe

/* Root counter 0's line ends the wait loop: the loop's first word becomes
 * "jr ra". Counts itself without a call, so ra stays the interrupted one. */
mode_unloop:
    lw    $k0, COUNT($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, COUNT($k1)
    lui   $k0, 0x1F80
    sw    $zero, T0_MODE($k0)
    sw    $zero, I_STAT($k0)
    lui   $k0, 0x03E0
    ori   $k0, $k0, 0x0008          /* jr ra */
    lui   $k1, %hi(LOOP_AT)
    sw    $k0, %lo(LOOP_AT)($k1)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

/* Leaves through a handler body's return, then finishes the exception. */
mode_exit:
    jal   record
    nop
    jal   exit_body
    nop
    lui   $k1, 0x8010
    addiu $k0, $zero, 1
    sw    $k0, AFTER_EXIT($k1)
    lui   $k0, 0x1F80
    sw    $zero, I_STAT($k0)
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

    .globl exit_body
exit_body:
    jr    $ra
    nop

sys_exc:
    lw    $k0, SYS_COUNT($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, SYS_COUNT($k1)
    sw    $a0, SYS_A0($k1)
    mfc0  $k0, $14
    nop
    addiu $k0, $k0, 4
    jr    $k0
    rfe

/* ---- interrupted code ---------------------------------------------------- */
/* Sets registers, runs a loop whose block ends poll, stores what it holds. */
    .globl victim
victim:
    addiu $s0, $zero, 0x100
    addiu $s1, $zero, 0x101
    addiu $s2, $zero, 0x102
    addiu $s3, $zero, 0x103
    addiu $s4, $zero, 0x104
    addiu $s5, $zero, 0x105
    addiu $s6, $zero, 0x106
    addiu $s7, $zero, 0x107
    addiu $t0, $zero, 0x200
    addiu $t1, $zero, 0x201
    addiu $t2, $zero, 0x202
    addiu $t3, $zero, 50
1:  addiu $t3, $t3, -1
    bne   $t3, $zero, 1b
    nop
    lui   $t3, 0x8010
    sw    $s0, VICTIM+0($t3)
    sw    $s1, VICTIM+4($t3)
    sw    $s2, VICTIM+8($t3)
    sw    $s3, VICTIM+12($t3)
    sw    $s4, VICTIM+16($t3)
    sw    $s5, VICTIM+20($t3)
    sw    $s6, VICTIM+24($t3)
    sw    $s7, VICTIM+28($t3)
    sw    $t0, VICTIM+32($t3)
    sw    $t1, VICTIM+36($t3)
    sw    $t2, VICTIM+40($t3)
    jr    $zero
    nop

/* 1000 SYSCALLs with code 5; the code after each counts itself. */
    .globl sys_loop
sys_loop:
    lui   $s1, 0x8010
    addiu $s0, $zero, 1000
1:  addiu $a0, $zero, 5
    syscall
    lw    $t0, SYS_AFTER($s1)
    nop
    addiu $t0, $t0, 1
    sw    $t0, SYS_AFTER($s1)
    addiu $s0, $s0, -1
    bne   $s0, $zero, 1b
    nop
    jr    $zero
    nop

/* Waits in RAM where nothing is translated: a0 = 0 gives "j ." at
 * LOOP_AT, a0 = 1 two jumps pointing at each other (LOOP_AT, LOOP_AT + 16).
 * Root counter 0 interrupts 2000 cycles on and the handler (mode 7) ends the
 * wait; the loop then returns here. */
    .globl wait_loop
wait_loop:
    lui   $t0, %hi(LOOP_AT)
    li    $t2, J_LOOP
    bne   $a0, $zero, 1f
    nop
    b     2f
    sw    $t2, %lo(LOOP_AT)($t0)
1:  li    $t3, J_LOOP16
    sw    $t3, %lo(LOOP_AT)($t0)
    sw    $t2, %lo(LOOP_AT + 16)($t0)
    sw    $zero, %lo(LOOP_AT + 20)($t0)
2:  sw    $zero, %lo(LOOP_AT + 4)($t0)
    lui   $t1, 0x1F80
    addiu $t2, $zero, 2000
    sw    $t2, T0_TARGET($t1)
    addiu $t2, $zero, 0x18
    sw    $t2, T0_MODE($t1)
    ori   $t0, $t0, %lo(LOOP_AT)
    jalr  $t0
    nop
    lui   $t1, 0x8010
    addiu $t2, $zero, 1
    sw    $t2, LOOP_DONE($t1)
    jr    $zero
    nop

/* One access off its boundary, chosen by a0 (0 LH, 1 LHU, 2 LW, 3 SH, 4 SW,
 * 5 LWC2, 6 SWC2) on the mailbox page; each access has its own label. */
    .globl misaligned
misaligned:
    lui   $t0, 0x8010
    sll   $t1, $a0, 3
    lui   $t2, %hi(mis_table)
    addiu $t2, $t2, %lo(mis_table)
    addu  $t2, $t2, $t1
    jr    $t2
    nop
mis_table:
    .globl mis_lh
mis_lh:   lh    $t3, 1($t0)
    jr    $zero
    .globl mis_lhu
mis_lhu:  lhu   $t3, 3($t0)
    jr    $zero
    .globl mis_lw
mis_lw:   lw    $t3, 2($t0)
    jr    $zero
    .globl mis_sh
mis_sh:   sh    $t3, 5($t0)
    jr    $zero
    .globl mis_sw
mis_sw:   sw    $t3, 7($t0)
    jr    $zero
    .globl mis_lwc2
mis_lwc2: lwc2  $1, 2($t0)
    jr    $zero
    .globl mis_swc2
mis_swc2: swc2  $1, 1($t0)
    jr    $zero
    nop

/* Starts root counter 0 (interrupt 40 cycles on), then runs one long
 * straight block in which the interrupt falls due. */
    .globl long_block
long_block:
    lui   $t0, 0x1F80
    addiu $t1, $zero, 40
    sw    $t1, T0_TARGET($t0)
    addiu $t1, $zero, 0x18
    sw    $t1, T0_MODE($t0)
    b     1f
    nop
    .globl long_block_body
long_block_body:
1:  .rept 120
    addiu $t2, $t2, 1
    .endr
    .globl long_block_end
long_block_end:
    jr    $zero
    nop

/* A loop nothing calls: it has no translation. */
spin_forever:
    nop
1:  addiu $t3, $t3, 1
    b     1b
    nop

/* ---- threads: switched at SYSCALL 3 by the runtime ------------------------- */
#define LOG_N     0x100  /* count of LOG entries */
#define LOG       0x104  /* markers in the order the code ran */
#define TCB_A     0x1F0  /* the host puts the two TCB addresses here */
#define TCB_B     0x1F4

/* appends t9 to the log; uses t8, t7 */
log_marker:
    lui   $t8, 0x8010
    lw    $t7, LOG_N($t8)
    nop
    sll   $at, $t7, 2
    addu  $at, $at, $t8
    sw    $t9, LOG($at)
    addiu $t7, $t7, 1
    jr    $ra
    sw    $t7, LOG_N($t8)

/* The kernel's ChangeThread leaf: a0 = 3, a1 = the TCB, SYSCALL, JR RA. */
    .globl change_leaf
change_leaf:
    addiu $a0, $zero, 3
    syscall
    jr    $ra
    nop

    .globl thread_a
thread_a:
    addiu $s0, $zero, 0x5A
    addiu $t9, $zero, 0xA1
    jal   log_marker
    nop
    lui   $s1, 0x8010
    lw    $a1, TCB_B($s1)
    jal   change_leaf
    nop
    addiu $t9, $zero, 0xA2
    jal   log_marker
    nop
    lw    $a1, TCB_B($s1)
    jal   change_leaf
    nop
    addiu $t9, $zero, 0xA3
    jal   log_marker
    nop
    sw    $s0, 0x1F8($s1)           /* A's own s0 survived the switches */
    jr    $zero
    nop

    .globl thread_b
thread_b:
    addu  $s7, $ra, $zero           /* 0: returning ends the thread */
    addiu $s0, $zero, 0x5B
    addiu $t9, $zero, 0xB1
    jal   log_marker
    nop
    lui   $s1, 0x8010
    lw    $a1, TCB_A($s1)
    jal   change_leaf
    nop
    addiu $t9, $zero, 0xB2
    jal   log_marker
    nop
    sw    $s0, 0x1FC($s1)
    jr    $s7
    nop

/* ChangeThread to the thread itself, then goes on. */
    .globl thread_self
thread_self:
    lui   $s1, 0x8010
    lw    $a1, TCB_A($s1)
    addiu $s2, $zero, 0x77
    jal   change_leaf
    nop
    addiu $t9, $zero, 0xC1
    jal   log_marker
    nop
    sw    $s2, 0x1F8($s1)
    jr    $zero
    nop

/* Waits until the handler has counted a0 deliveries, in a loop that reads
 * only RAM and registers it does not write; then ends the run. */
    .globl idle_wait
idle_wait:
    lui   $t1, MB >> 16
1:  lw    $t0, COUNT($t1)
    nop
    bne   $t0, $a0, 1b
    nop
    jr    $zero
    nop

/* Reads the same RAM a1 times round a loop that counts its turns down: no
 * idle loop (it writes a register it reads first); then ends the run. */
    .globl count_wait
count_wait:
    lui   $t1, MB >> 16
1:  lw    $t0, COUNT($t1)
    addiu $a1, $a1, -1
    bne   $a1, $zero, 1b
    nop
    jr    $zero
    nop
