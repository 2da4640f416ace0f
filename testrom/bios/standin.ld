/* The stand-in BIOS image: ROM code runs in place from 0xBFC00000; the
 * kernel is linked at 0x500 and stored at 0xBFC10000, the shell linked at
 * 0x80030000 and stored at 0xBFC18000; an embedded PS-EXE (section
 * .program) lies at 0xBFC44000. The reset code copies exactly the
 * __kernel_size and __shell_size bytes. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0xBFC00000;
  .text : { KEEP(*(.text.start)) *(.text*) *(.rodata*) }
  .kernel 0x00000500 : AT(0xBFC10000) { KEEP(*(.kernel)) . = ALIGN(16); }
  __kernel_rom = LOADADDR(.kernel);
  __kernel_size = SIZEOF(.kernel);
  .shell 0x80030000 : AT(0xBFC18000) { KEEP(*(.shell)) . = ALIGN(16); }
  __shell_rom = LOADADDR(.shell);
  __shell_size = SIZEOF(.shell);
  .program 0xBFC44000 : AT(0xBFC44000) { KEEP(*(.program)) }
  /* Sizes, not addresses: bfd sign-extends 32-bit MIPS addresses. */
  ASSERT(SIZEOF(.text) <= 0x10000, "ROM code runs into the kernel's ROM copy")
  ASSERT(SIZEOF(.kernel) <= 0x8000, "the kernel is larger than 0x8000 bytes")
  ASSERT(SIZEOF(.shell) <= 0x2B000, "the shell runs past 0xBFC42FFF")
  ASSERT(SIZEOF(.program) <= 0x3C000, "the embedded program does not fit below 0xBFC80000")
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) *(.MIPS.options) *(.mdebug*) }
}
