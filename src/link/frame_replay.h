#pragma once
// Sends recorded frames through an adapter with their recorded timing. Every frame is due at its
// offset from the first frame divided by the rate factor, counted from one start time on the
// steady clock, so a late frame (a slow wake-up, a busy machine) delays only itself: the frames
// after it are sent as soon as they are due again, and no lateness adds up over a long log.
//
// Runs on the calling thread; `stop` is asked between frames and at least every 20 ms while
// waiting. Frames received meanwhile are read and dropped, so the adapter's receive queue does
// not fill up while nothing else reads it.
#include "can/can_interface.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TimedFrame {
    std::int64_t offsetMicros = 0; // from the first frame of the log (0 for the first)
    CanFrame frame;
};

struct ReplayOptions {
    double rate = 1.0; // > 0; 2 sends twice as fast
    bool loop = false; // start again after the last frame
    std::optional<std::uint64_t> count; // stop after this many frames
    std::optional<std::chrono::nanoseconds> duration; // stop once this long has passed
};

struct ReplayResult {
    std::uint64_t sent = 0;
    bool stopped = false; // `stop` ended it
    bool failed = false; // a write failed: `error` says why
    std::string error;
};

// The length of one pass of the log when it is looped: the last frame's offset plus the mean gap
// between frames (one second for a log of one frame), so the last frame and the first frame of
// the next pass stand as far apart as the frames do on average.
std::int64_t ReplayPassMicros(const std::vector<TimedFrame>& frames);

using ReplaySent = std::function<void(const CanFrame& frame, std::chrono::steady_clock::time_point sentAt,
                                      std::chrono::steady_clock::time_point start)>;

// Sends `frames` (offsets in ascending order). `sent` is called after each frame the adapter
// took, with the steady time read just before its write (never earlier than the frame was due)
// and the start time (the time read before the first write).
ReplayResult ReplayFrames(CCanInterface& adapter, const std::vector<TimedFrame>& frames, const ReplayOptions& options,
                          const std::function<bool()>& stop, const ReplaySent& sent = {});
