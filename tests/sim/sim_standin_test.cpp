// The simulated panel behind the stand-in PCAN-Basic library, reached through CPeakCan exactly
// as the utility reaches a real panel (LD_LIBRARY_PATH holds the stand-in folder).
#include "can/peak/peak_can.h"
#include "standins/sim_standin_bridge.h"
#include "sim_test_support.h"

#include <thread>

using namespace simtest;

// Sends a poll and a configuration request through the adapter to the bridged panel, then checks
// that every answer read back carries the panel's Send ID.
TEST(SimStandinBridgeTest, PanelAnswersThroughTheAdapter)
{
    testsupport::ScopedSettings settings;
    CPeakCan adapter;
    char err[kErrTextSize] = {};
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 1", 6)) << err;

    // Announcing is turned back on after QuietOptions switched it off.
    SimPanelOptions options = QuietOptions(4, 0, 11);
    options.announce = true;
    CSimPanel panel(options);
    CSimStandinBridge bridge(panel, "libpcanbasic.so");
    ASSERT_TRUE(bridge.IsLoaded()) << bridge.LoadError();
    ASSERT_TRUE(bridge.Start());

    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, Frame(kHostId, {53}), true)) << err;
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, Request(45), true)) << err;
    std::vector<CanFrame> read;
    const auto giveUp = std::chrono::steady_clock::now() + kWait;
    // Reads until a frame with command byte 3 arrives or kWait runs out. It sleeps 1 ms whenever
    // no frame is ready, so the loop does not spin.
    while (FrameLog::CountIn(read, 3) == 0 && std::chrono::steady_clock::now() < giveUp) {
        CanFrame frame;
        if (adapter.ReadCanDevice(err, sizeof err, frame))
            read.push_back(frame);
        else
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(FrameLog::CountIn(read, 3), 1u);
    EXPECT_EQ(FrameLog::CountIn(read, 15), 1u);
    EXPECT_EQ(FrameLog::CountIn(read, 0), 1u);
    // 325 is 1624 / 5 = 324.8 rounded up: 324 full frames plus one frame that carries the last 4
    // bytes.
    EXPECT_EQ(FrameLog::CountIn(read, 43), 325u); // 1624 bytes in frames of 5 at 0.11
    for (const CanFrame& f : read)
        EXPECT_EQ(f.id, kPanelId);
    EXPECT_EQ(bridge.Dropped(), 0u);

    // The bridge is stopped before the adapter is closed, and the next line checks that stopping
    // it also stopped the panel.
    bridge.Stop();
    EXPECT_FALSE(panel.Running());
    adapter.CloseCanDevice(err, sizeof err);
    adapter.CanFinish(err, sizeof err);
}
