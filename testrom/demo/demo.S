/* The demo guest, run under the stand-in BIOS: the main thread opens a
 * second thread that sums the frame numbers it sees, switches to it once per
 * frame, and after 300 frames (five seconds of guest time) tells it to stop,
 * switches to it a last time so that it returns from its entry, records the
 * result and ends the run. */
#include "../bios/standin.h"

#define DEMO_FRAMES 300
#define DEMO_MB_FRAMES 0x00   /* frames the main thread waited */
#define DEMO_MB_SUM 0x04      /* the worker's sum of frame numbers */
#define DEMO_MB_TURNS 0x08    /* switches into the worker */
#define DEMO_MB_DONE 0x0C     /* 0xDE70D0E0 at the end */
#define DEMO_MB_STOP 0x10     /* set by main: the worker returns */

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    la    $a0, worker
    lui   $a1, 0x801F
    jal   b0_open_thread
    move  $a2, $zero
    move  $s1, $v0                      /* the worker's handle */
    move  $s2, $zero                    /* frames seen */
    li    $s3, DEMO_FRAMES              /* the frame the demo ends at */
1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    beq   $t0, $s2, 1b                  /* wait for the next frame */
    nop
    move  $s2, $t0
    jal   demo_frame
    move  $a0, $s2
    beq   $v0, $zero, 4f                /* the sprite moved: five more seconds */
    nop
    addiu $s3, $s2, DEMO_FRAMES
4:  lw    $t1, DEMO_MB_TURNS($s0)
    nop
    addiu $t1, $t1, 1
    sw    $t1, DEMO_MB_TURNS($s0)
    jal   b0_change_thread
    move  $a0, $s1
    sltu  $t1, $s2, $s3
    bne   $t1, $zero, 1b
    nop
    addiu $t0, $zero, 1
    sw    $t0, DEMO_MB_STOP($s0)
    jal   b0_change_thread              /* the worker ends; the run comes back here */
    move  $a0, $s1
    sw    $s2, DEMO_MB_FRAMES($s0)
    li    $t0, 0xDE70D0E0
    sw    $t0, DEMO_MB_DONE($s0)
    jr    $zero
    nop

/* Adds the current frame number to the sum, then hands back to main. */
    .globl worker
worker:
    move  $s7, $ra                      /* 0: returning ends the thread */
    lui   $s0, STANDIN_MAILBOX >> 16
2:  lw    $t0, DEMO_MB_STOP($s0)
    nop
    bne   $t0, $zero, 3f
    nop
    lw    $t0, STANDIN_VBLANK_COUNT($zero)
    lw    $t1, DEMO_MB_SUM($s0)
    nop
    addu  $t1, $t1, $t0
    sw    $t1, DEMO_MB_SUM($s0)
    jal   b0_change_thread
    lui   $a0, STANDIN_THREAD_HANDLE >> 16  /* main: TCB 0 */
    b     2b
    nop
3:  jr    $s7
    nop
