# Compile and link settings for guest (vyros, i386) code.
#
# Guest code sees no host C library or headers: only the compiler's own
# freestanding headers (stdarg.h, stddef.h, stdint.h) and our runtime's.

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-file-name=include
  OUTPUT_VARIABLE GUEST_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
  OUTPUT_VARIABLE GUEST_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

set(GUEST_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/crt/vyros.ld)
set(GUEST_RUNTIME_INCLUDE ${CMAKE_SOURCE_DIR}/runtime/include)

set(GUEST_COMPILE_OPTIONS
  -m32 -march=i686 -mno-mmx -mno-sse -mno-sse2 -mfpmath=387
  -ffreestanding -nostdinc -nostdinc++ -isystem ${GUEST_COMPILER_INCLUDE}
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fno-pic -fno-pie -fno-threadsafe-statics
  # Keep the compiler from turning byte loops into calls of memcpy/memset.
  -fno-tree-loop-distribute-patterns
  -O2 -g -Wall -Wextra)

# VYROS_GUEST_UBSAN: guest code checked by UBSan in trap mode. A failed
# check executes ud2, which the stand-in reports as a fault at that
# address with the nearest symbol; no sanitizer runtime is linked in.
option(VYROS_GUEST_UBSAN "Build guest code with UBSan checks that trap" OFF)
if(VYROS_GUEST_UBSAN)
  list(APPEND GUEST_COMPILE_OPTIONS -fsanitize=undefined -fsanitize-undefined-trap-on-error)
endif()

set(GUEST_LINK_OPTIONS
  -m32 -nostdlib -static -no-pie
  -Wl,-T,${GUEST_LINKER_SCRIPT} -Wl,--build-id=none -Wl,-z,noexecstack)

# Applies the guest settings to a target (library or executable).
function(guest_target target)
  target_compile_options(${target} PRIVATE ${GUEST_COMPILE_OPTIONS})
  target_include_directories(${target} PRIVATE ${GUEST_RUNTIME_INCLUDE})
  # Guest code is linked at fixed addresses: never position-independent.
  # VYROS_GUEST keeps host-only settings (sanitizers) away from it.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF VYROS_GUEST ON)
endfunction()

# A statically linked guest executable entered at _start.
# Usage: add_guest_executable(name SOURCES... [WHOLE_RUNTIME])
function(add_guest_executable name)
  cmake_parse_arguments(G "WHOLE_RUNTIME" "" "SOURCES" ${ARGN})
  add_executable(${name} ${G_SOURCES} $<TARGET_OBJECTS:user_crt0>)
  guest_target(${name})
  target_link_options(${name} PRIVATE ${GUEST_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${GUEST_LINKER_SCRIPT})
  if(G_WHOLE_RUNTIME)
    target_link_libraries(${name} PRIVATE
      -Wl,--whole-archive vyros_runtime -Wl,--no-whole-archive ${GUEST_LIBGCC})
  else()
    target_link_libraries(${name} PRIVATE vyros_runtime ${GUEST_LIBGCC})
  endif()
endfunction()
