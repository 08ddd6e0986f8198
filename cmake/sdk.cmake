# The SDK, installed beside the commands (and in the Debian package), for
# building vyros programs of one's own:
#   bin/vyros-cc           the compiler driver
#   lib/vyros/include/     the runtime's headers and the contract's (abi/include)
#   lib/vyros/lib/         crt0.o, libvyros_runtime.a and the linker script
#   lib/cmake/vyros/       find_package(vyros) and a toolchain file
# The compile and link options are the guest's own (cmake/guest.cmake),
# without the runtime's own -O2 -g and GCC-only settings.
include(CMakePackageConfigHelpers)

list(JOIN GUEST_CODE_OPTIONS " " VYROS_SDK_CODE_OPTIONS)
list(JOIN GUEST_CXX_OPTIONS " " VYROS_SDK_CXX_OPTIONS)
list(JOIN GUEST_LINK_FLAGS " " VYROS_SDK_LINK_FLAGS)
set(VYROS_SDK_FROM_BIN ../lib/vyros)
set(VYROS_SDK_FROM_CMAKE ../../vyros)
set(sdk_out ${CMAKE_BINARY_DIR}/sdk)
configure_file(${CMAKE_SOURCE_DIR}/sdk/vyros-cc.in ${sdk_out}/vyros-cc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/sdk/vyros-config.cmake.in ${sdk_out}/vyros-config.cmake @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/sdk/vyros-toolchain.cmake.in ${sdk_out}/vyros-toolchain.cmake
               @ONLY)
write_basic_package_version_file(${sdk_out}/vyros-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)

install(PROGRAMS ${sdk_out}/vyros-cc DESTINATION bin COMPONENT sdk)
install(DIRECTORY ${GUEST_RUNTIME_INCLUDE}/ ${VYROS_ABI_INCLUDE}/ DESTINATION lib/vyros/include
        COMPONENT sdk)
install(FILES $<TARGET_OBJECTS:user_crt0> DESTINATION lib/vyros/lib RENAME crt0.o COMPONENT sdk)
install(TARGETS vyros_runtime ARCHIVE DESTINATION lib/vyros/lib COMPONENT sdk)
install(FILES ${GUEST_LINKER_SCRIPT} DESTINATION lib/vyros/lib COMPONENT sdk)
install(FILES ${sdk_out}/vyros-config.cmake ${sdk_out}/vyros-config-version.cmake
              ${sdk_out}/vyros-toolchain.cmake ${CMAKE_SOURCE_DIR}/sdk/vyros-compiler.cmake
        DESTINATION lib/cmake/vyros COMPONENT sdk)
