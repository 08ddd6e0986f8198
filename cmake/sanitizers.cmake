# VYROS_SANITIZE: host code built with AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer, float-to-integer overflow included; the
# first report ends the program with a failure.
#
# Guest targets (marked VYROS_GUEST by guest_target) are left alone: the
# options are added through generator expressions that skip them, because a
# host sanitizer runtime cannot be linked into a freestanding i386 image.
#
# Leak suppressions name third-party libraries only (cmake/lsan.supp, with
# the reason for each). Unicorn, which is not instrumented, gives back
# everything at uc_close.
#
# ctest runs the tests with the sanitizer settings below (a file included
# by the top-level CTestTestfile sets them in ctest's own environment), so
# `ctest --test-dir <build>` needs nothing else; programs the tests start
# (vyros-run, daxo) inherit them.
option(VYROS_SANITIZE "Instrument host code with ASan and UBSan" OFF)

if(VYROS_SANITIZE)
  set(VYROS_SANITIZER_FLAGS
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  set(host_only "$<NOT:$<BOOL:$<TARGET_PROPERTY:VYROS_GUEST>>>")
  add_compile_options("$<${host_only}:${VYROS_SANITIZER_FLAGS}>")
  # The instrumentation makes GCC warn of uninitialised members deep in
  # libstdc++ (std::regex) that no plain build warns of.
  add_compile_options("$<$<AND:${host_only},$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>")
  add_link_options("$<${host_only}:${VYROS_SANITIZER_FLAGS}>")

  set(env_file ${CMAKE_BINARY_DIR}/sanitizer_env.cmake)
  file(WRITE ${env_file}
    "set(ENV{ASAN_OPTIONS} \"detect_stack_use_after_return=1:strict_string_checks=1\")\n"
    "set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1\")\n"
    "set(ENV{LSAN_OPTIONS} \"suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0\")\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endif()
