# Read by vyros-config.cmake and vyros-toolchain.cmake.

# What a compiler needs besides the SDK: its own header folder (stdarg.h,
# stdint.h, ...) and its 32-bit libgcc, or GCC's where it has none.
function(_vyros_compiler_files compiler include_var libgcc_var)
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
  set(${include_var} ${include} PARENT_SCOPE)
  set(${libgcc_var} ${libgcc} PARENT_SCOPE)
endfunction()
