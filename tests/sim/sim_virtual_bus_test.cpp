// The simulated panel on Qt's virtual CAN bus: one SocketCAN adapter carries the panel (through
// the bus runner), another one is the host, as relvane-cli and the utility would be in two
// processes. The bus runs on a loopback port chosen free at start-up.
#include "can/socketcan/socket_can.h"
#include "sim/sim_bus_runner.h"
#include "sim_test_support.h"
#include "support/free_port.h"

#include <thread>
#include <unistd.h>

using namespace simtest;

namespace {

bool Open(CSocketCan& adapter, const std::string& name)
{
    char err[kErrTextSize];
    const bool ok = adapter.Initialise(err, sizeof err, 6) && adapter.OpenCanDevice(err, sizeof err, name.c_str(), 6);
    EXPECT_TRUE(ok) << err;
    return ok;
}

} // namespace

TEST(SimVirtualBusTest, HostReadsThePanelOverTheVirtualBus)
{
    testsupport::ScopedSettings settings;
    const std::string bus = "virtualcan:tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/can0";
    CSocketCan panelSide;
    CSocketCan host;
    ASSERT_TRUE(Open(panelSide, bus));
    ASSERT_TRUE(Open(host, bus));

    CSimPanel panel(QuietOptions(4, 0, 12));
    CSimBusRunner runner(panelSide, panel);
    ASSERT_TRUE(runner.Start());

    char err[kErrTextSize];
    std::vector<CanFrame> read;
    auto pump = [&](std::uint8_t until, std::chrono::milliseconds guard) {
        const auto giveUp = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < giveUp) {
            CanFrame frame;
            if (host.ReadCanDevice(err, sizeof err, frame)) {
                read.push_back(frame);
                if (frame.data[0] == until)
                    return true;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return false;
    };
    // Both devices register with the bus server some time after their open: poll until the
    // panel answers, as the link's tick does.
    bool linked = false;
    for (auto giveUp = std::chrono::steady_clock::now() + kWait;
         !linked && std::chrono::steady_clock::now() < giveUp;) {
        ASSERT_TRUE(host.WriteCanDevice(err, sizeof err, Frame(kHostId, {53}), true)) << err;
        linked = pump(0, 100ms);
    }
    ASSERT_TRUE(linked);
    EXPECT_EQ(read.back().id, kPanelId);
    EXPECT_EQ(read.back().data[1], 4);

    // Late answers to earlier polls may still come; the block end closes the read.
    read.clear();
    ASSERT_TRUE(host.WriteCanDevice(err, sizeof err, Request(45), true)) << err;
    ASSERT_TRUE(pump(3, kWait));
    std::vector<std::uint8_t> bytes(kConfigBlockSize);
    for (const CanFrame& f : read)
        if (f.data[0] == 43) {
            const unsigned p = (f.data[1] << 8) | f.data[2];
            for (unsigned i = 0; i < 4 && p * 4 + i < kConfigBlockSize; ++i)
                bytes[p * 4 + i] = f.data[3 + i];
        }
    const ConfigImage memory = panel.Memory();
    EXPECT_EQ(FrameLog::CountIn(read, 43), 406u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory.ConfigBlock.begin()));
    EXPECT_EQ(runner.WriteFailures(), 0u);

    runner.Stop();
    host.CanFinish(err, sizeof err);
    panelSide.CanFinish(err, sizeof err);
}
