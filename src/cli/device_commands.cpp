// The device commands of relvane-cli: read, write, reset, leds, firmware, monitor, replay and send. Each runs
// the link engine exactly as the utility's Device menu and Monitor page do, on the adapter of
// the settings (or of the command line), waits for the panel's status frame first, prints the
// system's boxes on standard error and answers its questions from the options.
#include "adapters/adapter_catalogue.h"
#include "cli/bus_writer.h"
#include "cli/can_filter.h"
#include "cli/candump_format.h"
#include "config/text_format.h"
#include "cli/cli.h"
#include "cli/device_options.h"
#include "cli/device_session.h"
#include "cli/run_report.h"
#include "cli/monitor_output.h"
#include "config/atomic_file.h"
#include "config/config_file.h"
#include "config/firmware_file.h"
#include "config/page_rules.h"
#include "config/settings.h"
#include "config/setting_words.h"
#include "link/frame_replay.h"
#include "link/monitor_model.h"
#include "link/panel_protocol.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace cli;
using namespace std::chrono_literals;

// Hang guards of the exchanges (the link's own time-outs end every exchange long before).
constexpr auto kExchangeGuard = std::chrono::milliseconds(120s);
// How long the PXU2 bootloader may stay silent before the upload is given up.
constexpr auto kBootloaderIdle = std::chrono::milliseconds(20s);
// How long a switched-off PXU2 may take to be switched on and start its bootloader.
constexpr auto kPowerOnWait = std::chrono::milliseconds(60s);

// How long an exchange that ends at once (reset, LED test, a refusal before anything is sent)
// may take to report its outcome.
constexpr auto kOutcomeGuard = std::chrono::milliseconds(30s);

// "%0*X" zero-pads the hexadecimal to at least `digits` digits. The default of 0 gives no padding:
// Hex(0x7FF) is "0x7FF" and Hex(0x12, 6) is "0x000012". The 16-byte buffer holds "0x", up to 8
// digits of a 32-bit value and the NUL.
std::string Hex(std::uint32_t value, int digits = 0)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// The help text of the three device options. It is pasted into the help of every device command
// here, and exported through kDeviceOptionsHelp for device commands defined elsewhere.
#define DEVICE_OPTIONS_HELP                                                                                \
    "Device options:\n"                                                                                    \
    "  --adapter NAME   the adapter for this run: socketcan, peak (or pcan), canusb (or slcan),\n"         \
    "                   j2534 (or efi), sim, or its \"Adapter\" value \"SocketCAN Adapter\", \"Peak CAN\n" \
    "                   Adapter\", \"CAN USB Adapter\", \"EFI CAN Adapter\", \"Simulated Panel\" (the\n"   \
    "                   Interface menu's \"EFI Technology CAN Adapter\" too), in any case (default:\n"     \
    "                   the settings' \"Adapter\"; the built-in simulated panel only when named)\n"        \
    "  --device NAME    the adapter list entry to open, e.g. virtualcan:can0 (default: the first)\n"       \
    "  --speed RATE     adapter bit rate for this run: 10k, 20k, 50k, 125k, 250k, 500k or 1000k\n"         \
    "                   (also 500kbps, 250kbit/s, 500000, 1M) or a speed code 1-7\n"                       \
    "                   (default: \"InterfaceSpeed\" of the settings, else 7)\n"
// The shared help of "--json", appended to the help of the commands that accept it.
#define JSON_OPTION_HELP                                                                            \
    "  --json           print one JSON object on standard output when the command ends (command,\n" \
    "                   adapter, device, bit rate, panel, outcome, exit code, byte counts, files\n" \
    "                   written, simulated panel or not, elapsed time); the result line goes to\n"  \
    "                   standard error then. A wrong command line prints no object.\n"
// Help for "--config", used only by commands whose ParseCommon call passes withConfig as true.
#define CONFIG_OPTION_HELP                                                                        \
    "  --config FILE.cfg  take the panel's identifiers (and the LED test identifier) from this\n" \
    "                   configuration instead of the defaults\n"

// ---- options ----------------------------------------------------------------------------------

std::vector<CliOption> DeviceCliOptions(bool withConfig)
{
    // All three device options take a value.
    std::vector<CliOption> options = {{"--adapter", true}, {"--device", true}, {"--speed", true}};
    // Only the commands that take "--config" accept it. For the others, a "--config" on the
    // command line is refused by the parser as an unknown option.
    if (withConfig)
        options.push_back({"--config", true});
    return options;
}

// Takes the device options out of the parsed arguments; false (message printed) for a bad value.
bool ReadDeviceOptions(CliContext& context, const CliCommand& command, const CParsedArgs& parsed,
                       DeviceOptions& options)
{
    // Prints the usage error under the command's name and yields false, so each refusal below is a
    // single return.
    const auto fail = [&](const std::string& message) {
        UsageError(context, command.name, message);
        return false;
    };
    if (const auto adapter = parsed.Value("--adapter")) {
        // Accepts a short name or a full "Adapter" setting value and gives back the value stored
        // as the setting. An unknown name is refused with the list of known names.
        const std::optional<std::string> setting = AdapterSettingFromName(*adapter);
        if (!setting)
            return fail("--adapter: unknown adapter '" + *adapter + "'; the adapters are " + AdapterNamesList());
        options.adapter = *setting;
    }
    if (const auto device = parsed.Value("--device")) {
        // An empty device name is refused, as is an empty "--config" below, so an empty value
        // never reaches the session.
        if (device->empty())
            return fail("--device needs a device name");
        options.device = *device;
    }
    if (const auto speed = parsed.Value("--speed")) {
        // SpeedCodeFromText turns texts such as "500k", "1M" or "7" into a speed code. Anything it
        // cannot read is refused with SpeedOptionRefusal's sentence.
        const std::optional<int> code = SpeedCodeFromText(*speed);
        if (!code)
            return fail(SpeedOptionRefusal(*speed));
        options.speed = *code;
    }
    if (const auto config = parsed.Value("--config")) {
        if (config->empty())
            return fail("--config needs a configuration file");
        options.config = *config;
    }
    return true;
}

// ---- files --------------------------------------------------------------------------------------

// An output file opened before the exchange (so that a path that cannot be written fails before
// the bus is touched) and put in place only when the command succeeds.
class COutputFile {
public:
    // Remembers the path and opens the atomic file. A nonzero result is an error code, shown in
    // the utility's "File saving error" box before false is returned.
    bool Open(CDeviceSession& session, const std::string& path)
    {
        m_path = path;
        const int error = m_file.Open(path);
        if (error != 0) {
            session.Prompt().Ask(OpenErrorText("Error opening file", error), "File saving error", PromptIcon::Error,
                                 PromptButtons::Ok);
            return false;
        }
        return true;
    }
    // Writes the contents into the temporary file; the target is not touched yet.
    bool Stage(CDeviceSession& session, const std::uint8_t* data, std::size_t length)
    {
        // The length is kept so that a later failure box, from Stage or Commit, can name the byte
        // count that was expected.
        m_length = length;
        const std::size_t written = m_file.Write(data, length);
        // A short write is a failure. The box reports the bytes actually written against m_length.
        if (written != length)
            return Failed(session, written);
        return true;
    }
    // Puts the staged contents in place.
    bool Commit(CDeviceSession& session)
    {
        // A commit failure reports 0 bytes written against the staged length.
        if (m_file.Commit() != 0)
            return Failed(session, 0);
        return true;
    }
    // Stages then commits. The commit is not attempted when staging fails, so a failed stage never
    // puts a partial file in place.
    bool Commit(CDeviceSession& session, const std::uint8_t* data, std::size_t length)
    {
        return Stage(session, data, length) && Commit(session);
    }

private:
    // Shows the utility's saving error box with the written and expected counts, cast to int for
    // FormatText's "%d". Always returns false, so callers can return its result directly.
    bool Failed(CDeviceSession& session, std::size_t written)
    {
        session.Prompt().Ask(FormatText("Error saving file - wrote %d bytes but expected %d bytes",
                                        static_cast<int>(written), static_cast<int>(m_length)),
                             "File saving error", PromptIcon::Error, PromptButtons::Ok);
        return false;
    }

    std::string m_path;
    std::size_t m_length = 0;
    relvane::CAtomicFile m_file;
};

// ---- progress lines -----------------------------------------------------------------------------

// Tells on standard error which block the link asks for or sends, and which attempt it is;
// called from the frame tap on either thread.
class CExchangeProgress {
public:
    // Keeps a reference to the session, which must outlive this object and the frame tap that
    // holds it.
    explicit CExchangeProgress(CDeviceSession& session) : m_session(session) {}

    // Only frames this program sends are counted. A request frame is one step each time it is
    // sent. A data frame counts only when its second and third bytes are zero, so each restart of
    // a block transfer is one attempt rather than one per frame.
    void OnFrame(const CanFrame& frame, bool received)
    {
        if (received)
            return;
        const std::uint8_t d0 = frame.data[0];
        const bool firstData =
            (d0 == panel::kConfigData || d0 == panel::kAdminData) && frame.data[1] == 0 && frame.data[2] == 0;
        if (d0 == panel::kReadAdminRequest)
            Step(m_adminReads, "Reading the admin block");
        else if (d0 == panel::kReadConfigRequest)
            Step(m_configReads, "Reading the configuration");
        else if (firstData && d0 == panel::kAdminData)
            Step(m_adminWrites, "Writing the admin block (24 bytes)");
        else if (firstData && d0 == panel::kConfigData)
            Step(m_configWrites, "Writing the configuration (" + ConfigShape() + ")");
    }

private:
    void Step(std::atomic<int>& counter, const std::string& text)
    {
        // Incremented atomically because the tap may run on either thread. The first attempt
        // prints the bare text; later ones append "(attempt 2)", "(attempt 3)" and so on.
        const int attempt = ++counter;
        m_session.Say(attempt == 1 ? text : text + " (attempt " + std::to_string(attempt) + ")");
    }
    std::string ConfigShape() const
    {
        int major = 0;
        int minor = 0;
        // The layout depends on the panel's version, read from the session at the moment the first
        // configuration data frame goes out.
        m_session.PanelVersion(major, minor);
        const panel::ConfigTransferParams params = panel::ConfigParamsForVersion(major, minor);
        // Rounds up, so a partly filled last frame counts. For example, 628 bytes at 6 bytes per
        // frame gives (628 + 5) / 6 = 105 frames.
        const std::size_t frames = (params.configBytes + params.bytesPerFrame - 1) / params.bytesPerFrame;
        return std::to_string(params.configBytes) + " bytes in " + std::to_string(frames) + " frames of " +
            std::to_string(params.bytesPerFrame) + " bytes";
    }

    CDeviceSession& m_session;
    // One counter per kind of step, so that reads and writes of the two blocks number their
    // attempts separately.
    std::atomic<int> m_adminReads{0};
    std::atomic<int> m_configReads{0};
    std::atomic<int> m_adminWrites{0};
    std::atomic<int> m_configWrites{0};
};

// Prints "Firmware upload: N%" at every tenth.
class CPercentLine {
public:
    explicit CPercentLine(CDeviceSession& session) : m_session(session) {}
    // Rounds down to a tenth, so 57 shows as 50. The loop prints only when it moves m_shown
    // forward with compare_exchange_weak. A failed exchange reloads `shown`, and the loop stops
    // once another caller has already shown this tenth or a higher one, so no tenth is printed
    // twice or out of order. Because m_shown starts at 0, "0%" is never printed.
    void Show(int percent)
    {
        percent = std::clamp(percent, 0, 100);
        int shown = m_shown.load();
        const int step = percent / 10 * 10;
        while (step > shown) {
            if (m_shown.compare_exchange_weak(shown, step)) {
                m_session.Say("Firmware upload: " + std::to_string(step) + "%");
                return;
            }
        }
    }

private:
    CDeviceSession& m_session;
    // The highest tenth printed so far, shared between threads.
    std::atomic<int> m_shown{0};
};

// Adds the device options to the command's own options, parses, then checks the device option
// values. Both steps print their own message on failure. `report` may be null; when present, it
// records whether "--json" was given.
bool ParseCommon(CliContext& context, const char* name, const std::vector<std::string>& args,
                 std::vector<CliOption> options, bool withConfig, std::size_t minPositionals,
                 std::size_t maxPositionals, CParsedArgs& parsed, DeviceOptions& device)
{
    // Dereferenced without a check, so `name` must be a registered command.
    const CliCommand& command = *FindCliCommand(name);
    for (const CliOption& option : DeviceCliOptions(withConfig))
        options.push_back(option);
    if (!parsed.Parse(context, command, args, options, minPositionals, maxPositionals) ||
        !ReadDeviceOptions(context, command, parsed, device))
        return false;
    // Has("--json") is asked even for commands without the option, where it is simply false.
    if (context.report != nullptr)
        context.report->json = parsed.Has("--json");
    return true;
}

// The report's record of the configuration exchange: the bytes of the panel's layout.
void ReportConfigBytes(RunReport& report, std::size_t configBytes, bool admin)
{
    // The configuration count is whatever the exchange moved, which depends on the panel's layout.
    // The admin block is listed, at its fixed size, only when the exchange included it.
    report.bytes["configuration"] = static_cast<int>(configBytes);
    if (admin)
        report.bytes["admin"] = static_cast<int>(kAdminBlockSize);
}

// ---- read ---------------------------------------------------------------------------------------

int RunRead(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kRead{
    {"read", "read -o FILE.cfg [--admin-out FILE.bin] [--json] [--config FILE.cfg] [device options]",
     "read the panel's admin and configuration blocks and save them", RunRead,
     "  -o, --output FILE.cfg  the configuration file to write (1624 bytes; for a panel before\n"
     "                   0.11 the bytes after the first 628 are the defaults); the checksums are\n"
     "                   recomputed as for File Save; an existing file is replaced only with --yes;\n"
     "                   - writes it to standard output (not to a terminal), the result line then\n"
     "                   goes to standard error\n"
     "  --admin-out FILE.bin  also write the 24-byte admin block\n"
     "  Nothing is written unless the whole read succeeds.\n" JSON_OPTION_HELP
     "                   -o - with --json is a wrong command line: both want standard output.\n" DEVICE_OPTIONS_HELP
         CONFIG_OPTION_HELP}};

// No positional arguments. The output file comes only from "-o".
int ReadBody(CliContext& context, const std::vector<std::string>& args, RunReport& report)
{
    CParsedArgs parsed;
    DeviceOptions device;
    if (!ParseCommon(context, "read", args, {{"-o", true, "--output"}, {"--admin-out", true}, {"--json", false}}, true,
                     0, 0, parsed, device))
        return kExitUsage;
    const auto output = parsed.Value("-o");
    if (!output || output->empty()) {
        return UsageError(context, "read", "option -o FILE.cfg is required");
    }
    const auto adminOutput = parsed.Value("--admin-out");
    // Standard output is reserved for the configuration itself, so the admin block always needs a
    // real file name.
    if (adminOutput && IsStandardStream(*adminOutput)) {
        return UsageError(context, "read", "--admin-out takes a file name (standard output is for -o -)");
    }
    // With "--json" the report object is printed on standard output, which the configuration bytes
    // would also need.
    if (report.json && IsStandardStream(*output))
        return UsageError(context, "read",
                          "-o - and --json both want standard output; with --json name a file with -o FILE.cfg");
    // "-o -": the configuration goes to standard output, and the result line to standard error.
    const bool toStandardOutput = IsStandardStream(*output);
    // Refuses to write raw configuration bytes to a terminal before anything is opened.
    if (toStandardOutput && RefuseBinaryToTerminal(context, "read"))
        return kExitFailure;

    CDeviceSession session(context, device);
    // Each file target is checked for an existing file before the bus is touched. Standard output
    // is passed as nullopt and skipped, and an absent "--admin-out" is skipped the same way.
    for (const auto& path : {toStandardOutput ? std::nullopt : std::optional<std::string>(*output), adminOutput})
        if (path && !ConfirmOverwrite(*path, session.Prompt())) {
            report.AddError(*path + " exists and is kept (--yes replaces it)");
            return kExitFailure;
        }
    COutputFile configFile;
    COutputFile adminFile;
    // Both files are opened before the adapter, so a path that cannot be written ends the run with
    // kExitFile before anything is sent.
    if ((!toStandardOutput && !configFile.Open(session, *output)) ||
        (adminOutput && !adminFile.Open(session, *adminOutput)))
        return kExitFile;

    // Held by shared_ptr, so the tap lambda keeps the progress object alive for as long as the
    // session keeps the tap.
    auto progress = std::make_shared<CExchangeProgress>(session);
    session.SetFrameTap([progress](const CanFrame& frame, bool received) { progress->OnFrame(frame, received); });
    // Nothing is requested until the panel's status frame has been seen. Without it, the session's
    // failure status is returned.
    if (!session.Open() || !session.WaitForPanel(kPanelWait))
        return session.FailureStatus();

    // The outcome count is taken before the read starts, so WaitForOutcome returns only an outcome
    // of this exchange and not an earlier one.
    const std::size_t since = session.OutcomeCount();
    session.Engine().DeviceRead();
    CDeviceSession::Wait wait = CDeviceSession::Wait::Done;
    const auto outcome = session.WaitForOutcome(Exchange::Read, since, kExchangeGuard, &wait);
    // An interruption is reported first, whatever outcome may have arrived.
    if (wait == CDeviceSession::Wait::Interrupted) {
        session.SayFailure("interrupted; nothing was written");
        return kExitFailure;
    }
    if (!outcome || !outcome->Succeeded()) {
        // Without any outcome, the guard ran out, which is also reported as a time-out. The exit
        // is then kExitNoPanel; with an outcome, it follows the outcome.
        if (!outcome || outcome->result == ExchangeResult::TimedOut)
            session.SayFailure("the panel did not send the block within the read time-out; nothing was written");
        else
            session.SayFailure("the read failed; nothing was written");
        return outcome ? ExitStatusFor(*outcome) : kExitNoPanel;
    }

    int major = 0;
    int minor = 0;
    // The panel's version and product are taken while the session is still open; the session is
    // closed right after.
    session.PanelVersion(major, minor);
    const std::string product = session.PanelProduct();
    session.Close();

    ConfigImage& image = session.Image();
    // Checksums are recomputed over the read image before it is written, as for File Save.
    UpdateChecksums(image);
    // Used only for the byte count in the closing summary.
    const panel::ConfigTransferParams params = panel::ConfigParamsForVersion(major, minor);
    ReportConfigBytes(report, outcome->bytes, outcome->adminBlock);
    // The admin block is staged in its temporary file, then the configuration is put in place,
    // and only then the admin block: a run that fails leaves no admin block behind without the
    // configuration it was read with.
    const std::string configTarget = toStandardOutput ? std::string("standard output") : *output;
    const auto nothingWritten = [&] {
        session.SayFailure("the configuration could not be written to " + configTarget + "; " +
                           (adminOutput ? "the admin block was not written to " + *adminOutput + " either"
                                        : std::string("nothing was written")));
        return kExitFile;
    };
    // A staging failure stops the run before the configuration is written, so nothing reaches
    // either target.
    if (adminOutput && !adminFile.Stage(session, image.AdminBlock.data(), image.AdminBlock.size())) {
        session.SayFailure("the admin block could not be written to " + *adminOutput + "; nothing was written");
        return kExitFile;
    }
    if (toStandardOutput) {
        // Standard output has no temporary file. A failed write there is reported like a failed
        // commit.
        if (!WriteStandardOutput(context, "read", image.ConfigBlock.data(), image.ConfigBlock.size(), true))
            return nothingWritten();
    } else if (!configFile.Commit(session, image.ConfigBlock.data(), image.ConfigBlock.size())) {
        return nothingWritten();
    }
    // Standard output is not listed among the written files of the report.
    if (!toStandardOutput)
        report.files.push_back({*output, image.ConfigBlock.size()});
    // The admin block goes into place last. If this step fails, the configuration has already been
    // written, and the message says so.
    if (adminOutput && !adminFile.Commit(session)) {
        session.SayFailure("the configuration was written to " + configTarget +
                           ", but the admin block could not be written to " + *adminOutput);
        return kExitFile;
    }
    if (adminOutput)
        report.files.push_back({*adminOutput, image.AdminBlock.size()});

    std::ostringstream summary;
    summary << "Read the configuration (" << params.configBytes << " bytes) and the admin block (24 bytes) of the "
            << (product.empty() ? std::string("panel") : product) << " at version " << major << "." << minor << " into "
            << (toStandardOutput ? std::string("standard output") : *output);
    if (adminOutput)
        summary << " and " << *adminOutput;
    // With "-o -", standard output holds the bytes, so the summary goes through Say, with the
    // simulated-panel note when that applies. Otherwise it is the command's result line.
    if (toStandardOutput)
        session.Say(summary.str() + (session.Simulated() ? kSimulatedResultNote : ""));
    else
        session.Result(summary.str());
    return kExitOk;
}

int RunRead(CliContext& context, const std::vector<std::string>& args)
{
    // RunWithReport runs ReadBody with a run report, which the body fills with byte counts, files
    // and details.
    return RunWithReport(context, "read", args, ReadBody);
}

// ---- write --------------------------------------------------------------------------------------

int RunWrite(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kWrite{
    {"write", "write FILE.cfg [--admin FILE.bin] [--reset-after] [--json] [device options]",
     "write a configuration to the panel; exit 0 only when the panel acknowledges it", RunWrite,
     "  --admin FILE.bin  send this 24-byte admin block first (as in admin mode)\n"
     "  --reset-after     answer Yes to \"Restart the switch now?\" (without it: No, also with --yes)\n"
     "  The layout and frame size follow the panel's version (628 bytes before 0.11). The checksums\n"
     "  are recomputed before sending. After the acknowledgment the panel's Receive ID 1 and Send ID 1\n"
     "  become the connection identifiers TxId and RxId of the settings, as in the utility.\n" JSON_OPTION_HELP
         DEVICE_OPTIONS_HELP}};

// The utility's CAN-Bus page takes the panel's first identifiers as its connection identifiers
// once a write is acknowledged; the command line does the same, so that the next command still
// reaches a panel whose identifiers the write changed.
void TakeConnectionIds(CDeviceSession& session, const ConfigImage& image)
{
    // Each stored identifier keeps the 29-bit flag in bit 31 and the identifier in the low 31
    // bits. For example, 0x80000123 gives TxId 0x123 and TxId29Bits 1.
    const std::uint32_t receiveId1 = GetPanelId(image, cfg::kReceiveId1);
    const std::uint32_t sendId1 = GetPanelId(image, cfg::kSendId1);
    struct Key {
        const char* name;
        std::uint32_t value;
        std::uint32_t absent;
    };
    // The host's TxId is the panel's Receive ID 1 and its RxId the panel's Send ID 1. `absent` is
    // the value a key is compared as when the settings do not hold it.
    const Key keys[] = {{"TxId", receiveId1 & 0x7FFFFFFFu, panel::kDefaultTxId},
                        {"TxId29Bits", receiveId1 >> 31, 0},
                        {"RxId", sendId1 & 0x7FFFFFFFu, panel::kDefaultRxId},
                        {"RxId29Bits", sendId1 >> 31, 0}};
    bool changed = false;
    for (const Key& key : keys) {
        // Starts at the key's `absent` value, so a missing key compares as the default.
        std::uint32_t current = key.absent;
        ReadIntSetting("CAN", key.name, current);
        // Once any one key differs, all are rewritten. When none differ, nothing is written or
        // said.
        changed = changed || current != key.value;
    }
    if (!changed)
        return;
    // All four keys, as the CAN-Bus page stores them.
    for (const Key& key : keys)
        if (!WriteIntSetting("CAN", key.name, key.value))
            session.Say(std::string("relvane-cli: the setting ") + key.name + " could not be written to " +
                        SettingsFilePath());
    session.Say("Connection identifiers stored in the settings: TxId " + Hex(receiveId1 & 0x7FFFFFFFu) +
                ((receiveId1 >> 31) ? " (29-bit)" : "") + ", RxId " + Hex(sendId1 & 0x7FFFFFFFu) +
                ((sendId1 >> 31) ? " (29-bit)" : ""));
}

// The CAN-Bus page refuses an identifier that its width cannot carry; a file holding one (built
// by hand or by an older version) is refused the same way before the bus is touched, so that the
// panel never listens on, and the settings never take, an identifier no frame can carry.
bool PanelIdsFit(CDeviceSession& session, const ConfigImage& image)
{
    // Every identifier is checked and each refusal is shown, not only the first, so one run names
    // all identifiers that need correcting.
    bool fit = true;
    for (int k = 0; k < kPanelIdCount; ++k) {
        const std::uint32_t stored = GetPanelId(image, k);
        const auto id = rules::CheckStoredCanId(stored, rules::PanelIdCaptions()[k]);
        if (id.accepted)
            continue;
        session.Prompt().Ask(id.message, id.caption, PromptIcon::Error, PromptButtons::Ok);
        // A 29-bit identifier may go up to 0x1FFFFFFF, an 11-bit one up to 0x7FF. The stored value
        // is printed without its flag bit.
        session.Say("relvane-cli write: " + rules::PanelIdNames()[k] + " is " + Hex(stored & 0x7FFFFFFFu) +
                    ((stored >> 31) ? " (29-bit), above 0x1FFFFFFF" : " (11-bit), above 0x7FF"));
        fit = false;
    }
    return fit;
}

int WriteBody(CliContext& context, const std::vector<std::string>& args, RunReport& report)
{
    CParsedArgs parsed;
    DeviceOptions device;
    if (!ParseCommon(context, "write", args, {{"--admin", true}, {"--reset-after", false}, {"--json", false}}, false, 1,
                     1, parsed, device))
        return kExitUsage;
    // One positional argument: the configuration file to send.
    const std::string& path = parsed.Positionals()[0];
    const auto adminPath = parsed.Value("--admin");

    CDeviceSession session(context, device);
    ConfigImage& image = session.Image();
    // The configuration, and the admin block when "--admin" is given, are loaded into the
    // session's image, which the engine sends.
    if (!OpenConfigArgument(path, image, session.Prompt()))
        return kExitFile;
    // A file that cannot be read ends the run with kExitFile before the adapter is opened.
    if (adminPath && !ReadAdminBlockFile(session.Prompt(), *adminPath, image))
        return kExitFile;
    // Checked before the session is opened, so a refused file touches neither the bus nor the
    // settings.
    if (!PanelIdsFit(session, image)) {
        session.Say("relvane-cli write: nothing was written (correct the identifier with relvane-cli set or on the "
                    "CAN-Bus page)");
        return kExitFailure;
    }
    // As the utility does before any image leaves the program.
    UpdateChecksums(image);

    const bool resetAfter = parsed.Has("--reset-after");
    // The restart question is answered before the exchange: Yes only with "--reset-after",
    // otherwise No, even when "--yes" answers other questions.
    context.prompt.SetAnswer(PromptQuestion::RestartAfterWrite, resetAfter ? PromptAnswer::Yes : PromptAnswer::No,
                             resetAfter ? "Yes (--reset-after)" : "No (--reset-after not given)");

    auto progress = std::make_shared<CExchangeProgress>(session);
    session.SetFrameTap([progress](const CanFrame& frame, bool received) { progress->OnFrame(frame, received); });
    if (!session.Open() || !session.WaitForPanel(kPanelWait))
        return session.FailureStatus();

    const std::size_t since = session.OutcomeCount();
    // The admin block is sent first only when "--admin" was given.
    session.Engine().DeviceWrite(adminPath.has_value());
    CDeviceSession::Wait wait = CDeviceSession::Wait::Done;
    const auto outcome = session.WaitForOutcome(Exchange::Write, since, kExchangeGuard, &wait);
    // The messages are chosen by cause: an interruption first, then an adapter error, then a
    // refusal the panel explained, then a plain missing acknowledgment.
    if (!outcome || !outcome->Succeeded()) {
        if (wait == CDeviceSession::Wait::Interrupted)
            session.SayFailure("interrupted; the panel may keep its old configuration");
        else if (outcome && outcome->result == ExchangeResult::AdapterError)
            session.SayFailure("the adapter did not send the configuration: " + outcome->sentence);
        else if (outcome && !outcome->sentence.empty())
            session.SayFailure("the panel did not take the configuration: " + outcome->sentence);
        else
            session.SayFailure("the panel did not acknowledge the configuration");
        // An interruption exits with kExitFailure whatever the outcome. Otherwise the exit follows
        // the outcome, or is kExitNoPanel without one.
        if (wait == CDeviceSession::Wait::Interrupted)
            return kExitFailure;
        return outcome ? ExitStatusFor(*outcome) : kExitNoPanel;
    }

    ReportConfigBytes(report, outcome->bytes, outcome->adminBlock);
    // Whether the engine told the panel to restart, which follows the answer set above.
    report.details["restartRequested"] = outcome->restartRequested;
    // Shutting down waits for the receive thread.
    session.Close();
    // The settings take the new identifiers only after an acknowledged write, so a failed write
    // leaves the connection identifiers as they were.
    TakeConnectionIds(session, image);
    std::ostringstream summary;
    summary << "The panel acknowledged the configuration (" << outcome->bytes << " bytes"
            << (outcome->adminBlock ? ", after the admin block" : "") << ")"
            << (outcome->restartRequested ? "; it was told to restart" : "");
    session.Result(summary.str());
    return kExitOk;
}

int RunWrite(CliContext& context, const std::vector<std::string>& args)
{
    return RunWithReport(context, "write", args, WriteBody);
}

// ---- reset --------------------------------------------------------------------------------------

int RunReset(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kReset{
    {"reset", "reset [--json] [--config FILE.cfg] [device options]", "restart the panel", RunReset,
     "  Sends the reset frame; the panel's announcement after its restart is reported when it\n"
     "  comes within a few seconds (no answer is required).\n" JSON_OPTION_HELP DEVICE_OPTIONS_HELP
         CONFIG_OPTION_HELP}};

// No positional arguments. "--config" supplies the panel identifiers the reset is sent with.
int ResetBody(CliContext& context, const std::vector<std::string>& args, RunReport& report)
{
    CParsedArgs parsed;
    DeviceOptions device;
    if (!ParseCommon(context, "reset", args, {{"--json", false}}, true, 0, 0, parsed, device))
        return kExitUsage;
    CDeviceSession session(context, device);
    if (!session.Open() || !session.WaitForPanel(kPanelWait))
        return session.FailureStatus();
    // The announcement count before the reset, so a later increase shows that the panel restarted.
    const int announcements = session.Announcements();
    const std::size_t since = session.OutcomeCount();
    session.Engine().DeviceReset();
    // Uses the shorter guard, since a reset ends as soon as its frame is sent.
    const auto outcome = session.WaitForOutcome(Exchange::Reset, since, kOutcomeGuard);
    if (!outcome || !outcome->Succeeded())
        return outcome ? ExitStatusFor(*outcome) : kExitAdapter; // the box said why
    // Waits up to 3 seconds for a new announcement. Its absence does not fail the command; the
    // result line just says the reset was sent.
    const auto restarted = session.RunUntil([&] { return session.Announcements() > announcements; }, 3s);
    session.Close();
    report.details["restarted"] = restarted == CDeviceSession::Wait::Done;
    session.Result(restarted == CDeviceSession::Wait::Done ? "The panel restarted"
                                                           : "Reset sent (the panel did not announce a restart)");
    // The exit follows the reset's outcome even when no restart was announced.
    return ExitStatusFor(*outcome);
}

int RunReset(CliContext& context, const std::vector<std::string>& args)
{
    return RunWithReport(context, "reset", args, ResetBody);
}

// ---- leds ---------------------------------------------------------------------------------------

int RunLeds(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kLeds{
    {"leds", "leds GREENMASK REDMASK [--json] [--config FILE.cfg] [device options]",
     "LED test: light exactly these green and red LEDs (0 0 hands the LEDs back to the switches)", RunLeds,
     "  The masks are numbers up to 0xFFFFFF (bit 0 = LED 1; 0x prefix for hexadecimal). The frame\n"
     "  goes to the panel's Legacy Receive ID 1 (from --config, or the default configuration).\n" JSON_OPTION_HELP
         DEVICE_OPTIONS_HELP CONFIG_OPTION_HELP}};

int LedsBody(CliContext& context, const std::vector<std::string>& args, RunReport& report)
{
    CParsedArgs parsed;
    DeviceOptions device;
    // Exactly two positional arguments, green then red.
    if (!ParseCommon(context, "leds", args, {{"--json", false}}, true, 2, 2, parsed, device))
        return kExitUsage;
    std::uint32_t masks[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Both must parse and fit in 24 bits. 0xFFFFFF lights all 24 LEDs; 0x1000000 is refused
        // before anything is opened.
        if (!ParseNumber(parsed.Positionals()[i], masks[i]) || masks[i] > 0xFFFFFFu)
            return UsageError(context, "leds",
                              std::string(i == 0 ? "GREENMASK" : "REDMASK") + " must be a number from 0 to 0xFFFFFF");
    }
    // The masks go into the report before the exchange, so a failed run still records what was
    // asked for.
    report.details["green"] = static_cast<qint64>(masks[0]);
    report.details["red"] = static_cast<qint64>(masks[1]);
    CDeviceSession session(context, device);
    if (!session.Open() || !session.WaitForPanel(kPanelWait))
        return session.FailureStatus();
    // Taken before the LED frame goes out, so only a status report that arrives afterwards counts.
    const int reports = session.SwitchStatusReports();
    const std::size_t since = session.OutcomeCount();
    session.Engine().SetLeds(masks[0], masks[1]);
    const auto outcome = session.WaitForOutcome(Exchange::Leds, since, kOutcomeGuard);
    if (!outcome || !outcome->Succeeded())
        return outcome ? ExitStatusFor(*outcome) : kExitAdapter; // the box said why
    // Waits up to 2 seconds for a newer status report. The panel's LED status is added to the line
    // and the report only when one came.
    const auto reported = session.RunUntil([&] { return session.SwitchStatusReports() > reports; }, 2s);
    session.Close();
    // Hex(..., 6) pads each mask to six digits, for example green 0x000001.
    std::string line = "LED test sent: green " + Hex(masks[0], 6) + ", red " + Hex(masks[1], 6);
    if (reported == CDeviceSession::Wait::Done) {
        const panel::LedMasks& leds = session.LastLedStatus();
        line += "; the panel reports LED status " + Hex(leds.green, 6) + " " + Hex(leds.red, 6);
        report.details["ledStatus"] =
            QJsonObject{{"green", static_cast<qint64>(leds.green)}, {"red", static_cast<qint64>(leds.red)}};
    }
    session.Result(line);
    return ExitStatusFor(*outcome);
}

int RunLeds(CliContext& context, const std::vector<std::string>& args)
{
    return RunWithReport(context, "leds", args, LedsBody);
}

// ---- firmware -----------------------------------------------------------------------------------

int RunFirmware(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kFirmware{
    {"firmware",
     "firmware FILE.bin [--product PXU1|PXU2] [--reset-after] [--json] [--config FILE.cfg] [device options]",
     "upload panel firmware (PXU1: chunked push; PXU2: the panel's bootloader pulls it)", RunFirmware,
     "  --product PXU1|PXU2  choose the procedure, stored as the \"Product\" setting like the\n"
     "                   utility's Product menu (default: the setting; anything but PXU1 is PXU2)\n"
     "  --reset-after     PXU1: answer Yes to \"Restart the switch now?\" at the end\n"
     "  A PXU2 is restarted into its bootloader only after the question \"Click OK to update the\n"
     "  firmware\" is answered with --yes. A PXU2 that does not answer is waited for (switch it on)\n"
     "  for up to a minute. The first line names the file with its size and CRC-32 (as the crc32\n"
     "  tool and zip compute it). Refused before anything is sent: files of 65536 bytes or more,\n"
     "  and files that are plainly not a binary image: Intel HEX or S-record text (make a binary\n"
     "  with objcopy -I ihex -O binary, or srec_cat ... -binary), other text, ELF, zip, gzip.\n" JSON_OPTION_HELP
         DEVICE_OPTIONS_HELP CONFIG_OPTION_HELP}};

// The first bytes of a firmware file, one more than an image can hold; nothing when it cannot
// be opened or is not a regular file (a pipe read here would be empty for the upload).
std::optional<std::vector<std::uint8_t>> ReadFirmwareHead(const std::string& path)
{
    // Only a regular file is read. A pipe or device yields nothing here, and the upload then
    // handles the path itself.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    // Reads one byte more than an image holds, so a file of the full image size or larger shows up
    // as at least kFirmwareImageSize bytes. The vector is shrunk to what was actually read.
    std::vector<std::uint8_t> bytes(panel::kFirmwareImageSize + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

int FirmwareBody(CliContext& context, const std::vector<std::string>& args, RunReport& report)
{
    CParsedArgs parsed;
    DeviceOptions device;
    if (!ParseCommon(context, "firmware", args, {{"--product", true}, {"--reset-after", false}, {"--json", false}},
                     true, 1, 1, parsed, device))
        return kExitUsage;
    const std::string& path = parsed.Positionals()[0];
    // Only the two procedure names are accepted, checked before anything else happens.
    if (const auto product = parsed.Value("--product"); product && *product != "PXU1" && *product != "PXU2") {
        return UsageError(context, "firmware", "--product takes PXU1 or PXU2");
    }
    // The file is looked at before the adapter is opened: a file that is plainly not an image is
    // refused at once, and one that passes is named with its size and CRC-32 first. A file that
    // cannot be read, is empty or too large is left to the upload, which refuses it with the
    // utility's own box.
    if (const auto head = ReadFirmwareHead(path); head && !head->empty() && head->size() < panel::kFirmwareImageSize) {
        const std::string name = FirmwareFileName(path);
        if (const FirmwareFileCheck check = CheckFirmwareFile(name, head->data(), head->size());
            !check.refusal.empty()) {
            context.prompt.Ask(check.refusal, "File reading error", PromptIcon::Error, PromptButtons::Ok);
            return kExitFile;
        }
        // std::endl flushes, so the file's size and CRC-32 appear before any later device
        // messages.
        context.err << FirmwareFileSummary(name, head->size(), Crc32(head->data(), head->size())) << std::endl;
    }
    // Nothing is changed (not even the "Product" setting) for a command that cannot run.
    if (ExitStatus status = kExitFailure; !DeviceSettingsUsable(context, device, false, nullptr, &status))
        return status;
    if (const auto product = parsed.Value("--product")) {
        std::string current;
        ReadSetting("Devices", "Product", current, 16);
        // The setting is written only when it differs. A failed write ends the run with kExitFile.
        if (current != *product && !WriteSetting("Devices", "Product", *product)) {
            context.err << "relvane-cli firmware: the setting Product could not be written to " << SettingsFilePath()
                        << "\n";
            return kExitFile;
        }
    }
    std::string product;
    ReadSetting("Devices", "Product", product, 16);
    // Any stored product other than exactly "PXU1", including none, takes the PXU2 procedure.
    const bool pxu1 = product == "PXU1";

    struct stat info {};
    // The size comes from stat and is 0 when stat fails. Blocks round up: one byte past a whole
    // number of blocks needs one more block.
    const std::size_t fileSize = stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    const std::size_t blocks = (fileSize + panel::kBootloaderBlockSize - 1) / panel::kBootloaderBlockSize;
    report.details["procedure"] = pxu1 ? "PXU1" : "PXU2";

    CDeviceSession session(context, device);
    // Decided before the exchange: Yes only with "--reset-after". Only the PXU1 procedure asks
    // this question.
    context.prompt.SetAnswer(PromptQuestion::RestartAfterFirmware,
                             parsed.Has("--reset-after") ? PromptAnswer::Yes : PromptAnswer::No,
                             parsed.Has("--reset-after") ? "Yes (--reset-after)" : "No (--reset-after not given)");
    auto percent = std::make_shared<CPercentLine>(session);
    // The PXU2 bootloader's progress: the blocks sent, against the blocks of the file.
    auto lastBootloaderFrame = std::make_shared<std::atomic<std::int64_t>>(0);
    auto bootloaderStarted = std::make_shared<std::atomic<bool>>(false);
    // Milliseconds on the steady clock, so idle times are not affected by changes to the wall
    // clock.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    if (!pxu1) {
        session.SetFrameTap([=](const CanFrame& frame, bool received) {
            const std::uint8_t d0 = frame.data[0];
            // Any of these received bootloader frames shows that the bootloader is running, and
            // resets the idle timer.
            if (received &&
                (d0 == panel::kDeviceSeekFwUpdate || d0 == panel::kDeviceConfirmToolReq ||
                 d0 == panel::kDeviceReqProgDetails || d0 == panel::kDeviceReqPacket ||
                 d0 == panel::kDeviceUpdateComplete)) {
                bootloaderStarted->store(true);
                lastBootloaderFrame->store(now());
            }
            // Each block end sent moves the percentage to (byte 1 + 1) × 100 / blocks. For
            // example, byte 1 of 9 with 20 blocks gives 50%. The check on `blocks` avoids dividing
            // by zero for an empty file.
            if (!received && d0 == panel::kHostPacketEnd && blocks > 0) {
                lastBootloaderFrame->store(now());
                percent->Show(static_cast<int>((frame.data[1] + 1u) * 100u / blocks));
            }
        });
    } else {
        // PXU1 progress comes from the engine's own percentage callback instead of the frames.
        session.OnFirmwareProgress([percent](int value) { percent->Show(value); });
    }
    // Only the adapter is opened. No status frame is waited for, because a PXU2 may still be
    // switched off.
    if (!session.Open())
        return session.FailureStatus();
    // Waits up to kPanelWait for link state 1, the state in which the monitor below also prints
    // the panel's status text.
    const bool talking =
        session.RunUntil([&] { return session.Engine().LinkState() == 1; }, kPanelWait) == CDeviceSession::Wait::Done;
    if (talking) {
        session.Say(session.Engine().Model().StatusText());
        const std::string reported = session.PanelProduct();
        // A panel reporting the other product only gets a note. The procedure still follows the
        // option or the setting.
        if (!reported.empty() && (reported == "PXU1") != pxu1)
            session.Say("relvane-cli: note: the panel reports itself as " + reported + ", the " +
                        (pxu1 ? "PXU1" : "PXU2") + " procedure is used (--product or the \"Product\" setting)");
    } else if (StopRequested()) {
        session.Say("relvane-cli: interrupted");
        return kExitFailure;
    } else if (pxu1) {
        session.SayNoPanel(kPanelWait);
        return kExitNoPanel;
    } else {
        session.Say("No panel answers: waiting up to " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kPowerOnWait).count()) +
                    " seconds for a PXU2 bootloader (switch the panel on)");
    }

    const std::size_t since = session.OutcomeCount();
    // A false return means the upload ended before anything was sent. Its outcome, if one comes
    // within kOutcomeGuard, gives the exit status.
    if (!session.Engine().UploadFirmware(path)) {
        // Ended before anything was sent: the file could not be used, the adapter refused the
        // restart into the bootloader (the box said why) or the question was declined.
        const auto outcome = session.WaitForOutcome(Exchange::Firmware, since, kOutcomeGuard);
        if (outcome && outcome->result == ExchangeResult::Declined)
            session.Say("relvane-cli: firmware update cancelled");
        return outcome ? ExitStatusFor(*outcome) : kExitFailure;
    }
    session.Say(pxu1 ? "Sending the firmware (" + Counted(fileSize, "byte") + ")"
                     : "Waiting for the panel's bootloader to ask for the firmware (" + Counted(fileSize, "byte") +
                        " in " + Counted(blocks, "block") + ")");

    const std::int64_t started = now();
    const auto bootloaderIdle = [&] {
        const std::int64_t last = lastBootloaderFrame->load();
        // Once a bootloader frame has come or the panel was talking, 20 seconds of silence end the
        // wait. Before that, the panel is given 60 seconds to be switched on. Until the first
        // frame, silence is measured from `started`.
        const auto limit = bootloaderStarted->load() || talking ? kBootloaderIdle : kPowerOnWait;
        return now() - (last == 0 ? started : last) > limit.count();
    };
    // No time limit. The wait ends on the firmware outcome or, for PXU2 only, on bootloader
    // silence. PXU1 relies on the link's own time-outs.
    const auto wait = session.RunUntil(
        [&] { return session.OutcomeSince(Exchange::Firmware, since).has_value() || (!pxu1 && bootloaderIdle()); },
        std::optional<std::chrono::milliseconds>());
    // Looked up again after the loop, since the loop may have ended on silence with no outcome.
    const auto outcome = session.OutcomeSince(Exchange::Firmware, since);
    session.Close();
    if (outcome && outcome->Succeeded()) {
        // Makes sure "100%" is printed, even when the last progress step fell short of it.
        percent->Show(100);
        report.bytes["firmware"] = static_cast<qint64>(outcome->bytes);
        session.Result("The panel took the firmware (" + Counted(outcome->bytes, "byte") + ")");
        return ExitStatusFor(*outcome);
    }
    // The failure text is chosen by cause. Without an outcome, it depends on whether a bootloader
    // was ever heard.
    if (wait == CDeviceSession::Wait::Interrupted)
        session.SayFailure("interrupted; the panel's firmware may be incomplete");
    else if (outcome && outcome->result == ExchangeResult::TimedOut)
        session.SayFailure("the panel did not acknowledge the firmware in time");
    else if (outcome && outcome->result == ExchangeResult::AdapterError)
        session.SayFailure("the adapter did not send the firmware: " + outcome->sentence);
    else if (!outcome && !bootloaderStarted->load())
        session.SayFailure("no PXU2 bootloader asked for the firmware");
    else if (!outcome)
        session.SayFailure("the panel's bootloader stopped asking for blocks");
    else
        session.SayFailure("the firmware update failed");
    // An interruption exits with kExitFailure before the outcome is considered.
    if (wait == CDeviceSession::Wait::Interrupted)
        return kExitFailure;
    if (!outcome) {
        // The upload began and the link gave no outcome: the report says how it ended all the
        // same. A device that went down or away meanwhile is the adapter's failure (said when it
        // happened); otherwise no bootloader that asks (or that goes on asking) is a panel that
        // did not answer.
        ExchangeOutcome ended;
        ended.exchange = Exchange::Firmware;
        const bool deviceFailed = session.DeviceLost() || session.DeviceDown();
        ended.result = deviceFailed ? ExchangeResult::AdapterError : ExchangeResult::TimedOut;
        // The explanation is the last error the report recorded, or empty when there is none.
        ended.sentence = report.errors.empty() ? std::string() : report.errors.back();
        report.details["exchange"] = ExchangeJson(ended);
        // A device that failed gives kExitAdapter; otherwise a silent bootloader gives
        // kExitNoPanel.
        return deviceFailed ? kExitAdapter : kExitNoPanel;
    }
    return ExitStatusFor(*outcome);
}

int RunFirmware(CliContext& context, const std::vector<std::string>& args)
{
    return RunWithReport(context, "firmware", args, FirmwareBody);
}

// ---- monitor ------------------------------------------------------------------------------------

int RunMonitor(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kMonitor{
    {"monitor",
     "monitor [--seconds N] [--filter FILTER ...] [--candump | --json] [--iface NAME] [--poll] [--config FILE.cfg] "
     "[device options]",
     "print the bus traffic until interrupted (Ctrl+C) or for N seconds", RunMonitor,
     "  --seconds N      stop after N seconds (default: run until SIGINT or SIGTERM)\n" CAN_FILTER_HELP
     "  --candump        can-utils log format \"(seconds.micros) iface ID#DATA\" (candump -l,\n"
     "                   canplayer, log2asc), with the frames this program sends (the poll, with\n"
     "                   --poll); without it the Monitor page's lines of the received frames, an\n"
     "                   error frame's with its meaning (ERRORFRAME controller-problem{rx-overflow})\n"
     "  --iface NAME     interface column of --candump (default: from the device, else can0)\n"
     "  --json           one JSON object per frame and line, received and sent (type, time, direction,\n"
     "                   id, extended, remote, error, length, data; errorText for an error frame),\n"
     "                   and at the end one summary object (type \"summary\": frames received and\n"
     "                   sent, error frames, frames by identifier, adapter, device, bit rate, seconds)\n"
     "  --poll           send the link's poll to the panel once a second and answer the panel, as\n"
     "                   the utility's Monitor page does (without it the monitor only listens and\n"
     "                   sends nothing)\n"
     "  Standard error says what was opened (adapter, device, bit rate), that the bus is silent when\n"
     "  nothing came in the first 5 seconds, when the device goes down or comes back, and at the end\n"
     "  how many frames came, of which identifiers, and whether any were error frames. A device that\n"
     "  goes away (its driver unloaded, the adapter unplugged) ends the monitor with exit code 3.\n" DEVICE_OPTIONS_HELP
         CONFIG_OPTION_HELP}};

// How long the monitor listens before it says that the bus is silent.
constexpr auto kSilentBusNote = std::chrono::seconds(5);

// A wall-clock time split as the candump format and FrameJson take it: whole seconds and the
// microseconds within that second.
struct Clock {
    std::int64_t seconds;
    std::uint32_t micros;
};
Clock WallClock()
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Splits microseconds since the epoch: for example, 1234567 µs gives 1 s and 234567 µs.
    return {static_cast<std::int64_t>(micros / 1000000), static_cast<std::uint32_t>(micros % 1000000)};
}

int RunMonitor(CliContext& context, const std::vector<std::string>& args)
{
    // "--filter A B C": every word after --filter up to the next option is a filter (can_filter.h).
    std::vector<std::string> rest;
    // TakeFilterOption takes "--filter" and its words out of the arguments into `filter`, and
    // leaves the rest for the normal parse.
    CCanFilter filter;
    if (std::string why; !TakeFilterOption(args, rest, filter, why))
        return UsageError(context, "monitor", why);
    CParsedArgs parsed;
    DeviceOptions device;
    // --filter is taken out above with its identifiers; it is named here so that the list of the
    // command's options has it.
    if (!ParseCommon(context, "monitor", rest,
                     {{"--seconds", true},
                      {"--filter", true},
                      {"--candump", false},
                      {"--iface", true},
                      {"--json", false},
                      {"--poll", false}},
                     true, 0, 0, parsed, device))
        return kExitUsage;
    std::optional<std::chrono::milliseconds> limit;
    if (const auto seconds = parsed.Value("--seconds")) {
        double value = 0;
        if (!ParseSeconds(*seconds, value)) {
            context.err << "relvane-cli monitor: --seconds takes a positive number\n";
            return kExitUsage;
        }
        // Truncated to whole milliseconds: 1.5 gives 1500 ms, and 0.0004 gives 0 ms.
        limit = std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000));
    }
    const bool candump = parsed.Has("--candump");
    const bool json = parsed.Has("--json");
    // The two formats exclude each other.
    if (candump && json) {
        context.err << "relvane-cli monitor: --candump and --json are two formats of the same lines; give one\n";
        return kExitUsage;
    }

    CDeviceSession session(context, device);
    // A logger that transmits is not a logger: the poll (and the link's answers to the panel)
    // go out only when asked for.
    session.SetListenOnly(!parsed.Has("--poll"));
    // The state the frame tap needs, shared through a shared_ptr so that the tap, which may run on
    // the receive thread, holds it for as long as the session keeps the tap.
    struct Output {
        bool candump = false;
        bool json = false;
        CBusTally tally;
        CCanFilter filter;
        // Only the interface name is locked. The other members are set before the tap is installed
        // and only read afterwards.
        std::mutex mutex; // guards iface: set on the main thread once the device is open
        std::string iface;
        std::string Iface()
        {
            std::lock_guard lock(mutex);
            return iface;
        }
        void SetIface(const std::string& name)
        {
            std::lock_guard lock(mutex);
            iface = name;
        }
    };
    auto output = std::make_shared<Output>();
    output->candump = candump;
    output->json = json;
    output->filter = filter;
    const auto ifaceOption = parsed.Value("--iface");
    // Without "--iface", the column comes from the "--device" name, or from an empty name when
    // none was given. It is corrected once the device is open.
    output->SetIface(ifaceOption.value_or(CandumpInterfaceName(device.device.value_or(""))));
    CDeviceSession* sessionPtr = &session;
    session.SetFrameTap([output, sessionPtr](const CanFrame& frame, bool received) {
        // Every frame is counted before any filtering or format choice, so the closing summary
        // covers all the traffic, filtered or not.
        output->tally.Count(frame, received);
        // The plain Monitor-page format lists received frames only. The candump and JSON formats
        // also print the frames this program sends.
        if (!output->candump && !output->json && !received)
            return; // the page lists no poll frames
        if (!output->filter.Passes(frame))
            return;
        if (output->candump) {
            const Clock now = WallClock();
            sessionPtr->Out(FormatCandumpLine(frame, output->Iface(), now.seconds, now.micros) + "\n");
        } else if (output->json) {
            const Clock now = WallClock();
            sessionPtr->Out(QJsonDocument(FrameJson(frame, received, now.seconds, now.micros))
                                .toJson(QJsonDocument::Compact)
                                .toStdString() +
                            "\n");
        } else {
            // MonitorLine gives the plain line of the Monitor page, without a time stamp.
            sessionPtr->Out(MonitorLine(frame) + "\n");
        }
    });
    const auto start = std::chrono::steady_clock::now();
    if (!session.Open(true))
        return session.FailureStatus();
    // The interface column follows the device actually opened (e.g. the first listed one).
    if (!ifaceOption)
        output->SetIface(CandumpInterfaceName(session.DeviceName()));
    // The speed code's bit rate in kbit/s: for example, 500000 bit/s is printed as 500.
    const int kbits = BitRateOfSpeedCode(session.SpeedCode()) / 1000;
    session.Say("relvane-cli monitor: listening on " + session.AdapterName() +
                (session.DeviceName().empty() ? std::string() : " " + session.DeviceName()) + " at " +
                std::to_string(kbits) + " kbit/s (speed code " + std::to_string(session.SpeedCode()) + ")");

    // Remembers whether the link was talking, so that "No communications" is said only when the
    // link leaves state 1, not for every other state change.
    auto talking = std::make_shared<bool>(false);
    // The engine reports each link state change. State 1 prints the panel's status text, as in the
    // firmware command.
    QObject::connect(&session.Engine(), &CLinkEngine::linkStateChanged, [&session, talking](int state) {
        if (state == 1)
            session.Say(session.Engine().Model().StatusText());
        else if (*talking)
            session.Say("No communications with the PXU");
        *talking = state == 1;
    });
    // The loop runs until the limit, a stop signal or the device going away. Each look also
    // tells, once, that nothing came in the first seconds, so that a silent bus is not taken
    // for a monitor that prints nothing.
    bool silenceSaid = false;
    // The predicate runs on each look of the loop. It ends the loop when the device is lost; the
    // limit or a stop signal also ends the wait.
    session.RunUntil(
        [&] {
            if (!silenceSaid && std::chrono::steady_clock::now() - start >= kSilentBusNote &&
                output->tally.Received() == 0) {
                silenceSaid = true;
                session.Say("relvane-cli monitor: no frame received in the first " +
                            std::to_string(kSilentBusNote.count()) +
                            " seconds: the bus is silent (is anything on it powered, at this bit rate?); still "
                            "listening");
            }
            return session.DeviceLost();
        },
        limit);
    const double seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() / 1e3;
    // The device name is taken before Close, for the JSON summary.
    const std::string deviceName = session.DeviceName();
    session.Close();
    session.Say("relvane-cli monitor: " + output->tally.Sentence());
    if (json) {
        QJsonObject summary = output->tally.Json();
        summary["adapter"] = QString::fromStdString(session.AdapterName());
        summary["device"] = QString::fromStdString(deviceName);
        summary["bitRate"] = kbits * 1000;
        summary["simulated"] = session.Simulated();
        summary["seconds"] = seconds;
        session.Out(QJsonDocument(summary).toJson(QJsonDocument::Compact).toStdString() + "\n");
    }
    // Only a lost device fails the monitor. Reaching the limit or an interruption exits with
    // kExitOk.
    return session.DeviceLost() ? kExitAdapter : kExitOk;
}

// ---- replay and send ------------------------------------------------------------------------------
// Both only send: the adapter is opened without the link, so no poll goes out and no panel is
// waited for.

int RunReplay(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kReplay{
    {"replay",
     "replay LOG [--loop] [--rate FACTOR] [--filter FILTER ...] [--count N] [--seconds N] [--echo] [device options]",
     "send the frames of a candump log with their recorded timing", RunReplay,
     "  LOG              a candump log (- for standard input): \"(seconds.micros) iface ID#DATA\"\n"
     "                   lines (monitor --candump, candump -l); error frames are skipped, a\n"
     "                   malformed line refuses the whole log (exit code 1) before anything is sent\n"
     "  --loop           start again after the last frame (one mean frame gap later)\n"
     "  --rate FACTOR    play FACTOR times as fast (0.5 half as fast; default 1)\n" CAN_FILTER_HELP
     "  --count N        stop after N frames\n"
     "  --seconds N      stop after N seconds\n"
     "  --echo           print each frame sent in the candump log format, with the time it was sent\n"
     "  Each frame goes out at its offset from the first frame sent, divided by FACTOR; SIGINT or\n"
     "  SIGTERM end it (exit code 0). Nothing else is sent: the panel is not polled.\n" DEVICE_OPTIONS_HELP}};

int RunReplay(CliContext& context, const std::vector<std::string>& args)
{
    // "--filter A B C": every word after --filter up to the next option is a filter (can_filter.h).
    std::vector<std::string> rest;
    CCanFilter filter;
    if (std::string why; !TakeFilterOption(args, rest, filter, why))
        return UsageError(context, "replay", why);
    CParsedArgs parsed;
    DeviceOptions device;
    // --filter is taken out above, as for monitor.
    if (!ParseCommon(context, "replay", rest,
                     {{"--loop", false},
                      {"--rate", true},
                      {"--filter", true},
                      {"--count", true},
                      {"--seconds", true},
                      {"--echo", false}},
                     false, 1, 1, parsed, device))
        return kExitUsage;
    ReplayOptions options;
    options.loop = parsed.Has("--loop");
    if (const auto rate = parsed.Value("--rate")) {
        // The rate is read with the same positive-number parser as a number of seconds. For
        // example, 2 plays twice as fast.
        if (!ParseSeconds(*rate, options.rate)) {
            return UsageError(context, "replay", "--rate takes a positive number (2 = twice as fast)");
        }
    }
    if (const auto count = parsed.Value("--count")) {
        std::uint32_t value = 0;
        // Zero frames is refused, as is anything that is not a number.
        if (!ParseNumber(*count, value) || value == 0) {
            return UsageError(context, "replay", "--count takes a positive number of frames");
        }
        options.count = value;
    }
    if (const auto seconds = parsed.Value("--seconds")) {
        double value = 0;
        if (!ParseSeconds(*seconds, value)) {
            return UsageError(context, "replay", "--seconds takes a positive number");
        }
        // The duration is kept in nanoseconds: 1.5 becomes 1500000000 ns.
        options.duration = std::chrono::nanoseconds(static_cast<std::int64_t>(value * 1e9));
    }
    const bool echo = parsed.Has("--echo");

    // The whole log is read and checked before the bus is touched.
    // "-" is standard input.
    const std::string& path = parsed.Positionals()[0];
    std::ifstream opened;
    // Only "-" means standard input here; any other name is opened as a file.
    if (path != "-")
        opened.open(path, std::ios::binary);
    std::istream& file = path == "-" ? std::cin : opened;
    if (path != "-" && !opened) {
        context.err << "relvane-cli replay: cannot open " << path << ": " << std::strerror(errno) << "\n";
        return kExitFile;
    }
    std::vector<TimedFrame> frames;
    std::optional<std::int64_t> first;
    std::int64_t previous = 0;
    std::size_t errorFrames = 0;
    std::size_t firstErrorLine = 0;
    std::size_t lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
        ++lineNumber;
        CandumpRecord record;
        std::string why;
        // A single malformed line refuses the whole log before the adapter is opened.
        if (!ParseCandumpLine(line, record, why)) {
            context.err << "relvane-cli replay: " << path << " line " << lineNumber << ": " << why << "\n";
            return kExitFailure;
        }
        // Every error frame is counted, and the line of the first is remembered through the
        // post-increment check.
        if (record.kind == CandumpRecord::Kind::ErrorFrame && errorFrames++ == 0)
            firstErrorLine = lineNumber;
        // Both error frames and empty records are left out of the frames to send.
        if (record.kind != CandumpRecord::Kind::Frame)
            continue;
        if (!filter.Passes(record.frame))
            continue;
        // The time base is the first frame that passes the filter, so a filtered replay starts at
        // once. For times 10.0, 10.5 and 10.3 s, the offsets are 0, 500000 and 500000 µs.
        if (!first)
            first = record.micros;
        // A time stamp before the one of the frame before it is sent right after that frame.
        previous = std::max(previous, record.micros - *first);
        frames.push_back({previous, record.frame});
    }
    if (file.bad()) {
        context.err << "relvane-cli replay: cannot read " << path << "\n";
        return kExitFile;
    }
    if (errorFrames > 0)
        context.err << "relvane-cli replay: " << errorFrames << " error frame" << (errorFrames == 1 ? "" : "s")
                    << " skipped (the first on line " << firstErrorLine << "): an adapter cannot send them\n";
    // A log with no sendable frames, for example one that was all filtered out, fails before the
    // adapter is opened.
    if (frames.empty()) {
        context.err << "relvane-cli replay: " << path << " has no frames to send"
                    << (filter.Empty() ? "" : " with these identifiers") << "\n";
        return kExitFailure;
    }

    // Installed before opening the adapter, so SIGINT or SIGTERM ends the replay through
    // StopRequested instead of killing the process.
    InstallStopSignals();
    CBusWriter writer(context, device);
    if (!writer.Open())
        return kExitAdapter;
    const std::string iface = CandumpInterfaceName(writer.DeviceName());
    // The wall clock at the start, used only to stamp echoed frames.
    const auto wallStart = std::chrono::system_clock::now();
    ReplaySent onSent;
    if (echo)
        onSent = [&](const CanFrame& frame, std::chrono::steady_clock::time_point at,
                     std::chrono::steady_clock::time_point start) {
            // The wall clock at the start plus the steady time since: the gaps are those of the
            // steady clock the frames were timed with.
            const std::int64_t micros =
                std::chrono::duration_cast<std::chrono::microseconds>(wallStart.time_since_epoch()).count() +
                std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
            context.out << FormatCandumpLine(frame, iface, micros / 1000000,
                                             static_cast<std::uint32_t>(micros % 1000000))
                        << '\n';
        };
    // The stop predicate is checked by the replay loop. A stop is not a failure: it shows as
    // result.stopped and still exits with kExitOk.
    const ReplayResult result = ReplayFrames(
        writer.Adapter(), frames, options, [] { return StopRequested(); }, onSent);
    context.out.flush();
    writer.Close();
    const std::string note = writer.Simulated() ? kSimulatedResultNote : "";
    // An adapter error ends the replay with the adapter's message and the count of frames already
    // sent.
    if (result.failed) {
        context.err << result.error << "\n"
                    << "relvane-cli replay: stopped after " << Counted(result.sent, "frame") << note << "\n";
        return kExitAdapter;
    }
    context.err << "relvane-cli replay: sent " << Counted(result.sent, "frame")
                << (result.stopped ? " (interrupted)" : "") << note << "\n";
    return kExitOk;
}

int RunSend(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kSend{
    {"send", "send ID#DATA ... [device options]", "send frames given in cansend notation", RunSend,
     "  ID#DATA          123#DEADBEEF (standard identifier, 1-3 hex digits), 1F334455#1122 (extended:\n"
     "                   8 hex digits), 123#R or 123#R5 (remote frame, with its length), 0-8 data\n"
     "                   bytes, '.' allowed between bytes (123#DE.AD.BE.EF); sent in this order\n"
     "  A frame that is not in this notation is a wrong command line: nothing is sent.\n" DEVICE_OPTIONS_HELP}};

int RunSend(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    DeviceOptions device;
    // From 1 to 1000000 frame arguments; no options other than the device options.
    if (!ParseCommon(context, "send", args, {}, false, 1, 1000000, parsed, device))
        return kExitUsage;
    std::vector<CanFrame> frames;
    // Every frame is parsed before the adapter opens, so one bad argument sends nothing.
    for (const std::string& text : parsed.Positionals()) {
        CanFrame frame;
        std::string why;
        if (!ParseCanFrameText(text, frame, why))
            return UsageError(context, "send", "\"" + text + "\": " + why);
        frames.push_back(frame);
    }
    CBusWriter writer(context, device);
    if (!writer.Open())
        return kExitAdapter;
    // Zero-filled, so the adapter's message buffer is an empty string unless the adapter writes a
    // message into it.
    char errText[kErrTextSize] = {};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frames go out in command-line order and sending stops at the first failure. `i` is the
        // number already sent, so "2 of 5 sent" means the third argument failed.
        if (!writer.Adapter().WriteCanDevice(errText, sizeof errText, frames[i], true)) {
            context.err << errText << "\n"
                        << "relvane-cli send: " << parsed.Positionals()[i] << " was not sent (" << i << " of "
                        << frames.size() << " sent)\n";
            return kExitAdapter;
        }
    }
    writer.Close();
    return kExitOk;
}

} // namespace

// ---- for the device commands in files of their own -------------------------------------------------

namespace cli {

// The same help text as the commands in this file, for device commands defined in other files.
const char* const kDeviceOptionsHelp = DEVICE_OPTIONS_HELP CONFIG_OPTION_HELP;

// Exposes ParseCommon to device commands in other files, with the same option handling and the
// same report flag.
bool ParseDeviceCommand(CliContext& context, const char* name, const std::vector<std::string>& args,
                        std::vector<CliOption> options, bool withConfig, std::size_t minPositionals,
                        std::size_t maxPositionals, CParsedArgs& parsed, DeviceOptions& device)
{
    return ParseCommon(context, name, args, std::move(options), withConfig, minPositionals, maxPositionals, parsed,
                       device);
}

} // namespace cli
