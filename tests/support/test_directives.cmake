# Reads the `// ctest:` directives of one test file. A directive that cannot
# be read stops the configure: a misspelt key that is quietly skipped leaves a
# test without its lock or time-out, and that shows up only as a rare flake.
#
#   // ctest: RESOURCE_LOCK port_8085      (fixed ports, shared files; several names separated by spaces;
#                                           a port_ name is the test's own where it gets a network of its own)
#   // ctest: TIMEOUT 120                  (seconds)
#   // ctest: LABELS slow                  (several labels separated by spaces)
#   // ctest: VALGRIND on                  (on|off: also run the binary under valgrind memcheck)
#
# Sets <prefix>_TIMEOUT (default 60), <prefix>_VALGRIND (ON/OFF),
# <prefix>_RESOURCE_LOCK and <prefix>_LABELS (lists) in the caller's scope.
function(stelvane_read_test_directives test_file prefix)
  set(timeout 60)
  set(valgrind OFF)
  set(locks)
  set(labels)
  file(STRINGS "${test_file}" directives REGEX "^[ \t]*//[ \t]*ctest:")
  foreach(directive IN LISTS directives)
    if(NOT directive MATCHES "^// ctest: ([A-Za-z_]+)[ \t]+([^ \t].*)$")
      message(FATAL_ERROR "${test_file}: cannot read the directive '${directive}' "
                          "(expected '// ctest: KEY value')")
    endif()
    set(key "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" value)
    string(REGEX REPLACE "[ \t]+" ";" values "${value}")
    if(key STREQUAL "TIMEOUT")
      if(NOT value MATCHES "^[1-9][0-9]*$")
        message(FATAL_ERROR "${test_file}: TIMEOUT takes a number of seconds, not '${value}'")
      endif()
      set(timeout ${value})
    elseif(key STREQUAL "VALGRIND")
      string(TOLOWER "${value}" switch)
      if(switch STREQUAL "on")
        set(valgrind ON)
      elseif(switch STREQUAL "off")
        set(valgrind OFF)
      else()
        message(FATAL_ERROR "${test_file}: VALGRIND takes on or off, not '${value}'")
      endif()
    elseif(key STREQUAL "RESOURCE_LOCK")
      list(APPEND locks ${values})
    elseif(key STREQUAL "LABELS")
      list(APPEND labels ${values})
    else()
      message(FATAL_ERROR "${test_file}: unknown directive '${key}' "
                          "(known: RESOURCE_LOCK, TIMEOUT, LABELS, VALGRIND)")
    endif()
  endforeach()
  set(${prefix}_TIMEOUT ${timeout} PARENT_SCOPE)
  set(${prefix}_VALGRIND ${valgrind} PARENT_SCOPE)
  set(${prefix}_RESOURCE_LOCK "${locks}" PARENT_SCOPE)
  set(${prefix}_LABELS "${labels}" PARENT_SCOPE)
endfunction()
