/* A still scene for the window: a 640 x 480 interlaced 15-bit display of
 * four 320 x 240 quadrants filled through GP0(02), red, green, blue and
 * grey. Then it waits for frames until the host ends the run. */
#include "../standin.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s1, 0x1F80
    la    $t0, gp1_words
    la    $t1, gp1_end
1:  lw    $t4, 0($t0)
    addiu $t0, $t0, 4
    bne   $t0, $t1, 1b
    sw    $t4, 0x1814($s1)           /* GP1 */
    la    $t0, gp0_words
    la    $t1, gp0_end
2:  lw    $t4, 0($t0)
    addiu $t0, $t0, 4
    bne   $t0, $t1, 2b
    sw    $t4, 0x1810($s1)           /* GP0 */
3:  b     3b                         /* until the host quits */
    nop

#define V(x, y) (((y) << 16) | (x))

    .section .data
    .align 2
gp1_words:
    .word 0x00000000                 /* reset */
    .word 0x08000027                 /* 640 wide, 480 interlaced, 15-bit */
    .word 0x05000000                 /* display start 0, 0 */
    .word 0x03000000                 /* display on */
gp1_end:
gp0_words:
    .word 0xE3000000
    .word 0xE4000000 | (511 << 10) | 1023
    .word 0xE5000000
    .word 0x020000FF, V(0, 0), V(320, 240)
    .word 0x0200FF00, V(320, 0), V(320, 240)
    .word 0x02FF0000, V(0, 240), V(320, 240)
    .word 0x02808080, V(320, 240), V(320, 240)
gp0_end:
