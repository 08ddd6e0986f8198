# The CPU emulator, as the target vyros_unicorn.
#
# By default our own build of Unicorn (scripts/unicorn.sh: Debian's source
# of the version installed here with the patch in third_party/unicorn/,
# whose README says why), linked statically into every target, so that
# every test runs the emulator vyros-run ships. The build is made once and
# cached outside the build folders; configuring runs the script, which
# answers at once when the cache holds it.
#
# VYROS_SYSTEM_UNICORN links Debian's libunicorn instead (for packagers,
# and to compare): statically into targets with the property
# VYROS_STATIC_UNICORN (the commands that run guest code, made with
# vyros_host_program RUNS_GUESTS), where calls between the
# emulator's own functions go direct rather than through the shared
# library's PLT, shared into the rest, which then link far faster.
option(VYROS_SYSTEM_UNICORN "link Debian's libunicorn rather than our patched build" OFF)
find_package(Threads REQUIRED)
add_library(vyros_unicorn INTERFACE)
if(NOT VYROS_SYSTEM_UNICORN)
  get_filename_component(vyros_repo ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  set(unicorn_script ${vyros_repo}/scripts/unicorn.sh)
  set(unicorn_patch ${vyros_repo}/third_party/unicorn/store-fast-path.patch)
  execute_process(COMMAND bash ${unicorn_script} OUTPUT_VARIABLE unicorn_prefix
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE unicorn_status)
  if(NOT unicorn_status EQUAL 0)
    message(FATAL_ERROR "building Unicorn (scripts/unicorn.sh) failed; "
                        "-DVYROS_SYSTEM_UNICORN=ON links Debian's library instead")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unicorn_script} ${unicorn_patch})
  target_include_directories(vyros_unicorn SYSTEM INTERFACE ${unicorn_prefix}/include)
  target_link_libraries(vyros_unicorn INTERFACE ${unicorn_prefix}/lib/libunicorn.a m Threads::Threads)
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(UNICORN QUIET IMPORTED_TARGET unicorn)
  endif()
  if(UNICORN_FOUND)
    set(unicorn_shared PkgConfig::UNICORN)
  else()
    find_library(UNICORN_LIBRARY unicorn REQUIRED)
    set(unicorn_shared ${UNICORN_LIBRARY})
  endif()
  find_library(UNICORN_STATIC_LIBRARY libunicorn.a REQUIRED)
  set(static_unicorn "$<BOOL:$<TARGET_PROPERTY:VYROS_STATIC_UNICORN>>")
  target_link_libraries(vyros_unicorn INTERFACE
    "$<${static_unicorn}:${UNICORN_STATIC_LIBRARY}>"
    "$<$<NOT:${static_unicorn}>:${unicorn_shared}>")
endif()
