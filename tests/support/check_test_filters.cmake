# cmake -DBINARY=<room binary> -DFILTERS=<file> -P check_test_filters.cmake
# The ctest tests of a room run its binary once per test file, each with the
# file's --gtest_filter (test_filter.cmake). This check fails when that does
# not run every test of the binary exactly once: a test no filter selects
# would never run, one that two select would run twice.
# FILTERS holds one line per ctest test: "<name> <filter>".

# Prints the full names (Suite.Test) the binary lists for the given arguments.
function(list_tests out)
  execute_process(COMMAND "${BINARY}" --gtest_list_tests ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BINARY} --gtest_list_tests ${ARGN} failed (${status}):\n${listing}\n${errors}")
  endif()
  # Comments carry type and parameter names, which may hold any character.
  string(REGEX REPLACE "[ \t]*#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(names)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)$")
      list(APPEND names "${suite}${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+\\.)$")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

list_tests(all)
if(NOT all)
  message(FATAL_ERROR "${BINARY} lists no test")
endif()

file(STRINGS "${FILTERS}" entries)
set(problems)
set(selected_names)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([^ ]+) (.+)$")
    message(FATAL_ERROR "${FILTERS}: cannot read '${entry}'")
  endif()
  set(test "${CMAKE_MATCH_1}")
  set(filter "${CMAKE_MATCH_2}")
  list_tests(selected "--gtest_filter=${filter}")
  if(NOT selected)
    string(APPEND problems "\n  ${test} (--gtest_filter=${filter}) selects no test")
  endif()
  foreach(name IN LISTS selected)
    if(DEFINED owner_${name})
      string(APPEND problems "\n  ${name} is selected by ${owner_${name}} and by ${test}")
    else()
      set(owner_${name} "${test}")
    endif()
  endforeach()
endforeach()

foreach(name IN LISTS all)
  if(NOT DEFINED owner_${name})
    string(APPEND problems "\n  ${name} is selected by no test file's filter")
  endif()
endforeach()

list(LENGTH all count)
list(LENGTH entries files)
if(problems)
  message(FATAL_ERROR "The file filters of ${BINARY} do not run each of its ${count} tests exactly once:${problems}\n"
                      "(suite names must be unique to one file of a room; a TEST_P suite needs its "
                      "INSTANTIATE_TEST_SUITE_P in the same file)")
endif()
message(STATUS "${count} tests of ${files} files, each selected exactly once")
