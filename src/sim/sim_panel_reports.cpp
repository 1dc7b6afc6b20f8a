// CSimPanel: its switches, LEDs and the reports it sends about them.
#include "sim/sim_panel.h"
#include "sim/sim_panel_codes.h"

#include "config/debug_log.h"
#include "config/export_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

using namespace sim_codes;

} // namespace

void CSimPanel::PressSwitch(int n)
{
    // An out-of-range switch number is ignored silently.
    if (n < 0 || n >= kSwitchCount)
        return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // A second press without a release does nothing, which keeps presses and releases paired
        // through held_.
        if (held_[n])
            return;
        held_[n] = true;
        // In the switch flags, bits 0-2 give the highest position, bits 3-5 the initial one
        // (capped at the highest) and bit 6 marks a latching switch.
        const std::uint16_t flags =
            GetU16(memory_.ConfigBlock.data(), cfg::kSwitchRecords + cfg::kSwitchRecordSize * n + cfg::kSwitchFlags);
        const int max = flags & 7;
        const int initial = std::min((flags >> 3) & 7, max);
        const bool latching = (flags & 0x40) != 0;
        const int before = positions_[n];
        // A latching switch steps through 0..max and wraps, so with max 2 presses give 1, 2, 0. A
        // momentary one goes one past initial, or to 0 when initial is max; with initial 0 and max
        // 1 it shows 1 while held.
        if (latching)
            positions_[n] = static_cast<std::uint8_t>(max == 0 ? 0 : (before + 1) % (max + 1));
        else
            positions_[n] = static_cast<std::uint8_t>(initial < max ? initial + 1 : 0);
        // Reports and exports go out only when the position actually changes.
        if (positions_[n] != before) {
            OnChangeReportLocked(false);
            ExportsOnChangeLocked();
        }
    }
    // Wake is called after stateMutex_ has been released.
    Wake();
}

void CSimPanel::ReleaseSwitch(int n)
{
    if (n < 0 || n >= kSwitchCount)
        return;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!held_[n])
            return;
        held_[n] = false;
        const std::uint16_t flags =
            GetU16(memory_.ConfigBlock.data(), cfg::kSwitchRecords + cfg::kSwitchRecordSize * n + cfg::kSwitchFlags);
        if ((flags & 0x40) != 0)
            return; // a latching switch stays where the press put it
        const int max = flags & 7;
        const int initial = std::min((flags >> 3) & 7, max);
        // A momentary switch falls back to its initial position on release, and a report follows
        // only if it had moved.
        if (positions_[n] != initial) {
            positions_[n] = static_cast<std::uint8_t>(initial);
            OnChangeReportLocked(false);
            ExportsOnChangeLocked();
        }
    }
    Wake();
}

int CSimPanel::SwitchPosition(int n) const
{
    // -1 marks a bad switch number, since positions run from 0 to 7.
    if (n < 0 || n >= kSwitchCount)
        return -1;
    std::lock_guard<std::mutex> lock(stateMutex_);
    return positions_[n];
}

void CSimPanel::SetAnalogueInputs(std::uint16_t input1, std::uint16_t input2, std::uint16_t input3,
                                  std::uint8_t batteryRaw)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The change is judged against the old values before they are overwritten.
        const bool changed =
            analogue_[0] != input1 || analogue_[1] != input2 || analogue_[2] != input3 || battery_ != batteryRaw;
        analogue_ = {input1, input2, input3};
        battery_ = batteryRaw;
        if (changed) {
            // true asks for the analogue report alone, without the switch frames.
            OnChangeReportLocked(true);
            ExportsOnChangeLocked();
        }
    }
    Wake();
}

// Puts every switch at its configured initial position, capped at its highest position; held_ is
// left as it is.
void CSimPanel::ResetSwitchesLocked()
{
    for (int n = 0; n < kSwitchCount; ++n) {
        const std::uint16_t flags =
            GetU16(memory_.ConfigBlock.data(), cfg::kSwitchRecords + cfg::kSwitchRecordSize * n + cfg::kSwitchFlags);
        positions_[n] = static_cast<std::uint8_t>(std::min((flags >> 3) & 7, flags & 7));
    }
}

void CSimPanel::LocalLedMasks(std::uint32_t& green, std::uint32_t& red) const
{
    green = 0;
    red = 0;
    // Bit n of each mask stands for switch n.
    for (int n = 0; n < kSwitchCount; ++n) {
        const std::uint16_t flags =
            GetU16(memory_.ConfigBlock.data(), cfg::kSwitchRecords + cfg::kSwitchRecordSize * n + cfg::kSwitchFlags);
        // Only LEDs driven by their own switch are modelled: position bit 0 lights the green
        // LED, bit 1 the red one.
        if (((flags >> 8) & 7) == 0 && (positions_[n] & 1) != 0)
            green |= 1u << n;
        if (((flags >> 11) & 7) == 0 && (positions_[n] & 2) != 0)
            red |= 1u << n;
    }
}

void CSimPanel::SendLedStatusLocked()
{
    std::uint32_t green = 0;
    std::uint32_t red = 0;
    // During an LED test, the masks kept in stats_ replace the ones derived from the switches.
    if (ledTestActive_) {
        green = stats_.ledMaskA;
        red = stats_.ledMaskB;
    } else {
        LocalLedMasks(green, red);
    }
    CanFrame frame = PanelFrameLocked(kLedStatus);
    // Each mask takes 24 bits, high byte first: green fills d2-d4 and red fills d5-d7.
    frame.data[2] = static_cast<std::uint8_t>(green >> 16);
    frame.data[3] = static_cast<std::uint8_t>(green >> 8);
    frame.data[4] = static_cast<std::uint8_t>(green);
    frame.data[5] = static_cast<std::uint8_t>(red >> 16);
    frame.data[6] = static_cast<std::uint8_t>(red >> 8);
    frame.data[7] = static_cast<std::uint8_t>(red);
    SendLocked(frame);
}

// Sends the full switch picture: states, both position frames and LED status, followed by the
// analogue report when asked for and the product code is not 1.
void CSimPanel::SendReportsLocked(bool analogue)
{
    // 7: one bit per switch that is not in position 0.
    std::uint32_t mask = 0;
    for (int n = 0; n < kSwitchCount; ++n)
        if (positions_[n] != 0)
            mask |= 1u << n;
    CanFrame states = PanelFrameLocked(kSwitchStates);
    states.data[5] = static_cast<std::uint8_t>(mask >> 16);
    states.data[6] = static_cast<std::uint8_t>(mask >> 8);
    states.data[7] = static_cast<std::uint8_t>(mask);
    SendLocked(states);

    // 8: positions of switches 1-16, three bits each, as a 48-bit big-endian number in d2-d7.
    std::uint64_t low = 0;
    for (int n = 0; n < 16; ++n)
        low |= static_cast<std::uint64_t>(positions_[n] & 7) << (3 * n);
    CanFrame data8 = PanelFrameLocked(kSwitchData8);
    for (int i = 0; i < 6; ++i)
        data8.data[2 + i] = static_cast<std::uint8_t>(low >> (8 * (5 - i)));
    SendLocked(data8);

    // 9: positions of switches 17-20 in d6-d7.
    unsigned high = 0;
    for (int n = 16; n < kSwitchCount; ++n)
        high |= static_cast<unsigned>(positions_[n] & 7) << (3 * (n - 16));
    CanFrame data9 = PanelFrameLocked(kSwitchData9);
    data9.data[6] = static_cast<std::uint8_t>(high >> 8);
    data9.data[7] = static_cast<std::uint8_t>(high);
    SendLocked(data9);

    SendLedStatusLocked();

    // Product code 1 gets no analogue report here or on change.
    if (analogue && options_.productCode != 1) {
        CanFrame report = PanelFrameLocked(kAnalogue);
        for (int i = 0; i < 3; ++i) {
            // The three inputs go high byte first into d1-d6, and the raw battery value goes into
            // d7.
            report.data[1 + 2 * i] = static_cast<std::uint8_t>(analogue_[i] >> 8);
            report.data[2 + 2 * i] = static_cast<std::uint8_t>(analogue_[i]);
        }
        report.data[7] = battery_;
        SendLocked(report);
    }
}

void CSimPanel::OnChangeReportLocked(bool analogueChanged)
{
    // Nothing is sent outside normal mode or while the options turn switch reports off.
    if (stats_.mode != SimPanelMode::Normal || !options_.switchReports)
        return;
    const std::uint16_t update = GetU16(memory_.ConfigBlock.data(), cfg::kUpdateSettings);
    // Bit 15 of the update settings turns on sending on change.
    if ((update & 0x8000) == 0)
        return;
    if (analogueChanged) {
        if (options_.productCode == 1)
            return;
        CanFrame report = PanelFrameLocked(kAnalogue);
        for (int i = 0; i < 3; ++i) {
            report.data[1 + 2 * i] = static_cast<std::uint8_t>(analogue_[i] >> 8);
            report.data[2 + 2 * i] = static_cast<std::uint8_t>(analogue_[i]);
        }
        report.data[7] = battery_;
        SendLocked(report);
    } else {
        // A switch change sends the full set of switch frames, without the analogue report.
        SendReportsLocked(false);
    }
}

void CSimPanel::ScheduleReportsLocked(Clock::time_point now)
{
    const std::uint16_t update = GetU16(memory_.ConfigBlock.data(), cfg::kUpdateSettings);
    // Bits 0-13 give the period in ms and bit 14 turns periodic reports on; a period below 10 is
    // raised, so 5 becomes 10, while 0 turns them off.
    const unsigned period = update & 0x3FFF;
    reportsScheduled_ = options_.switchReports && (update & 0x4000) != 0 && period > 0;
    if (reportsScheduled_)
        nextReportAt_ = now + std::chrono::milliseconds(std::max(period, 10u));
}

SimExportView CSimPanel::ExportViewLocked(int exp) const
{
    SimExportView view;
    // If any condition fails, the view is returned before sent is set, and callers then treat the
    // export as unused.
    if (stats_.mode != SimPanelMode::Normal || !options_.exportMessages || !FullLayout() ||
        !exports::IsSent(memory_, exp) || !exports::BusIdentifier(memory_, exp, view.id, view.extended))
        return view;
    view.sent = true;
    view.onChange = cfg::ExportOnChange(memory_, exp);
    view.periodMs = exports::CyclePeriodMs(memory_, exp);
    exports::PanelInputs inputs;
    inputs.positions = positions_;
    inputs.analogue = analogue_;
    inputs.batteryRaw = battery_;
    // The bytes come from the current positions and readings, so the view reflects the state at
    // this call.
    view.data = exports::ExportBytes(memory_, exp, inputs);
    return view;
}

void CSimPanel::SendExportLocked(const SimExportView& view)
{
    CanFrame frame;
    frame.id = view.id;
    frame.flags = view.extended ? kFrameExtended : 0;
    frame.length = exports::kFrameLength;
    std::copy(view.data.begin(), view.data.end(), frame.data);
    // Only a send that succeeds counts toward exportsSent.
    if (SendLocked(frame))
        ++stats_.exportsSent;
}

void CSimPanel::ExportsOnChangeLocked()
{
    for (int exp = 0; exp < kExportCount; ++exp) {
        const SimExportView view = ExportViewLocked(exp);
        const auto e = static_cast<std::size_t>(exp);
        // Sent when a switch or a reading changed what the message carries.
        if (!view.sent || !view.onChange || view.data == exportLastSent_[e])
            continue;
        SendExportLocked(view);
        // Keeping the bytes last sent means a change that leaves this message the same does not
        // send it again.
        exportLastSent_[e] = view.data;
    }
}

void CSimPanel::ScheduleExportsLocked(Clock::time_point now)
{
    for (int exp = 0; exp < kExportCount; ++exp) {
        const auto e = static_cast<std::size_t>(exp);
        const SimExportView view = ExportViewLocked(exp);
        // A period of 0 turns off periodic sending; other periods are raised to at least
        // kMinSendPeriodMs.
        exportScheduled_[e] = view.sent && view.periodMs > 0;
        if (exportScheduled_[e])
            nextExportAt_[e] =
                now + std::chrono::milliseconds(std::max<std::uint32_t>(view.periodMs, exports::kMinSendPeriodMs));
        // A message sent on change goes out once when the firmware starts (or takes a new
        // configuration), so that a listener knows the state before the first change.
        if (view.sent && view.onChange) {
            SendExportLocked(view);
            exportLastSent_[e] = view.data;
        }
    }
}

// Builds one text line for an export, or an empty one if it is not sent; a standard id 0x123 sent
// every 100 ms and on change gives "Export 1: 0x123, every 100 ms and on change:" followed by each
// data byte in hex.
std::string SimExportLine(int exp, const SimExportView& view)
{
    if (!view.sent)
        return {};
    char text[160];
    // exp counts from 0, but the text numbers exports from 1; extended ids print as 8 hex digits,
    // standard ids as 3.
    int n = std::snprintf(text, sizeof text, view.extended ? "Export %d: 0x%08X 29-bit, " : "Export %d: 0x%03X, ",
                          exp + 1, static_cast<unsigned>(view.id));
    if (view.periodMs > 0)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "every %u ms%s",
                           static_cast<unsigned>(view.periodMs), view.onChange ? " and on change" : "");
    else
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "on change");
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ":");
    for (const std::uint8_t byte : view.data)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " %02X", byte);
    return text;
}
