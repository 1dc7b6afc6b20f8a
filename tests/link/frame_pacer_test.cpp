// The pauses of a paced sequence, on the real clock: only lower bounds are checked, which hold on
// however slow or loaded a machine. Each pause is measured from the write time the pacer itself
// recorded: a second look at the clock after Wrote() may come arbitrarily later (the thread can be
// preempted in between) and would make a correct pause look short.
#include "link/frame_pacer.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono;
using Clock = CFramePacer::Clock;

TEST(FramePacer, EachPauseCountsFromTheLastWrite)
{
    CFramePacer pacer;
    for (int k = 0; k < 50; ++k) {
        const auto wrote = pacer.Wrote();
        pacer.Pause(microseconds(k % 2 ? 300 : 1000));
        EXPECT_GE(Clock::now() - wrote, microseconds(k % 2 ? 300 : 1000)) << k;
    }
}

TEST(FramePacer, ALateWriteIsNotMadeUpLater)
{
    CFramePacer pacer;
    pacer.Wrote();
    std::this_thread::sleep_for(milliseconds(5)); // the thread stalls past its 1 ms pause
    pacer.Pause(milliseconds(1)); // already due
    // The next pause still runs its whole length from the next write: nothing is borrowed from it.
    const auto wrote = pacer.Wrote();
    pacer.Pause(milliseconds(2));
    EXPECT_GE(Clock::now() - wrote, milliseconds(2));
}

TEST(FramePacer, PausesWithoutAWriteBetweenAddUp)
{
    CFramePacer pacer;
    const auto wrote = pacer.Wrote();
    pacer.Pause(milliseconds(2));
    pacer.Pause(milliseconds(3));
    EXPECT_GE(Clock::now() - wrote, milliseconds(5));
}

TEST(FramePacer, SleepUntilNeverReturnsEarly)
{
    for (const auto wait : {microseconds(0), microseconds(50), microseconds(400), microseconds(3000)}) {
        const auto deadline = Clock::now() + wait;
        CFramePacer::SleepUntil(deadline);
        EXPECT_GE(Clock::now(), deadline);
    }
}

} // namespace
