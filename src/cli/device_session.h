#pragma once
// One run of a device command of relvane-cli: the configuration image, the link engine on the
// adapter chosen for the run, a prompt that prints the system's boxes, the outcomes of the
// link's exchanges, and a Qt event loop that runs until the command's outcome is known.
//
//   CDeviceSession session(context, options);
//   if (!session.Open() || !session.WaitForPanel(kPanelWait)) return kExitFailure;
//   const std::size_t since = session.OutcomeCount();
//   session.Engine().DeviceRead();
//   const auto outcome = session.WaitForOutcome(Exchange::Read, since, kGuard);
//   return outcome ? ExitStatusFor(*outcome) : kExitNoPanel;
//
// Everything is called on the program's main thread, which runs the event loop inside
// RunUntil. The boxes arrive from either thread (the link raises some on its receive thread);
// Say() and the boxes share one lock so that lines never interleave.
#include "cli/cli.h"
#include "cli/cli_adapter.h"
#include "config/config_image.h"
#include "config/prompt.h"
#include "link/link_engine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// How long a device command waits for the panel's status frame after the open.
constexpr std::chrono::seconds kPanelWait{5};

// SIGINT and SIGTERM ask the running command to stop (a second signal ends the program at once).
void InstallStopSignals();
bool StopRequested();

// What a result line on the simulated panel carries.
constexpr const char* kSimulatedResultNote = " (built-in simulated panel, not a real panel)";

// The options every device command takes.
struct DeviceOptions {
    std::optional<std::string> adapter; // --adapter: the "Adapter" value for this run
    std::optional<std::string> device; // --device: the adapter list entry to open
    std::optional<int> speed; // --speed: speed code 1-7 for this run
    std::optional<std::string> config; // --config: take the panel identifiers from this file
};
// Parses a hexadecimal number with or without "0x"; false for anything else.
bool ParseHex(const std::string& text, std::uint32_t& value);
// Parses a number: hexadecimal with "0x", decimal otherwise.
bool ParseNumber(const std::string& text, std::uint32_t& value);
// Parses a positive number of seconds (decimals allowed).
bool ParseSeconds(const std::string& text, double& seconds);

// Whether the settings and options let a device command run: an adapter is chosen (--adapter or
// the "Adapter" setting; otherwise a sentence that lists them) and, unless `idsOptional`, the
// connection identifiers of the settings can be carried by a frame (otherwise the sentence that
// mends them, as a box). Prints why not; sets `adapterName` when it returns true, `status` (the
// exit code: kExitAdapter when no adapter is chosen, kExitUsage for identifiers no frame can
// carry) when it returns false. Commands call it before they change anything, Open() calls it
// again.
bool DeviceSettingsUsable(CliContext& context, const DeviceOptions& options, bool idsOptional,
                          std::string* adapterName = nullptr, ExitStatus* status = nullptr);

struct SessionBox {
    std::string text;
    std::string caption;
    PromptIcon icon;
    PromptButtons buttons;
    PromptAnswer answer;
    PromptQuestion question = PromptQuestion::None;
};

// Passes every box to the command line's prompt and keeps a record of it.
class CSessionPrompt final : public IPrompt {
public:
    CSessionPrompt(IPrompt& inner, std::mutex& outputMutex) : m_inner(inner), m_outputMutex(outputMutex) {}
    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override;
    PromptAnswer AskQuestion(PromptQuestion question, const std::string& text, const std::string& caption,
                             PromptIcon icon, PromptButtons buttons) override;
    std::vector<SessionBox> Boxes() const;
    std::size_t Count() const;

private:
    IPrompt& m_inner;
    std::mutex& m_outputMutex;
    mutable std::mutex m_mutex;
    std::vector<SessionBox> m_boxes;
};

// The exit status of a device command whose exchange ended with `outcome`: done when it was
// accepted; refused by the panel or declined 1, timed out 4, an adapter that failed or none 3,
// an identifier no frame can carry 2 (the settings), a firmware file it cannot use 5. A command
// that got no outcome (interrupted, or its hang guard ran out) decides for itself.
ExitStatus ExitStatusFor(const ExchangeOutcome& outcome);

class CDeviceSession {
public:
    CDeviceSession(CliContext& context, DeviceOptions options);
    ~CDeviceSession(); // Close()
    CDeviceSession(const CDeviceSession&) = delete;
    CDeviceSession& operator=(const CDeviceSession&) = delete;

    ConfigImage& Image() { return m_image; }
    // Frames read and written, seen from the adapter; set before Open().
    void SetFrameTap(FrameTap tap) { m_tap = std::move(tap); }

    // Loads the --config file (when given), builds the engine and opens the adapter. On failure
    // prints why, sets FailureStatus() and returns false. Settings whose connection identifiers no frame can carry
    // fail it with the sentence that says how to mend them, unless `idsOptional` (a command that
    // only listens: the link then says so once and sends no poll).
    bool Open(bool idsOptional = false);
    // Waits until the panel's status frame has been taken (link state 1) and prints the status
    // line; after `limit` prints that no panel answers, sets FailureStatus() (kExitNoPanel) and
    // returns false. A device that goes down or away meanwhile ends the wait at once
    // (kExitAdapter).
    bool WaitForPanel(std::chrono::milliseconds limit);
    // The exit code for the last Open() or WaitForPanel() that failed: kExitFile (the --config
    // file), kExitUsage or kExitAdapter (see DeviceSettingsUsable), kExitAdapter (the adapter could
    // not be opened), kExitNoPanel (no panel answered), kExitFailure (interrupted).
    ExitStatus FailureStatus() const { return m_failure; }
    // The sentence that no panel answered within `limit`.
    void SayNoPanel(std::chrono::milliseconds limit);

    enum class Wait { Done, TimedOut, Interrupted };
    // Runs the event loop until done() holds (checked every few milliseconds), `limit` has
    // passed (none: no limit) or a stop signal came.
    Wait RunUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit);

    // Whether the link only listens (sends nothing: no poll, no answer to the panel) rather than
    // polling the panel once a second while open (the default); set before Open().
    void SetListenOnly(bool on) { m_listenOnly = on; }
    // The device went away while open (the link closed it; its sentence was printed).
    bool DeviceLost() const { return m_deviceLost; }
    // The device is down now (it went down while open and has not come back).
    bool DeviceDown() const { return m_deviceDown; }

    // Shuts the link down and releases the adapter (the receive thread has ended on return).
    void Close();

    CLinkEngine& Engine() { return *m_engine; }
    CSessionPrompt& Prompt() { return m_prompt; }

    // A line on standard error, never interleaved with a box.
    void Say(const std::string& line);
    // Why the command failed: "relvane-cli: SENTENCE" on standard error, and the sentence in the
    // report's errors.
    void SayFailure(const std::string& sentence);
    // Writes to standard output under the same lock (for frame lines from any thread).
    void Out(const std::string& text);
    // A command's result line on standard output (the line break is added); with --json on
    // standard error, since standard output carries the JSON object then. On the built-in
    // simulated panel the line says so, so that no result is taken for a real panel's.
    void Result(const std::string& line);
    // True when the run uses the built-in simulated panel.
    bool Simulated() const;

    // Outcomes of the link's exchanges, in the order they ended (main thread).
    std::size_t OutcomeCount() const { return m_outcomes.size(); }
    // The first outcome of `exchange` among those from index `since` on.
    std::optional<ExchangeOutcome> OutcomeSince(Exchange exchange, std::size_t since) const;
    // Runs the event loop until an outcome of `exchange` from index `since` on has come (or
    // `limit` has passed, or a stop signal came); `wait`, when given, tells which.
    std::optional<ExchangeOutcome> WaitForOutcome(Exchange exchange, std::size_t since,
                                                  std::optional<std::chrono::milliseconds> limit, Wait* wait = nullptr);

    // Engine events counted on the main thread.
    int Announcements() const { return m_announcements; }
    int SwitchStatusReports() const { return m_switchStatus; }
    const panel::LedMasks& LastLedStatus() const { return m_lastLeds; }
    void OnFirmwareProgress(std::function<void(int)> handler) { m_progressHandler = std::move(handler); }

    // The "Adapter" value in use and the device opened.
    const std::string& AdapterName() const { return m_adapterName; }
    std::string DeviceName() const;
    // "PXU1", "PXU2" or "KLB" from the panel's last status, "" before one came.
    std::string PanelProduct() const;
    // The speed code the adapter is opened with (1-7; 0 before Open()).
    int SpeedCode() const { return m_speedCode; }
    void PanelVersion(int& major, int& minor) const { m_engine->PanelVersion(major, minor); }

private:
    CliContext& m_context;
    DeviceOptions m_options;
    std::mutex m_outputMutex;
    CSessionPrompt m_prompt;
    ConfigImage m_image;
    FrameTap m_tap;
    std::string m_adapterName;
    CCliAdapter* m_adapter = nullptr; // owned by the engine
    std::unique_ptr<CLinkEngine> m_engine;

    std::vector<ExchangeOutcome> m_outcomes;
    int m_announcements = 0;
    int m_switchStatus = 0;
    panel::LedMasks m_lastLeds;
    std::function<void(int)> m_progressHandler;
    ExitStatus m_failure = kExitFailure;
    int m_speedCode = 0;
    bool m_listenOnly = false;
    bool m_deviceLost = false; // main thread
    bool m_deviceDown = false; // main thread
    // Frames the adapter wrote and read (counted on the link's threads).
    std::shared_ptr<std::atomic<std::uint64_t>> m_framesSent = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> m_framesReceived = std::make_shared<std::atomic<std::uint64_t>>(0);

    // Puts what is known of the run into the command's report (when it has one).
    void UpdateReport();
};

} // namespace cli
