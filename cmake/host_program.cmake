# vyros_host_program(NAME [RUNS_GUESTS] SOURCES... [LIBRARIES...]): a host
# command of ours, with our warnings and the project's version as
# VYROS_VERSION. A command that runs guest code (RUNS_GUESTS) links the
# emulator statically and allocates with mimalloc (cmake/unicorn.cmake and
# standin/CMakeLists.txt say why), but not under the sanitizers, which
# bring their own allocator.
function(vyros_host_program name)
  cmake_parse_arguments(P "RUNS_GUESTS" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBRARIES} vyros_warnings)
  target_compile_definitions(${name} PRIVATE VYROS_VERSION="${PROJECT_VERSION}")
  if(P_RUNS_GUESTS)
    set_target_properties(${name} PROPERTIES VYROS_STATIC_UNICORN ON)
    if(NOT VYROS_SANITIZE)
      find_package(mimalloc REQUIRED)
      target_link_libraries(${name} PRIVATE mimalloc)
    endif()
  endif()
endfunction()
