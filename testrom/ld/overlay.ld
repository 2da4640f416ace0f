/* An overlay: a flat image linked at 0x80100000, read from the disc by the
 * program that calls it. */
OUTPUT_ARCH(mips)
ENTRY(ovl_table)
SECTIONS
{
  . = 0x80100000;
  .text : { KEEP(*(.text.start)) *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) *(.sdata*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.MIPS.options) *(.mdebug*) }
}
