# The window (offscreen) on a kernel CAN interface: Read, Write, Reset and Firmware from its menus
# through the SocketCAN adapter on vcan0, against the simulated PXU1 on vcan0 behind a second
# SocketCAN adapter (tests/app/window_simulated_panel_test.cpp).
# time-limit: 120
. "$SRC/tests/kernel/lib/common.sh"

run_gtest app_window_simulated_panel_test 'WindowOnSimulatedPanel.ReadWriteResetAndFirmwareFromTheMenus' \
  RELVANE_TEST_KERNEL_CAN=vcan0
