#pragma once
// What `relvane-cli monitor` prints besides the frame lines: each frame as one JSON object (for
// --json), and the tally of a run (frames seen, of which identifiers, error frames) as the
// closing sentence on standard error and the closing JSON object.
#include "can/can_interface.h"

#include <QJsonObject>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace cli {

// One frame as a JSON object: {"type":"frame","time":1700000000.000042,"direction":"rx",
// "id":96,"extended":false,"remote":false,"error":false,"length":8,"data":"0004000C..."}.
// The time is seconds since the epoch with microseconds; "data" holds the bytes as hex pairs
// (none for a remote frame). An error frame has "errorText" too, its meaning in words
// (ErrorFrameText: "controller-problem{rx-overflow}").
QJsonObject FrameJson(const CanFrame& frame, bool received, std::int64_t seconds, std::uint32_t micros);

// The Monitor page's line of a received frame ("RX: ID = 0x00000060  Time = ...  Data = ...");
// an error frame's line ends with its meaning, "  ERRORFRAME controller-problem{rx-overflow}".
std::string MonitorLine(const CanFrame& frame);

// Counts the frames of a monitor run. Frames are counted from the adapter's threads; the
// results are read on any thread.
class CBusTally {
public:
    void Count(const CanFrame& frame, bool received);

    std::uint64_t Received() const;
    std::uint64_t Sent() const;
    std::uint64_t ErrorFrames() const;
    // Received frames by identifier (extended or not), error frames left out.
    std::map<std::pair<std::uint32_t, bool>, std::uint64_t> ByIdentifier() const;

    // "57 frames received (0x060: 50, 0x7E0: 7); no error frames; 12 frames sent by this program
    // (the link's poll)"
    std::string Sentence() const;
    // {"type":"summary","received":57,"sent":12,"errorFrames":0,"identifiers":[{"id":96,
    // "extended":false,"frames":50},...]}
    QJsonObject Json() const;

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_received = 0;
    std::uint64_t m_sent = 0;
    std::uint64_t m_errorFrames = 0;
    std::map<std::pair<std::uint32_t, bool>, std::uint64_t> m_byIdentifier;
};

// An identifier as the sentences write it: 0x060 (11-bit, three digits) or 0x18FF0010 (29-bit).
std::string IdentifierText(std::uint32_t id, bool extended);

} // namespace cli
