#pragma once
// The pauses between the data frames of a block, kept on a schedule: each pause is counted from
// the moment the previous pause was due to end, not from when the sleep actually returned, so
// the scheduler's wake-up latency (a tenth of a millisecond or more per sleep) does not add up
// over the hundreds of frames of a block. A pause that follows a late wake-up is shortened to
// catch up, but never below three quarters of its length, so frames never come much faster than
// the pacing asks for, and a long stall is not followed by a burst.
#include <chrono>

class CFramePacer {
public:
    using Clock = std::chrono::steady_clock;

    // `start`: when the first frame of the block is sent.
    explicit CFramePacer(Clock::time_point start) : m_schedule(start) {}

    // The moment to sleep until for a pause of `pause` after a frame sent at `now`.
    Clock::time_point Next(Clock::time_point now, std::chrono::microseconds pause)
    {
        m_schedule += pause;
        const Clock::time_point earliest = now + pause * 3 / 4;
        return m_schedule < earliest ? earliest : m_schedule;
    }

private:
    Clock::time_point m_schedule; // where this pause ends when every pause is exact
};
