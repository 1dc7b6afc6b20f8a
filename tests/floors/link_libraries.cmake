# cmake "-DLIBS=a|b|c" -P link_libraries.cmake
# The libraries the link library links: none of the adapters, not the simulated panel and not
# the adapter catalogue (its owners hand it the adapters it uses).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" libs "${LIBS}")
set(wrong "")
foreach(lib IN LISTS libs)
  if(lib MATCHES "^relvane_(can_.*|sim.*|adapters)$")
    list(APPEND wrong ${lib})
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "relvane_link links ${wrong}")
endif()
message(STATUS "relvane_link links ${LIBS}")
