# What one compiler needs to build vyros code, beside the SDK's options
# (VYROS_CODE_OPTIONS, VYROS_CXX_OPTIONS): read by vyros-config.cmake and
# vyros-toolchain.cmake.

# The compile options of language lang (C, CXX) for compiler, with its own
# header folder (stdarg.h, stdint.h, ...), and the 32-bit libgcc to link
# with (GCC's where the compiler has none).
function(_vyros_compiler_setup lang compiler options_var libgcc_var)
  execute_process(COMMAND ${compiler} -m32 -print-file-name=include
                  OUTPUT_VARIABLE include OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${compiler} -m32 -print-libgcc-file-name
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${libgcc}")
    execute_process(COMMAND gcc -m32 -print-libgcc-file-name
                    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT EXISTS "${libgcc}")
    message(FATAL_ERROR "vyros: ${compiler} has no 32-bit libgcc: install gcc-multilib")
  endif()
  set(options ${VYROS_CODE_OPTIONS})
  if(lang STREQUAL "CXX")
    list(APPEND options ${VYROS_CXX_OPTIONS})
    execute_process(COMMAND ${compiler} --version OUTPUT_VARIABLE version)
    if(version MATCHES "clang")
      # clang++ gives a freestanding program's main C++ linkage, where the
      # start-up code would not find it; no builtins keeps the rest.
      list(TRANSFORM options REPLACE "^-ffreestanding$" "-fno-builtin")
    endif()
  endif()
  list(APPEND options -isystem ${include})
  set(${options_var} ${options} PARENT_SCOPE)
  set(${libgcc_var} ${libgcc} PARENT_SCOPE)
endfunction()
