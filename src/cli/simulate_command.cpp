// relvane-cli simulate: a simulated panel on a bus that other programs reach, by default Qt's
// virtual CAN bus (virtualcan:can0) through the SocketCAN adapter, so that the utility or
// relvane-cli in another process can talk to it. Runs until SIGINT or SIGTERM (or --seconds).
#include "cli/cli.h"
#include "cli/device_session.h"
#include "config/atomic_file.h"
#include "config/settings.h"
#include "link/link_engine.h"
#include "sim/sim_bus_runner.h"
#include "sim/sim_panel.h"
#include "sim/sim_panel_adapter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>

namespace {

using namespace cli;

constexpr const char* kDefaultSimAdapter = "SocketCAN Adapter";
constexpr const char* kDefaultSimDevice = "virtualcan:can0";
constexpr int kDefaultSimSpeed = 6;

int RunSimulate(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kSimulate{{
    "simulate",
    "simulate [--product PXU1|PXU2|KLB] [--version M.m] [--device NAME] [--adapter NAME] [--speed CODE] "
    "[--seconds N]",
    "run a simulated panel on a bus that other programs can talk to (default virtualcan:can0)", RunSimulate,
    "  --product, --version  the panel (default: section \"SimulatedPanel\" of the settings, else\n"
    "                   PXU2 0.12)\n"
    "  --device NAME    the bus (default virtualcan:can0; another port: virtualcan:tcp://127.0.0.1:PORT/can0)\n"
    "  --adapter NAME   the adapter carrying the panel (default \"SocketCAN Adapter\")\n"
    "  --speed CODE     bit rate 1-7 (default: \"InterfaceSpeed\" of the settings, else 6)\n"
    "  --seconds N      stop after N seconds (default: run until SIGINT or SIGTERM)\n"
    "  --reject-writes N   answer the next N blocks written with \"Check sum mismatch\"\n"
    "  --corrupt-reads N   send the next N blocks read with a wrong checksum\n"
    "  --firmware-out FILE.bin  on exit, write the firmware the panel verified (if any)\n"
    "  The panel starts with the default configuration and keeps what is written to it while it runs.\n"}};

bool OpenAdapter(CCanInterface& adapter, const std::string& device, int speed, std::string& error)
{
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
    if (!parsed.Parse(context, command, args,
                      {{"--product", true}, {"--version", true}, {"--device", true}, {"--adapter", true},
                       {"--speed", true}, {"--seconds", true}, {"--reject-writes", true}, {"--corrupt-reads", true},
                       {"--firmware-out", true}},
                      0, 0))
        return kExitUsage;
    const auto usage = [&](const std::string& message) {
        context.err << "relvane-cli simulate: " << message << "\n";
        return kExitUsage;
    };

    SimPanelOptions options;
    std::string product;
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
    if (!version.empty() && !ParseSimVersion(version, options.versionMajor, options.versionMinor))
        return usage("version \"" + version + "\" is not major.minor (e.g. 0.12)");

    std::optional<std::chrono::milliseconds> limit;
    if (const auto value = parsed.Value("--seconds")) {
        double seconds = 0;
        if (!ParseSeconds(*value, seconds))
            return usage("--seconds takes a positive number");
        limit = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    }
    std::uint32_t rejectWrites = 0;
    std::uint32_t corruptReads = 0;
    if (const auto value = parsed.Value("--reject-writes"); value && !ParseNumber(*value, rejectWrites))
        return usage("--reject-writes takes a count");
    if (const auto value = parsed.Value("--corrupt-reads"); value && !ParseNumber(*value, corruptReads))
        return usage("--corrupt-reads takes a count");

    const std::string adapterName = parsed.Value("--adapter").value_or(kDefaultSimAdapter);
    const std::string device = parsed.Value("--device").value_or(kDefaultSimDevice);
    int speed = kDefaultSimSpeed;
    if (const auto value = parsed.Value("--speed")) {
        std::uint32_t code = 0;
        if (!ParseNumber(*value, code) || code < 1 || code > 7)
            return usage("--speed takes a speed code 1 to 7");
        speed = static_cast<int>(code);
    } else if (std::uint32_t code = 0; ReadIntSetting("InterfaceAdapterType", "InterfaceSpeed", code)) {
        speed = static_cast<int>(code);
    }
    if (adapterName == kSimulatedPanelAdapter)
        return usage("the simulated panel needs a bus that other programs reach, not \"Simulated Panel\"");

    const std::unique_ptr<CCanInterface> adapter = CreateAdapter(adapterName);
    if (!adapter) {
        context.err << "relvane-cli simulate: \"" << adapterName << "\" is not an adapter of this program\n";
        return kExitFailure;
    }
    char errText[kErrTextSize] = {};
    if (!adapter->Initialise(errText, sizeof errText, speed)) {
        context.err << errText << "\n";
        return kExitFailure;
    }
    std::string error;
    if (!OpenAdapter(*adapter, device, speed, error)) {
        context.err << error << "\n";
        adapter->CanFinish(errText, sizeof errText);
        return kExitFailure;
    }

    CSimPanel panel(options);
    if (rejectWrites > 0)
        panel.RejectNextWrites(static_cast<int>(rejectWrites), 1);
    if (corruptReads > 0)
        panel.CorruptNextBlocks(static_cast<int>(corruptReads));
    auto runner = std::make_unique<CSimBusRunner>(*adapter, panel);
    runner->Start();
    InstallStopSignals();
    context.err << "Simulated " << SimProductName(options.productCode) << " " << int(options.versionMajor) << "."
                << int(options.versionMinor) << " on " << device << " (" << adapterName
                << "); stop with Ctrl+C" << std::endl;

    // A bus that went away (the program serving the virtual bus ended) shows as failing writes:
    // the panel's status frame fails within a second. The device is then opened again.
    std::uint64_t failuresSeen = 0;
    const auto start = std::chrono::steady_clock::now();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (StopRequested() || (limit && std::chrono::steady_clock::now() - start >= *limit)) {
            loop.quit();
            return;
        }
        if (++ticks % 20 != 0 || runner->WriteFailures() == failuresSeen)
            return;
        context.err << "The bus connection failed: opening " << device << " again" << std::endl;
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
    loop.exec();
    tick.stop();

    runner->Stop();
    adapter->CloseCanDevice(errText, sizeof errText);
    adapter->CanFinish(errText, sizeof errText);

    int code = kExitOk;
    if (const auto firmwareOut = parsed.Value("--firmware-out")) {
        const std::vector<std::uint8_t> firmware = panel.Firmware();
        if (firmware.empty()) {
            context.err << "relvane-cli simulate: no firmware update was verified; " << *firmwareOut
                        << " not written\n";
        } else {
            relvane::CAtomicFile file;
            int failed = file.Open(*firmwareOut);
            if (failed == 0 && file.Write(firmware.data(), firmware.size()) != firmware.size())
                failed = file.LastError() != 0 ? file.LastError() : EIO;
            if (failed == 0)
                failed = file.Commit();
            if (failed != 0) {
                context.err << "relvane-cli simulate: " << *firmwareOut << " could not be written (error "
                            << failed << ")\n";
                code = kExitFailure;
            }
        }
    }
    const SimPanelStats stats = panel.Stats();
    context.err << "Simulated panel stopped: " << stats.framesReceived << " frames received, " << stats.framesSent
                << " sent; blocks read " << stats.blocksServed << ", written " << stats.blocksAccepted
                << ", refused " << stats.blocksRejected << "; firmware updates " << stats.firmwareUpdates
                << std::endl;
    return code;
}

} // namespace
