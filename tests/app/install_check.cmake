# Installs the build tree into a fresh prefix and checks that a desktop finds the program there:
# the programs, the CANUSB driver library, the desktop entry, the icons and the help page.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
foreach(path
    bin/relvane
    bin/relvane-cli
    lib/relvane/libcanusbdrv.so
    share/applications/relvane.desktop
    share/icons/hicolor/16x16/apps/relvane.png
    share/icons/hicolor/48x48/apps/relvane.png
    share/icons/hicolor/256x256/apps/relvane.png
    "share/relvane/Help/VKT Switch Panel Help File.htm")
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/relvane.desktop" desktop)
foreach(line "Exec=relvane" "Icon=relvane" "Type=Application")
  string(FIND "${desktop}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/relvane" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^relvane 2\\.9")
  message(FATAL_ERROR "installed relvane --version: ${rc} ${out}")
endif()
file(READ "${PREFIX}/share/relvane/Help/VKT Switch Panel Help File.htm" help)
foreach(topic "Overview page" "Switches page" "CAN-Bus page" "CAN-Bus Export page" "Misc page" "Monitor page"
        "Switch Maps page" "File menu" "Device menu" "Interface menu" "Product menu" "Help menu"
        "Admin mode" "The simulated panel" "SocketCAN Adapter")
  string(FIND "${help}" "${topic}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the help page does not explain: ${topic}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
