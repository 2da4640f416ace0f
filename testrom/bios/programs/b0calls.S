/* Calls into the kernel's B0 table, the way programs make them: reached
 * with JAL, so the kernel function returns straight to the caller. */
#include "../standin.h"

    .set noreorder
    .text

    .globl b0_open_thread
b0_open_thread:                         /* (entry pc, sp, gp) -> handle */
    addiu $t2, $zero, STANDIN_B0_VECTOR
    jr    $t2
    addiu $t1, $zero, STANDIN_B0_OPEN_THREAD

    .globl b0_change_thread
b0_change_thread:                       /* (handle) */
    addiu $t2, $zero, STANDIN_B0_VECTOR
    jr    $t2
    addiu $t1, $zero, STANDIN_B0_CHANGE_THREAD
