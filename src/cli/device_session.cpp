/*
 * Provides the plumbing for command-line device commands: stop-signal handling, strict number
 * parsing, a prompt wrapper that records every box, the mapping from exchange outcomes to exit
 * statuses, the adapter-settings check, and CDeviceSession. A session is built, then Open creates
 * a CLinkEngine whose factory wraps the chosen adapter in a CCliAdapter with a frame-counting tap.
 * WaitForPanel and WaitForOutcome spin a Qt event loop through RunUntil until a condition holds, a
 * stop signal arrives or a limit passes. Close, also run by the destructor, shuts the engine down.
 * One output mutex is shared by the prompt, Say and Out, and UpdateReport copies the session's
 * state into the run report.
 */
#include "cli/device_session.h"

#include "adapters/adapter_catalogue.h"
#include "cli/run_report.h"
#include "config/config_file.h"
#include "config/connection_ids.h"
#include "config/setting_words.h"
#include "config/settings.h"
#include "link/monitor_model.h"
#include "sim/sim_panel_adapter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <ostream>

namespace cli {

namespace {

// Shared between the signal handler and RunUntil's timer. The first SIGINT or SIGTERM only sets
// it, so a running wait ends with Wait::Interrupted.
std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// exchange returns the earlier value, so only a second signal restores the default action and
// re-raises it, ending the process without waiting for the loop.
extern "C" void OnStopSignal(int signal)
{
    if (g_stopRequested.exchange(true)) {
        // The second request ends the program at once.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

constexpr const char* kAdapterSection = "InterfaceAdapterType";

} // namespace

// sa_flags stays zero, so no SA_RESTART is requested. Each session constructor installs the same
// handler again.
void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested()
{
    return g_stopRequested.load();
}

// Takes an optional 0x prefix and then 1 to 8 hex digits, so the value always fits 32 bits; "0x1F"
// becomes "1F", which is 31. A bare "0x" is not over 2 characters, so its 'x' stays in the digits
// and it is rejected.
bool ParseHex(const std::string& text, std::uint32_t& value)
{
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

// Decimal text is limited to 10 digits and parsed in 64 bits before the range check, so
// "4294967295" is accepted and "4294967296" is rejected instead of wrapping. A 0x prefix sends the
// text to ParseHex.
bool ParseNumber(const std::string& text, std::uint32_t& value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseHex(text, value);
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (parsed > 0xFFFFFFFFull)
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

// Only digits and dots pass the first check, so signs, exponents and spaces are rejected. strtod
// must consume the whole text: "1.2.3" stops at the second dot and fails. "0" fails the > 0 test,
// and values must stay below 1e7.
bool ParseSeconds(const std::string& text, double& seconds)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text.c_str(), &end);
    return errno == 0 && end != nullptr && *end == '\0' && seconds > 0 && seconds < 1e7;
}

// ---- prompt -------------------------------------------------------------------------------------

PromptAnswer CSessionPrompt::Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                                 PromptButtons buttons)
{
    // The inner prompt runs under the output lock so a box's text is not interleaved with Say and
    // Out lines. The box is recorded afterwards under a separate lock, so Boxes and Count never
    // wait on an unanswered box.
    PromptAnswer answer;
    {
        std::lock_guard lock(m_outputMutex);
        answer = m_inner.Ask(text, caption, icon, buttons);
    }
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text, caption, icon, buttons, answer, PromptQuestion::None});
    return answer;
}

PromptAnswer CSessionPrompt::AskQuestion(PromptQuestion question, const std::string& text, const std::string& caption,
                                         PromptIcon icon, PromptButtons buttons)
{
    PromptAnswer answer;
    {
        std::lock_guard lock(m_outputMutex);
        answer = m_inner.AskQuestion(question, text, caption, icon, buttons);
    }
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text, caption, icon, buttons, answer, question});
    return answer;
}

// Returns a copy, so the caller can iterate while other threads record more boxes.
std::vector<SessionBox> CSessionPrompt::Boxes() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::size_t CSessionPrompt::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes.size();
}

ExitStatus ExitStatusFor(const ExchangeOutcome& outcome)
{
    switch (outcome.result) {
    case ExchangeResult::Accepted: return kExitOk;
    case ExchangeResult::Refused:
    case ExchangeResult::Declined: return kExitFailure;
    case ExchangeResult::TimedOut: return kExitNoPanel;
    case ExchangeResult::AdapterError:
    case ExchangeResult::NoAdapter: return kExitAdapter;
    case ExchangeResult::Unsendable: return kExitUsage;
    case ExchangeResult::FileError: return kExitFile;
    }
    // Reached only for a value outside the listed enumerators.
    return kExitFailure;
}

// ---- what a device command needs ---------------------------------------------------------------

bool DeviceSettingsUsable(CliContext& context, const DeviceOptions& options, bool idsOptional, std::string* adapterName,
                          ExitStatus* status)
{
    // The simulated panel answers every command; it is used only when chosen by name, so that
    // no result of it is taken for a real panel's.
    std::string adapter;
    // An explicit --adapter wins. Otherwise the name comes from the settings, and a missing entry
    // ends the check with kExitAdapter.
    if (options.adapter) {
        adapter = *options.adapter;
    } else if (!ReadSetting(kAdapterSection, "Adapter", adapter, 31)) {
        const std::string sentence = "no adapter is chosen: the settings (" + SettingsFilePath() +
            ") name no \"Adapter\" in section [InterfaceAdapterType]. Choose one with --adapter NAME or Adapter=NAME "
            "there: " +
            HardwareAdapterNames() + ". To try without hardware, use --adapter \"" + kSimulatedPanelAdapter +
            "\" (the built-in simulated panel).";
        context.err << "relvane-cli: " << sentence << std::endl;
        if (context.report != nullptr)
            context.report->AddError(sentence);
        if (status != nullptr)
            *status = kExitAdapter;
        return false;
    }
    // The identifiers are checked even when an adapter was given. Their problems stop the command
    // only when idsOptional is false, and then they are shown as an error box.
    if (const ConnectionIdProblems problems = CheckConnectionIds(); problems.Any() && !idsOptional) {
        context.prompt.Ask(problems.Text(), kConnectionIdCaption, PromptIcon::Error, PromptButtons::Ok);
        if (status != nullptr)
            *status = kExitUsage;
        return false;
    }
    // Both output pointers may be null. adapterName is written only on success.
    if (adapterName != nullptr)
        *adapterName = adapter;
    return true;
}

// ---- session ------------------------------------------------------------------------------------

CDeviceSession::CDeviceSession(CliContext& context, DeviceOptions options)
    : m_context(context), m_options(std::move(options)), m_prompt(context.prompt, m_outputMutex)
{
    // The image starts from defaults. Open may later replace only its ConfigBlock from a --config
    // file.
    ResetToDefaults(m_image);
    // Boxes of the adapters themselves go through the same prompt.
    SetCurrentPrompt(&m_prompt);
    InstallStopSignals();
    // The report names the adapter and device of the run from the start, so that a run refused
    // before the adapter is opened (an output file that is kept) still says what it would use.
    if (RunReport* report = m_context.report; report != nullptr) {
        // Uses the same choice as DeviceSettingsUsable, so the report may name no adapter when
        // none is chosen yet.
        std::string adapter = m_options.adapter.value_or("");
        if (adapter.empty())
            ReadSetting(kAdapterSection, "Adapter", adapter, 31);
        report->adapter = adapter;
        report->simulated = adapter == kSimulatedPanelAdapter;
        if (m_options.device)
            report->device = *m_options.device;
    }
}

CDeviceSession::~CDeviceSession()
{
    // Close runs first so boxes raised during shutdown are included. Every error box becomes a
    // report error. The context's prompt is then restored because m_prompt dies with the session.
    Close();
    if (m_context.report != nullptr)
        for (const SessionBox& box : m_prompt.Boxes())
            if (box.icon == PromptIcon::Error)
                m_context.report->AddError(box.text, box.caption);
    SetCurrentPrompt(&m_context.prompt);
}

void CDeviceSession::UpdateReport()
{
    RunReport* report = m_context.report;
    if (report == nullptr)
        return;
    // The adapter fields are overwritten only after Open has chosen a name, so the constructor's
    // early values survive a run refused before that. The device is also replaced only by a
    // non-empty name.
    if (!m_adapterName.empty()) {
        report->adapter = m_adapterName;
        report->simulated = Simulated();
    }
    report->speedCode = m_speedCode;
    if (const std::string device = DeviceName(); !device.empty())
        report->device = device;
    if (m_engine) {
        int major = 0;
        int minor = 0;
        m_engine->PanelVersion(major, minor);
        report->SetPanel(PanelProduct(), major, minor);
    }
    // Read through the counters shared with the tap built in Open.
    report->framesSent = m_framesSent->load();
    report->framesReceived = m_framesReceived->load();
}

// Say writes to the error stream and Out to the output stream. Both take the lock that the prompt
// uses for its boxes.
void CDeviceSession::Say(const std::string& line)
{
    std::lock_guard lock(m_outputMutex);
    m_context.err << line << std::endl;
}

void CDeviceSession::SayFailure(const std::string& sentence)
{
    Say("relvane-cli: " + sentence);
    if (m_context.report != nullptr)
        m_context.report->AddError(sentence);
}

void CDeviceSession::Out(const std::string& text)
{
    std::lock_guard lock(m_outputMutex);
    m_context.out << text;
}

bool CDeviceSession::Open(bool idsOptional)
{
    // "-" reads the configuration from /dev/stdin. Only the ConfigBlock of the loaded image is
    // taken.
    if (m_options.config) {
        ConfigImage loaded;
        if (!OpenConfigFile(*m_options.config == "-" ? std::string("/dev/stdin") : *m_options.config, loaded,
                            m_prompt)) {
            m_failure = kExitFile;
            return false;
        }
        m_image.ConfigBlock = loaded.ConfigBlock;
    }

    // m_failure is the exit status a caller reports when Open returns false. It is kExitFile for
    // the config file, then whatever DeviceSettingsUsable sets.
    if (!DeviceSettingsUsable(m_context, m_options, idsOptional, &m_adapterName, &m_failure))
        return false;
    // From here on every failure is the adapter's.
    m_failure = kExitAdapter;
    if (Simulated())
        Say("relvane-cli: using the built-in simulated panel (\"" + m_adapterName + "\"): no real panel is reached");

    // The bit rate as the window chooses it: "InterfaceSpeed" when it is a code 1-7, else 1 Mbit/s
    // (said only when the key holds something else: a missing key takes its default silently).
    std::optional<int> speed = m_options.speed;
    // --speed wins. Otherwise a setting code from 1 to 7 is used, and anything else falls back to
    // kMaxSpeedCode.
    if (std::uint32_t code = 0; !speed &&
        !(ReadIntSetting(kAdapterSection, "InterfaceSpeed", code) && code >= 1 &&
          code <= static_cast<std::uint32_t>(kMaxSpeedCode))) {
        speed = kMaxSpeedCode;
        if (ReadInterfaceSpeedSetting().invalid)
            Say("relvane-cli: no valid \"InterfaceSpeed\" in section [InterfaceAdapterType] of the settings (" +
            SettingsFilePath() + "): using 1000 kbit/s (speed code 7); choose another with --speed RATE");
    }
    m_speedCode = speed.value_or(kMaxSpeedCode);
    if (std::uint32_t code = 0; !speed && ReadIntSetting(kAdapterSection, "InterfaceSpeed", code))
        m_speedCode = static_cast<int>(code); // checked above: 1-7
    UpdateReport();

    const std::string chosen = m_adapterName;
    // The command's tap, behind one that counts the frames for the report.
    FrameTap tap = [sent = m_framesSent, received = m_framesReceived, inner = m_tap](const CanFrame& frame,
                                                                                     bool isReceived) {
        ++*(isReceived ? received : sent);
        if (inner)
            inner(frame, isReceived);
    };
    // The factory ignores its string argument and always creates the adapter chosen above.
    // m_adapter is a raw pointer to the object handed to the engine, and it is cleared in Close
    // when the engine goes.
    AdapterFactory factory = [this, chosen, speed, tap](const std::string&) -> std::unique_ptr<CCanInterface> {
        std::unique_ptr<CCanInterface> inner = CreateAdapter(chosen);
        if (!inner)
            return nullptr;
        auto adapter = std::make_unique<CCliAdapter>(std::move(inner), m_options.device, speed, tap);
        m_adapter = adapter.get();
        return adapter;
    };
    m_engine = std::make_unique<CLinkEngine>(m_image, m_prompt, std::move(factory));

    CLinkEngine* engine = m_engine.get();
    QObject::connect(engine, &CLinkEngine::exchangeFinished, [this](const ExchangeOutcome& outcome) {
        // Outcomes are appended in arrival order, and OutcomeSince indexes this list.
        m_outcomes.push_back(outcome);
        // The report carries the last exchange's outcome as the link gave it.
        if (m_context.report != nullptr)
            m_context.report->details["exchange"] = ExchangeJson(outcome);
    });
    // The device's own news, when it happens: a line, unless the box of the exchange it ended
    // said it already.
    QObject::connect(engine, &CLinkEngine::deviceNotice, [this](const DeviceNotice& notice, bool exchangeEnded) {
        if (!exchangeEnded)
            Say("relvane-cli: " + notice.sentence);
        // m_deviceDown follows the latest notice, so an Up clears it. m_deviceLost stays set once
        // a loss is seen.
        m_deviceDown = notice.kind == DeviceNotice::Kind::Down;
        if (notice.kind == DeviceNotice::Kind::Lost)
            m_deviceLost = true;
        if (m_context.report != nullptr && notice.kind != DeviceNotice::Kind::Up)
            m_context.report->AddError(notice.sentence);
    });
    QObject::connect(engine, &CLinkEngine::panelAnnounced,
                     [this](const panel::PanelAnnouncement&) { ++m_announcements; });
    QObject::connect(engine, &CLinkEngine::switchStatus, [this](const panel::LedMasks& leds) {
        ++m_switchStatus;
        m_lastLeds = leds;
    });
    QObject::connect(engine, &CLinkEngine::firmwareProgress, [this](int percent) {
        if (m_progressHandler)
            m_progressHandler(percent);
    });

    // Listen-only is set before InitialiseInterface opens the adapter.
    m_engine->SetListenOnly(m_listenOnly);
    m_engine->InitialiseInterface();
    if (m_engine->AdapterReady()) {
        // Open, but perhaps on a test bus or on a bus the device cannot carry as it is set up.
        if (m_adapter != nullptr)
            if (const std::string notice = m_adapter->OpenNotice(); !notice.empty())
                Say("relvane-cli: " + notice);
        UpdateReport();
        return true;
    }
    UpdateReport();

    // m_adapter is set only inside the factory after CreateAdapter succeeds, so null here is taken
    // to mean that the name is not an adapter.
    if (m_adapter == nullptr) {
        SayFailure("\"" + m_adapterName + "\" is not an adapter of this program (" + HardwareAdapterNames() +
                   ", or \"" + kSimulatedPanelAdapter + "\" to try without hardware)");
        return false;
    }
    // Otherwise the monitor's lines explain the failure. Empty lines and the disabled notice are
    // skipped.
    for (const std::string& line : m_engine->Model().Lines())
        if (!line.empty() && line != CMonitorModel::kDisabledNotice) {
            Say(line);
            if (m_context.report != nullptr)
                m_context.report->AddError(line);
        }
    Say("relvane-cli: the adapter could not be opened (" + m_adapterName +
        (DeviceName().empty() ? std::string() : ", " + DeviceName()) + ")");
    return false;
}

void CDeviceSession::Result(const std::string& line)
{
    // Results of the simulated panel carry a note. In JSON mode they go to the error stream, so
    // the output stream holds only the report.
    const std::string text = line + (Simulated() ? kSimulatedResultNote : "");
    if (m_context.report != nullptr && m_context.report->json)
        Say(text);
    else
        Out(text + "\n");
}

bool CDeviceSession::Simulated() const
{
    return m_adapterName == kSimulatedPanelAdapter;
}

// The name the adapter actually opened is preferred over the requested --device.
std::string CDeviceSession::DeviceName() const
{
    if (m_adapter != nullptr && !m_adapter->OpenedName().empty())
        return m_adapter->OpenedName();
    return m_options.device.value_or(std::string());
}

bool CDeviceSession::WaitForPanel(std::chrono::milliseconds limit)
{
    // Lost or down is checked first, even when the link also reached state 1, because no panel can
    // answer through that device.
    const Wait result = RunUntil([this] { return m_engine->LinkState() == 1 || m_deviceLost || m_deviceDown; }, limit);
    if (m_deviceLost || m_deviceDown) {
        // No panel can answer through it: the adapter's failure, said when it happened.
        m_failure = kExitAdapter;
        UpdateReport();
        return false;
    }
    if (result == Wait::Done) {
        Say(m_engine->Model().StatusText());
        UpdateReport();
        return true;
    }
    // An interrupt is a plain failure. Only a timeout is reported as no panel.
    if (result == Wait::Interrupted) {
        Say("relvane-cli: interrupted");
        m_failure = kExitFailure;
    } else {
        SayNoPanel(limit);
        m_failure = kExitNoPanel;
    }
    return false;
}

void CDeviceSession::SayNoPanel(std::chrono::milliseconds limit)
{
    const std::string device = DeviceName();
    const std::string sentence = "No communications with the PXU: no panel answered within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds on " +
        m_adapterName + (device.empty() ? std::string() : " " + device) +
        " (is the panel powered and on this bus, at this bit rate and with these identifiers?)";
    Say("relvane-cli: " + sentence);
    if (m_context.report != nullptr)
        m_context.report->AddError(sentence);
}

// done is tested once before any loop runs. After that, a 5 ms timer tests done, then a stop
// request, then the limit, and the first match wins. With no limit, only done or a signal ends the
// wait.
CDeviceSession::Wait CDeviceSession::RunUntil(const std::function<bool()>& done,
                                              std::optional<std::chrono::milliseconds> limit)
{
    if (done())
        return Wait::Done;
    const auto start = std::chrono::steady_clock::now();
    Wait result = Wait::TimedOut;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Every 20 ticks, about every 100 ms, output is flushed so long waits show progress.
        if (++ticks % 20 == 0) {
            std::lock_guard lock(m_outputMutex);
            m_context.out.flush();
        }
        if (done()) {
            result = Wait::Done;
            loop.quit();
        } else if (StopRequested()) {
            result = Wait::Interrupted;
            loop.quit();
        } else if (limit && std::chrono::steady_clock::now() - start >= *limit) {
            result = Wait::TimedOut;
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    tick.stop();
    // The events of the last moment (e.g. a box's event) are handled before the caller looks.
    QCoreApplication::processEvents();
    // A condition met by those last events still counts as done, even if the loop ended by timeout
    // or interrupt.
    if (result != Wait::Done && done())
        result = Wait::Done;
    std::lock_guard lock(m_outputMutex);
    m_context.out.flush();
    return result;
}

void CDeviceSession::Close()
{
    // Returns at once after the first call, because the engine is reset below, so the destructor's
    // call does nothing after an explicit Close.
    if (!m_engine)
        return;
    UpdateReport();
    m_engine->Shutdown();
    // The frames of the shutdown itself are counted too.
    if (m_context.report != nullptr) {
        m_context.report->framesSent = m_framesSent->load();
        m_context.report->framesReceived = m_framesReceived->load();
    }
    m_engine.reset();
    m_adapter = nullptr;
}

// since is an index into m_outcomes. Outcomes before it are ignored, and the first later one for
// this exchange is returned.
std::optional<ExchangeOutcome> CDeviceSession::OutcomeSince(Exchange exchange, std::size_t since) const
{
    for (std::size_t i = since; i < m_outcomes.size(); ++i)
        if (m_outcomes[i].exchange == exchange)
            return m_outcomes[i];
    return std::nullopt;
}

std::optional<ExchangeOutcome> CDeviceSession::WaitForOutcome(Exchange exchange, std::size_t since,
                                                              std::optional<std::chrono::milliseconds> limit,
                                                              Wait* wait)
{
    // Returns nullopt when the wait ended without that outcome. The reason is passed out through
    // wait when it is given.
    const Wait result = RunUntil([&] { return OutcomeSince(exchange, since).has_value(); }, limit);
    if (wait != nullptr)
        *wait = result;
    return OutcomeSince(exchange, since);
}

std::string CDeviceSession::PanelProduct() const
{
    // Empty unless the link is in state 1.
    if (!m_engine || m_engine->LinkState() != 1)
        return {};
    const std::string status = m_engine->Model().StatusText();
    // rfind at position 0 tests for a prefix of the status text. A plain "PXU" status is reported
    // as PXU1, and text matching no prefix gives an empty name.
    for (const char* product : {"PXU2", "KLB", "PXU"})
        if (status.rfind(std::string(product) + " communications OK", 0) == 0)
            return std::string(product) == "PXU" ? "PXU1" : product;
    return {};
}

} // namespace cli
