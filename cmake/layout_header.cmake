# Turns the @layout markers of a layout source's assembly (ASM) into a
# header (HEADER) of constants in namespace NAMESPACE; written only when
# its text changes, so that what includes it is not rebuilt for nothing.
#
#   cmake -DASM=... -DHEADER=... -DNAMESPACE=... -DSOURCE=... -P layout_header.cmake
file(STRINGS ${ASM} markers REGEX "@layout ")
set(body "")
foreach(line IN LISTS markers)
  if(NOT line MATCHES "\"@layout ([A-Za-z_][A-Za-z_0-9]*) ([0-9]+)\"")
    message(FATAL_ERROR "${ASM}: a layout marker that is not NAME NUMBER: ${line}")
  endif()
  string(APPEND body "constexpr uint32_t ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
endforeach()
if(body STREQUAL "")
  message(FATAL_ERROR "${ASM}: no layout markers")
endif()
set(text "// Made at build time from ${SOURCE} by the guest compiler
// (cmake/layout_header.cmake): the byte offsets and sizes it lays out.
#pragma once
#include <stdint.h>

namespace ${NAMESPACE} {
${body}}  // namespace ${NAMESPACE}
")
if(EXISTS ${HEADER})
  file(READ ${HEADER} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${HEADER} "${text}")
endif()
