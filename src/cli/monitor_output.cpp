/*
 * Turns monitor frames into output: a JSON object per frame, the Monitor page's line with an
 * error-frame suffix, and the identifier text the sentences use. CBusTally counts a run's frames
 * under one mutex, because frames arrive from the adapter's threads while the totals may be read
 * elsewhere. Each reader takes the lock and returns a snapshot, and Sentence and Json render all
 * counters under a single lock, so they agree with each other.
 */
#include "cli/monitor_output.h"

#include "cli/error_frame_text.h"
#include "link/monitor_model.h"

#include <QJsonArray>

#include <cstdio>

namespace cli {

// The length is clamped to 8 so a bad length never reads past the data bytes, and a remote frame
// gets an empty "data". The identifier is masked to 29 bits. The time adds only the sub-second
// part of micros: seconds 1700000000 and micros 42 give 1700000000.000042.
QJsonObject FrameJson(const CanFrame& frame, bool received, std::int64_t seconds, std::uint32_t micros)
{
    static const char kHex[] = "0123456789ABCDEF";
    const bool remote = (frame.flags & kFrameRemote) != 0;
    const unsigned length = frame.length > 8 ? 8u : frame.length;
    std::string data;
    if (!remote)
        for (unsigned i = 0; i < length; ++i) {
            // High nibble first, so the byte 0x0C becomes "0C".
            data += kHex[frame.data[i] >> 4];
            data += kHex[frame.data[i] & 0x0F];
        }
    QJsonObject object;
    object["type"] = "frame";
    object["time"] = static_cast<double>(seconds) + (micros % 1000000u) / 1e6;
    object["direction"] = received ? "rx" : "tx";
    object["id"] = static_cast<qint64>(frame.id & 0x1FFFFFFFu);
    object["extended"] = (frame.flags & kFrameExtended) != 0;
    object["remote"] = remote;
    object["error"] = (frame.flags & kFrameStatus) != 0;
    object["length"] = static_cast<int>(length);
    object["data"] = QString::fromStdString(data);
    if ((frame.flags & kFrameStatus) != 0)
        object["errorText"] = QString::fromStdString(ErrorFrameText(frame));
    return object;
}

std::string MonitorLine(const CanFrame& frame)
{
    std::string line = CMonitorModel::FormatMonitorLine(frame, "RX:");
    if ((frame.flags & kFrameStatus) != 0)
        line += "  ERRORFRAME " + ErrorFrameText(frame);
    return line;
}

// Sent frames only raise the sent total. Received frames are split into error frames and
// per-identifier counts keyed by masked id and extended flag, so 0x060 as an 11-bit and as a
// 29-bit identifier are counted apart.
void CBusTally::Count(const CanFrame& frame, bool received)
{
    std::lock_guard lock(m_mutex);
    if (!received) {
        ++m_sent;
        return;
    }
    ++m_received;
    if ((frame.flags & kFrameStatus) != 0)
        ++m_errorFrames;
    else
        ++m_byIdentifier[{frame.id & 0x1FFFFFFFu, (frame.flags & kFrameExtended) != 0}];
}

std::uint64_t CBusTally::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::uint64_t CBusTally::Sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

std::uint64_t CBusTally::ErrorFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_errorFrames;
}

// Returns a copy, so the caller can walk it without holding the lock.
std::map<std::pair<std::uint32_t, bool>, std::uint64_t> CBusTally::ByIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_byIdentifier;
}

// The widths are minimums: 11-bit ids get three hex digits and 29-bit ids eight, and a larger
// value prints longer.
std::string IdentifierText(std::uint32_t id, bool extended)
{
    char text[16];
    std::snprintf(text, sizeof text, extended ? "0x%08X" : "0x%03X", static_cast<unsigned>(id));
    return text;
}

// Identifiers are listed in map order: ascending id, and for equal ids the 11-bit one first, since
// false sorts before true. One error frame reads "1 error frame", two read "2 error frames".
std::string CBusTally::Sentence() const
{
    std::lock_guard lock(m_mutex);
    const auto frames = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    std::string text = frames(m_received) + " received";
    if (!m_byIdentifier.empty()) {
        text += " (";
        bool first = true;
        for (const auto& [key, count] : m_byIdentifier) {
            text += (first ? "" : ", ") + IdentifierText(key.first, key.second) + ": " + std::to_string(count);
            first = false;
        }
        text += ")";
    }
    text += m_errorFrames == 0
        ? "; no error frames"
        : "; " + std::to_string(m_errorFrames) + " error frame" + (m_errorFrames == 1 ? "" : "s");
    text += "; " + frames(m_sent) + " sent by this program";
    return text;
}

// The counters go out as qint64, since QJsonValue has no unsigned 64-bit type.
QJsonObject CBusTally::Json() const
{
    std::lock_guard lock(m_mutex);
    QJsonArray identifiers;
    for (const auto& [key, count] : m_byIdentifier)
        identifiers.append(QJsonObject{
            {"id", static_cast<qint64>(key.first)}, {"extended", key.second}, {"frames", static_cast<qint64>(count)}});
    QJsonObject object;
    object["type"] = "summary";
    object["received"] = static_cast<qint64>(m_received);
    object["sent"] = static_cast<qint64>(m_sent);
    object["errorFrames"] = static_cast<qint64>(m_errorFrames);
    object["identifiers"] = identifiers;
    return object;
}

} // namespace cli
