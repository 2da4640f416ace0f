/* Draws the semi-transparent rectangles scene (mode 1) through GP0 under the
 * stand-in BIOS: the striped backdrop computed and uploaded pixel by pixel,
 * then the rectangles; records the number of words sent and ends. */
#include "../standin.h"

    .set noreorder

/* rd = pixel i of the backdrop: mask bit on rows y % 3 == 0, red i % 31,
 * green y % 31, blue 9 (y = i / 64). Uses t6-t9. */
.macro BACKDROP rd, i
    srl   $t6, \i, 6
    li    $t7, 3
    divu  $zero, $t6, $t7
    mfhi  $t8
    nop
    nop
    li    $t7, 31
    divu  $zero, \i, $t7
    mfhi  $t9
    nop
    nop
    divu  $zero, $t6, $t7
    mfhi  $t6
    sll   $t6, $t6, 5
    or    \rd, $t9, $t6
    ori   \rd, \rd, (9 << 10)
    bne   $t8, $zero, 9f
    nop
    ori   \rd, \rd, 0x8000
9:
.endm

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $t2, 0x1F80          /* GP0 at 0x1F801810 */
    move  $t3, $zero           /* words sent */
    la    $t0, head
    la    $t1, head_end
1:  lw    $t4, 0($t0)
    addiu $t0, $t0, 4
    sw    $t4, 0x1810($t2)
    bne   $t0, $t1, 1b
    addiu $t3, $t3, 1
    /* 64 x 48 pixels, two per word. */
    move  $s1, $zero
    li    $s2, 64 * 48
2:  BACKDROP $s3, $s1
    addiu $s4, $s1, 1
    BACKDROP $s5, $s4
    sll   $s5, $s5, 16
    or    $s3, $s3, $s5
    sw    $s3, 0x1810($t2)
    addiu $t3, $t3, 1
    addiu $s1, $s1, 2
    bne   $s1, $s2, 2b
    nop
    la    $t0, rects
    la    $t1, rects_end
3:  lw    $t4, 0($t0)
    addiu $t0, $t0, 4
    sw    $t4, 0x1810($t2)
    bne   $t0, $t1, 3b
    addiu $t3, $t3, 1
    sw    $t3, STANDIN_MB_GPU_WORDS($s0)
    li    $t4, STANDIN_GL_SCENE_DONE
    sw    $t4, STANDIN_MB_GPU_DONE($s0)
    jr    $zero
    nop

#define V(x, y) ((((y) & 0x7FF) << 16) | ((x) & 0x7FF))

    .section .data
    .align 2
head:
    .word 0xE3000000                     /* drawing area 0,0 .. 1023,511 */
    .word 0xE4000000 | (511 << 10) | 1023
    .word 0xA0000000, V(0, 0), 0x00300040
head_end:
rects:
    .word 0xE1000000 | (1 << 5)
    .word 0x6240A0F0, V(3, 5), 0x00140021
    .word 0x6A102030, V(40, 40)
    .word 0x78F0F0F0, V(20, 30)
    .word 0x70FF0000, V(1, 40)
    .word 0x60203040, V(-5, -3), 0x000A000A
    .word 0x6AFFFFFF, V(63, 47)
rects_end:
