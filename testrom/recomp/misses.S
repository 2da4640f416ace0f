/* A jump to a known target that has no code (the configuration marks the
 * words as data): the game unit has a miss stub for it. */
    .set noreorder
    .text
    .globl misses_main
misses_main:
    j     misses_data
    nop
    .globl misses_data
misses_data:
    .word 0xFFFFFFFF, 0xFFFFFFFF
    .globl misses_data_end
misses_data_end:
    jr    $zero
    nop
