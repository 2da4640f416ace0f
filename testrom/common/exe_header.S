/* PS-EXE header: magic, initial pc and gp, text load address and size,
 * data/bss (unused), initial stack, then zeros to 2048 bytes. */
    .section .psxhdr, "a"
    .ascii "PS-X EXE"
    .word 0, 0
    .word _start            /* 0x10 initial pc */
    .word 0                 /* 0x14 initial gp */
    .word __text_start      /* 0x18 load address */
    .word __text_size       /* 0x1C text size */
    .word 0, 0, 0, 0        /* 0x20 data and bss: not used */
    .word __stack_top       /* 0x30 initial sp */
    .word 0                 /* 0x34 stack size */
    .fill 0x4C - 0x38, 1, 0
    .ascii "Corvane test program"
    .fill 2048 - 0x4C - 20, 1, 0
