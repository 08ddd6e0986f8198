# Installing (cmake --install build --prefix P) and the Debian package
# (cpack -G DEB in build/): the commands in P/bin, the player and its data
# where the installed commands look for them (standin/cli/installed_files.h):
# the executable in P/libexec/vyros, the bundled track and the window's
# font in P/share/vyros.
install(TARGETS vyros-play vyros-run daxo RUNTIME DESTINATION bin)
install(PROGRAMS $<TARGET_FILE:view_backend_daxo> DESTINATION libexec/vyros)
install(FILES ${CMAKE_BINARY_DIR}/tracks/default.daxo DESTINATION share/vyros)
# The font the window is drawn with (DejaVu Sans, whose licence lets it go
# along), so that the commands draw the same text without it installed.
set(VYROS_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
if(EXISTS ${VYROS_FONT})
  install(FILES ${VYROS_FONT} DESTINATION share/vyros)
  install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION share/vyros
          RENAME DejaVuSans.copyright OPTIONAL)
endif()

set(CPACK_PACKAGE_NAME vyros-view-backend-daxo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "view_backend_daxo, the vyros audio player, with its stand-in kernel (vyros-play, vyros-run, daxo)")
set(CPACK_PACKAGE_CONTACT "vyros view_backend_daxo developers <view-backend-daxo@vyros.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The host libraries the commands are linked with, found by dpkg-shlibdeps;
# the player is a static i386 executable the stand-in runs, needing none.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The commands without their debugging data; the player keeps its symbols,
# which name the place of a guest fault.
set(CPACK_STRIP_FILES bin/vyros-play bin/vyros-run bin/daxo)
include(${CMAKE_CURRENT_LIST_DIR}/sdk.cmake)
include(CPack)
