# The adapter contract (tests/e2e/adapter_conformance_test.cpp) over the kernel's virtual CAN
# interface: the SocketCAN adapter on vcan0, its far side a second SocketCAN adapter on vcan0.
# Left out, as the path cannot do them: a write refused by the device for one frame, and a write
# that fails once the device is gone (frames written to a vcan0 that is down are lost, not
# refused).
# time-limit: 90
. "$SRC/tests/kernel/lib/common.sh"

run_gtest relvane_adapter_conformance_tests \
  'Adapters/AdapterContract.*/KernelCan-Adapters/AdapterContract.ARefusedFrameFailsAloneWithASentence/*:Adapters/AdapterContract.AFailedWriteLeavesOneSentence/*' \
  RELVANE_TEST_KERNEL_CAN=vcan0
