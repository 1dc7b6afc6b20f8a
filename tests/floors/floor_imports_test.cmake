# cmake -DCHECK=floor_imports.cmake -DTREE=<fixture tree> -P floor_imports_test.cmake
# Runs the floor check over a small tree with one upward, sideways and unknown include of each
# kind beside includes that are allowed, and asserts that the check fails, names every wrong
# include with its file, and names nothing that is allowed.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${TREE} -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${report}")
endif()

set(reported
  "src/pages/upward.h: includes \"app/relvane_dlg.h\""
  "src/cli/beside.cpp: includes \"pages/overview.h\""
  "src/app/sideways.cpp: includes \"cli/cli.h\""
  "src/config/bottom.cpp: includes \"can/can_interface.h\""
  "src/can/test_shelf.cpp: includes \"support/temp_dir.h\""
  "src/tools/stray.cpp: lies in no floor"
  "src/link/builds_adapters.cpp: includes \"sim/sim_panel_adapter.h\""
  "src/link/builds_adapters.cpp: includes \"adapters/adapter_catalogue.h\"")
foreach(line IN LISTS reported)
  string(FIND "${report}" "${line}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "not reported: ${line}")
  endif()
endforeach()

set(allowed
  "config/config_image.h" "pages/tab_base_class.h" "link/link_engine.h" "sim/sim_panel.h"
  "relvane_version.h" "QWidget" "src/pages/downward.h" "app/about_box.h" "cli/cli.h\" (cli"
  "src/adapters/" "can/peak/peak_can.h")
foreach(text IN LISTS allowed)
  string(FIND "${report}" "${text}" at)
  if(NOT at EQUAL -1)
    message(SEND_ERROR "reported although allowed: ${text}")
  endif()
endforeach()
