# Translating guest code with corvane-game at build time. Generated sources go
# to the build tree (<binary dir>/generated/<name>/), never into the sources.
#
#   psx_translate_empty(NAME n KIND game|bios)
#       an object library n with a unit that holds no guest code.
#   psx_translate_game(NAME n CONFIG game.toml [SHARDS k] [ALWAYS] [DEPENDS ...])
#   psx_translate_bios(NAME n [CONFIG program.toml] [IMAGE file] [SHARDS k] [ALWAYS] [DEPENDS ...])
#       an object library n with the translated unit. ALWAYS runs the tool
#       on every build (for inputs the build cannot list, such as a user's
#       seed files); it rewrites only the files that change.
#   psx_translated_program(NAME n SOURCES a.S ... [LINKER_SCRIPT ld] [SEEDS file]
#                          [STRICT ON|OFF] [HANDLER_BODIES 0x.. ...] [SHARDS k])
#       builds the PS-EXE n.exe (the 2048-byte header is linked in first),
#       writes n.toml from its header at build time and translates it into
#       the object library n_game. Every global text symbol is a function
#       seed; the lines of SEEDS are added. In SEEDS and HANDLER_BODIES a
#       symbol name may stand for its address.
#   psx_translated_test(name SOURCES ... GAME lib [BIOS lib] [LIBS ...])
#       a test program linked with a game unit and a BIOS unit (the empty
#       BIOS unit when none is given).
#
# Run as a script (cmake -DEXE=.. -DSYMS=.. -DOUT=.. -P PsxTranslate.cmake)
# it writes the game configuration of a built test program.

if(CMAKE_SCRIPT_MODE_FILE)
  # Header words: initial pc at 0x10, load address at 0x18, text size at 0x1C.
  file(READ ${EXE} hdr OFFSET 16 LIMIT 16 HEX)
  function(le32 hexstr at out)
    math(EXPR o "${at} * 2")
    foreach(k 0 1 2 3)
      math(EXPR p "${o} + ${k} * 2")
      string(SUBSTRING "${hexstr}" ${p} 2 b${k})
    endforeach()
    set(${out} "0x${b3}${b2}${b1}${b0}" PARENT_SCOPE)
  endfunction()
  le32("${hdr}" 0 pc)
  le32("${hdr}" 8 load)
  le32("${hdr}" 12 size)
  math(EXPR end "${load} + ${size}" OUTPUT_FORMAT HEXADECIMAL)
  set(seeds "# Global text symbols of ${EXE}\n")
  file(STRINGS ${SYMS} lines)
  foreach(l ${lines})
    # nm shows the 32-bit addresses sign-extended to 64 bits.
    if(l MATCHES "^(ffffffff)?([0-9a-fA-F]+) T ")
      set(a "0x${CMAKE_MATCH_2}")
      if(a GREATER_EQUAL load AND a LESS end)
        string(APPEND seeds "${CMAKE_MATCH_2}\n")
      endif()
    endif()
  endforeach()
  # Extra seed lines and handler bodies may name symbols instead of addresses.
  foreach(l ${lines})
    if(l MATCHES "^(ffffffff)?([0-9a-fA-F]+) [A-Za-z] ([A-Za-z0-9_.$]+)$")
      set(SYM_${CMAKE_MATCH_3} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(EXTRA_SEEDS)
    file(STRINGS ${EXTRA_SEEDS} extra)
    foreach(l ${extra})
      string(REGEX REPLACE "#.*" "" l "${l}")
      string(REGEX REPLACE "[ \t]+" ";" tokens "${l}")
      set(out "")
      foreach(t ${tokens})
        if(DEFINED SYM_${t} AND NOT t MATCHES "^(func|resume|data)$")
          set(t "${SYM_${t}}")
        endif()
        string(APPEND out "${t} ")
      endforeach()
      string(APPEND seeds "${out}\n")
    endforeach()
  endif()
  file(WRITE ${OUT}.seeds "${seeds}")
  set(handlers "")
  string(REPLACE "," ";" HANDLERS "${HANDLERS}")
  foreach(h ${HANDLERS})
    if(DEFINED SYM_${h})
      set(h "0x${SYM_${h}}")
    endif()
    string(APPEND handlers "\"${h}\", ")
  endforeach()
  file(WRITE ${OUT}.tmp
    "[game]\nname = \"${NAME}\"\nexe = \"${EXE}\"\nload_address = \"${load}\"\n"
    "entry_pc = \"${pc}\"\ntext_size = \"${size}\"\n\n"
    "[recompiler]\nseeds = \"${OUT}.seeds\"\nstrict = ${STRICT}\nout_stem = \"${NAME}\"\n"
    "handler_bodies = [${handlers}]\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
  return()
endif()

set(PSX_TRANSLATE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# Sources of a unit with k files, and the object library around them.
function(_psx_unit_library name dir k stamp)
  set(files ${dir}/${name}.cpp)
  if(k GREATER 1)
    math(EXPR last "${k} - 1")
    foreach(i RANGE 1 ${last})
      list(APPEND files ${dir}/${name}_${i}.cpp)
    endforeach()
  endif()
  set_source_files_properties(${files} ${dir}/${name}.h PROPERTIES GENERATED TRUE)
  add_library(${name} OBJECT ${files} ${stamp})
  target_link_libraries(${name} PRIVATE corvane_rt)
  # Instrumented, the large straight-line functions of a translated unit
  # take many minutes to compile; the runtime they call stays instrumented.
  # The sanitized build checks the runtime, not the generated code's speed:
  # a lighter optimisation level halves its longest compiles.
  if(CORVANE_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all -O1)
  endif()
  set(${name}_FILES ${files} ${dir}/${name}.h PARENT_SCOPE)
endfunction()

function(_psx_translate name k)
  cmake_parse_arguments(U "ALWAYS" "" "ARGS;DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated/${name})
  set(stamp ${dir}/${name}.stamp)
  if(U_ALWAYS)
    # Inputs the build does not know of (a user's files and the lists they
    # name): run the tool on every build; it rewrites only what changed.
    set(stamp ${dir}/${name}.always)
  endif()
  set(outs ${dir}/${name}.cpp ${dir}/${name}.h)
  if(k GREATER 1)
    math(EXPR last "${k} - 1")
    foreach(i RANGE 1 ${last})
      list(APPEND outs ${dir}/${name}_${i}.cpp)
    endforeach()
  endif()
  # The tool rewrites a file only when it changes; the stamp records the run.
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${outs}
    COMMAND corvane-game ${U_ARGS} --out-dir ${dir} --out-stem ${name}
    COMMAND ${CMAKE_COMMAND} -E $<IF:$<BOOL:${U_ALWAYS}>,true,touch> ${stamp}
    DEPENDS corvane-game ${U_DEPENDS}
    COMMENT "translate: ${name}"
    VERBATIM)
  _psx_unit_library(${name} ${dir} ${k} ${stamp})
endfunction()

function(psx_translate_empty)
  cmake_parse_arguments(T "" "NAME;KIND" "" ${ARGN})
  _psx_translate(${T_NAME} 1 ARGS empty-${T_KIND})
endfunction()

function(psx_translate_game)
  cmake_parse_arguments(T "ALWAYS" "NAME;CONFIG;SHARDS" "DEPENDS" ${ARGN})
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  set(always)
  if(T_ALWAYS)
    set(always ALWAYS)
  endif()
  _psx_translate(${T_NAME} ${T_SHARDS} ${always}
    ARGS game --config ${T_CONFIG} --shards ${T_SHARDS}
    DEPENDS ${T_CONFIG} ${T_DEPENDS})
endfunction()

function(psx_translate_bios)
  cmake_parse_arguments(T "ALWAYS" "NAME;CONFIG;IMAGE;SHARDS" "DEPENDS" ${ARGN})
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  set(args bios --shards ${T_SHARDS})
  set(deps ${T_DEPENDS})
  if(T_CONFIG)
    list(APPEND args --config ${T_CONFIG})
    list(APPEND deps ${T_CONFIG})
  endif()
  if(T_IMAGE)
    list(APPEND args --image ${T_IMAGE})
    list(APPEND deps ${T_IMAGE})
  endif()
  set(always)
  if(T_ALWAYS)
    set(always ALWAYS)
  endif()
  _psx_translate(${T_NAME} ${T_SHARDS} ${always} ARGS ${args} DEPENDS ${deps})
endfunction()

function(psx_translated_program)
  cmake_parse_arguments(P "" "NAME;LINKER_SCRIPT;SEEDS;STRICT;SHARDS" "SOURCES;HANDLER_BODIES" ${ARGN})
  if(NOT P_LINKER_SCRIPT)
    set(P_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/testrom/ld/exe.ld)
  endif()
  if(NOT DEFINED P_STRICT OR P_STRICT)
    set(strict true)
  else()
    set(strict false)
  endif()
  psx_guest_program(NAME ${P_NAME} EXE
    SOURCES ${CMAKE_SOURCE_DIR}/testrom/common/exe_header.S ${P_SOURCES}
    LINKER_SCRIPT ${P_LINKER_SCRIPT})
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.exe)
  set(syms ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.sym)
  set(toml ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}.toml)
  set(extra)
  set(deps ${exe} ${syms} ${PSX_TRANSLATE_SCRIPT})
  if(P_SEEDS)
    get_filename_component(P_SEEDS ${P_SEEDS} ABSOLUTE)
    set(extra -DEXTRA_SEEDS=${P_SEEDS})
    list(APPEND deps ${P_SEEDS})
  endif()
  string(REPLACE ";" "," handlers "${P_HANDLER_BODIES}")
  add_custom_command(
    OUTPUT ${toml}
    COMMAND ${CMAKE_COMMAND} -DEXE=${exe} -DSYMS=${syms} -DOUT=${toml} -DNAME=${P_NAME}
            -DSTRICT=${strict} "-DHANDLERS=${handlers}" ${extra} -P ${PSX_TRANSLATE_SCRIPT}
    DEPENDS ${deps}
    COMMENT "game config: ${P_NAME}"
    VERBATIM)
  psx_translate_game(NAME ${P_NAME}_game CONFIG ${toml} SHARDS ${P_SHARDS} DEPENDS ${exe})
endfunction()

function(psx_translated_test name)
  cmake_parse_arguments(T "" "GAME;BIOS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_BIOS)
    set(T_BIOS corvane_gen_empty_bios)
  endif()
  corvane_test(${name} OWN_UNITS SOURCES ${T_SOURCES} $<TARGET_OBJECTS:${T_GAME}> $<TARGET_OBJECTS:${T_BIOS}>
    LIBS ${T_LIBS})
endfunction()
