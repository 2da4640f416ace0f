/* The stand-in BIOS shell: linked at 0x80030000, stored at ROM 0xBFC18000.
 * The reset code calls it once; it leaves a marker the tests can see and
 * returns at once. */
#include "standin.h"

    .set noreorder

    .section .shell, "ax"
    .globl shell_main
shell_main:
    li    $t0, STANDIN_SHELL_MARK
    sw    $t0, STANDIN_SHELL_MARKER($zero)
    jr    $ra
    move  $v0, $zero
