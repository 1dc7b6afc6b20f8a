/*
 * Sends recorded frames through an adapter at their recorded offsets, scaled by a rate, once or
 * looped. It stops at a count, a duration, a stop request or a failed write. While it waits, it
 * sleeps in short steps, checks for a stop and drains received frames.
 */
#include "link/frame_replay.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The longest single sleep, so that a stop request is noticed soon.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

void DrainReceived(CCanInterface& adapter)
{
    char errText[kErrTextSize];
    CanFrame frame;
    // Bounded, so that a flooded bus cannot hold the sender here.
    for (int i = 0; i < 4096 && adapter.ReadCanDevice(errText, sizeof errText, frame); ++i) {}
}

} // namespace

std::int64_t ReplayPassMicros(const std::vector<TimedFrame>& frames)
{
    if (frames.empty())
        return 0;
    const std::int64_t last = frames.back().offsetMicros;
    if (frames.size() == 1 || last <= 0)
        return last + 1000000;
    // One pass is the last offset plus the mean gap, so in a loop the first frame follows the last
    // at average spacing. For example, offsets 0, 100 and 400 give 400 + 400 / 2 = 600 us.
    return last + last / static_cast<std::int64_t>(frames.size() - 1);
}

ReplayResult ReplayFrames(CCanInterface& adapter, const std::vector<TimedFrame>& frames, const ReplayOptions& options,
                          const std::function<bool()>& stop, const ReplaySent& sent)
{
    ReplayResult result;
    if (frames.empty() || options.rate <= 0)
        return result;
    const std::int64_t pass = ReplayPassMicros(frames);
    // Rate 2 gives 500 ns per recorded microsecond, so the frames play twice as fast.
    const double nanosPerMicro = 1000.0 / options.rate;
    const Clock::time_point start = Clock::now();
    const auto due = [&](std::uint64_t passIndex, const TimedFrame& timed) {
        // Computed from the start for every frame: no rounding error adds up from one to the next.
        const double micros =
            static_cast<double>(passIndex) * static_cast<double>(pass) + static_cast<double>(timed.offsetMicros);
        // Rounded up, so a frame is never due before its scaled time. For example, pass 600,
        // second pass, offset 100 at rate 2: 700 us becomes 350000 ns after start.
        return start + std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(micros * nanosPerMicro)));
    };
    const auto timeUp = [&](Clock::time_point now) { return options.duration && now - start >= *options.duration; };

    char errText[kErrTextSize] = {};
    for (std::uint64_t passIndex = 0;; ++passIndex) {
        for (const TimedFrame& timed : frames) {
            if (options.count && result.sent >= *options.count)
                return result;
            const Clock::time_point at = due(passIndex, timed);
            // The very first frame reuses `start` instead of reading the clock again.
            Clock::time_point now = passIndex == 0 && &timed == &frames.front() ? start : Clock::now();
            while (now < at) {
                if (stop && stop()) {
                    result.stopped = true;
                    return result;
                }
                if (timeUp(now))
                    return result;
                DrainReceived(adapter);
                std::this_thread::sleep_until(std::min(at, now + kStopCheck));
                now = Clock::now();
            }
            if (stop && stop()) {
                result.stopped = true;
                return result;
            }
            if (timeUp(now))
                return result;
            // On failure the adapter's text in errText becomes the result's error, and the replay
            // ends.
            if (!adapter.WriteCanDevice(errText, sizeof errText, timed.frame, true)) {
                result.failed = true;
                result.error = errText;
                return result;
            }
            ++result.sent;
            if (sent)
                sent(timed.frame, now, start);
        }
        if (!options.loop)
            return result;
    }
}
