# cmake -DTEST_FILE=<file> -P test_filter_probe.cmake
# Prints the filter the test rig derives for one test file ("FILTER=..."), so
# the derivation itself can be tested.
include(${CMAKE_CURRENT_LIST_DIR}/test_filter.cmake)
stelvane_test_filter("${TEST_FILE}" filter)
message(STATUS "FILTER=${filter}")
