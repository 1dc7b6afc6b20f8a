# The adapter contract (tests/e2e/adapter_conformance_test.cpp) over the kernel's virtual CAN
# interface: the SocketCAN adapter on vcan0, its far side a second SocketCAN adapter on vcan0; the
# device gone is vcan0 brought down. Left out, as vcan0 cannot do it: a write refused for one frame.
# time-limit: 90
. "$SRC/tests/kernel/lib/common.sh"

run_gtest relvane_adapter_conformance_tests \
  'Adapters/AdapterContract.*/KernelCan-Adapters/AdapterContract.ARefusedFrameFailsAloneWithASentence/*' \
  RELVANE_TEST_KERNEL_CAN=vcan0
