/* Draws through GP0 under the stand-in BIOS: a background fill, a 2 x 2 mesh
 * of semi-transparent flat quads (mode 0) over it and a Gouraud strip of two
 * shaded quads, then records the number of words sent and ends. */
#include "../standin.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    la    $t0, scene
    la    $t1, scene_end
    lui   $t2, 0x1F80          /* GP0 at 0x1F801810 */
    move  $t3, $zero
1:  lw    $t4, 0($t0)
    addiu $t0, $t0, 4
    sw    $t4, 0x1810($t2)
    bne   $t0, $t1, 1b
    addiu $t3, $t3, 1
    sw    $t3, STANDIN_MB_GPU_WORDS($s0)
    li    $t4, STANDIN_GPU_SCENE_DONE
    sw    $t4, STANDIN_MB_GPU_DONE($s0)
    jr    $zero
    nop

#define V(x, y) (((y) << 16) | (x))

    .section .data
    .align 2
scene:
    .word 0xE3000000                     /* drawing area 0,0 .. 1023,511 */
    .word 0xE4000000 | (511 << 10) | 1023
    .word 0xE5000000                     /* offset 0, 0 */
    .word 0xE6000000                     /* no mask bits */
    .word 0xE1000000                     /* semi-transparency mode 0 */
    .word 0x02F850A0, V(0, 0), V(64, 32) /* background (20, 10, 31) */
    /* Four 8 x 8 quads sharing their edges, colour (10, 20, 8). */
    .word 0x2A40A050, V(0, 0), V(8, 0), V(0, 8), V(8, 8)
    .word 0x2A40A050, V(8, 0), V(16, 0), V(8, 8), V(16, 8)
    .word 0x2A40A050, V(0, 8), V(8, 8), V(0, 16), V(8, 16)
    .word 0x2A40A050, V(8, 8), V(16, 8), V(8, 16), V(16, 16)
    /* Gouraud strip rows 20-21: red 0 at x 0, 124 at x 16, 248 at x 32;
     * green 0x40 throughout. */
    .word 0x38004000, V(0, 20), 0x00407C, V(16, 20), 0x004000, V(0, 22), 0x00407C, V(16, 22)
    .word 0x3800407C, V(16, 20), 0x0040F8, V(32, 20), 0x00407C, V(16, 22), 0x0040F8, V(32, 22)
scene_end:
