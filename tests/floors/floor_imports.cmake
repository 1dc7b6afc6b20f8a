# cmake -DSOURCE_DIR=<tree> -P floor_imports.cmake
# Each folder of <tree>/src is a floor, and a floor includes only from itself and the floors
# below it. Every '#include "floor/..."' of a source or header is held against that list; an
# include of a folder that is no floor below (or of an unknown folder) is reported with the file
# and the include, and the check fails. Includes without a folder ("relvane_version.h",
# "socket_can.moc") are generated files beside the build and are left alone.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<the tree that holds src/>")
endif()

# What each floor may include, itself included. The link is given its adapters and reaches none
# of them, nor the simulated panel; the adapter catalogue builds them all.
set(allowed_config   config)
set(allowed_can      config can)
set(allowed_sim      config can sim)
set(allowed_link     config can link)
set(allowed_adapters config can sim link adapters)
set(allowed_pages    config can sim link adapters pages)
set(allowed_app      config can sim link adapters pages app)
set(allowed_cli      config can sim link adapters cli)
set(floors config can sim link adapters pages app cli)

set(violations "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.c ${SOURCE_DIR}/src/*.cpp)
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^src/([^/]+)/" _ "${source}")
  set(floor "${CMAKE_MATCH_1}")
  if(NOT floor OR NOT floor IN_LIST floors)
    string(REPLACE ";" ", " known "${floors}")
    string(APPEND violations "${source}: lies in no floor (${known})\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"(([^\"/]+)/[^\"]*)\"" _ "${line}")
    set(path "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    if(NOT target IN_LIST allowed_${floor})
      string(REPLACE ";" ", " may "${allowed_${floor}}")
      string(APPEND violations "${source}: includes \"${path}\" (${floor}/ may include ${may})\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(NOTICE "${violations}")
  message(FATAL_ERROR "includes against the floors (above)")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, every include from the own floor or one below")
