# The device faults of the adapter paths (tests/e2e/e2e_fault_test.cpp) over the kernel's virtual CAN
# interface: vcan0 goes down in the middle of a read and of a write (the exchange ends at once as
# the adapter's failure, with the sentence that vcan0 went down), comes back, and the link reads
# and writes again. Left out, as vcan0 cannot do them: a write refused for one frame and a
# receive queue that overflows.
# time-limit: 60
. "$SRC/tests/kernel/lib/common.sh"

run_gtest relvane_e2e_fault_tests 'Adapters/FaultTest.DeviceVanishes*/KernelCan' RELVANE_TEST_KERNEL_CAN=vcan0
