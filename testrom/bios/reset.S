/* The stand-in BIOS: code that runs in place in ROM. The reset code copies
 * the kernel and the shell to RAM, writes the vectors, builds the kernel's
 * tables, enables VBlank interrupts, calls the shell and starts the
 * embedded program. ROM code is linked at 0xBFC00000; J and JAL cannot
 * leave that segment, so it reaches RAM code through JALR and JR. */
#include "standin.h"

    .set noreorder
    .set noat

    .section .text.start, "ax"
    .globl _start
_start:                                 /* 0xBFC00000, SR = BEV, interrupts off */
    j     reset_main
    nop

/* Taken while SR.BEV is set. Uses only k0 and k1 and none of the kernel's
 * tables: it may run before they exist. */
    .org STANDIN_BEV_HANDLER - STANDIN_ROM_BASE
    .globl bev_handler
bev_handler:
    lw    $k0, STANDIN_BEV_COUNT($zero)
    nop
    addiu $k0, $k0, 1
    sw    $k0, STANDIN_BEV_COUNT($zero)
    mfc0  $k0, $13
    nop
    sw    $k0, STANDIN_BEV_CAUSE($zero)
    mfc0  $k0, $14
    nop
    sw    $k0, STANDIN_BEV_EPC($zero)
    mfc0  $k0, $12
    nop
    sw    $k0, STANDIN_BEV_SR($zero)
    lui   $k0, 0x1F80                   /* acknowledge every enabled line */
    lw    $k1, 0x1074($k0)              /* I_MASK */
    nop
    nor   $k1, $k1, $zero
    sw    $k1, 0x1070($k0)              /* I_STAT: written zeros acknowledge */
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

/* The RAM vectors' words, copied to 0x80, 0xA0, 0xB0 and 0xC0. The
 * translator enters each RAM copy through its template here. */
    .globl tpl_exc_vector
tpl_exc_vector:
    lui   $k0, 0
    addiu $k0, $k0, STANDIN_EXC_HANDLER
    jr    $k0
    nop
    .globl tpl_a0_vector
tpl_a0_vector:
    lui   $t0, 0
    addiu $t0, $t0, STANDIN_A0_DISPATCH
    jr    $t0
    nop
    .globl tpl_b0_vector
tpl_b0_vector:
    lui   $t0, 0
    addiu $t0, $t0, STANDIN_B0_DISPATCH
    jr    $t0
    nop
    .globl tpl_c0_vector
tpl_c0_vector:
    lui   $t0, 0
    addiu $t0, $t0, STANDIN_C0_DISPATCH
    jr    $t0
    nop

    .globl reset_main
reset_main:
    /* Kernel and shell: their exact sizes, ROM reads are slow. */
    li    $a0, 0x80000000 | STANDIN_KERNEL_RUN
    la    $a1, __kernel_rom
    la    $a2, __kernel_size
    jal   rom_copy
    nop
    li    $a0, STANDIN_SHELL_RUN
    la    $a1, __shell_rom
    la    $a2, __shell_size
    jal   rom_copy
    nop

    /* Vectors. */
    li    $a0, 0x80000000 | STANDIN_EXC_VECTOR
    la    $a1, tpl_exc_vector
    jal   rom_copy
    addiu $a2, $zero, 16
    li    $a0, 0x80000000 | STANDIN_A0_VECTOR
    la    $a1, tpl_a0_vector
    jal   rom_copy
    addiu $a2, $zero, 16
    li    $a0, 0x80000000 | STANDIN_B0_VECTOR
    la    $a1, tpl_b0_vector
    jal   rom_copy
    addiu $a2, $zero, 16
    li    $a0, 0x80000000 | STANDIN_C0_VECTOR
    la    $a1, tpl_c0_vector
    jal   rom_copy
    addiu $a2, $zero, 16

    /* Kernel words and records start zeroed. */
    li    $a0, 0x80000000 | STANDIN_KWORDS
    jal   ram_zero
    addiu $a1, $zero, STANDIN_KWORDS_END - STANDIN_KWORDS
    li    $a0, STANDIN_KDATA
    jal   ram_zero
    addiu $a1, $zero, STANDIN_KDATA_END - STANDIN_KDATA

    /* PCB with TCB 0 current; TCB 0 is the running thread, the rest free. */
    li    $t0, STANDIN_PCB
    sw    $t0, STANDIN_PCB_PTR($zero)
    li    $t1, STANDIN_TCB_TABLE
    sw    $t1, 0($t0)
    sw    $t1, STANDIN_TCB_BASE_PTR($zero)
    addiu $t2, $zero, STANDIN_TCB_COUNT * STANDIN_TCB_SIZE
    sw    $t2, STANDIN_TCB_BYTES_PTR($zero)
    addiu $t2, $zero, STANDIN_TCB_IN_USE
    sw    $t2, STANDIN_TCB_STATUS($t1)
    addiu $t2, $zero, STANDIN_TCB_FREE
    tcb = 1
    .rept STANDIN_TCB_COUNT - 1
    sw    $t2, tcb * STANDIN_TCB_SIZE + STANDIN_TCB_STATUS($t1)
    tcb = tcb + 1
    .endr

    /* Event blocks: all free (zeroed above). */
    li    $t0, STANDIN_ECB_TABLE
    sw    $t0, STANDIN_ECB_BASE_PTR($zero)
    addiu $t0, $zero, STANDIN_ECB_COUNT * STANDIN_ECB_SIZE
    sw    $t0, STANDIN_ECB_BYTES_PTR($zero)

    /* VBlank only, then leave BEV mode with interrupts on. */
    lui   $t0, 0x1F80
    addiu $t1, $zero, 1
    sw    $t1, 0x1074($t0)              /* I_MASK */
    addiu $t0, $zero, 0x401
    mtc0  $t0, $12

    /* The shell: a real call to its RAM address. */
    li    $t0, STANDIN_SHELL_RUN
    jalr  $t0
    nop

    /* The embedded program, when there is one. */
    li    $s0, STANDIN_PROGRAM_ROM
    lw    $t0, 0($s0)
    li    $t1, STANDIN_EXE_MAGIC0
    bne   $t0, $t1, no_program
    lw    $t0, 4($s0)
    li    $t1, STANDIN_EXE_MAGIC1
    bne   $t0, $t1, no_program
    nop
    lw    $a0, STANDIN_EXE_LOAD($s0)
    lw    $a2, STANDIN_EXE_SIZE($s0)
    jal   rom_copy
    addiu $a1, $s0, STANDIN_EXE_HEADER
    lw    $t0, STANDIN_EXE_PC($s0)
    li    $sp, STANDIN_PROGRAM_SP
    move  $gp, $zero
    move  $ra, $zero
    jr    $t0
    nop
no_program:
    jr    $zero
    nop

/* rom_copy(a0 = destination, a1 = source, a2 = bytes): words while both
 * ends allow, then bytes. Uses t0 and t1. */
    .globl rom_copy
rom_copy:
    or    $t0, $a0, $a1
    andi  $t0, $t0, 3
    bne   $t0, $zero, 3f
    sltiu $t1, $a2, 4
    bne   $t1, $zero, 3f
    nop
1:  lw    $t0, 0($a1)
    addiu $a1, $a1, 4
    addiu $a2, $a2, -4
    sw    $t0, 0($a0)
    sltiu $t1, $a2, 4
    beq   $t1, $zero, 1b
    addiu $a0, $a0, 4
3:  beq   $a2, $zero, 4f
    nop
2:  lbu   $t0, 0($a1)
    addiu $a1, $a1, 1
    addiu $a2, $a2, -1
    sb    $t0, 0($a0)
    bne   $a2, $zero, 2b
    addiu $a0, $a0, 1
4:  jr    $ra
    nop

/* ram_zero(a0 = word-aligned address, a1 = bytes, a multiple of 4). */
    .globl ram_zero
ram_zero:
    beq   $a1, $zero, 2f
    nop
1:  addiu $a1, $a1, -4
    sw    $zero, 0($a0)
    bne   $a1, $zero, 1b
    addiu $a0, $a0, 4
2:  jr    $ra
    nop
