/* Entry of the C test program: the C code, then the end of the run. */
    .set noreorder
    .text
    .globl cprog_main
cprog_main:
    jal   c_main
    nop
    jr    $zero
    nop
