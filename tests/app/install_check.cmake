# Installs the build tree into a fresh prefix and checks that a desktop finds the program there:
# the programs, the CANUSB driver library, the desktop entry, the icons and the help page; and
# what makes it a Debian program: manual pages, bash completion, udev rule, copyright, changelog
# and the documents.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -P install_check.cmake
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
# One spelling of the version: both programs' --version and both manual pages.
execute_process(COMMAND "${PREFIX}/bin/relvane" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^relvane (2\\.9\\.[0-9]+)\n$")
  message(FATAL_ERROR "installed relvane --version: ${rc} ${out}")
endif()
set(version "${CMAKE_MATCH_1}")
execute_process(COMMAND "${PREFIX}/bin/relvane-cli" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "relvane-cli ${version}\n")
  message(FATAL_ERROR "installed relvane-cli --version: ${rc} ${out} (relvane says ${version})")
endif()

# The manual pages: installed compressed, rendered by man without a warning, with the version
# in their header, and naming every command and option that the programs' help lists.
set(ENV{LC_ALL} C)
set(ENV{MANWIDTH} 1000)
foreach(page relvane relvane-cli)
  set(file "${PREFIX}/share/man/man1/${page}.1.gz")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: share/man/man1/${page}.1.gz")
  endif()
  execute_process(COMMAND man --warnings -l "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE text
                  ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man --warnings -l ${page}.1.gz: ${rc}\n${warnings}")
  endif()
  # The rendered page without its formatting (bold and underline are overstrikes in man's output).
  string(ASCII 8 backspace)
  string(REGEX REPLACE ".${backspace}" "" text "${text}")
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  set(rendered_${page} "${text}")
  execute_process(COMMAND gzip -dc "${file}" OUTPUT_VARIABLE source)
  if(NOT source MATCHES "^\\.TH [^\n]*\"relvane ${version}\"")
    message(FATAL_ERROR "${page}.1 does not carry the version ${version} in its header")
  endif()
endforeach()
foreach(program relvane relvane-cli)
  execute_process(COMMAND "${PREFIX}/bin/${program}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  set(helps "${help}")
  if(program STREQUAL "relvane-cli")
    # The command list has "  COMMAND ..." lines; each command's own help has its options.
    string(REGEX MATCHALL "\n  [a-z]+[ \n]" lines "${help}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" command)
      string(FIND "${rendered_relvane-cli}" " ${command} " at)
      if(at EQUAL -1)
        message(FATAL_ERROR "the manual page relvane-cli(1) does not describe the command ${command}")
      endif()
      execute_process(COMMAND "${PREFIX}/bin/relvane-cli" ${command} --help OUTPUT_VARIABLE commandHelp)
      string(APPEND helps "${commandHelp}")
    endforeach()
  endif()
  # Brackets would confuse CMake's lists: "[--json]" becomes " --json ".
  string(REGEX REPLACE "[][]" " " helps "${helps}")
  string(REGEX MATCHALL "(^|[ |,(\n])--?[a-z][a-z0-9-]*" options "${helps}")
  list(TRANSFORM options REPLACE "^[ |,(\n]" "")
  list(REMOVE_DUPLICATES options)
  foreach(option IN LISTS options)
    if(option MATCHES "^-[a-z]$" AND NOT option STREQUAL "-o" AND NOT option STREQUAL "-h" AND NOT option STREQUAL "-y")
      continue() # a dash inside a word of the text
    endif()
    string(FIND "${rendered_${program}}" "${option}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the manual page ${program}(1) does not mention the option ${option} of its --help")
    endif()
  endforeach()
endforeach()

# Bash completion for relvane-cli, where bash-completion looks for it.
set(completion "${PREFIX}/share/bash-completion/completions/relvane-cli")
execute_process(COMMAND bash -c "source \"$1\" && complete -p relvane-cli" bash "${completion}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "complete -F _relvane_cli relvane-cli\n")
  message(FATAL_ERROR "the bash completion does not register: ${rc} ${out} ${err}")
endif()

# The udev rule gives the seat's user the recognised serial adapters, by exactly the USB
# identifiers the CANUSB adapter's device list recognises, and nothing else.
file(STRINGS "${PREFIX}/lib/udev/rules.d/70-relvane-can-adapters.rules" rules REGEX "^[^#]")
file(READ "${SOURCE_DIR}/src/can/canusb/serial_devices.cpp" devices)
string(REGEX MATCH "kAdapters\\[\\] = {[^;]*;" table "${devices}")
string(REGEX MATCHALL "{0x[0-9A-Fa-f]+, 0x[0-9A-Fa-f]+}" ids "${table}")
list(LENGTH ids idCount)
list(LENGTH rules ruleCount)
if(idCount EQUAL 0 OR NOT idCount EQUAL ruleCount)
  message(FATAL_ERROR "udev rules: ${ruleCount} rules for ${idCount} recognised USB identifiers")
endif()
foreach(id IN LISTS ids)
  string(REGEX MATCH "{0x([0-9A-Fa-f]+), 0x([0-9A-Fa-f]+)}" id "${id}")
  string(TOLOWER "${CMAKE_MATCH_1}" vendor)
  string(TOLOWER "${CMAKE_MATCH_2}" product)
  set(expected "ACTION!=\"remove\", SUBSYSTEM==\"tty\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"${vendor}\", ATTRS{idProduct}==\"${product}\", TAG+=\"uaccess\"")
  list(FIND rules "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no udev rule for ${vendor}:${product}: ${expected}")
  endif()
endforeach()

# The copyright file, the changelog and the documents, in the folders they have in the source tree.
file(GLOB pages RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/docs/*.md" "${SOURCE_DIR}/docs/screenshots/*.png")
foreach(path copyright changelog.Debian.gz README.md ${pages})
  if(NOT EXISTS "${PREFIX}/share/doc/relvane/${path}")
    message(FATAL_ERROR "not installed: share/doc/relvane/${path}")
  endif()
endforeach()

# The installed programs keep their settings per user and never create a file beside themselves:
# a write to the simulated panel of a configuration with a new "Receive ID 1" stores it in the
# settings.
set(home "${PREFIX}/home")
file(MAKE_DIRECTORY "${home}")
set(user_env ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME --unset=RELVANE_DEBUG "HOME=${home}")
execute_process(COMMAND ${user_env} "${PREFIX}/bin/relvane-cli" defaults -o "${home}/defaults.cfg"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed relvane-cli defaults: ${rc} ${out} ${err}")
endif()
execute_process(COMMAND ${user_env} "${PREFIX}/bin/relvane-cli" set "${home}/defaults.cfg" can.ids.receive1=0x123
                        -o "${home}/panel.cfg"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed relvane-cli set: ${rc} ${out} ${err}")
endif()
execute_process(COMMAND ${user_env} "${PREFIX}/bin/relvane-cli" --adapter "Simulated Panel" write "${home}/panel.cfg"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed relvane-cli write to the simulated panel: ${rc} ${out} ${err}")
endif()
if(EXISTS "${PREFIX}/bin/Relvane.ini")
  message(FATAL_ERROR "the installed program created bin/Relvane.ini")
endif()
file(READ "${home}/.config/relvane/Relvane.ini" user_settings)
if(NOT user_settings MATCHES "TxId=291")
  message(FATAL_ERROR "the per-user settings lack the identifiers written: ${user_settings}")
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
