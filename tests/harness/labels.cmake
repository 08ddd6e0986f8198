# Read by ctest once the tests are discovered (a TEST_INCLUDE_FILES entry),
# so a label changed in a test file needs no new configure. A test file may
# declare labels on a line of its own,
#   // ctest-labels: NAME...
# which its tests then carry beside the file's name. One in use:
#   guest  the guest code under test (the runtime, the player); CI runs these
#          again with guest code under UBSan
# test_sources: every test file, set by the including file.
foreach(source IN LISTS test_sources)
  get_filename_component(test_name ${source} NAME_WE)
  file(STRINGS ${source} lines REGEX "^// ctest-labels:")
  if(NOT lines OR NOT ${test_name}_TESTS)
    continue()  # nothing declared, or no tests found
  endif()
  set(labels ${test_name})
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^// ctest-labels:" "" line "${line}")
    separate_arguments(line)
    list(APPEND labels ${line})
  endforeach()
  set_tests_properties(${${test_name}_TESTS} PROPERTIES LABELS "${labels}")
endforeach()
