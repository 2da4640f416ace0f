/* The test suite executable: its entry ends the run at once; the tests enter
 * each program at its own <name>_main. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    jr    $zero
    nop
