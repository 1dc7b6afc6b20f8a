// The simulated panel on a bus: the in-process adapter through the adapter operations, and the
// bus runner over another adapter.
#include "sim/sim_bus_runner.h"
#include "sim/sim_panel_adapter.h"
#include "sim_test_support.h"

#include <atomic>
#include <deque>
#include <thread>

using namespace simtest;

namespace {

// Polls the adapter like the receive thread does, until `done` holds for the frames read.
bool ReadUntil(CCanInterface& adapter, std::vector<CanFrame>& frames,
               const std::function<bool(const std::vector<CanFrame>&)>& done)
{
    char err[kErrTextSize];
    const auto giveUp = std::chrono::steady_clock::now() + kWait;
    while (!done(frames)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        CanFrame frame;
        if (adapter.ReadCanDevice(err, sizeof err, frame))
            frames.push_back(frame);
        else
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool HasCommand(const std::vector<CanFrame>& frames, std::uint8_t d0, std::size_t n = 1)
{
    return FrameLog::CountIn(frames, d0) >= n;
}

// A bus adapter whose far side the test holds: what the runner writes is logged, what the test
// puts in is read by the runner.
class CLoopAdapter final : public CCanInterface {
public:
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (in_.empty()) {
            SetErrText(errText, errTextSize, "nothing");
            return false;
        }
        frame = in_.front();
        in_.pop_front();
        return true;
    }
    bool WriteCanDevice(char*, std::size_t, const CanFrame& frame, bool) override
    {
        written.Add(frame);
        return true;
    }
    void Put(const CanFrame& frame)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_.push_back(frame);
    }
    FrameLog written;

private:
    std::mutex mutex_;
    std::deque<CanFrame> in_;
};

} // namespace

TEST(SimPanelAdapterTest, SettingsChooseTheProductAndVersion)
{
    struct Case {
        const char* settings;
        bool ok;
        const char* name;
    };
    const Case cases[] = {
        {"", true, "Simulated PXU2 0.12"},
        {"[SimulatedPanel]\nProduct=PXU1\nVersion=0.10\n", true, "Simulated PXU1 0.10"},
        {"[simulatedpanel]\nproduct=KLB\n", true, "Simulated KLB 0.12"},
        {"[SimulatedPanel]\nProduct=PXU3\n", false, ""},
        {"[SimulatedPanel]\nVersion=twelve\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        testsupport::ScopedSettings settings(c.settings);
        CSimPanelAdapter adapter;
        char err[kErrTextSize];
        ASSERT_EQ(adapter.Initialise(err, sizeof err, 5), c.ok) << err;
        CStringAdapterList list;
        if (!c.ok) {
            EXPECT_GT(std::strlen(err), 0u);
            EXPECT_FALSE(adapter.GetAdapterNames(err, sizeof err, list));
            EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "", 5));
            continue;
        }
        ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list));
        EXPECT_EQ(list.names, std::vector<std::string>{c.name});
        EXPECT_EQ(list.SelectedText(), c.name);
        EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
        EXPECT_EQ(adapter.Panel(), nullptr);
    }
}

TEST(SimPanelAdapterTest, BehavesLikeABus)
{
    testsupport::ScopedSettings settings("[SimulatedPanel]\nProduct=PXU2\nVersion=0.12\n");
    SimPanelOptions options = QuietOptions();
    options.announce = true;
    CSimPanelAdapter adapter(options);
    char err[kErrTextSize];
    CanFrame frame;
    const CanFrame poll = Frame(kHostId, {53});

    // Nothing works before the panel exists, and the bus is closed until opened.
    EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "", 5));
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 5));
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame));
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, poll, true));
    EXPECT_GT(std::strlen(err), 0u);
    CSimPanel& panel = *adapter.Panel();
    // The announcement went out before the bus was opened: nobody saw it.
    ASSERT_TRUE(panel.WaitUntil([](const SimPanelStats& s) { return s.announcementsSent == 1; }, kWait));

    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "Simulated PXU2 0.12", 5));
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame)); // nothing pending, no wait

    // Two threads write at once (the window thread and the receive thread): every poll is
    // answered, and none of the written frames comes back.
    constexpr int kPolls = 200;
    std::atomic<int> failures{0};
    auto writer = [&] {
        char e[kErrTextSize];
        for (int i = 0; i < kPolls / 2; ++i)
            if (!adapter.WriteCanDevice(e, sizeof e, poll, true))
                ++failures;
    };
    std::thread a(writer), b(writer);
    std::vector<CanFrame> read;
    ASSERT_TRUE(ReadUntil(adapter, read, [&](const auto& f) { return HasCommand(f, 0, kPolls); }));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    for (const CanFrame& f : read) {
        EXPECT_EQ(f.id, kPanelId);
        EXPECT_EQ(f.data[0], 0);
    }

    // A whole read through the adapter.
    read.clear();
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, Request(45), true));
    ASSERT_TRUE(ReadUntil(adapter, read, [](const auto& f) { return HasCommand(f, 3); }));
    EXPECT_EQ(FrameLog::CountIn(read, 43), 406u);

    // Flush drops what is pending; close stops delivery and writing.
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, poll, true));
    ASSERT_TRUE(panel.WaitUntil([&](const SimPanelStats& s) { return s.pollsAnswered == kPolls + 1; }, kWait));
    EXPECT_TRUE(adapter.FlushCanDevice(err, sizeof err));
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame));
    EXPECT_TRUE(adapter.CloseCanDevice(err, sizeof err));
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, poll, true));
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame));

    // The panel stays powered while the bus is closed; opening again works.
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "", 5));
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, poll, true));
    read.clear();
    ASSERT_TRUE(ReadUntil(adapter, read, [](const auto& f) { return HasCommand(f, 0); }));
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, poll, true));
}

TEST(SimBusRunnerTest, CarriesFramesBothWays)
{
    testsupport::ScopedSettings settings;
    CLoopAdapter bus;
    SimPanelOptions options = QuietOptions();
    options.announce = true;
    CSimPanel panel(options);
    {
        CSimBusRunner runner(bus, panel);
        ASSERT_TRUE(runner.Start());
        EXPECT_FALSE(runner.Start());
        EXPECT_TRUE(panel.Running());
        ASSERT_TRUE(bus.written.WaitCount(15, 1));
        bus.Put(Frame(kHostId, {53}));
        bus.Put(Request(46));
        ASSERT_TRUE(bus.written.WaitCount(3, 1));
        EXPECT_EQ(bus.written.Of(0).size(), 1u);
        EXPECT_EQ(bus.written.Of(47).size(), 6u);
        EXPECT_EQ(runner.FramesRead(), 2u);
        EXPECT_EQ(runner.WriteFailures(), 0u);
    }
    EXPECT_FALSE(panel.Running()); // the runner's end powers the panel off
}

// The receive thread waits on the adapter between frames: the panel's next frame ends the wait,
// as does a wake from another thread (also one asked for before the wait began); otherwise it
// lasts its time-out.
TEST(SimPanelAdapterTest, WaitEndsAtTheNextFrameOrAWake)
{
    testsupport::ScopedSettings settings("[SimulatedPanel]\nProduct=PXU2\nVersion=0.12\n");
    CSimPanelAdapter adapter(QuietOptions());
    char err[kErrTextSize];
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 5));
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "", 5));

    const auto start = std::chrono::steady_clock::now();
    adapter.WaitCanDevice(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    const std::function<void()> triggers[] = {
        [&] { adapter.WakeCanDevice(); },
        [&] { ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, Frame(kHostId, {53}), true)); },
    };
    for (const auto& trigger : triggers) {
        std::atomic<bool> ended{false};
        std::thread reader([&] {
            adapter.WaitCanDevice(static_cast<int>(kWait.count()));
            ended.store(true);
        });
        trigger();
        reader.join();
        EXPECT_TRUE(ended.load());
    }
    CanFrame frame;
    EXPECT_TRUE(adapter.ReadCanDevice(err, sizeof err, frame)); // the poll's answer
    adapter.WakeCanDevice();
    adapter.WaitCanDevice(static_cast<int>(kWait.count())); // asked for before: ends at once
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
}
