# The kernel's CAN interfaces as the SocketCAN adapter reads them (rtnetlink, sysfs): the tests of
# KernelCan, with the one that needs a real kernel CAN interface running, not skipped.
# time-limit: 60
. "$SRC/tests/kernel/lib/common.sh"

run_gtest kernel_can_tests 'KernelCan.*'
grep -q '^\[       OK \] KernelCan.RealCanInterfaceIsDescribed' "$WORK/kernel_can_tests.out" ||
  fail "KernelCan.RealCanInterfaceIsDescribed did not run"
