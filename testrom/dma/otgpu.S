/* Clears an 8-entry ordering table with channel 6, links four GPU packets
 * into it (drawing environment at entry 7, a fill at 6, rectangles at 4 and
 * 1), sends it with channel 2 and waits for line 3 by polling I_STAT with
 * the line masked, then acknowledges it. */
#include "../bios/standin.h"
#include "dma_programs.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $s1, 0x1F80
    ori   $s1, $s1, 0x1000
    lui   $s2, OTGPU_OT >> 16

    /* Channels 2 and 6 enabled. */
    lw    $t0, 0xF0($s1)
    lui   $t1, 0x0800
    ori   $t1, $t1, 0x0800
    or    $t0, $t0, $t1
    sw    $t0, 0xF0($s1)

    /* OTC from entry 7 down. */
    addiu $t0, $s2, 28
    sw    $t0, 0xE0($s1)
    li    $t0, 8
    sw    $t0, 0xE4($s1)
    lui   $t0, 0x1100
    ori   $t0, $t0, 0x0002
    sw    $t0, 0xE8($s1)
    lui   $t1, 0x0100
1:  lw    $t0, 0xE8($s1)
    nop
    and   $t0, $t0, $t1
    bne   $t0, $zero, 1b
    nop

    /* The entries as the OTC left them. */
    move  $t2, $s2
    addiu $t3, $s0, OTGPU_MB_OT
    li    $t4, 8
2:  lw    $t0, 0($t2)
    addiu $t4, $t4, -1
    sw    $t0, 0($t3)
    addiu $t2, $t2, 4
    bne   $t4, $zero, 2b
    addiu $t3, $t3, 4

    addiu $a0, $s2, 28
    la    $a1, pkt_env
    jal   addprim
    li    $a2, 3
    addiu $a0, $s2, 24
    la    $a1, pkt_fill
    jal   addprim
    li    $a2, 3
    addiu $a0, $s2, 16
    la    $a1, pkt_green
    jal   addprim
    li    $a2, 3
    addiu $a0, $s2, 4
    la    $a1, pkt_blue
    jal   addprim
    li    $a2, 3

    /* Channel 2's interrupt enable and the master enable; the list from entry 7. */
    lui   $t0, 0x0084
    sw    $t0, 0xF4($s1)
    addiu $t0, $s2, 28
    sw    $t0, 0xA0($s1)
    sw    $zero, 0xA4($s1)
    lui   $t0, 0x0100
    ori   $t0, $t0, 0x0401
    sw    $t0, 0xA8($s1)

    dma_wait_line3 0x0484
    io_to_mailbox 0xF4, OTGPU_MB_DICR
    io_to_mailbox 0xA8, OTGPU_MB_CHCR
    io_to_mailbox 0xA0, OTGPU_MB_MADR
    li    $t0, OTGPU_DONE
    sw    $t0, OTGPU_MB_DONE($s0)
    jr    $zero
    nop

    .text
/* Links the packet at a1 (a2 payload words) in front of the entry at a0. */
    .globl addprim
addprim:
    lw    $t0, 0($a0)
    lui   $t1, 0x00FF
    ori   $t1, $t1, 0xFFFF
    and   $t2, $t0, $t1
    sll   $t3, $a2, 24
    or    $t2, $t2, $t3
    sw    $t2, 0($a1)
    and   $t4, $a1, $t1
    lui   $t5, 0xFF00
    and   $t0, $t0, $t5
    or    $t0, $t0, $t4
    jr    $ra
    sw    $t0, 0($a0)

    .data
    .balign 4
pkt_env:    /* drawing area (0,0)-(1023,511), offset (0,0) */
    .word 0, 0xE3000000, 0xE407FFFF, 0xE5000000
pkt_fill:   /* fill 0x0000FF, 32 x 16 at (0,0) */
    .word 0, 0x020000FF, 0x00000000, 0x00100020
pkt_green:  /* rectangle 0x00FF00, 16 x 8 at (8,4) */
    .word 0, 0x6000FF00, 0x00040008, 0x00080010
pkt_blue:   /* rectangle 0xFF0000, 16 x 4 at (16,8) */
    .word 0, 0x60FF0000, 0x00080010, 0x00040010
