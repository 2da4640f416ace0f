# The stand-in BIOS (testrom/bios): its ROM images and its translation.
#
#   psx_standin_bios_base()
#       called once (testrom/bios): builds standin_bios.rom without a
#       program, its symbols (standin_bios.sym), the translator's
#       configuration and seed list made from them, and the translated BIOS
#       unit, the object library standin_bios_unit.
#   psx_standin_bios(NAME n [PROGRAM p])
#       n.rom in the current binary folder: the same BIOS with a PS-EXE
#       embedded at 0xBFC44000. p is a program of the current folder (built
#       with psx_translated_program or psx_guest_program EXE) or the path of
#       a PS-EXE file. The BIOS bytes of every image are those of
#       standin_bios.rom (the build checks it), so standin_bios_unit serves
#       them all. A target guest_n builds it.
#
# Run as a script (cmake -DMODE=.. -P PsxStandinBios.cmake):
#   MODE=config  SYMS ROM OUT SEEDS: the configuration and the seed list
#   MODE=compare PLAIN IMAGE [EXE]: the BIOS bytes of IMAGE equal those of
#                PLAIN; the PS-EXE's text stays below the shell at 0x80030000

# Bytes of the image that belong to the BIOS; the embedded program follows.
set(PSX_STANDIN_CODE_SIZE 0x44000)

if(CMAKE_SCRIPT_MODE_FILE)
  if(MODE STREQUAL "compare")
    math(EXPR n "${PSX_STANDIN_CODE_SIZE}")
    file(READ ${PLAIN} a LIMIT ${n} HEX)
    file(READ ${IMAGE} b LIMIT ${n} HEX)
    if(NOT a STREQUAL b)
      message(FATAL_ERROR "${IMAGE}: the BIOS bytes (the first ${PSX_STANDIN_CODE_SIZE}) differ from ${PLAIN}, "
                          "whose translation the image is run with")
    endif()
    if(EXE)
      # Header words: magic, load address at 0x18, text size at 0x1C.
      file(READ ${EXE} magic LIMIT 8 HEX)
      file(READ ${EXE} hdr OFFSET 24 LIMIT 8 HEX)
      set(words)
      foreach(at 0 8)
        set(w "")
        foreach(k 6 4 2 0)
          math(EXPR p "${at} + ${k}")
          string(SUBSTRING "${hdr}" ${p} 2 b)
          string(APPEND w "${b}")
        endforeach()
        list(APPEND words "0x${w}")
      endforeach()
      list(GET words 0 load)
      list(GET words 1 size)
      math(EXPR end "(${load} & 0x1FFFFFFF) + ${size}")
      math(EXPR shell "0x30000")
      if(NOT magic STREQUAL "50532d5820455845" OR end GREATER shell)  # "PS-X EXE"
        message(FATAL_ERROR "${EXE}: not a PS-EXE whose text (${load} + ${size}) ends by 0x80030000, below the shell")
      endif()
    endif()
    return()
  endif()

  # MODE=config: every global text symbol is a function; the vector
  # templates, the B0 table, the handler bodies and the patch point by name.
  set(seeds "# Global text symbols of the stand-in BIOS\n")
  file(STRINGS ${SYMS} lines)
  foreach(l ${lines})
    # nm shows the 32-bit addresses sign-extended to 64 bits.
    if(l MATCHES "^(ffffffff)?([0-9a-fA-F]+) ([A-Za-z]) ([A-Za-z0-9_.$]+)$")
      set(SYM_${CMAKE_MATCH_4} ${CMAKE_MATCH_2})
      if(CMAKE_MATCH_3 STREQUAL "T")
        string(APPEND seeds "${CMAKE_MATCH_2}  # ${CMAKE_MATCH_4}\n")
      endif()
    endif()
  endforeach()
  foreach(s exc_handler exc_custom_exit exc_resume b0_table b0_table_end
            tpl_exc_vector tpl_a0_vector tpl_b0_vector tpl_c0_vector)
    if(NOT DEFINED SYM_${s})
      message(FATAL_ERROR "${SYMS}: the stand-in BIOS has no symbol ${s}")
    endif()
  endforeach()
  function(key sym out)
    math(EXPR v "0x${SYM_${sym}} & 0x1FFFFFFF" OUTPUT_FORMAT HEXADECIMAL)
    set(${out} "${v}" PARENT_SCOPE)
  endfunction()
  math(EXPR count "(0x${SYM_b0_table_end} - 0x${SYM_b0_table}) / 4")
  set(aliases "")
  foreach(pair "0x80;tpl_exc_vector" "0xA0;tpl_a0_vector" "0xB0;tpl_b0_vector" "0xC0;tpl_c0_vector")
    list(GET pair 0 ram)
    list(GET pair 1 tpl)
    key(${tpl} k)
    string(APPEND aliases "\n[[recompiler.bios_aliases]]\nram_addr = \"${ram}\"\ntarget_key = \"${k}\"\n")
  endforeach()
  file(WRITE ${SEEDS}.tmp "${seeds}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SEEDS}.tmp ${SEEDS})
  file(WRITE ${OUT}.tmp
    "[program]\nname = \"standin_bios\"\nrom = \"${ROM}\"\nload_address = \"0xBFC00000\"\n"
    "text_size = \"${PSX_STANDIN_CODE_SIZE}\"\n\n"
    "[recompiler]\nseeds = \"${SEEDS}\"\nstrict = true\nout_stem = \"standin_bios_unit\"\n"
    "handler_bodies = [\"0x${SYM_exc_handler}\", \"0x${SYM_exc_custom_exit}\"]\n"
    "patch_points = [\"0x${SYM_exc_resume}\"]\n"
    "trace_hooks = []\n\n"
    "[[recompiler.bios_vectors]]\nram_addr = \"0xB0\"\nindex_reg = 9\n"
    "table_rom_addr = \"0x${SYM_b0_table}\"\ntable_count = ${count}\n"
    "${aliases}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
  return()
endif()

# The paths are set in every folder that includes this file.
set(PSX_STANDIN_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(PSX_STANDIN_SRC ${CMAKE_SOURCE_DIR}/testrom/bios)
set(PSX_STANDIN_OUT ${CMAKE_BINARY_DIR}/testrom/bios)
set(PSX_STANDIN_LD ${PSX_STANDIN_SRC}/standin.ld)
set(PSX_STANDIN_PLAIN ${PSX_STANDIN_OUT}/standin_bios.rom)
set(PSX_STANDIN_OBJS)
foreach(part reset kernel shell)
  list(APPEND PSX_STANDIN_OBJS ${PSX_STANDIN_OUT}/standin_bios.obj/${part}.o)
endforeach()

include_guard(GLOBAL)

# Links the BIOS objects (and extra objects) into <out>/<name>.elf and the
# padded 524288-byte <out>/<name>.rom.
function(_psx_standin_link name out)
  set(elf ${out}/${name}.elf)
  set(rom ${out}/${name}.rom)
  add_custom_command(
    OUTPUT ${elf} ${out}/${name}.map
    COMMAND ${PSX_MIPS_LD} -T ${PSX_STANDIN_LD} -Map ${out}/${name}.map -o ${elf} ${PSX_STANDIN_OBJS} ${ARGN}
    DEPENDS ${PSX_STANDIN_OBJS} ${PSX_STANDIN_LD} ${ARGN}
    VERBATIM)
  add_custom_command(
    OUTPUT ${rom}
    # bfd sign-extends 32-bit MIPS addresses, hence the 64-bit pad address.
    COMMAND ${PSX_MIPS_OBJCOPY} -O binary --pad-to=0xFFFFFFFFBFC80000 --gap-fill=0x00 ${elf} ${rom}
    COMMAND ${CMAKE_COMMAND} -DFILE=${rom} -DSIZE=524288 -P ${PSX_GUEST_CHECK_SIZE}
    DEPENDS ${elf} ${PSX_GUEST_CHECK_SIZE}
    VERBATIM)
endfunction()

function(psx_standin_bios_base)
  set(out ${PSX_STANDIN_OUT})
  foreach(part reset kernel shell)
    set(src ${PSX_STANDIN_SRC}/${part}.S)
    add_custom_command(
      OUTPUT ${out}/standin_bios.obj/${part}.o
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/standin_bios.obj
      COMMAND ${PSX_MIPS_GCC} ${PSX_GUEST_ASM_FLAGS} -c ${src} -o ${out}/standin_bios.obj/${part}.o
      DEPENDS ${src} ${PSX_STANDIN_SRC}/standin.h
      COMMENT "guest: standin_bios/${part}.S"
      VERBATIM)
  endforeach()
  _psx_standin_link(standin_bios ${out})

  set(sym ${out}/standin_bios.sym)
  set(toml ${out}/standin_bios.toml)
  set(seeds ${out}/standin_bios.seeds)
  add_custom_command(
    OUTPUT ${sym}
    COMMAND ${PSX_MIPS_NM} -n ${out}/standin_bios.elf > ${sym}
    DEPENDS ${out}/standin_bios.elf)
  add_custom_command(
    OUTPUT ${toml} ${seeds}
    COMMAND ${CMAKE_COMMAND} -DMODE=config -DSYMS=${sym} -DROM=${PSX_STANDIN_PLAIN} -DOUT=${toml} -DSEEDS=${seeds}
            -P ${PSX_STANDIN_SCRIPT}
    DEPENDS ${sym} ${PSX_STANDIN_SCRIPT}
    COMMENT "BIOS config: standin_bios"
    VERBATIM)
  add_custom_target(guest_standin_bios ALL DEPENDS ${PSX_STANDIN_PLAIN} ${sym} ${toml} ${seeds})
  psx_translate_bios(NAME standin_bios_unit CONFIG ${toml} DEPENDS ${PSX_STANDIN_PLAIN} ${seeds})
endfunction()

function(psx_standin_bios)
  cmake_parse_arguments(S "" "NAME;PROGRAM" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  set(extra)
  set(deps)
  set(exe)
  if(S_PROGRAM)
    if(IS_ABSOLUTE ${S_PROGRAM})
      set(exe ${S_PROGRAM})
    else()
      set(exe ${out}/${S_PROGRAM}.exe)
      if(TARGET guest_${S_PROGRAM})
        list(APPEND deps guest_${S_PROGRAM})
      endif()
    endif()
    # The program's bytes go in through .incbin, assembled per image.
    set(asm ${out}/${S_NAME}.program.S)
    set(obj ${out}/${S_NAME}.program.o)
    file(CONFIGURE OUTPUT ${asm} CONTENT "    .section .program, \"a\"\n    .incbin \"${exe}\"\n" @ONLY)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${PSX_MIPS_GCC} ${PSX_GUEST_ASM_FLAGS} -c ${asm} -o ${obj}
      DEPENDS ${asm} ${exe}
      COMMENT "guest: ${S_NAME} embeds ${exe}"
      VERBATIM)
    set(extra ${obj})
  endif()
  _psx_standin_link(${S_NAME} ${out} ${extra})
  set(stamp ${out}/${S_NAME}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DMODE=compare -DPLAIN=${PSX_STANDIN_PLAIN} -DIMAGE=${out}/${S_NAME}.rom -DEXE=${exe}
            -P ${PSX_STANDIN_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${out}/${S_NAME}.rom ${PSX_STANDIN_PLAIN} ${PSX_STANDIN_SCRIPT}
    COMMENT "BIOS bytes of ${S_NAME}"
    VERBATIM)
  add_custom_target(guest_${S_NAME} ALL DEPENDS ${out}/${S_NAME}.rom ${stamp})
  add_dependencies(guest_${S_NAME} guest_standin_bios ${deps})
endfunction()
