// relvane-cli simulate: a simulated panel on a bus that other programs reach, by default Qt's
// virtual CAN bus (virtualcan:can0) through the SocketCAN adapter, so that the utility or
// relvane-cli in another process can talk to it. Runs until SIGINT or SIGTERM (or --seconds).
// Standard input drives the panel's switches and analogue inputs, one command a line.
#include "adapters/adapter_catalogue.h"
#include "cli/cli.h"
#include "cli/device_session.h"
#include "config/atomic_file.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "config/setting_words.h"
#include "config/text_format.h"
#include "link/link_engine.h"
#include "sim/sim_bus_runner.h"
#include "sim/sim_panel.h"
#include "sim/sim_panel_adapter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

namespace {

using namespace cli;

// Runs a simulated panel on a CAN bus that other processes reach, until a stop signal or a time
// limit. RunSimulate settles the panel's product and version (options first, then the settings),
// the adapter, device and bit rate, then opens the adapter. It builds a CSimPanel, loads a
// configuration file into it if one is given, sets any refused writes or corrupted reads, and
// hands it to a CSimBusRunner. A Qt event loop then ticks every 50 ms: it applies the
// standard-input lines that CInputLines collects on its own thread through ApplyInputLine, and
// about once a second it reopens the device if the runner has counted new write failures. On exit
// it closes the adapter, can save verified firmware through CAtomicFile, and prints the panel's
// counters.
constexpr const char* kDefaultSimAdapter = "SocketCAN Adapter";
constexpr const char* kDefaultSimDevice = "virtualcan:can0";
constexpr int kDefaultSimSpeed = 7; // as the window and the device commands

// Declared ahead because kSimulate below names it as the command's handler.
int RunSimulate(CliContext& context, const std::vector<std::string>& args);
// Holds the command's name, synopsis, one-line summary, handler and detailed help; RunSimulate
// finds its own entry again by the name "simulate".
const CliRegistration kSimulate{
    {"simulate",
     "simulate [--product PXU1|PXU2|KLB] [--version M.m] [--device NAME] [--adapter NAME] [--speed RATE] "
     "[--seconds N] [--config FILE.cfg]",
     "run a simulated panel on a bus that other programs can talk to (default virtualcan:can0)", RunSimulate,
     "  --product, --version  the panel (default: section \"SimulatedPanel\" of the settings, else\n"
     "                   PXU2 0.12)\n"
     "  --device NAME    the bus (default virtualcan:can0; another port: virtualcan:tcp://127.0.0.1:PORT/can0)\n"
     "  --adapter NAME   the adapter carrying the panel: socketcan, peak, canusb, j2534 or their\n"
     "                   \"Adapter\" values, as for the device commands (default \"SocketCAN Adapter\")\n"
     "  --speed RATE     bit rate: 10k ... 1000k, 500000, 1M or a code 1-7 (default: \"InterfaceSpeed\" of the settings, else 7)\n"
     "  --seconds N      stop after N seconds (default: run until SIGINT or SIGTERM)\n"
     "  --config FILE.cfg   start with this configuration instead of the defaults\n"
     "  --reject-writes N   answer the next N blocks written with \"Check sum mismatch\"\n"
     "  --corrupt-reads N   send the next N blocks read with a wrong checksum\n"
     "  --firmware-out FILE.bin  on exit, write the firmware the panel verified (if any)\n"
     "  The panel starts with the default configuration and keeps what is written to it while it runs.\n"
     "  Standard input, one command a line (switches numbered 1 to 20):\n"
     "    press N          press switch N and hold it\n"
     "    release N        let switch N go\n"
     "    analogue A B C BATTERY   analogue inputs 1-3 (0-65535) and the battery byte (0-255)\n"
     "    exports          list the export messages the panel sends, with their bytes now\n"
     "  Each command is answered on standard error; the end of the input leaves the panel running.\n"}};

// Lines of standard input, read on a thread of their own and handed to the main thread, which
// applies them to the panel and answers them. Ends at the end of the input or when destroyed.
class CInputLines {
public:
    // Reading starts as soon as the object exists, so the caller only ever calls Take.
    CInputLines() : m_thread([this] { Run(); }) {}
    ~CInputLines()
    {
        // Run checks the flag at least every 100 ms poll timeout, so join does not wait for
        // someone to type a line.
        m_stop.store(true);
        m_thread.join();
    }
    CInputLines(const CInputLines&) = delete;
    CInputLines& operator=(const CInputLines&) = delete;

    // Returns every line pushed since the previous call, in arrival order, and leaves the queue
    // empty; the swap keeps the lock for a constant-time exchange.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    void Run()
    {
        std::string pending;
        char buffer[512];
        while (!m_stop.load()) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&input, 1, 100); // wakes now and then to see m_stop
            // Any poll failure other than an interrupted call ends reading for good.
            if (ready < 0 && errno != EINTR)
                break;
            // A timeout (0) or an interrupted poll loops back to check m_stop.
            if (ready <= 0)
                continue;
            // Started in the background of an interactive shell ("simulate &"), a read of the
            // terminal would stop the whole program; the terminal's lines belong to the shell.
            if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // An interrupted or would-block read is retried and is not taken as the end of input.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break; // end of input (or no input at all): the panel runs on
            // Bytes collect across reads, so a line split between two reads is joined; each
            // complete line is pushed without its '\n' and removed from the front. Example: reads
            // "pre" and "ss 3\nrel" push "press 3" and leave "rel" pending.
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                Push(pending.substr(0, end));
        }
        // A last line without a newline is still delivered when input ends or m_stop is set.
        if (!pending.empty())
            Push(pending);
    }
    // Called only from the reading thread; the mutex orders it against Take on the main thread.
    void Push(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }

    // Written by the destructor, read by Run between polls.
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::thread m_thread; // last: starts once the members above exist
};

// Applies one input line to the panel. Returns the answer for standard error ("" for an empty
// line or a comment); `ok` is false when the line was refused.
std::string ApplyInputLine(CSimPanel& panel, const std::string& line, bool& ok)
{
    // Starts true so blank lines and comments count as accepted and produce no refusal.
    ok = true;
    std::istringstream in(line);
    std::string command;
    // Extraction fails on a blank or all-space line; a first word starting with '#' marks a
    // comment.
    if (!(in >> command) || command[0] == '#')
        return {};
    // Only the command word is lowercased, so "PRESS 3" works.
    std::transform(command.begin(), command.end(), command.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::vector<std::uint32_t> numbers;
    bool numeric = true;
    // Every remaining word is parsed and pushed even when parsing fails, so numbers.size() is the
    // word count; numeric turns false for good at the first word that is not a number.
    for (std::string word; in >> word;) {
        std::uint32_t value = 0;
        numeric = numeric && ParseNumber(word, value);
        numbers.push_back(value);
    }
    // From here on, every early return is a refusal unless ok is set back to true.
    ok = false;
    if (command == "press" || command == "release") {
        if (!numeric || numbers.size() != 1 || numbers[0] < 1 || numbers[0] > kSwitchCount)
            return command + " takes one switch number 1 to 20";
        // Lines number switches from 1 and CSimPanel from 0: "press 3" acts on index 2 and answers
        // "Switch 3 pressed: position …", with the position read after the change.
        const int sw = static_cast<int>(numbers[0]) - 1;
        if (command == "press")
            panel.PressSwitch(sw);
        else
            panel.ReleaseSwitch(sw);
        ok = true;
        return "Switch " + std::to_string(sw + 1) + (command == "press" ? " pressed" : " released") + ": position " +
            std::to_string(panel.SwitchPosition(sw));
    }
    // Both spellings are accepted.
    if (command == "analogue" || command == "analog") {
        // The bounds match the casts below, so no value is truncated.
        if (!numeric || numbers.size() != 4 || numbers[0] > 0xFFFF || numbers[1] > 0xFFFF || numbers[2] > 0xFFFF ||
            numbers[3] > 0xFF)
            return "analogue takes three inputs 0 to 65535 and a battery byte 0 to 255";
        panel.SetAnalogueInputs(static_cast<std::uint16_t>(numbers[0]), static_cast<std::uint16_t>(numbers[1]),
                                static_cast<std::uint16_t>(numbers[2]), static_cast<std::uint8_t>(numbers[3]));
        ok = true;
        std::ostringstream answer;
        answer << "Analogue inputs " << numbers[0] << " " << numbers[1] << " " << numbers[2] << ", battery byte "
               << numbers[3];
        return answer.str();
    }
    if (command == "exports") {
        if (!numbers.empty())
            return "exports takes no argument";
        ok = true;
        const SimPanelView view = panel.View();
        std::string answer;
        // Exports for which SimExportLine returns an empty string are skipped; the rest are joined
        // with newlines.
        for (int exp = 0; exp < kExportCount; ++exp) {
            const std::string line = SimExportLine(exp, view.exports[static_cast<std::size_t>(exp)]);
            if (!line.empty())
                answer += (answer.empty() ? "" : "\n") + line;
        }
        return answer.empty() ? "No export message is sent" : answer;
    }
    return "unknown command \"" + command + "\" (press N, release N, analogue A B C BATTERY, exports)";
}

// Turns OpenCanDevice's C-style error buffer into a string; used for the first open and for every
// reopen after bus failures.
bool OpenAdapter(CCanInterface& adapter, const std::string& device, int speed, std::string& error)
{
    // Zeroed, so the error is empty when the adapter writes no text.
    char errText[kErrTextSize] = {};
    if (!adapter.OpenCanDevice(errText, sizeof errText, device.c_str(), speed)) {
        error = errText;
        return false;
    }
    return true;
}

int RunSimulate(CliContext& context, const std::vector<std::string>& args)
{
    const CliCommand& command = *FindCliCommand("simulate");
    CParsedArgs parsed;
    // Any parse refusal ends the command with kExitUsage before anything is opened.
    if (!parsed.Parse(context, command, args,
                      {{"--product", true},
                       {"--version", true},
                       {"--device", true},
                       {"--adapter", true},
                       {"--speed", true},
                       {"--seconds", true},
                       {"--reject-writes", true},
                       {"--corrupt-reads", true},
                       {"--firmware-out", true},
                       {"--config", true}},
                      0, 0))
        return kExitUsage;
    const auto usage = [&](const std::string& message) { return UsageError(context, "simulate", message); };

    SimPanelOptions options;
    std::string product;
    // The option wins over the "Product" setting; an empty result keeps the product
    // SimPanelOptions starts with, and a name that SimProductCode maps to 0 is refused.
    if (const auto value = parsed.Value("--product"))
        product = *value;
    else
        ReadSetting(kSimSettingsSection, "Product", product, 31);
    if (!product.empty()) {
        options.productCode = SimProductCode(product);
        if (options.productCode == 0)
            return usage("unknown product \"" + product + "\" (PXU1, PXU2 or KLB)");
    }
    std::string version;
    if (const auto value = parsed.Value("--version"))
        version = *value;
    else
        ReadSetting(kSimSettingsSection, "Version", version, 31);
    // Same precedence as the product; an empty version keeps the options' own major and minor.
    if (!version.empty() && !ParseSimVersion(version, options.versionMajor, options.versionMinor))
        return usage("version \"" + version + "\" is not major.minor (e.g. 0.12)");

    std::optional<std::chrono::milliseconds> limit;
    if (const auto value = parsed.Value("--seconds")) {
        double seconds = 0;
        if (!ParseSeconds(*value, seconds))
            return usage("--seconds takes a positive number");
        // For example --seconds 2.5 gives 2500 ms; any part below a millisecond is dropped.
        limit = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    }
    std::uint32_t rejectWrites = 0;
    std::uint32_t corruptReads = 0;
    if (const auto value = parsed.Value("--reject-writes"); value && !ParseNumber(*value, rejectWrites))
        return usage("--reject-writes takes a count");
    if (const auto value = parsed.Value("--corrupt-reads"); value && !ParseNumber(*value, corruptReads))
        return usage("--corrupt-reads takes a count");

    std::optional<ConfigImage> config;
    // The image is only filled here; it goes into the panel once the panel exists, below.
    if (const auto configPath = parsed.Value("--config")) {
        config.emplace();
        if (!OpenConfigArgument(*configPath, *config, context.prompt))
            return kExitFile;
    }

    std::string adapterName = kDefaultSimAdapter;
    if (const auto value = parsed.Value("--adapter")) {
        // Short names and full "Adapter" values both map to the setting text that CreateAdapter
        // takes.
        const std::optional<std::string> setting = AdapterSettingFromName(*value);
        if (!setting)
            return usage("--adapter: unknown adapter '" + *value + "'; the adapters are " + AdapterNamesList());
        adapterName = *setting;
    }
    const std::string device = parsed.Value("--device").value_or(kDefaultSimDevice);
    int speed = kDefaultSimSpeed;
    // Speed precedence: --speed, then a valid "InterfaceSpeed" setting, else a warning and the
    // default code 7.
    if (const auto value = parsed.Value("--speed")) {
        const std::optional<int> code = SpeedCodeFromText(*value);
        if (!code)
            return usage(SpeedOptionRefusal(*value));
        speed = *code;
    } else if (const InterfaceSpeedSetting setting = ReadInterfaceSpeedSetting(); !setting.invalid) {
        speed = setting.code; // a missing key takes the default without a word
    } else {
        context.err << "relvane-cli simulate: no valid \"InterfaceSpeed\" in section [InterfaceAdapterType] of the "
                       "settings ("
                    << SettingsFilePath() << "): using 1000 kbit/s (speed code 7); choose another with --speed RATE\n";
    }
    // Checked once the adapter name is settled, so naming the simulated panel itself is refused
    // before anything is opened.
    if (adapterName == kSimulatedPanelAdapter)
        return usage("the simulated panel needs a bus that other programs reach, not \"Simulated Panel\"");
    // The panel's frames leave no faster than the bus carries them.
    options.bitRate = SpeedCodeToBitRate(speed);

    const std::unique_ptr<CCanInterface> adapter = CreateAdapter(adapterName);
    if (!adapter) {
        context.err << "relvane-cli simulate: \"" << adapterName << "\" is not an adapter of this program\n";
        return kExitAdapter;
    }
    char errText[kErrTextSize] = {};
    // A failed Initialise returns at once; a failed open is followed by CanFinish, as at the end
    // of a normal run.
    if (!adapter->Initialise(errText, sizeof errText, speed)) {
        context.err << errText << "\n";
        return kExitAdapter;
    }
    std::string error;
    if (!OpenAdapter(*adapter, device, speed, error)) {
        context.err << error << "\n";
        adapter->CanFinish(errText, sizeof errText);
        return kExitAdapter;
    }

    CSimPanel panel(options);
    if (config) {
        // The panel's layout marker stays the one its firmware holds.
        config->ConfigBlock[cfg::kConfigVersion] = panel.Memory().ConfigBlock[cfg::kConfigVersion];
        // The copied marker changes the block, so its checksums are recomputed before SetMemory.
        UpdateChecksums(*config);
        panel.SetMemory(*config);
    }
    // A zero count leaves the panel's behaviour for that kind of block untouched.
    if (rejectWrites > 0)
        panel.RejectNextWrites(static_cast<int>(rejectWrites), 1);
    if (corruptReads > 0)
        panel.CorruptNextBlocks(static_cast<int>(corruptReads));
    // Held through a pointer so that the reconnect path in the tick can replace it with a fresh
    // runner.
    auto runner = std::make_unique<CSimBusRunner>(*adapter, panel);
    runner->Start();
    InstallStopSignals();
    context.err << "Simulated " << SimProductName(options.productCode) << " " << int(options.versionMajor) << "."
                << int(options.versionMinor) << " on " << device << " (" << adapterName << "); stop with Ctrl+C"
                << std::endl;

    // A bus that went away (the program serving the virtual bus ended) shows as failing writes:
    // the panel's status frame fails within a second. The device is then opened again.
    std::uint64_t failuresSeen = 0;
    const auto start = std::chrono::steady_clock::now();
    // Created only once the panel runs, so no input line is read before there is a panel to apply
    // it to; its destruction at return joins the reading thread.
    CInputLines input;
    int inputLine = 0;
    QEventLoop loop;
    QTimer tick;
    // At 50 ms a typed command is answered, and a stop signal or time limit noticed, within about
    // a twentieth of a second.
    tick.setInterval(50);
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (StopRequested() || (limit && std::chrono::steady_clock::now() - start >= *limit)) {
            loop.quit();
            return;
        }
        for (const std::string& line : input.Take()) {
            // Counts every line, blank ones included, so refusals name the line's number in the
            // input.
            ++inputLine;
            bool ok = true;
            const std::string answer = ApplyInputLine(panel, line, ok);
            if (!ok)
                context.err << "relvane-cli simulate: input line " << inputLine << ": " << answer << std::endl;
            else if (!answer.empty())
                context.err << answer << std::endl;
        }
        // Every twentieth tick, about once a second, the runner's write-failure count is compared
        // with the last one seen; no change means the bus is taken as healthy.
        if (++ticks % 20 != 0 || runner->WriteFailures() == failuresSeen)
            return;
        context.err << "The bus connection failed: opening " << device << " again" << std::endl;
        // The runner stops before the device is closed so it no longer uses the adapter during the
        // reopen; a failed reopen is only reported, and a new runner starts anyway with
        // failuresSeen back at 0.
        runner->Stop();
        char text[kErrTextSize] = {};
        adapter->CloseCanDevice(text, sizeof text);
        if (!OpenAdapter(*adapter, device, speed, error))
            context.err << error << "\n";
        runner = std::make_unique<CSimBusRunner>(*adapter, panel);
        runner->Start();
        failuresSeen = 0;
    });
    tick.start();
    // Blocks here until the tick calls quit.
    loop.exec();
    tick.stop();

    // Shutdown order: the runner stops first, then the device closes, then the adapter finishes.
    runner->Stop();
    adapter->CloseCanDevice(errText, sizeof errText);
    adapter->CanFinish(errText, sizeof errText);

    int code = kExitOk;
    if (const auto firmwareOut = parsed.Value("--firmware-out")) {
        const std::vector<std::uint8_t> firmware = panel.Firmware();
        // No verified firmware is reported but is not a failure: the exit code stays kExitOk.
        if (firmware.empty()) {
            context.err << "relvane-cli simulate: no firmware update was verified; " << *firmwareOut
                        << " not written\n";
        } else {
            relvane::CAtomicFile file;
            int failed = file.Open(*firmwareOut);
            // A short write takes the file's own recorded error, or EIO if it has none; Commit is
            // then skipped and the CAtomicFile destructor discards the temporary.
            if (failed == 0 && file.Write(firmware.data(), firmware.size()) != firmware.size())
                failed = file.LastError() != 0 ? file.LastError() : EIO;
            if (failed == 0)
                failed = file.Commit();
            if (failed != 0) {
                context.err << "relvane-cli simulate: " << *firmwareOut << " could not be written (error " << failed
                            << ")\n";
                code = kExitFailure;
            }
        }
    }
    const SimPanelStats stats = panel.Stats();
    context.err << "Simulated panel stopped: " << Counted(stats.framesReceived, "frame") << " received, "
                << stats.framesSent << " sent; blocks read " << stats.blocksServed << ", written "
                << stats.blocksAccepted << ", refused " << stats.blocksRejected << "; firmware updates "
                << stats.firmwareUpdates << std::endl;
    return code;
}

} // namespace
