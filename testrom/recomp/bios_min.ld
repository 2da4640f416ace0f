/* A small BIOS image for the translator's tests: ROM code runs in place,
 * the kernel part is linked at its run address 0x500 and stored at ROM
 * 0xBFC10000, the shell part at 0x80030000 and stored at 0xBFC18000. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0xBFC00000;
  .text : { KEEP(*(.text.start)) *(.text*) }
  .rodata : { *(.rodata*) }
  .kernel 0x00000500 : AT(0xBFC10000) { KEEP(*(.kernel)) }
  .shell 0x80030000 : AT(0xBFC18000) { KEEP(*(.shell)) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.MIPS.options) *(.mdebug*) }
}
