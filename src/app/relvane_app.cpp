/*
 * Runs the program. ParseOptions turns the arguments into AppOptions, and Main returns before Qt
 * starts on an error, --help or --version. Otherwise it builds QApplication, applies the settings
 * override and opens the main window with the run-only adapter, device and speed. The window's
 * adapter factory is wrapped by ShowSimulatedPanelsIn with a picture built beforehand, which
 * SetOwner then hands to the window.
 */
#include "app/relvane_app.h"

#include "app/app_icons.h"
#include "app/relvane_dlg.h"
#include "adapters/adapter_catalogue.h"
#include "config/setting_words.h"
#include "config/settings.h"
#include "link/quiet_qt_log.h"
#include "pages/sim_panel_picture.h"
#include "relvane_version.h"

#include <QApplication>

#include <iostream>

namespace {

// Takes both "--speed 500k" and "--speed=500k". The first moves i past the value it consumes; the
// second cuts after the '='. A missing or empty value sets the error. The caller must have checked
// the argument with IsOption.
bool TakeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& option, std::string& value,
               std::string& error)
{
    const std::string& arg = args[i];
    if (arg == option) {
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = "option " + option + " needs a value";
            return false;
        }
        value = args[++i];
        return true;
    }
    value = arg.substr(option.size() + 1); // --option=value
    if (value.empty()) {
        error = "option " + option + " needs a value";
        return false;
    }
    return true;
}

bool IsOption(const std::string& arg, const std::string& option)
{
    // rfind at position 0 is a prefix test; "--settingsX" does not match, since the '=' is
    // required.
    return arg == option || arg.rfind(option + "=", 0) == 0;
}

} // namespace

AppOptions CRelvaneApp::ParseOptions(const std::vector<std::string>& args)
{
    AppOptions options;
    // The loop stops at the first error, so only that one is reported.
    for (std::size_t i = 0; i < args.size() && options.error.empty(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (IsOption(arg, "--settings")) {
            if (TakeValue(args, i, "--settings", value, options.error))
                options.settings = value;
        } else if (IsOption(arg, "--adapter")) {
            if (!TakeValue(args, i, "--adapter", value, options.error))
                break;
            // The names relvane-cli takes (the settings' values, the menu's, the short ones, in any
            // case), read by the same code and refused with the same sentence.
            if (const std::optional<std::string> setting = AdapterSettingFromName(value))
                options.adapter = *setting;
            else
                options.error = "--adapter: unknown adapter '" + value + "'; the adapters are " + AdapterNamesList();
        } else if (IsOption(arg, "--device")) {
            if (TakeValue(args, i, "--device", value, options.error))
                options.device = value;
        } else if (IsOption(arg, "--speed")) {
            if (!TakeValue(args, i, "--speed", value, options.error))
                break;
            // The forms relvane-cli takes, read by the same parser, refused with the same sentence.
            if (const std::optional<int> code = SpeedCodeFromText(value))
                options.speed = *code;
            else
                options.error = SpeedOptionRefusal(value);
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg.rfind("--", 0) == 0) {
            options.error = "unknown option " + arg;
        }
        // Anything else (Qt's options such as -platform, and their values) is Qt's.
    }
    return options;
}

void CRelvaneApp::PrintHelp(std::ostream& stream)
{
    stream << "usage: relvane [--settings FILE] [--adapter NAME] [--device NAME] [--speed RATE]\n"
              "       relvane --help | --version\n\n"
              "The configuration utility of the PXU switch panels.\n\n"
              "  --settings FILE  use FILE as the settings file instead of Relvane.ini\n"
              "  --adapter NAME   the adapter for this run: \"Peak CAN Adapter\" (or peak, pcan), \"CAN USB\n"
              "                   Adapter\" (or canusb, slcan), \"EFI CAN Adapter\" (or j2534, efi),\n"
              "                   \"SocketCAN Adapter\" (or socketcan) or \"Simulated Panel\" (or sim),\n"
              "                   in any case, as for relvane-cli\n"
              "  --device NAME    the adapter list entry to open for this run (e.g. virtualcan:can0,\n"
              "                   virtualcan:tcp://127.0.0.1:35468/can0, Peak CAN - USB 1)\n"
              "  --speed RATE     the adapter bit rate for this run: 10k, 20k, 50k, 125k, 250k, 500k or\n"
              "                   1000k (also 500kbps, 250kbit/s, 500000, 0.5M, 1M), or a speed code\n"
              "                   1-7, as for relvane-cli\n"
              "  --help, -h       show this help\n"
              "  --version        show the version\n\n"
              "--adapter, --device and --speed are not written to the settings; choosing an adapter or a\n"
              "bit rate in the Interface menu replaces them.\n";
}

int CRelvaneApp::Main(int argc, char** argv)
{
    // argv + 1 skips the program name.
    const AppOptions options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::cerr << "relvane: " << options.error << "\n";
        PrintHelp(std::cerr);
        // A wrong command line prints the reason and the usage to stderr and exits with 2, before
        // any Qt object exists.
        return kExitUsage;
    }
    if (options.help) {
        PrintHelp(std::cout);
        return 0;
    }
    if (options.version) {
        std::cout << "relvane " << RELVANE_VERSION_STRING << "\n";
        return 0;
    }

    InstallQuietQtLog();
    // QApplication gets the original argc and argv, so Qt reads its own options that ParseOptions
    // let through.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Relvane"));
    QApplication::setApplicationVersion(QStringLiteral(RELVANE_VERSION_STRING));
    QApplication::setDesktopFileName(QStringLiteral("relvane"));
    QApplication::setWindowIcon(ProgramIcon());
    // Set before the window is constructed.
    if (options.settings)
        SetSettingsFileOverride(*options.settings);

    WindowOptions window;
    window.adapter = options.adapter;
    window.device = options.device;
    window.speed = options.speed;
    // The picture of the simulated panel exists before the window, because the Monitor page
    // builds its adapter while the window is being built; it then becomes the window's own.
    auto* picture = new CSimPanelPicture;
    window.factory = ShowSimulatedPanelsIn(picture, window.factory);
    CRelvaneDlg dialog(std::move(window));
    picture->SetOwner(&dialog);
    // The exit code is 0 whatever the dialog's result.
    dialog.exec();
    return 0;
}
