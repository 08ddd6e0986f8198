# vyros_abi: the guest/host contract, <vyros/abi.h>, an include folder of its
# own that holds nothing else, so guest code, host code and SDK users all
# find it the same way (-I), beside their own C headers.
get_filename_component(VYROS_ABI_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../abi/include ABSOLUTE)
add_library(vyros_abi INTERFACE)
target_include_directories(vyros_abi INTERFACE ${VYROS_ABI_INCLUDE})
set_property(GLOBAL APPEND PROPERTY VYROS_TEST_LIBS vyros_abi)
