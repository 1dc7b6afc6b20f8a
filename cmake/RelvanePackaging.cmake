# cpack -G DEB: a Debian package of the installed program (relvane, relvane-cli, the CANUSB driver
# library, desktop entry, icons, help page). The dependencies are taken from the programs by
# dpkg-shlibdeps; they include libqt6serialbus6 (which also brings Qt's SocketCAN and virtual CAN
# bus plugins) and libqt6gui6 (the X11 platform plugin).
set(CPACK_PACKAGE_NAME relvane)
set(CPACK_PACKAGE_VENDOR "Relvane")
set(CPACK_PACKAGE_CONTACT "Relvane maintainers <relvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration utility for PXU CAN-bus switch panels")
set(CPACK_PACKAGE_DESCRIPTION "Reads, edits and writes the configuration of PXU1 and PXU2 CAN-bus switch panels \
through PEAK, CANUSB, J2534 or SocketCAN adapters; configuration files, Intel HEX export, firmware upload, \
bus monitor and a simulated panel. Includes relvane-cli, the command-line twin.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
