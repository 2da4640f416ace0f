# Guest programs for tests and the demo, built with Debian's mipsel cross tools.
#
#   psx_guest_program(NAME n SOURCES a.S b.c LINKER_SCRIPT x.ld [ROM] [EXE])
#
# writes n.elf, n.bin (flat image from the lowest loaded address), n.sym
# (symbol table from nm) and n.map in the current binary folder; ROM also pads
# the image to a 524288-byte n.rom, EXE expects the PS-EXE linker script and
# names the result n.exe. A target guest_n builds it.

find_program(PSX_MIPS_GCC mipsel-linux-gnu-gcc REQUIRED)
find_program(PSX_MIPS_LD mipsel-linux-gnu-ld REQUIRED)
find_program(PSX_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
find_program(PSX_MIPS_NM mipsel-linux-gnu-nm REQUIRED)

set(PSX_GUEST_ASM_FLAGS -march=r3000 -mabi=32 -mno-abicalls -fno-pic -msoft-float -G0)
set(PSX_GUEST_C_FLAGS ${PSX_GUEST_ASM_FLAGS} -ffreestanding -nostdlib -O2 -mno-check-zero-division)
set(PSX_GUEST_INCLUDE ${CMAKE_SOURCE_DIR}/testrom/include)
set(PSX_GUEST_CHECK_SIZE ${CMAKE_SOURCE_DIR}/cmake/psx_check_size.cmake)

function(psx_guest_program)
  cmake_parse_arguments(G "ROM;EXE" "NAME;LINKER_SCRIPT" "SOURCES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  set(objs)
  foreach(src ${G_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    get_filename_component(ext ${src} EXT)
    set(obj ${out}/${G_NAME}.obj/${base}.o)
    if(ext STREQUAL ".c")
      set(flags ${PSX_GUEST_C_FLAGS})
    else()
      set(flags ${PSX_GUEST_ASM_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/${G_NAME}.obj
      COMMAND ${PSX_MIPS_GCC} ${flags} -I${PSX_GUEST_INCLUDE} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      # Included sources and headers (standin.h, a program that includes
      # another) rebuild the object when they change.
      DEPFILE ${obj}.d
      COMMENT "guest: ${G_NAME}/${base}${ext}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()

  get_filename_component(script ${G_LINKER_SCRIPT} ABSOLUTE)
  set(elf ${out}/${G_NAME}.elf)
  add_custom_command(
    OUTPUT ${elf} ${out}/${G_NAME}.map
    COMMAND ${PSX_MIPS_LD} -T ${script} -Map ${out}/${G_NAME}.map -o ${elf} ${objs}
    DEPENDS ${objs} ${script}
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}/${G_NAME}.sym
    COMMAND ${PSX_MIPS_NM} -n ${elf} > ${out}/${G_NAME}.sym
    DEPENDS ${elf})

  set(products ${out}/${G_NAME}.sym)
  if(G_ROM)
    set(img ${out}/${G_NAME}.rom)
    add_custom_command(
      OUTPUT ${img}
      # bfd sign-extends 32-bit MIPS addresses, hence the 64-bit pad address.
      COMMAND ${PSX_MIPS_OBJCOPY} -O binary --pad-to=0xFFFFFFFFBFC80000 --gap-fill=0x00 ${elf} ${img}
      COMMAND ${CMAKE_COMMAND} -DFILE=${img} -DSIZE=524288 -P ${PSX_GUEST_CHECK_SIZE}
      DEPENDS ${elf} ${PSX_GUEST_CHECK_SIZE}
      VERBATIM)
  elseif(G_EXE)
    set(img ${out}/${G_NAME}.exe)
    add_custom_command(
      OUTPUT ${img}
      COMMAND ${PSX_MIPS_OBJCOPY} -O binary ${elf} ${img}
      DEPENDS ${elf}
      VERBATIM)
  else()
    set(img ${out}/${G_NAME}.bin)
    add_custom_command(
      OUTPUT ${img}
      COMMAND ${PSX_MIPS_OBJCOPY} -O binary ${elf} ${img}
      DEPENDS ${elf}
      VERBATIM)
  endif()
  list(APPEND products ${img})
  add_custom_target(guest_${G_NAME} ALL DEPENDS ${products})
endfunction()
