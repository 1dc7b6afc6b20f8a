#pragma once
// The pauses of a paced sequence of frames (the data frames of a block and its end frame, a
// bootloader block's end frame). Each pause is counted from the moment the previous adapter write
// call returned, so the gap between two write calls is never shorter than the pause between
// them, however the scheduler wakes the thread: a late wake-up lengthens that one gap and is
// never made up by shortening a later one. Pauses asked for without a write in between add up.
//
// To keep a block of hundreds of pauses close to their sum, the thread sleeps to an absolute
// deadline (so the time spent before the sleep is not added to it) and wakes kSpinMargin early,
// then waits the last fraction of a millisecond out on the clock: the kernel's timer slack and
// wake-up latency (50-100 us or more per sleep) would otherwise add up to a tenth of the pause.
#include <chrono>

class CFramePacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kSpinMargin{150};

    CFramePacer() : m_due(Clock::now()) {}

    // Right after every adapter write call of the sequence, whatever its result. Returns the
    // moment recorded, from which the next pause counts.
    Clock::time_point Wrote()
    {
        m_due = Clock::now();
        return m_due;
    }
    // Returns once `pause` (and any pause before it since the last write) has passed since the
    // last write call returned.
    void Pause(std::chrono::microseconds pause)
    {
        m_due += pause;
        SleepUntil(m_due);
    }

    // Returns at `deadline` or a little after, never before it.
    static void SleepUntil(Clock::time_point deadline);

private:
    Clock::time_point m_due;
};
