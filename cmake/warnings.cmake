# vyros_warnings: the warnings every target of ours, guest or host, is
# built with; each links it PRIVATE.
add_library(vyros_warnings INTERFACE)
target_compile_options(vyros_warnings INTERFACE -Wall -Wextra)
