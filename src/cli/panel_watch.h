#pragma once
// What `relvane-cli watch` shows: the panel's state as the bus tells it, built from the frames
// the link receives. The link's status (talking or not) comes from the link engine; switch
// positions, LEDs, the legacy switch mask and the analogue readings from the panel's reports
// (decoded once, by the panel protocol's decoder); the export messages of the configuration
// with the rate at which they arrive and their signals.
//
//   CPanelWatch watch(decoder, switchCount);
//   tap:    watch.OnFrame(frame, steady_clock::now());          // receive thread
//   engine: watch.SetLink(state, engine.Model().StatusText());  // engine's thread
//   loop:   const QJsonObject state = watch.State(now);         // compare with the last one
//           out << CPanelWatch::Text(state);
//
// State() is the whole picture as one JSON object; two calls give equal objects while nothing a
// user would see has changed. A rate is measured over the last frames of its message and is only
// given again when it moved by more than a tenth (or the message started or stopped), so that a
// steady message does not count as a change at every frame. A message counts as stopped when
// none came for three of its mean intervals, and at least two seconds.
#include "cli/frame_decoder.h"

#include <QJsonObject>

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cli {

class CPanelWatch {
public:
    using Clock = std::chrono::steady_clock;

    // `switchCount`: the switches shown (1-20), e.g. the panel type's count.
    CPanelWatch(const CFrameDecoder& decoder, int switchCount);

    // A frame received from the bus at `at`. Any thread.
    void OnFrame(const CanFrame& frame, Clock::time_point at);
    // The link's state (1 panel talking, 2 open and no panel heard, 3 not open) and its status
    // line. Any thread.
    void SetLink(int state, const std::string& statusText);

    // The picture at `now`:
    //   {"link": "talking"|"silent"|"closed", "status": "...", "product", "version",
    //    "switches": [{"switch", "name", "position", "on", "green", "red"}],
    //    "analogue": {"inputs": [..3], "battery"}, "exports": [{"export", "message", "id",
    //    "extended", "seen", "rate" (per second; 0 when stopped), "signals": [{"name", "value", "text"}]}]}
    // Values not reported yet are null.
    QJsonObject State(Clock::time_point now);

    // The picture as lines of text for a person.
    static std::string Text(const QJsonObject& state);

private:
    struct ExportSeen {
        std::deque<Clock::time_point> arrivals; // the last few
        double shownRate = 0;
        std::optional<CanFrame> last;
    };

    double MeasuredRateLocked(const ExportSeen& seen, Clock::time_point now) const;

    const CFrameDecoder& m_decoder;
    int m_switchCount;

    std::mutex m_mutex;
    int m_linkState = 2;
    std::string m_statusText;
    std::optional<panel::PanelStatus> m_status;
    std::array<std::optional<int>, panel::kReportedSwitches> m_positions{};
    std::optional<std::uint32_t> m_legacyMask;
    std::optional<panel::LedMasks> m_leds;
    std::optional<panel::AnalogueInputs> m_analogue;
    std::vector<ExportSeen> m_exports; // one per m_decoder.Exports() entry
};

} // namespace cli
