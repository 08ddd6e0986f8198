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

# What a distribution's package holds besides: a manual page of each
# command, made from its --help at build time so that it never drifts from
# it; bash completion (one script, under each command's name, that reads the
# options from --help); the copyright file; vyros-play's desktop entry and
# the MIME type of DAXO files.
set(VYROS_PACKAGE vyros-view-backend-daxo)
set(VYROS_DOC_DIR share/doc/${VYROS_PACKAGE})
find_program(HELP2MAN help2man REQUIRED)
set(man_pages "")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
foreach(entry "vyros-play|play audio files with the vyros audio player"
              "vyros-run|run a vyros executable in the stand-in kernel"
              "daxo|make, check and decode DAXO audio files")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 command)
  list(GET entry 1 summary)
  set(page ${CMAKE_BINARY_DIR}/man/${command}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${HELP2MAN} --no-info --name=${summary} --output=${page} $<TARGET_FILE:${command}>
    COMMAND gzip -n -9 -f ${page}
    DEPENDS ${command}
    COMMENT "Manual page of ${command}"
    VERBATIM)
  list(APPEND man_pages ${page}.gz)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/completions/vyros
          DESTINATION share/bash-completion/completions RENAME ${command})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${VYROS_DOC_DIR})
# The emulator linked into the commands is Unicorn (GPL-2), patched by us
# (third_party/unicorn/): its authors' notices and the patch go along, as
# the copyright file says.
install(FILES third_party/unicorn/store-fast-path.patch DESTINATION ${VYROS_DOC_DIR})
install(FILES /usr/share/doc/libunicorn-dev/copyright DESTINATION ${VYROS_DOC_DIR}
        RENAME unicorn.copyright OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vyros-play.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/vyros-daxo.xml DESTINATION share/mime/packages)

set(CPACK_PACKAGE_NAME ${VYROS_PACKAGE})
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
