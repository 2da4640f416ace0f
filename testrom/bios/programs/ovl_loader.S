/* The overlay loader, booted from a disc: reads the overlay (the disc's
 * first file) to STANDIN_OVL_BASE by CD-ROM DMA, then calls its functions
 * through the table at its start, STANDIN_OVL_ROUNDS rounds with interrupts
 * off (each with a timed loop) and then one round a frame with VBlank on, each frame's round after
 * the overlay's wait for the next VBlank. Results are folded into the
 * mailbox; the run ends with jr $zero after STANDIN_OVL_FRAMES frames. */
#include "../standin.h"
#include "../cdrom.inc"

#define MB(x) STANDIN_MB_OVL_##x

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_OVL_MAILBOX >> 16
    lui   $s1, 0x1F80                   /* I/O */
    mfc0  $t0, $12                      /* the GTE usable */
    lui   $t1, 0x4000
    or    $t0, $t0, $t1
    mtc0  $t0, $12

    /* The overlay, by DMA channel 3, the drive polled with its line kept
     * out of I_MASK (as the boot left it). */
    addiu $a0, $zero, 0x0E              /* set mode */
    addiu $a1, $zero, 1
    jal   cmd_simple
    addiu $a2, $zero, STANDIN_DISC_MODE
    addiu $a0, $zero, STANDIN_OVL_LBA
    li    $a1, STANDIN_OVL_BASE
    jal   cd_read
    addiu $a2, $zero, STANDIN_OVL_SECTORS
    addiu $t0, $zero, 1
    sw    $t0, MB(READ)($s0)

    /* ovl_mem's source: word i = i * 0x01030507 + 0x8000 * (i & 1). */
    li    $t0, STANDIN_OVL_SRC
    li    $t1, 0x01030507
    move  $t2, $zero
    move  $t3, $zero
1:  andi  $t4, $t3, 1
    sll   $t4, $t4, 15
    addu  $t4, $t4, $t2
    sw    $t4, 0($t0)
    addu  $t2, $t2, $t1
    addiu $t3, $t3, 1
    sltiu $t4, $t3, STANDIN_OVL_MEM_WORDS
    bne   $t4, $zero, 1b
    addiu $t0, $t0, 4
    /* ovl_unaligned's buffer: bytes 0x10, 0x21, 0x32, ... */
    li    $t0, STANDIN_OVL_UBUF
    li    $t1, 0x43322110
    sw    $t1, 0($t0)
    li    $t1, 0x87766554
    sw    $t1, 4($t0)
    li    $t1, 0xCBBAA998
    sw    $t1, 8($t0)
    sw    $zero, 12($t0)

    /* Interrupts off. */
    mfc0  $t0, $12
    addiu $t1, $zero, -2
    and   $t0, $t0, $t1
    mtc0  $t0, $12
    move  $s2, $zero                    /* round */
    move  $s3, $zero                    /* fold */
    move  $s4, $zero                    /* ovl_timer's fold */
2:  jal   round
    addiu $a0, $zero, STANDIN_OVL_SUM_N
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_TIMER($t9)
    jalr  $t9
    addiu $a0, $s2, 20
    sll   $t0, $s4, 3
    srl   $t1, $s4, 29
    or    $s4, $t0, $t1
    xor   $s4, $s4, $v0
    addiu $s2, $s2, 1
    sltiu $t0, $s2, STANDIN_OVL_ROUNDS
    bne   $t0, $zero, 2b
    nop
    sw    $s3, MB(CHECK1)($s0)
    sw    $s4, MB(TIMER)($s0)

    /* VBlank on: a round a frame. */
    mfc0  $t0, $12
    nop
    ori   $t0, $t0, 1
    mtc0  $t0, $12
    move  $s3, $zero
    move  $s4, $zero                    /* waits */
    move  $s5, $zero                    /* most frames late */
3:  lw    $s6, STANDIN_VBLANK_COUNT($zero)
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_WAIT($t9)
    jalr  $t9
    addiu $a0, $s6, 1
    subu  $t0, $v0, $s6
    addiu $t0, $t0, -1                  /* frames past the one waited for */
    sltu  $t1, $s5, $t0
    beq   $t1, $zero, 4f
    nop
    move  $s5, $t0
4:  addiu $s4, $s4, 1
    move  $s2, $s4                      /* the round's arguments follow the frame */
    jal   round
    addiu $a0, $zero, 50
    sltiu $t0, $s4, STANDIN_OVL_FRAMES
    bne   $t0, $zero, 3b
    nop
    sw    $s3, MB(CHECK2)($s0)
    sw    $s4, MB(FRAMES)($s0)
    sw    $s5, MB(LATE)($s0)
    li    $t0, STANDIN_OVL_DONE
    sw    $t0, MB(DONE)($s0)
    jr    $zero
    nop

/* round(a0 = ovl_sum's n): calls every function but the wait once, with
 * arguments from the round number s2, stores each result in the mailbox
 * and folds it into s3. Uses s7, t9. */
round:
    move  $s7, $ra
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_SUM($t9)
    jalr  $t9
    addu  $a0, $a0, $s2
    jal   fold
    sw    $v0, MB(LAST) + 0($s0)

    li    $a0, STANDIN_OVL_SRC
    li    $a1, STANDIN_OVL_DST
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_MEM($t9)
    jalr  $t9
    addiu $a2, $zero, STANDIN_OVL_MEM_WORDS
    jal   fold
    sw    $v0, MB(LAST) + 4($s0)
    li    $t0, STANDIN_OVL_DST + 4 * (STANDIN_OVL_MEM_WORDS - 1)
    lw    $v0, 0($t0)
    jal   fold
    nop

    move  $a0, $s2
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_SWITCH($t9)
    li    $a1, 0x9E3779B1
    jalr  $t9
    xor   $a1, $a1, $s3
    jal   fold
    sw    $v0, MB(LAST) + 8($s0)

    li    $a0, STANDIN_OVL_UBUF
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_UNALIGNED($t9)
    jalr  $t9
    nop
    jal   fold
    sw    $v0, MB(LAST) + 12($s0)
    li    $t0, STANDIN_OVL_UBUF
    lw    $v0, 8($t0)                   /* the bytes stored at +7..+10 */
    jal   fold
    nop

    sll   $a0, $s2, 19
    move  $a1, $s3
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_GTE($t9)
    jalr  $t9
    nop
    jal   fold
    sw    $v0, MB(LAST) + 16($s0)

    move  $a0, $s2
    la    $a1, loader_callee
    lui   $t9, STANDIN_OVL_BASE >> 16
    lw    $t9, 4 * STANDIN_OVL_FN_CALLBACK($t9)
    jalr  $t9
    nop
    jal   fold
    sw    $v0, MB(LAST) + 20($s0)
    jr    $s7
    nop

/* fold(v0): s3 = (s3 rotated left by 5) ^ v0. */
fold:
    sll   $t0, $s3, 5
    srl   $t1, $s3, 27
    or    $s3, $t0, $t1
    jr    $ra
    xor   $s3, $s3, $v0

/* The loader's function the overlay calls back: (x) -> 3x + 7. */
    .globl loader_callee
loader_callee:
    sll   $v0, $a0, 1
    addu  $v0, $v0, $a0
    jr    $ra
    addiu $v0, $v0, 7

/* cd_read(a0 = LBA, a1 = destination, a2 = sectors, at least 1): set
 * location, read, and for each sector wait for INT1, set request bit 7,
 * move the sector with DMA channel 3 and acknowledge; then pause. A drive
 * error records 2 and stops at a break. Uses s0, s1 and t0-t9. */
cd_read:
    move  $t5, $ra
    move  $t6, $a1
    move  $t7, $a2
    CD_SETLOC_READ
1:  jal   cd_wait
    nop
    addiu $t0, $zero, 1
    beq   $v0, $t0, 2f
    nop
    addiu $t0, $zero, 2
    sw    $t0, MB(READ)($s0)
    break
2:
    CD_DMA_SECTOR $t6
    jal   cd_ack
    addiu $t7, $t7, -1
    bne   $t7, $zero, 1b
    addiu $t6, $t6, 2048
    CD_PAUSE
    jr    $t5
    nop

CD_SIMPLE_FUNCTIONS
