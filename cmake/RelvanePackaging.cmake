# cpack -G DEB: a Debian package of the installed program (relvane, relvane-cli, the CANUSB driver
# library, desktop entry, icons, help page, manual pages, bash completion, udev rule, copyright,
# changelog, the README and docs/). The dependencies are taken from the programs by
# dpkg-shlibdeps; they include libqt6serialbus6 (which also brings Qt's SocketCAN and virtual CAN
# bus plugins) and libqt6gui6 (the X11 platform plugin).

# The version as the programs print it (--version, the About box's build line) and as the
# package carries it before its Debian revision.
set(RELVANE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(RELVANE_DEBIAN_REVISION 1)
set(RELVANE_DEBIAN_VERSION "${RELVANE_VERSION}-${RELVANE_DEBIAN_REVISION}")
set(RELVANE_MAINTAINER "Relvane Maintainers <maintainers@relvane.example>" CACHE STRING
    "The package's maintainer, \"Name <address>\": the Maintainer field and the changelog's signature")

# Manual pages, the changelog and the copyright file are made in the build tree, compressed as
# Debian wants them (gzip -9n: best compression, no name or time stamp inside).
set(RELVANE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(manPages relvane-cli)
if(RELVANE_BUILD_GUI)
  list(APPEND manPages relvane)
endif()
set(packagingFiles)
foreach(page IN LISTS manPages)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1.in ${RELVANE_PACKAGING_OUT}/${page}.1 @ONLY)
  list(APPEND packagingFiles ${RELVANE_PACKAGING_OUT}/${page}.1)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${RELVANE_PACKAGING_OUT}/changelog.Debian @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${RELVANE_PACKAGING_OUT}/copyright @ONLY)
set(compressed)
foreach(file IN LISTS packagingFiles ITEMS ${RELVANE_PACKAGING_OUT}/changelog.Debian)
  add_custom_command(OUTPUT ${file}.gz
                     COMMAND gzip -9nc ${file} > ${file}.gz
                     DEPENDS ${file}
                     VERBATIM)
  list(APPEND compressed ${file}.gz)
endforeach()
add_custom_target(relvane_packaging_files ALL DEPENDS ${compressed})

foreach(page IN LISTS manPages)
  install(FILES ${RELVANE_PACKAGING_OUT}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${RELVANE_PACKAGING_OUT}/copyright ${RELVANE_PACKAGING_OUT}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relvane)
# The documents as they are in the source tree, Markdown and uncompressed, in the same folders
# (README.md, docs/*.md, docs/screenshots/), so that their links to each other and to the
# screenshots work where they are installed. The window's help page stays where the window
# looks for it (share/relvane/Help): a program must not need anything under share/doc, which an
# installation may leave out.
file(GLOB RELVANE_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relvane)
install(FILES ${RELVANE_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relvane/docs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/screenshots DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relvane/docs
        FILES_MATCHING PATTERN "*.png")

# A stripped installation (cpack, cmake --install --strip) also drops the two sections that a
# plain strip leaves and a program never reads: .comment (the compilers' version strings) and
# .note. The programs' other notes (.note.gnu.build-id, .note.ABI-tag) have names of their own
# and stay.
set(RELVANE_STRIPPED_FILES)
foreach(program relvane relvane-cli)
  if(TARGET ${program})
    list(APPEND RELVANE_STRIPPED_FILES "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>")
  endif()
endforeach()
if(TARGET canusbdrv)
  list(APPEND RELVANE_STRIPPED_FILES "${RELVANE_PRIVATE_LIBDIR}/$<TARGET_FILE_NAME:canusbdrv>")
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file IN ITEMS ${RELVANE_STRIPPED_FILES})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"strip --remove-section=.comment failed on \${file}\")
      endif()
    endforeach()
  endif()")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/relvane-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME relvane-cli)
# udev reads /usr/lib/udev/rules.d (and /lib/udev/rules.d, the same folder on a merged system).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-relvane-can-adapters.rules DESTINATION lib/udev/rules.d)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME relvane)

set(CPACK_PACKAGE_NAME relvane)
set(CPACK_PACKAGE_VENDOR "Relvane")
set(CPACK_PACKAGE_CONTACT "${RELVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RELVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration utility for PXU CAN-bus switch panels")
# The long description (cpack puts the summary above it): paragraphs of lines under 80 columns,
# which cpack indents, turning an empty line into the " ." that separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Relvane configures the PXU1 and PXU2 CAN-bus switch panels used in motorsport:
up to twenty push switches with green and red LEDs that report on CAN, light
their LEDs from their own switches or from received frames, dim their lamps
and transmit export messages.

Connected to the vehicle's bus through a PEAK, CANUSB (serial ASCII protocol),
J2534 or SocketCAN adapter, it reads a panel's configuration, edits it on tab
pages, writes it back, keeps it in configuration files, exports Intel HEX for
a device programmer, uploads panel firmware and watches the bus traffic.

The package contains the window, relvane, and its command-line twin,
relvane-cli, for scripts and test benches, with a simulated panel to try
everything without hardware, manual pages, bash completion and a udev rule
that gives the logged-in user access to the recognised USB-CAN adapters.")
set(CPACK_PACKAGE_VERSION ${RELVANE_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RELVANE_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libsocketcan2")
set(CPACK_STRIP_FILES ON)
# The package's own maintainer scripts re-apply the udev rule to adapters already plugged in.
# They also keep cpack from adding ldconfig calls, which the private driver folder
# /usr/lib/relvane does not need.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
                                       ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
