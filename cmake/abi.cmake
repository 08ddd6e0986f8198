# vyros_abi: lets host code include <vyros/abi.h>, the header guest and host
# share. The runtime's include folder also holds the guest's own C headers
# (stdio.h, fcntl.h, ...), so it goes after the host's system folders
# (-idirafter): the host's headers of those names are always found first.
get_filename_component(VYROS_ABI_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../runtime/include ABSOLUTE)
add_library(vyros_abi INTERFACE)
target_compile_options(vyros_abi INTERFACE -idirafter ${VYROS_ABI_INCLUDE})
set_property(GLOBAL APPEND PROPERTY VYROS_TEST_LIBS vyros_abi)
