# Fails the build when FILE is not exactly SIZE bytes (a ROM that outgrew 512 KiB).
file(SIZE "${FILE}" actual)
if(NOT actual EQUAL SIZE)
  message(FATAL_ERROR "${FILE} is ${actual} bytes, expected ${SIZE}")
endif()
