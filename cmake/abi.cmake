# vyros_abi: the guest/host contract, <vyros/abi.h>, an include folder of its
# own that holds nothing else, so guest code, host code and SDK users all
# find it the same way (-I), beside their own C headers.
get_filename_component(VYROS_ABI_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../abi/include ABSOLUTE)
add_library(vyros_abi INTERFACE)
target_include_directories(vyros_abi INTERFACE ${VYROS_ABI_INCLUDE})
set_property(GLOBAL APPEND PROPERTY VYROS_TEST_LIBS vyros_abi)

# The headers stay plain C (C11, no extensions): programs in C include them.
add_library(vyros_abi_in_c OBJECT ${CMAKE_CURRENT_LIST_DIR}/../abi/contract_in_c.c)
set_target_properties(vyros_abi_in_c PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(vyros_abi_in_c PRIVATE -pedantic-errors)
target_link_libraries(vyros_abi_in_c PRIVATE vyros_abi vyros_warnings)
