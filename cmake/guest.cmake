# Compile and link settings for guest (vyros, i386) code.
#
# Guest code sees no host C library or headers: only the compiler's own
# freestanding headers (stdarg.h, stddef.h, stdint.h), our runtime's and the
# contract's (vyros_abi).
#
# The guest is built with the project's C++ compiler in 32-bit mode, and
# that must be GCC: the flags below are GCC's, and the images, their
# instruction counts and the benchmarks' goals are those GCC makes. A
# compiler that cannot build guest code stops the configuration here, not
# the build halfway.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR
    "guest code is built with GCC, but the C++ compiler is ${CMAKE_CXX_COMPILER_ID} "
    "(${CMAKE_CXX_COMPILER}). Configure with -DCMAKE_CXX_COMPILER=g++ "
    "(the fuzz targets, which need clang, are a project of their own: fuzz/run.sh).")
endif()

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-file-name=include
  OUTPUT_VARIABLE GUEST_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
  OUTPUT_VARIABLE GUEST_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
# Without 32-bit support GCC names a bare libgcc.a that is nowhere.
if(NOT IS_ABSOLUTE "${GUEST_LIBGCC}" OR NOT EXISTS "${GUEST_LIBGCC}")
  message(FATAL_ERROR
    "${CMAKE_CXX_COMPILER} has no 32-bit libgcc (it gave '${GUEST_LIBGCC}'): "
    "install gcc-multilib and g++-multilib (scripts/setup.sh).")
endif()

set(GUEST_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/crt/vyros.ld)
set(GUEST_RUNTIME_INCLUDE ${CMAKE_SOURCE_DIR}/runtime/include)

# What every guest source is compiled with, by GCC or clang, C or C++: the
# CPU and its x87 floating point, no host headers, no unwind tables, no
# stack protector, fixed addresses. The SDK gives user programs the same
# (cmake/sdk.cmake), with the compiler's own header folder found where they
# are built.
set(GUEST_CODE_OPTIONS
  -m32 -march=i686 -mno-mmx -mno-sse -mno-sse2 -mfpmath=387
  -ffreestanding -nostdinc
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fno-pic -fno-pie)
# And C++ sources: no exceptions, no run-time types, no guarded statics.
set(GUEST_CXX_OPTIONS -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics)

set(GUEST_COMPILE_OPTIONS
  ${GUEST_CODE_OPTIONS} ${GUEST_CXX_OPTIONS} -isystem ${GUEST_COMPILER_INCLUDE}
  # Keep the compiler from turning the runtime's byte loops into calls of
  # the very memcpy/memset they implement.
  -fno-tree-loop-distribute-patterns
  -O2 -g)

# VYROS_GUEST_UBSAN: guest code checked by UBSan in trap mode. A failed
# check executes ud2, which the stand-in reports as a fault at that
# address with the nearest symbol; no sanitizer runtime is linked in.
option(VYROS_GUEST_UBSAN "Build guest code with UBSan checks that trap" OFF)
if(VYROS_GUEST_UBSAN)
  list(APPEND GUEST_COMPILE_OPTIONS -fsanitize=undefined -fsanitize-undefined-trap-on-error)
endif()

# A vyros executable: static, at fixed addresses, laid out by the linker
# script (-static alone gives a fixed-address executable, with no PIE); the
# start-up object, the runtime and libgcc are added by who links.
set(GUEST_LINK_FLAGS -m32 -nostdlib -static -Wl,--build-id=none -Wl,-z,noexecstack)
set(GUEST_LINK_OPTIONS ${GUEST_LINK_FLAGS} -Wl,-T,${GUEST_LINKER_SCRIPT})

# One small guest source compiled with these options now, so that options
# the compiler does not take stop the configuration with its own words.
set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/guest_probe.cpp)
file(WRITE ${probe} "#include <stdint.h>\nextern \"C\" uint32_t guest_probe() { return 0; }\n")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${GUEST_COMPILE_OPTIONS} -c ${probe} -o ${probe}.o
  RESULT_VARIABLE probe_status
  OUTPUT_VARIABLE probe_output ERROR_VARIABLE probe_output)
if(NOT probe_status EQUAL 0)
  message(FATAL_ERROR
    "${CMAKE_CXX_COMPILER} cannot compile guest code with the guest options "
    "(cmake/guest.cmake):\n${probe_output}")
endif()

# Applies the guest settings to a target (library or executable).
function(guest_target target)
  target_compile_options(${target} PRIVATE ${GUEST_COMPILE_OPTIONS})
  target_link_libraries(${target} PRIVATE vyros_warnings vyros_abi)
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

# A header of the byte offsets and sizes that the guest compiler gives a
# record, for host code that reads or writes it in guest memory. SOURCE, a
# guest source of VYROS_LAYOUT markers (cmake/layout_markers.h), is compiled
# to assembly with the guest settings; the markers become the constants of
# HEADER in namespace NAMESPACE, found through the INTERFACE target name.
# Usage: guest_layout_header(name SOURCE file.cpp HEADER file.h NAMESPACE ns)
function(guest_layout_header name)
  cmake_parse_arguments(L "" "SOURCE;HEADER;NAMESPACE" "" ${ARGN})
  add_library(${name}_assembly OBJECT ${L_SOURCE})
  guest_target(${name}_assembly)
  target_compile_options(${name}_assembly PRIVATE -S)
  target_include_directories(${name}_assembly PRIVATE ${CMAKE_SOURCE_DIR}/cmake)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${L_SOURCE})
  add_custom_command(
    OUTPUT ${dir}/${L_HEADER}
    COMMAND ${CMAKE_COMMAND} -DASM=$<TARGET_OBJECTS:${name}_assembly> -DHEADER=${dir}/${L_HEADER}
            -DNAMESPACE=${L_NAMESPACE} -DSOURCE=${source}
            -P ${CMAKE_SOURCE_DIR}/cmake/layout_header.cmake
    DEPENDS $<TARGET_OBJECTS:${name}_assembly> ${CMAKE_SOURCE_DIR}/cmake/layout_header.cmake
    COMMENT "Generating ${L_HEADER} from the guest compiler's layout" VERBATIM)
  add_custom_target(${name}_generate DEPENDS ${dir}/${L_HEADER})
  add_dependencies(${name}_generate ${name}_assembly)
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${dir})
  add_dependencies(${name} ${name}_generate)
endfunction()
