/*
 * Keeps a live picture of the panel and the configuration's export messages, built from bus
 * frames, and renders it as a JSON state and as a text table. OnFrame runs on the receive thread
 * and stores the latest status, switch positions, masks, analogue values and export frames under
 * m_mutex, doing no text work. SetLink records the link's state and status text. State reads
 * everything under the same mutex and also updates each export's shown rate, so it changes the
 * watch as well as reading it. Text works only from an object State returned, and needs no lock.
 */
#include "cli/panel_watch.h"

#include "config/text_format.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace cli {

namespace {

// With 16 arrivals kept, a rate is measured over 15 intervals.
constexpr std::size_t kRateFrames = 16; // arrivals a rate is measured over
constexpr auto kMinStaleAfter = std::chrono::seconds(2);
constexpr double kRateStep = 0.1; // a tenth: smaller moves are not shown

QJsonValue Optional(const std::optional<int>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// Bit `bit` of a mask, null while the mask has not been reported.
QJsonValue Bit(bool known, std::uint32_t mask, int bit)
{
    return known ? QJsonValue(((mask >> bit) & 1u) != 0) : QJsonValue();
}

// A null or undefined cell, meaning not reported yet, prints "-"; a bool prints yes or no;
// anything else prints as an integer.
std::string Cell(const QJsonValue& value, const char* yes, const char* no)
{
    if (value.isNull() || value.isUndefined())
        return "-";
    if (value.isBool())
        return value.toBool() ? yes : no;
    return std::to_string(value.toInt());
}

} // namespace

// The switch count is clamped to 1 to panel::kReportedSwitches, the range the position array is
// indexed over in State. m_exports is sized to the decoder's export list, so the same index
// addresses both.
CPanelWatch::CPanelWatch(const CFrameDecoder& decoder, int switchCount)
    : m_decoder(decoder), m_switchCount(std::clamp(switchCount, 1, panel::kReportedSwitches)),
      m_exports(decoder.Exports().size())
{}

void CPanelWatch::OnFrame(const CanFrame& frame, Clock::time_point at)
{
    // Only what the picture needs is decoded: no text is made on the receive thread.
    const FrameDescription::Direction direction = m_decoder.DirectionOf(frame);
    // Exports are only looked up for frames that are not the panel's. The slot index comes from
    // pointer arithmetic, which requires ExportOf to return a pointer into Exports().
    if (const DbcMessage* message =
            direction == FrameDescription::Direction::Unknown ? m_decoder.ExportOf(frame) : nullptr) {
        std::lock_guard lock(m_mutex);
        ExportSeen& seen = m_exports[static_cast<std::size_t>(message - m_decoder.Exports().data())];
        seen.arrivals.push_back(at);
        while (seen.arrivals.size() > kRateFrames)
            seen.arrivals.pop_front();
        seen.last = frame;
        return;
    }
    // Frames to the panel, such as polls and the LED test, are ignored; only its replies shape the
    // picture. Frames the protocol decoder rejects are dropped.
    if (direction != FrameDescription::Direction::FromPanel)
        return;
    const panel::DecodedFrame decoded = panel::DecodePanelFrame(frame);
    if (!decoded.Ok())
        return;
    std::lock_guard lock(m_mutex);
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // A status with an unrecognised product is ignored, so m_status keeps the last valid
            // one.
            if constexpr (std::is_same_v<T, panel::PanelStatus>) {
                if (panel::IsValidProduct(value.product))
                    m_status = value;
            } else if constexpr (std::is_same_v<T, panel::SwitchStateMask>) {
                m_legacyMask = value.mask;
            } else if constexpr (std::is_same_v<T, panel::SwitchPositions>) {
                // Only the switches from first to first + count - 1 are updated. The position
                // array is indexed by absolute switch number, so reports that cover different
                // ranges accumulate.
                for (int sw = value.first; sw < value.first + value.count; ++sw)
                    m_positions[static_cast<std::size_t>(sw)] = value.position[static_cast<std::size_t>(sw)];
            } else if constexpr (std::is_same_v<T, panel::LedMasks>) {
                m_leds = value;
            } else if constexpr (std::is_same_v<T, panel::AnalogueInputs>) {
                m_analogue = value;
            }
        },
        decoded.value);
}

void CPanelWatch::SetLink(int state, const std::string& statusText)
{
    std::lock_guard lock(m_mutex);
    m_linkState = state;
    m_statusText = statusText;
}

// The rate is (n - 1) / span: 16 arrivals over 1.5 s give a mean interval of 0.1 s and 10/s. It
// drops to 0 with fewer than two arrivals, with a zero span, or once no frame has come for max(2
// s, 3 mean intervals); at a 1 s interval that is 3 s.
double CPanelWatch::MeasuredRateLocked(const ExportSeen& seen, Clock::time_point now) const
{
    if (seen.arrivals.size() < 2)
        return 0;
    const double span = std::chrono::duration<double>(seen.arrivals.back() - seen.arrivals.front()).count();
    if (span <= 0)
        return 0;
    const double meanInterval = span / static_cast<double>(seen.arrivals.size() - 1);
    const auto staleAfter = std::max<Clock::duration>(
        kMinStaleAfter, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(3 * meanInterval)));
    if (now - seen.arrivals.back() > staleAfter)
        return 0;
    return 1 / meanInterval;
}

QJsonObject CPanelWatch::State(Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    QJsonObject state;
    // Link state 1 reads "talking", 3 reads "closed", and any other value reads "silent".
    state["link"] = m_linkState == 1 ? "talking" : m_linkState == 3 ? "closed" : "silent";
    // While talking, or when the text is empty, the status text is kept as it is; otherwise it is
    // replaced by the no-communications sentence.
    state["status"] = QString::fromStdString(
        m_linkState == 1 || m_statusText.empty() ? m_statusText : std::string("No communications with the PXU"));
    if (m_status) {
        const char* product = m_status->product == panel::kProductPxu1 ? "PXU1"
            : m_status->product == panel::kProductPxu2                 ? "PXU2"
                                                                       : "KLB";
        state["product"] = product;
        state["version"] = QString::fromStdString(FormatText("%d.%d", m_status->versionMajor, m_status->versionMinor));
    } else {
        state["product"] = QJsonValue();
        state["version"] = QJsonValue();
    }

    // The all-zero default never shows, because Bit returns null while m_leds is empty.
    const panel::LedMasks leds = m_leds.value_or(panel::LedMasks{});
    QJsonArray switches;
    for (int sw = 0; sw < m_switchCount; ++sw) {
        QJsonObject entry;
        entry["switch"] = sw + 1;
        entry["name"] = QString::fromStdString(cfg::SwitchName(m_decoder.Image(), sw));
        entry["position"] = Optional(m_positions[static_cast<std::size_t>(sw)]);
        entry["on"] = Bit(m_legacyMask.has_value(), m_legacyMask.value_or(0), sw);
        entry["green"] = Bit(m_leds.has_value(), leds.green, sw);
        entry["red"] = Bit(m_leds.has_value(), leds.red, sw);
        switches.append(entry);
    }
    state["switches"] = switches;

    if (m_analogue) {
        QJsonObject analogue;
        analogue["inputs"] = QJsonArray{m_analogue->input[0], m_analogue->input[1], m_analogue->input[2]};
        analogue["battery"] = m_analogue->battery;
        state["analogue"] = analogue;
    } else {
        state["analogue"] = QJsonValue();
    }

    QJsonArray exportList;
    const auto& messages = m_decoder.Exports();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const DbcMessage& message = messages[i];
        ExportSeen& seen = m_exports[i];
        const double measured = MeasuredRateLocked(seen, now);
        // Hysteresis: the shown rate changes only when the measured rate drops to 0, nothing is
        // shown yet, or the rate moves by more than a tenth. The value is rounded to one decimal.
        // Shown 10.0 stays for a measured 10.8, and becomes 11.2 for 11.2.
        if (measured == 0 || seen.shownRate == 0 || std::fabs(measured - seen.shownRate) > kRateStep * seen.shownRate)
            seen.shownRate = measured == 0 ? 0 : std::round(measured * 10) / 10;
        QJsonObject entry;
        entry["export"] = message.exportIndex + 1;
        entry["message"] = QString::fromStdString(message.name);
        // The top bit of dbcId marks a 29-bit identifier; the lower 31 bits are the id.
        entry["id"] = static_cast<qint64>(message.dbcId & 0x7FFFFFFFu);
        entry["extended"] = (message.dbcId & 0x80000000u) != 0;
        entry["seen"] = seen.last.has_value();
        entry["rate"] = seen.shownRate;
        QJsonArray signalValues;
        if (seen.last) {
            for (const DbcSignal& signal : message.signalList) {
                // Signals are decoded from the last frame only. "value" is raw times factor, and
                // "text" adds any value-table entry.
                const std::uint64_t raw = DbcSignalRaw(signal, seen.last->data, seen.last->length);
                QJsonObject s;
                s["name"] = QString::fromStdString(signal.name);
                s["value"] = static_cast<double>(raw) * signal.factor;
                s["text"] = QString::fromStdString(SignalValueText(signal, raw));
                signalValues.append(s);
            }
        }
        entry["signals"] = signalValues;
        exportList.append(entry);
    }
    state["exports"] = exportList;
    return state;
}

// An empty status gets the no-communications sentence, so the first line is never blank.
std::string CPanelWatch::Text(const QJsonObject& state)
{
    std::string text = state["status"].toString().toStdString();
    if (text.empty())
        text = "No communications with the PXU";
    text += "\n";
    text += "Switch  Name              Position  On   Green  Red\n";
    for (const QJsonValue& value : state["switches"].toArray()) {
        const QJsonObject entry = value.toObject();
        // Position cells pass empty yes/no words, since a position is an integer or null.
        text += FormatText("%6d  %-16s  %8s  %-3s  %-5s  %s\n", entry["switch"].toInt(),
                           entry["name"].toString().toStdString().c_str(), Cell(entry["position"], "", "").c_str(),
                           Cell(entry["on"], "on", "off").c_str(), Cell(entry["green"], "on", "off").c_str(),
                           Cell(entry["red"], "on", "off").c_str());
    }
    const QJsonValue analogue = state["analogue"];
    if (analogue.isObject()) {
        const QJsonArray inputs = analogue["inputs"].toArray();
        text += FormatText("Analogue: input 1 %d, input 2 %d, input 3 %d, battery %d\n", inputs[0].toInt(),
                           inputs[1].toInt(), inputs[2].toInt(), analogue["battery"].toInt());
    } else {
        text += "Analogue: -\n";
    }
    // Each export takes one line: its id with the same digit widths as IdentifierText, the rate
    // with one decimal or "not seen", then every signal appended after two spaces.
    for (const QJsonValue& value : state["exports"].toArray()) {
        const QJsonObject entry = value.toObject();
        const bool extended = entry["extended"].toBool();
        const double rate = entry["rate"].toDouble();
        text += FormatText(
            "Export %d (%s, %s): %s", entry["export"].toInt(), entry["message"].toString().toStdString().c_str(),
            FormatText(extended ? "0x%08X" : "0x%03X", static_cast<unsigned>(entry["id"].toInteger())).c_str(),
            entry["seen"].toBool() ? FormatText("%.1f/s", rate).c_str() : "not seen");
        for (const QJsonValue& signal : entry["signals"].toArray())
            text += "  " + signal["name"].toString().toStdString() + " = " + signal["text"].toString().toStdString();
        text += "\n";
    }
    return text;
}

} // namespace cli
