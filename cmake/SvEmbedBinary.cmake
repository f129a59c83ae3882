# cmake -DINPUT=raw -DSIZE=n -DPADDED=out.bin -DHEADER=out.h -DNAME=kArray -P SvEmbedBinary.cmake
# Pads INPUT with zeros to SIZE bytes into PADDED and writes HEADER, which
# defines `static const uint8_t NAME[SIZE]`. Fails when INPUT is longer.
file(SIZE ${INPUT} actual)
if(actual GREATER SIZE)
  message(FATAL_ERROR "${INPUT} is ${actual} bytes, more than the ${SIZE} it may take")
endif()
file(READ ${INPUT} hex HEX)
math(EXPR missing "${SIZE} - ${actual}")
if(missing GREATER 0)
  string(REPEAT "00" ${missing} zeros)
  string(APPEND hex ${zeros})
endif()
# Sixteen bytes a line.
set(bytes "")
string(LENGTH "${hex}" digits)
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${hex}" ${at} 32 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " line "${line}")
  string(STRIP "${line}" line)
  string(APPEND bytes "  ${line}\n")
  math(EXPR at "${at} + 32")
endwhile()
file(WRITE ${HEADER}.tmp
  "// Generated from ${INPUT} by SvEmbedBinary.cmake; do not edit.\n"
  "#pragma once\n\n#include <stdint.h>\n\n"
  "static const uint8_t ${NAME}[${SIZE}] = {\n${bytes}};\n")
file(RENAME ${HEADER}.tmp ${HEADER})
# The padded copy is what the host-side boot tests take as the built code.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${PADDED} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write ${PADDED}")
endif()
