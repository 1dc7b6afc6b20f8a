#include "link/frame_pacer.h"

#include <cerrno>
#include <ctime>

void CFramePacer::SleepUntil(Clock::time_point deadline)
{
    // steady_clock is CLOCK_MONOTONIC on Linux, so its epoch is the one clock_nanosleep counts on.
    const auto wake = (deadline - kSpinMargin).time_since_epoch();
    if (Clock::now().time_since_epoch() < wake) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wake);
        timespec at{};
        at.tv_sec = static_cast<time_t>(seconds.count());
        at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wake - seconds).count());
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
    }
    while (Clock::now() < deadline) {}
}
