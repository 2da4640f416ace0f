/* A persistent game option: its init store writes 7 at opt_init, which the
 * runtime replaces with the value kept from the last run; the program then
 * adds 1. options_wait.S builds the variant that then waits on VBlanks
 * until the host ends the run. */
#include "../standin.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_OPTION_BYTE >> 16
    li    $t0, STANDIN_OPTION_INIT
opt_init:
    sb    $t0, (STANDIN_OPTION_BYTE & 0xFFFF)($s0)
    lbu   $t1, (STANDIN_OPTION_BYTE & 0xFFFF)($s0)
    nop
    addiu $t1, $t1, 1
    sb    $t1, (STANDIN_OPTION_BYTE & 0xFFFF)($s0)
#ifdef OPTIONS_WAIT
1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    b     1b
    nop
#endif
    jr    $zero
    nop
