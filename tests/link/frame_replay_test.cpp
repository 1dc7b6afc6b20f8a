// Replaying recorded frames: every frame goes out in order, never before it is due on the
// steady clock, and the loop, count, duration and stop ends hold.
#include "link/frame_replay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Records every frame written with the time of the write; can be told to refuse writes.
class CRecordingAdapter final : public CCanInterface {
public:
    struct Written {
        CanFrame frame;
        Clock::time_point at;
    };
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool) override
    {
        if (refuseFrom >= 0 && static_cast<int>(written.size()) >= refuseFrom) {
            SetErrText(errText, errTextSize, "WriteCanDevice failed: the transmit queue is full");
            return false;
        }
        written.push_back({frame, Clock::now()});
        return true;
    }
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame&) override
    {
        ++reads;
        SetErrText(errText, errTextSize, "nothing received");
        return false;
    }
    std::vector<Written> written;
    int refuseFrom = -1;
    int reads = 0;
};

double MicrosSince(Clock::time_point at, Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(at - start).count();
}

TimedFrame At(std::int64_t micros, std::uint32_t id)
{
    TimedFrame timed;
    timed.offsetMicros = micros;
    timed.frame.id = id;
    timed.frame.length = 1;
    timed.frame.data[0] = static_cast<std::uint8_t>(id);
    return timed;
}

// Irregular gaps, two frames at the same instant, a long pause.
const std::vector<TimedFrame> kLog = {At(0, 1), At(3000, 2), At(3000, 3), At(4100, 4), At(45000, 5), At(45250, 6)};

TEST(FrameReplay, FramesInOrderNeverBeforeTheirTimeAtEveryRate)
{
    for (const double rate : {1.0, 2.5, 0.5}) {
        CRecordingAdapter adapter;
        std::vector<std::pair<Clock::time_point, Clock::time_point>> reported;
        ReplayOptions options;
        options.rate = rate;
        const ReplayResult result = ReplayFrames(
            adapter, kLog, options, {},
            [&](const CanFrame&, Clock::time_point at, Clock::time_point start) { reported.emplace_back(at, start); });
        ASSERT_EQ(result.sent, kLog.size()) << rate;
        EXPECT_FALSE(result.failed);
        ASSERT_EQ(adapter.written.size(), kLog.size());
        const Clock::time_point start = reported.front().second;
        EXPECT_EQ(reported.front().first, start); // the first frame defines the start
        for (std::size_t i = 0; i < kLog.size(); ++i) {
            EXPECT_EQ(adapter.written[i].frame.id, kLog[i].frame.id) << rate;
            const double due = static_cast<double>(kLog[i].offsetMicros) / rate;
            // Both the reported time and the write itself come no earlier than the frame is due.
            EXPECT_GE(MicrosSince(reported[i].first, start), due) << "rate " << rate << " frame " << i;
            EXPECT_GE(MicrosSince(adapter.written[i].at, start), due) << "rate " << rate << " frame " << i;
            EXPECT_EQ(reported[i].second, start);
        }
    }
}

TEST(FrameReplay, LoopPassesFollowOneMeanGapApartAndCountEnds)
{
    // Pass length: 45250 + 45250 / 5 = 54300 us.
    EXPECT_EQ(ReplayPassMicros(kLog), 54300);
    EXPECT_EQ(ReplayPassMicros({At(0, 1)}), 1000000);
    EXPECT_EQ(ReplayPassMicros({}), 0);

    CRecordingAdapter adapter;
    ReplayOptions options;
    options.loop = true;
    options.rate = 4;
    options.count = 14;
    Clock::time_point start;
    const ReplayResult result =
        ReplayFrames(adapter, kLog, options, {},
                     [&](const CanFrame&, Clock::time_point, Clock::time_point begin) { start = begin; });
    ASSERT_EQ(result.sent, 14u);
    ASSERT_EQ(adapter.written.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        const std::size_t pass = i / kLog.size();
        EXPECT_EQ(adapter.written[i].frame.id, kLog[i % kLog.size()].frame.id);
        const double due = (static_cast<double>(pass) * 54300 + kLog[i % kLog.size()].offsetMicros) / 4;
        EXPECT_GE(MicrosSince(adapter.written[i].at, start), due) << i;
    }
}

TEST(FrameReplay, DurationStopRequestAndWriteFailureEndIt)
{
    // A looped log ends once the duration is over; none is sent after it.
    {
        CRecordingAdapter adapter;
        ReplayOptions options;
        options.loop = true;
        options.duration = std::chrono::milliseconds(120);
        const ReplayResult result = ReplayFrames(adapter, kLog, options, {});
        EXPECT_FALSE(result.stopped);
        EXPECT_EQ(result.sent, adapter.written.size());
        EXPECT_GE(result.sent, 1u);
        EXPECT_LE(result.sent, 16u);
        // While waiting, what the bus brings is read away.
        EXPECT_GT(adapter.reads, 0);
    }
    // A stop request ends a long wait: the second frame (due after an hour) never goes.
    {
        CRecordingAdapter adapter;
        std::atomic<int> asked{0};
        const ReplayResult result =
            ReplayFrames(adapter, {At(0, 1), At(3600000000LL, 2)}, {}, [&] { return ++asked > 3; });
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(result.sent, 1u);
        EXPECT_EQ(adapter.written.size(), 1u);
    }
    // A write the adapter refuses ends the replay with its reason.
    {
        CRecordingAdapter adapter;
        adapter.refuseFrom = 2;
        const ReplayResult result = ReplayFrames(adapter, kLog, {}, {});
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.sent, 2u);
        EXPECT_EQ(result.error, "WriteCanDevice failed: the transmit queue is full");
    }
}

} // namespace
