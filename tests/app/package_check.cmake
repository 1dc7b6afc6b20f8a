# Builds the Debian package with cpack -G DEB and checks it as Debian would: its control fields,
# its files and documents, lintian at its most particular (no tag but the package's overrides,
# each with its reason), and an installation and removal by dpkg into a private root folder,
# after which no file of the package is left.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DOUT=... -P package_check.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
set(ENV{LC_ALL} C)
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT}/cpack"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB packages "${OUT}/cpack/*.deb")
list(LENGTH packages count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G DEB failed (${rc}):\n${out}\n${err}")
endif()
set(deb "${packages}")

# Control fields.
foreach(field Package Version Maintainer Section Priority Depends Description)
  execute_process(COMMAND dpkg-deb --field "${deb}" ${field} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(control_${field} "${value}")
endforeach()
if(NOT control_Package STREQUAL "relvane")
  message(FATAL_ERROR "Package: ${control_Package}")
endif()
execute_process(COMMAND "${BUILD_DIR}/bin/relvane-cli" --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "relvane-cli " "" version "${version}")
if(NOT control_Version MATCHES "^${version}-[0-9]+$")
  message(FATAL_ERROR "Version: ${control_Version} does not spell the programs' version ${version}")
endif()
if(NOT control_Maintainer MATCHES "^[^<>@]+ <[^<>@ ]+@[^<>@ ]+\\.[a-z]+>$" OR control_Maintainer MATCHES "localhost")
  message(FATAL_ERROR "Maintainer: ${control_Maintainer}")
endif()
if(NOT control_Depends MATCHES "libqt6serialbus6")
  message(FATAL_ERROR "Depends: ${control_Depends}")
endif()
# A synopsis line, then a long description of more than one paragraph.
string(REGEX MATCHALL "\n \\.\n" separators "${control_Description}")
string(LENGTH "${control_Description}" descriptionLength)
if(descriptionLength LESS 400 OR NOT separators)
  message(FATAL_ERROR "Description without a long description:\n${control_Description}")
endif()

# Files: those a Debian program has, owned by root.
execute_process(COMMAND dpkg-deb -x "${deb}" "${OUT}/tree" RESULT_VARIABLE rc)
foreach(path
    usr/bin/relvane
    usr/bin/relvane-cli
    usr/lib/relvane/libcanusbdrv.so
    usr/share/applications/relvane.desktop
    usr/share/man/man1/relvane.1.gz
    usr/share/man/man1/relvane-cli.1.gz
    usr/share/bash-completion/completions/relvane-cli
    usr/share/doc/relvane/copyright
    usr/share/doc/relvane/changelog.Debian.gz
    usr/lib/udev/rules.d/70-relvane-can-adapters.rules)
  if(NOT EXISTS "${OUT}/tree/${path}")
    message(FATAL_ERROR "the package lacks /${path}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb -c "${deb}" OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "(^|\n)[-a-zA-Z]+ [^ ]+" owners "${listing}")
foreach(owner IN LISTS owners)
  if(NOT owner MATCHES " root/root$")
    message(FATAL_ERROR "files not owned by root:\n${listing}")
  endif()
endforeach()
file(READ "${OUT}/tree/usr/share/doc/relvane/copyright" copyright)
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n" OR
   NOT copyright MATCHES "\nFiles: \\*\nCopyright: [^\n]+\nLicense: [^\n]+\n")
  message(FATAL_ERROR "the copyright file is not in the machine-readable format:\n${copyright}")
endif()
if(NOT copyright MATCHES "\nFiles: \\*\nCopyright: [^\n]+\nLicense: Expat\n Permission is hereby granted")
  message(FATAL_ERROR "the copyright file does not give the Expat (MIT) licence and its text:\n${copyright}")
endif()
execute_process(COMMAND gzip -dc "${OUT}/tree/usr/share/doc/relvane/changelog.Debian.gz" OUTPUT_VARIABLE changelog)
if(NOT changelog MATCHES "^relvane \\(${control_Version}\\) [a-z]+; urgency=[a-z]+\n" OR
   NOT changelog MATCHES "\n -- ${control_Maintainer}  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+ [0-9:]+ \\+0000\n")
  message(FATAL_ERROR "changelog.Debian:\n${changelog}")
endif()

# The documents: the README and every page of docs/ as they are in the source tree, in the same
# folders under /usr/share/doc/relvane (so that their links to each other work there), with every
# screenshot they show.
file(GLOB pages RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/docs/*.md")
set(documents README.md ${pages})
set(images)
foreach(page IN LISTS documents)
  file(READ "${SOURCE_DIR}/${page}" text)
  string(REGEX MATCHALL "(\\]\\(|src=\")(docs/)?screenshots/[A-Za-z0-9_.-]+\\.png" shown "${text}")
  foreach(image IN LISTS shown)
    string(REGEX REPLACE ".*screenshots/" "docs/screenshots/" image "${image}")
    list(APPEND images "${image}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES images)
list(LENGTH images imageCount)
if(imageCount EQUAL 0)
  message(FATAL_ERROR "no screenshot found in the links of ${documents}")
endif()
foreach(document IN LISTS documents images)
  string(FIND "${listing}" " ./usr/share/doc/relvane/${document}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks /usr/share/doc/relvane/${document}:\n${listing}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SOURCE_DIR}/${document}"
                          "${OUT}/tree/usr/share/doc/relvane/${document}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "/usr/share/doc/relvane/${document} differs from the source tree's ${document}")
  endif()
endforeach()

# The programs and the driver library are stripped of what a program does not need at run time,
# the compiler's .comment section included, and take the hardening of an optimised build:
# relocations read-only after start-up, all bound at start (BIND_NOW).
foreach(binary usr/bin/relvane usr/bin/relvane-cli usr/lib/relvane/libcanusbdrv.so)
  execute_process(COMMAND readelf --wide --section-headers --program-headers --dynamic "${OUT}/tree/${binary}"
                  OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR elf MATCHES "\\] \\.comment " OR NOT elf MATCHES "GNU_RELRO" OR NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW")
    message(FATAL_ERROR "/${binary}: .comment left, or no read-only relocations bound at start:\n${elf}")
  endif()
endforeach()

# lintian at its most particular (--pedantic -I): no tag at all but those the package overrides.
# An override that no longer matches anything is a tag of its own (unused-override), so the
# overrides cannot outlive their reasons; each has a comment that gives that reason.
execute_process(COMMAND lintian --pedantic -I --fail-on error,warning,info,pedantic --tag-display-limit 0 "${deb}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian (${rc}):\n${out}${err}")
if(NOT rc EQUAL 0 OR out MATCHES "(^|\n)[EWIPX]: ")
  message(FATAL_ERROR "lintian reports tags that the package does not override")
endif()
file(READ "${OUT}/tree/usr/share/lintian/overrides/relvane" overrides)
string(REPLACE ";" "," overrides "${overrides}")
string(REPLACE "\n" ";" lines "${overrides}")
set(reason FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^#")
    set(reason TRUE)
  elseif(line STREQUAL "")
    set(reason FALSE) # a comment explains the overrides of its own paragraph only
  elseif(NOT reason)
    message(FATAL_ERROR "lintian override without a comment that says why: ${line}")
  endif()
endforeach()

# Installed and removed by dpkg in a root folder of its own (the system's packages are left
# alone): every file of the package arrives, and after the removal none is left.
set(root "${OUT}/root")
file(MAKE_DIRECTORY "${root}/var/lib/dpkg/info" "${root}/var/lib/dpkg/updates")
file(TOUCH "${root}/var/lib/dpkg/status")
# The maintainer scripts run outside the root folder and see it in DPKG_ROOT.
set(dpkgOptions --root=${root} --force-depends --force-not-root --force-bad-path --force-script-chrootless)
execute_process(COMMAND dpkg ${dpkgOptions} -i "${deb}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg -i: ${rc}\n${out}${err}")
endif()
execute_process(COMMAND dpkg ${dpkgOptions} -L relvane OUTPUT_VARIABLE installed)
string(REPLACE "\n" ";" installed "${installed}")
set(files)
foreach(path IN LISTS installed)
  if(path AND NOT IS_DIRECTORY "${root}${path}")
    if(NOT EXISTS "${root}${path}")
      message(FATAL_ERROR "dpkg -i did not install ${path}")
    endif()
    list(APPEND files "${path}")
  endif()
endforeach()
list(LENGTH files fileCount)
if(fileCount LESS 10)
  message(FATAL_ERROR "dpkg -L lists only ${fileCount} files: ${installed}")
endif()
execute_process(COMMAND dpkg ${dpkgOptions} -r relvane RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg -r: ${rc}\n${out}${err}")
endif()
foreach(path IN LISTS files)
  if(EXISTS "${root}${path}" OR IS_SYMLINK "${root}${path}")
    message(FATAL_ERROR "left behind after dpkg -r: ${path}")
  endif()
endforeach()
file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*" "${root}/lib/*" "${root}/etc/*")
if(left)
  message(FATAL_ERROR "left behind after dpkg -r: ${left}")
endif()
file(REMOVE_RECURSE "${OUT}")
