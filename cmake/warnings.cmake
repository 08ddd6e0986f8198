# vyros_warnings: the warnings every target of ours, guest or host, is
# built with; each links it PRIVATE. With VYROS_WERROR (CI turns it on) a
# warning fails the build.
option(VYROS_WERROR "Treat compiler warnings as errors" OFF)
add_library(vyros_warnings INTERFACE)
target_compile_options(vyros_warnings INTERFACE -Wall -Wextra $<$<BOOL:${VYROS_WERROR}>:-Werror>)
