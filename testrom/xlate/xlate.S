/* Text translation seen from a guest program: a print function that copies
 * the strings it is given into an output buffer, called with one and with
 * two Shift-JIS strings and with one no table translates; the source bytes
 * of a glyph label and of a message written late, then 1100 calls so that
 * the every-512-calls passes find them; two 4x2 uploads to VRAM, one
 * holding a patch, one covering another patch partly, read back.
 *
 * Mailbox (MAILBOX):
 *   +0x00  0x600D when the program got to its end
 *   +0x10  VRAM (16,8) 4x2 read back, +0x20 VRAM (32,8) 4x2 read back
 *   +0x40  xlate_steady's sum (a separate entry)
 *   +0x100 print output: each string's bytes and a '|'; a 0 at the end
 * Late sources: label at 0x80120000 (82 60 82 61), message at 0x80120100
 * (82 A0 82 A2 82 A4 82 A6). */
#include "../recomp/mailbox.h"
    .set noreorder
    .set noat

#define GP0 0x1810

/* The PS-EXE's entry, for runs under a BIOS. */
    .section .text.start, "ax"
    .globl _start
_start:
    j     xlate_main
    nop

    .text
    .globl xlate_main
xlate_main:
    lui   $s0, %hi(MAILBOX)
    addiu $s7, $s0, 0x100

    lui   $a0, %hi(.Lhello)
    jal   xlate_print
    addiu $a0, $a0, %lo(.Lhello)

    lui   $a0, %hi(.Lhello)
    addiu $a0, $a0, %lo(.Lhello)
    lui   $a1, %hi(.Lthanks)
    jal   xlate_print2
    addiu $a1, $a1, %lo(.Lthanks)

    lui   $a0, %hi(.Lbye)
    jal   xlate_print
    addiu $a0, $a0, %lo(.Lbye)
    sb    $zero, 0($s7)

    /* The label's and the message's source bytes, after the first pass. */
    lui   $t1, 0x8012
    li    $t0, 0x61826082
    sw    $t0, 0($t1)
    li    $t0, 0xA282A082
    sw    $t0, 0x100($t1)
    li    $t0, 0xA682A482
    sw    $t0, 0x104($t1)

    li    $s1, 1100
1:  jal   xlate_tick
    nop
    addiu $s1, $s1, -1
    bne   $s1, $zero, 1b
    nop

    /* Upload 4x2 at (16,8): its second and third pixels are a patch's
     * expected pixels. */
    lui   $t1, 0x1F80
    lui   $t0, 0xA000
    sw    $t0, GP0($t1)
    li    $t0, (8 << 16) | 16
    sw    $t0, GP0($t1)
    li    $t0, (2 << 16) | 4
    sw    $t0, GP0($t1)
    li    $t0, 0x11110001
    sw    $t0, GP0($t1)
    li    $t0, 0x00042222
    sw    $t0, GP0($t1)
    li    $t0, 0x00060005
    sw    $t0, GP0($t1)
    li    $t0, 0x00080007
    sw    $t0, GP0($t1)

    /* Upload 4x2 at (34,8): it covers only the second pixel of the patch
     * at (33,8), whose first expected pixel (0) is already there. */
    lui   $t0, 0xA000
    sw    $t0, GP0($t1)
    li    $t0, (8 << 16) | 34
    sw    $t0, GP0($t1)
    li    $t0, (2 << 16) | 4
    sw    $t0, GP0($t1)
    li    $t0, 0x00092222
    sw    $t0, GP0($t1)
    li    $t0, 0x000B000A
    sw    $t0, GP0($t1)
    li    $t0, 0x000D000C
    sw    $t0, GP0($t1)
    li    $t0, 0x000F000E
    sw    $t0, GP0($t1)

    li    $a0, (8 << 16) | 16
    jal   xlate_read_back
    addiu $a1, $s0, 0x10
    li    $a0, (8 << 16) | 32
    jal   xlate_read_back
    addiu $a1, $s0, 0x20

    li    $t0, 0x600D
    sw    $t0, 0($s0)
    jr    $zero
    nop

/* Copies the string at a0 to the output (s7) with a '|' after it. */
    .globl xlate_print
xlate_print:
    lbu   $t0, 0($a0)
    nop
    beq   $t0, $zero, 2f
    nop
    sb    $t0, 0($s7)
    addiu $a0, $a0, 1
    b     xlate_print
    addiu $s7, $s7, 1
2:  li    $t0, 0x7C
    sb    $t0, 0($s7)
    jr    $ra
    addiu $s7, $s7, 1

/* Prints a0 then a1, through xlate_print. */
    .globl xlate_print2
xlate_print2:
    addiu $sp, $sp, -16
    sw    $ra, 0($sp)
    jal   xlate_print
    sw    $a1, 4($sp)
    lw    $a0, 4($sp)
    jal   xlate_print
    nop
    lw    $ra, 0($sp)
    nop
    jr    $ra
    addiu $sp, $sp, 16

    .globl xlate_tick
xlate_tick:
    jr    $ra
    addiu $v0, $v0, 1

/* A steady loop whose call block is only the JAL and its delay slot, to a
 * leaf the translation writes into the loop: 599 calls with a0 at .Lhello
 * (set again before each) and a2 at .Lmorning. The leaf hands a0 back; the
 * loop sums the second byte it points at into MAILBOX +0x40. */
    .globl xlate_steady
xlate_steady:
    lui   $s0, %hi(MAILBOX)
    li    $s1, 600
    move  $s2, $zero
    lui   $a2, %hi(.Lmorning)
    addiu $a2, $a2, %lo(.Lmorning)
1:  lui   $a0, %hi(.Lhello)
    addiu $a0, $a0, %lo(.Lhello)
    addiu $s1, $s1, -1
    beq   $s1, $zero, 2f
    nop
    jal   xlate_first
    move  $a1, $zero
    lbu   $t0, 1($v0)
    nop
    addu  $s2, $s2, $t0
    b     1b
    nop
2:  sw    $s2, 0x40($s0)
    jr    $zero
    nop

    .globl xlate_first
xlate_first:
    jr    $ra
    move  $v0, $a0

/* Reads the 4x2 rectangle at a0 ((y << 16) | x) back into four words at a1. */
    .globl xlate_read_back
xlate_read_back:
    lui   $t1, 0x1F80
    lui   $t0, 0xC000
    sw    $t0, GP0($t1)
    sw    $a0, GP0($t1)
    li    $t0, (2 << 16) | 4
    sw    $t0, GP0($t1)
    li    $t2, 4
1:  lw    $t0, GP0($t1)
    addiu $t2, $t2, -1
    sw    $t0, 0($a1)
    bne   $t2, $zero, 1b
    addiu $a1, $a1, 4
    jr    $ra
    nop

    .section .rodata
    .align 2
/* こんにちは, ありがとう, さようなら */
.Lhello:
    .byte 0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD, 0
.Lthanks:
    .byte 0x82, 0xA0, 0x82, 0xE8, 0x82, 0xAA, 0x82, 0xC6, 0x82, 0xA4, 0
.Lbye:
    .byte 0x82, 0xB3, 0x82, 0xE6, 0x82, 0xA4, 0x82, 0xC8, 0x82, 0xE7, 0
/* おはよう: no table has it */
.Lmorning:
    .byte 0x82, 0xA8, 0x82, 0xCD, 0x82, 0xE6, 0x82, 0xA4, 0
