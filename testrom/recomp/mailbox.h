/* Shared by the translator's guest test programs: results go to a fixed RAM
 * mailbox, a failed self-check executes BREAK with the check's number. */
#define MAILBOX 0x80100000

/* CHECK(reg, value, n): break n unless reg == value (uses $at). */
#define CHECK(reg, value, n) \
    li    $at, value;        \
    beq   $at, reg, 9f;      \
    nop;                     \
    break n;                 \
9:
