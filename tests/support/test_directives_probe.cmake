# cmake -DTEST_FILE=<file> -P test_directives_probe.cmake
# Prints what the test rig reads from one test file's directives, one
# "KEY=value" line each, so the reading itself can be tested.
include(${CMAKE_CURRENT_LIST_DIR}/test_directives.cmake)
stelvane_read_test_directives("${TEST_FILE}" d)
foreach(key TIMEOUT VALGRIND RESOURCE_LOCK LABELS)
  message(STATUS "${key}=${d_${key}}")
endforeach()
