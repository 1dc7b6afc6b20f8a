#pragma once
// Helpers of the simulated panel tests: a log of the frames the panel transmits that tests can
// wait on, and builders of the frames a host sends.
#include "../config/test_support.h"
#include "config/config_image.h"
#include "sim/sim_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;

// Generous hang guard: the tests wait on conditions, never on the clock.
constexpr auto kWait = std::chrono::milliseconds(20000);
constexpr std::uint32_t kHostId = 0x790; // default Receive ID 1
constexpr std::uint32_t kPanelId = 0x60; // default Send ID 1

class FrameLog {
public:
    void Add(const CanFrame& frame)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(frame);
        }
        cv_.notify_all();
    }
    std::function<void(const CanFrame&)> Sink()
    {
        return [this](const CanFrame& frame) { Add(frame); };
    }
    bool WaitFor(const std::function<bool(const std::vector<CanFrame>&)>& done,
                 std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return done(frames_); });
    }
    // Waits for at least `n` frames with command byte d0.
    bool WaitCount(std::uint8_t d0, std::size_t n, std::chrono::milliseconds timeout = kWait)
    {
        return WaitFor([&](const std::vector<CanFrame>& frames) { return CountIn(frames, d0) >= n; }, timeout);
    }
    std::vector<CanFrame> Of(std::uint8_t d0) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<CanFrame> out;
        for (const CanFrame& frame : frames_)
            if (frame.data[0] == d0)
                out.push_back(frame);
        return out;
    }
    std::vector<CanFrame> All() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }
    static std::size_t CountIn(const std::vector<CanFrame>& frames, std::uint8_t d0)
    {
        std::size_t n = 0;
        for (const CanFrame& frame : frames)
            n += frame.data[0] == d0;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<CanFrame> frames_;
};

inline CanFrame Frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    CanFrame frame;
    frame.id = id;
    frame.length = 8;
    int i = 0;
    for (std::uint8_t b : bytes)
        frame.data[i++] = b;
    return frame;
}

// A request frame (45, 46, 6) from a host whose TxId is 0x790, with its checksum.
inline CanFrame Request(std::uint8_t command)
{
    CanFrame frame = Frame(kHostId, {command, 0x00, 0x00, 0x07, 0x90, 0x00});
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, frame.data, 6);
    const std::uint16_t sum = ComputeChecksum(bytes, 8);
    frame.data[6] = static_cast<std::uint8_t>(sum & 0xFF);
    frame.data[7] = static_cast<std::uint8_t>(sum >> 8);
    return frame;
}

inline std::uint32_t Be24(const CanFrame& frame, int at)
{
    return (static_cast<std::uint32_t>(frame.data[at]) << 16) | (frame.data[at + 1] << 8) | frame.data[at + 2];
}

// Options that keep a panel quiet unless a test asks for more.
inline SimPanelOptions QuietOptions(std::uint8_t product = 4, std::uint8_t major = 0, std::uint8_t minor = 12)
{
    SimPanelOptions options;
    options.productCode = product;
    options.versionMajor = major;
    options.versionMinor = minor;
    options.statusPeriodMs = 0;
    options.announce = false;
    options.streamGapUs = 0;
    options.switchReports = false;
    options.bootloaderSeeks = 0;
    return options;
}

// Settings for ResetToDefaults, and a panel wired to a frame log.
class PanelTest : public ::testing::Test {
protected:
    void StartPanel(const SimPanelOptions& options)
    {
        panel = std::make_unique<CSimPanel>(options);
        panel->SetSink(log.Sink());
        ASSERT_TRUE(panel->Start());
    }
    void TearDown() override
    {
        if (panel)
            panel->Stop();
    }
    // Sends `frame` and then a poll, and waits for the poll's answer: by then the panel has
    // handled `frame` and sent what it sends at once.
    void SendAndSettle(const CanFrame& frame)
    {
        const int polls = panel->Stats().pollsAnswered;
        panel->Receive(frame);
        panel->Receive(Frame(kHostId, {53}));
        ASSERT_TRUE(panel->WaitUntil([&](const SimPanelStats& s) { return s.pollsAnswered > polls; }, kWait));
    }

    testsupport::ScopedSettings settings;
    FrameLog log;
    std::unique_ptr<CSimPanel> panel;
};

} // namespace simtest
