/* A PS-EXE: the 2048-byte header sits right before the load address, so the
 * flat image is header + text, and the text is padded to whole 2048-byte
 * sectors. Link exe_header.S first. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0x8000F800;
  .psxhdr : { KEEP(*(.psxhdr)) }
  . = 0x80010000;
  __text_start = .;
  .text : { KEEP(*(.text.start)) *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) *(.sdata*) . = ALIGN(2048); }
  __text_end = .;
  __text_size = __text_end - __text_start;
  .bss (NOLOAD) : { *(.bss*) *(.sbss*) *(COMMON) }
  __stack_top = 0x801FFFF0;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.MIPS.options) *(.mdebug*) }
}
