/* The stand-in BIOS: code that runs in place in ROM. The reset code copies
 * the kernel and the shell to RAM, writes the vectors, builds the kernel's
 * tables, enables VBlank interrupts, calls the shell and starts the
 * embedded program. ROM code is linked at 0xBFC00000; J and JAL cannot
 * leave that segment, so it reaches RAM code through JALR and JR. */
#include "standin.h"
#include "cdrom.inc"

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
    /* Disc boot: SYSTEM.CNF names the program on the disc. The drive is
     * polled with its line kept out of I_MASK. */
    lui   $s1, 0x1F80
    sw    $zero, STANDIN_DISC_REASON($zero)
    addiu $t0, $zero, 1
    sb    $t0, 0x1800($s1)              /* index 1 */
    addiu $t0, $zero, 0x1F
    sb    $t0, 0x1802($s1)              /* every response type enabled */
    sb    $t0, 0x1803($s1)              /* and anything posted acknowledged */
    addiu $t0, $zero, -5
    sw    $t0, 0x1070($s1)              /* I_STAT: line 2 */
    lw    $t0, 0x10F0($s1)              /* DPCR: channel 3 on */
    nop
    ori   $t0, $t0, 0x8000
    sw    $t0, 0x10F0($s1)

    addiu $a0, $zero, 0x01              /* get status */
    jal   cmd_simple
    move  $a1, $zero
    andi  $t0, $v1, 0x10                /* lid open: no disc to boot */
    bne   $t0, $zero, boot_end
    nop
    addiu $a0, $zero, 0x0E              /* set mode */
    addiu $a1, $zero, 1
    jal   cmd_simple
    addiu $a2, $zero, STANDIN_DISC_MODE

    /* Volume descriptor: the root directory's extent at 156 + 2. */
    addiu $a0, $zero, STANDIN_DISC_PVD_LBA
    li    $a1, STANDIN_DISC_SECTOR
    jal   cd_read
    addiu $a2, $zero, 1
    li    $a0, STANDIN_DISC_SECTOR + 158
    jal   le32
    nop
    move  $a0, $v0
    li    $a1, STANDIN_DISC_ROOT
    jal   cd_read
    addiu $a2, $zero, 1

    /* SYSTEM.CNF;1 */
    la    $a0, str_system_cnf
    jal   find_file
    addiu $a1, $zero, 12
    bltz  $v0, boot_fail
    addiu $s5, $zero, STANDIN_DISC_NO_CNF
    move  $a0, $v0
    li    $a1, STANDIN_DISC_SECTOR
    jal   cd_read
    addiu $a2, $zero, 1

    /* "cdrom:", letters in either case, then the name after any '\'. */
    li    $t0, STANDIN_DISC_SECTOR
    addiu $t9, $t0, 2048 - 6
    addiu $s5, $zero, STANDIN_DISC_NO_BOOT_LINE
    la    $t2, str_cdrom
1:  sltu  $t1, $t0, $t9
    beq   $t1, $zero, boot_fail
    move  $t3, $zero
2:  addu  $t4, $t0, $t3
    lbu   $t5, 0($t4)
    addu  $t4, $t2, $t3
    lbu   $t6, 0($t4)
    ori   $t5, $t5, 0x20
    bne   $t5, $t6, 3f
    addiu $t3, $t3, 1
    addiu $t4, $zero, 6
    bne   $t3, $t4, 2b
    nop
    b     4f
    addiu $t0, $t0, 6
3:  b     1b
    addiu $t0, $t0, 1
4:  addiu $t9, $t9, 6                   /* the sector's end */
    addiu $t7, $zero, 0x5C              /* '\' */
5:  sltu  $t1, $t0, $t9
    beq   $t1, $zero, boot_fail
    lbu   $t5, 0($t0)
    nop
    bne   $t5, $t7, 6f
    nop
    b     5b
    addiu $t0, $t0, 1
6:  li    $t2, STANDIN_DISC_NAME
    move  $t3, $zero                    /* characters copied */
7:  sltu  $t1, $t0, $t9
    beq   $t1, $zero, 8f
    lbu   $t5, 0($t0)
    nop
    sltiu $t1, $t5, 0x21                /* NUL, space, tab, CR, LF end it */
    bne   $t1, $zero, 8f
    addiu $t1, $zero, 0x3B              /* ';' */
    beq   $t5, $t1, 8f
    addiu $t1, $zero, STANDIN_DISC_NAME_MAX
    beq   $t3, $t1, boot_fail
    addu  $t4, $t2, $t3
    sb    $t5, 0($t4)
    addiu $t3, $t3, 1
    b     7b
    addiu $t0, $t0, 1
8:  beq   $t3, $zero, boot_fail
    addu  $t4, $t2, $t3
    addiu $t1, $zero, 0x3B
    sb    $t1, 0($t4)
    addiu $t1, $zero, 0x31              /* "1" */
    sb    $t1, 1($t4)

    /* The program: its header sector, then its text at the load address. */
    move  $a0, $t2
    jal   find_file
    addiu $a1, $t3, 2
    bltz  $v0, boot_fail
    addiu $s5, $zero, STANDIN_DISC_NO_EXE
    move  $s4, $v0                      /* extent */
    move  $a0, $v0
    li    $a1, STANDIN_DISC_SECTOR
    jal   cd_read
    addiu $a2, $zero, 1
    li    $t8, STANDIN_DISC_SECTOR
    addiu $s5, $zero, STANDIN_DISC_BAD_MAGIC
    lw    $t0, 0($t8)
    li    $t1, STANDIN_EXE_MAGIC0
    bne   $t0, $t1, boot_fail
    lw    $t0, 4($t8)
    li    $t1, STANDIN_EXE_MAGIC1
    bne   $t0, $t1, boot_fail
    nop
    addiu $s5, $zero, STANDIN_DISC_BAD_LOAD
    lw    $s0, STANDIN_EXE_PC($t8)
    lw    $s3, STANDIN_EXE_LOAD($t8)
    lw    $t2, STANDIN_EXE_SIZE($t8)
    li    $t1, STANDIN_DISC_LOAD_MIN
    sltu  $t0, $s3, $t1
    bne   $t0, $zero, boot_fail
    andi  $t0, $s3, 3
    bne   $t0, $zero, boot_fail
    li    $t1, STANDIN_DISC_RAM_END
    sltu  $t0, $s3, $t1
    beq   $t0, $zero, boot_fail
    subu  $t1, $t1, $s3                 /* room from the load address to RAM's end */
    sltu  $t0, $t1, $t2
    bne   $t0, $zero, boot_fail
    addiu $t2, $t2, 2047                /* whole sectors: the drive delivers no less */
    srl   $a2, $t2, 11
    sll   $t2, $a2, 11
    sltu  $t0, $t1, $t2
    bne   $t0, $zero, boot_fail
    addiu $a0, $s4, 1
    beq   $a2, $zero, 9f
    nop
    jal   cd_read
    move  $a1, $s3
9:  li    $sp, STANDIN_PROGRAM_SP
    move  $gp, $zero
    move  $ra, $zero
    jr    $s0
    nop
boot_fail:
    sw    $s5, STANDIN_DISC_REASON($zero)
boot_end:
    jr    $zero
    nop

/* cd_read(a0 = LBA, a1 = destination, a2 = sectors, at least 1): set
 * location, read, and for each sector wait for INT1, set request bit 7,
 * move the sector with DMA channel 3 and acknowledge; then pause. Ends the
 * boot when the drive answers with an error. Uses s2, s6, s7, t0-t4, t8, t9. */
cd_read:
    move  $s7, $ra
    move  $s2, $a1
    move  $s6, $a2
    CD_SETLOC_READ
1:  jal   cd_wait
    nop
    addiu $t0, $zero, 1
    beq   $v0, $t0, 2f
    nop
    jal   cd_ack
    nop
    b     boot_fail
    addiu $s5, $zero, STANDIN_DISC_READ_ERROR
2:
    CD_DMA_SECTOR $s2
    jal   cd_ack
    addiu $s6, $s6, -1
    bne   $s6, $zero, 1b
    addiu $s2, $s2, 2048
    CD_PAUSE
    jr    $s7
    nop

CD_SIMPLE_FUNCTIONS

/* le32(a0 = any address) -> v0: a little-endian word read by bytes. Uses t1. */
le32:
    lbu   $v0, 3($a0)
    lbu   $t1, 2($a0)
    sll   $v0, $v0, 8
    or    $v0, $v0, $t1
    lbu   $t1, 1($a0)
    sll   $v0, $v0, 8
    or    $v0, $v0, $t1
    lbu   $t1, 0($a0)
    sll   $v0, $v0, 8
    jr    $ra
    or    $v0, $v0, $t1

/* find_file(a0 = name, a1 = length) -> v0 = extent (-1 when absent), v1 =
 * size, from the root directory's first sector. Uses t0-t7, t9; keeps
 * a0 and a1. */
find_file:
    move  $t7, $ra
    li    $t0, STANDIN_DISC_ROOT
    addiu $t9, $t0, 2048
1:  sltu  $t1, $t0, $t9
    beq   $t1, $zero, 5f
    lbu   $t2, 0($t0)                   /* record length; 0 ends the sector */
    nop
    beq   $t2, $zero, 5f
    lbu   $t3, 32($t0)                  /* name length */
    nop
    bne   $t3, $a1, 4f
    move  $t3, $zero
2:  addu  $t4, $t0, $t3
    lbu   $t5, 33($t4)
    addu  $t4, $a0, $t3
    lbu   $t6, 0($t4)
    nop
    bne   $t5, $t6, 4f
    addiu $t3, $t3, 1
    bne   $t3, $a1, 2b
    nop
    move  $t6, $a0
    jal   le32
    addiu $a0, $t0, 10
    move  $v1, $v0
    jal   le32
    addiu $a0, $t0, 2
    move  $a0, $t6
    jr    $t7
    nop
4:  b     1b
    addu  $t0, $t0, $t2
5:  jr    $t7
    addiu $v0, $zero, -1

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

    .section .rodata
str_system_cnf:
    .ascii "SYSTEM.CNF;1"
str_cdrom:
    .ascii "cdrom:"
