#pragma once
// Turning this thread's Qt event loop until something holds. The time given is a hang guard
// only: a test waits on a condition, never on the clock.
#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace testsupport {

constexpr std::chrono::milliseconds kHangGuard{60000};

// Runs the event loop until `condition` holds; false when `guard` passed first.
template<class Condition> bool WaitFor(Condition condition, std::chrono::milliseconds guard = kHangGuard)
{
    const auto giveUp = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template<class Condition> bool WaitFor(Condition condition, int guardMs)
{
    return WaitFor(std::move(condition), std::chrono::milliseconds(guardMs));
}

// Runs the event loop for a while: only to show that something does NOT happen meanwhile.
inline void Spin(int ms)
{
    WaitFor([] { return false; }, ms);
}

} // namespace testsupport
