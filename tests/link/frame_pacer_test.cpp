// The schedule of the pauses between the data frames of a block (the clock is simulated).
#include "link/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono;
using Clock = CFramePacer::Clock;

struct PacedBlock {
    std::vector<Clock::time_point> due;  // where each pause was scheduled to end
    std::vector<Clock::time_point> sent; // when each frame went (the sleep's late return)
};

// A block of `frames` data frames: 20 ms after the first, 2 ms after each later one, 10 ms
// before the block end; every sleep returns `late(k)` after its due time.
template <typename Late>
PacedBlock Pace(int frames, Late late)
{
    const Clock::time_point start{};
    CFramePacer pacer(start);
    PacedBlock run;
    Clock::time_point now = start;
    for (int k = 0; k <= frames; ++k) {
        const auto pause = k == 0 ? milliseconds(20) : k == frames ? milliseconds(10) : milliseconds(2);
        run.sent.push_back(now);
        const Clock::time_point due = pacer.Next(now, pause);
        run.due.push_back(due);
        now = due + late(k);
    }
    return run;
}

TEST(FramePacer, LateWakeUpsDoNotAddUp)
{
    // Each sleep returns 0.3 ms late: the block still ends on the schedule of its nominal pauses.
    const PacedBlock run = Pace(406, [](int) { return microseconds(300); });
    EXPECT_EQ(run.due.back(), Clock::time_point{} + milliseconds(20 + 405 * 2 + 10));
    for (std::size_t k = 1; k < run.due.size(); ++k)
        EXPECT_EQ(run.due[k] - run.due[k - 1], k == 1 ? milliseconds(2) : k + 1 == run.due.size() ? milliseconds(10)
                                                                                              : milliseconds(2));
}

TEST(FramePacer, StallIsMadeUpWithoutABurst)
{
    // One sleep returns 10 ms late; the frames after it come at three quarters of the pause until
    // the schedule is met again.
    const PacedBlock run = Pace(406, [](int k) { return k == 100 ? milliseconds(10) : microseconds(0); });
    for (std::size_t k = 0; k + 1 < run.sent.size(); ++k) {
        const microseconds pause = k == 0 ? milliseconds(20) : milliseconds(2);
        EXPECT_GE(run.sent[k + 1] - run.sent[k], pause * 3 / 4) << k;
    }
    EXPECT_EQ(run.due.back(), Clock::time_point{} + milliseconds(20 + 405 * 2 + 10));
    // Caught up 0.5 ms per frame: 20 frames after the stall, then on the schedule again.
    EXPECT_EQ(run.due[119] - run.due[118], microseconds(1500));
    EXPECT_EQ(run.due[122] - run.due[121], milliseconds(2));
}

TEST(FramePacer, SlowSendsAreNotHurried)
{
    // Sending that itself takes longer than the pause: every frame still gets 3/4 of its pause.
    const PacedBlock run = Pace(10, [](int) { return milliseconds(5); });
    for (std::size_t k = 2; k < run.due.size(); ++k) {
        const microseconds pause = k + 1 == run.due.size() ? milliseconds(10) : milliseconds(2);
        EXPECT_EQ(run.due[k] - run.sent[k], pause * 3 / 4) << k;
    }
}

} // namespace
