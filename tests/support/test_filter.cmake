# Derives the --gtest_filter that selects the tests of one test file inside
# its room's binary, from the suites the file defines:
#   TEST(S, n), TEST_F(S, n)                       -> S.*
#   INSTANTIATE_TEST_SUITE_P(P, S, ...)            -> P/S.*   (S.* without a prefix)
#   TYPED_TEST_SUITE(S, ...), TYPED_TEST(S, n)     -> S/*.*
#   INSTANTIATE_TYPED_TEST_SUITE_P(P, S, ...)      -> P/S/*.*
# A TEST_P suite is selected through its instantiations (in the same file).
# Each room binary has a test comparing its whole test list with the union of
# these filters, so a test the patterns miss (or select twice) fails the suite.
#
# Sets <out> to the filter; a file without any test stops the configure.
function(stelvane_test_filter test_file out)
  file(READ "${test_file}" text)
  # Line comments may quote a macro; what is left of a line never spans lines.
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REPLACE ";" "," text "${text}")
  set(space "[ \t\r\n]*")
  set(name "[A-Za-z_][A-Za-z_0-9]*")
  set(patterns)

  string(REGEX MATCHALL "(^|[^A-Za-z_0-9])(TEST|TEST_F)${space}\\(${space}${name}" found "${text}")
  foreach(match IN LISTS found)
    string(REGEX REPLACE ".*\\(${space}" "" suite "${match}")
    list(APPEND patterns "${suite}.*")
  endforeach()

  string(REGEX MATCHALL "(^|[^A-Za-z_0-9])(TYPED_TEST|TYPED_TEST_SUITE|TYPED_TEST_CASE)${space}\\(${space}${name}"
         found "${text}")
  foreach(match IN LISTS found)
    string(REGEX REPLACE ".*\\(${space}" "" suite "${match}")
    list(APPEND patterns "${suite}/*.*")
  endforeach()

  string(REGEX MATCHALL
         "(^|[^A-Za-z_0-9])(INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TEST_CASE_P|INSTANTIATE_TYPED_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_CASE_P)${space}\\(${space}[A-Za-z_0-9]*${space},${space}${name}"
         found "${text}")
  foreach(match IN LISTS found)
    string(REGEX MATCH "(INSTANTIATE_[A-Z_]+)${space}\\(${space}([A-Za-z_0-9]*)${space},${space}(${name})" parts "${match}")
    set(macro "${CMAKE_MATCH_1}")
    set(prefix "${CMAKE_MATCH_2}")
    set(suite "${CMAKE_MATCH_3}")
    if(prefix)
      set(suite "${prefix}/${suite}")
    endif()
    if(macro MATCHES "TYPED")
      list(APPEND patterns "${suite}/*.*")
    else()
      list(APPEND patterns "${suite}.*")
    endif()
  endforeach()

  list(REMOVE_DUPLICATES patterns)
  if(NOT patterns)
    message(FATAL_ERROR "${test_file}: no TEST, TEST_F, TYPED_TEST or INSTANTIATE_TEST_SUITE_P found "
                        "(a test file holds at least one test)")
  endif()
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()
