# The rooms of src/ as libraries (src/CMakeLists.txt). STELVANE_ROOMS lists
# the rooms to build; STELVANE_ROOM_PARTS_<room> the folders of a room made
# of several; STELVANE_UNITY_BUILD and STELVANE_UNITY_BATCH_SIZE the batches.

# stelvane_add_room(<room> [USES <room>...] [PUBLIC <lib>...] [PRIVATE <lib>...])
# A room left out of STELVANE_CORE_ROOMS defines no target, so a room built
# without one it uses stops the configure at its stelvane::<room> link.
#
# In a unity build a room's sources are compiled STELVANE_UNITY_BATCH_SIZE at a
# time in one translation unit: the Qt, standard library and JSON headers every
# file pulls in are then parsed once per batch instead of once per file. A
# batch never spans two rooms (nor two of the island's sub-rooms), so a change
# in one room recompiles only its own batches and a build of fewer rooms
# groups the files the same way.
function(stelvane_add_room room)
  if(NOT room IN_LIST STELVANE_ROOMS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;PUBLIC;PRIVATE")
  string(REPLACE "/" "_" room_id ${room})
  set(target stelvane_${room_id})
  set(parts ${room})
  if(DEFINED STELVANE_ROOM_PARTS_${room_id})
    set(parts ${STELVANE_ROOM_PARTS_${room_id}})
  endif()
  set(sources)
  foreach(part ${parts})
    file(GLOB part_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*.qrc)
    list(APPEND sources ${part_sources})
    if(STELVANE_UNITY_BUILD)
      list(FILTER part_sources INCLUDE REGEX "\\.cpp$")
      string(REPLACE "/" "_" part_group ${part})
      set(index 0)
      foreach(source ${part_sources})
        math(EXPR batch "${index} / ${STELVANE_UNITY_BATCH_SIZE}")
        set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${part_group}_${batch})
        math(EXPR index "${index} + 1")
      endforeach()
    endif()
  endforeach()
  add_library(${target} STATIC ${sources})
  add_library(stelvane::${room_id} ALIAS ${target})
  if(STELVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  set(uses)
  foreach(used ${arg_USES})
    string(REPLACE "/" "_" used_id ${used})
    list(APPEND uses stelvane::${used_id})
  endforeach()
  target_link_libraries(${target} PUBLIC ${uses} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY STELVANE_ROOM_TARGETS ${target})
endfunction()

# After the last room: each room linked whole into a program of its own,
# beside only the rooms it uses. A call into a room above it, or into one it
# does not use, which the program's own link would resolve from a room that
# happens to be there, fails to link here.
function(stelvane_add_room_link_checks)
  get_property(room_targets GLOBAL PROPERTY STELVANE_ROOM_TARGETS)
  set(main ${CMAKE_CURRENT_BINARY_DIR}/room_link_check.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  foreach(target ${room_targets})
    add_executable(${target}_link_check ${main})
    target_link_libraries(${target}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  endforeach()
endfunction()
