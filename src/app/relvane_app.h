#pragma once
// The application: reads the command line, creates the main window and runs it as a modal
// dialog; when the window ends, the application ends.
//
//   relvane [--settings FILE] [--adapter NAME] [--device NAME] [--speed RATE]
//   relvane --help | --version
//
// --settings uses FILE as the settings file; --adapter, --device and --speed choose the
// adapter, the adapter list entry opened and the bit rate for this run only (the settings keep
// their values); --speed takes the bit rate in relvane-cli's forms (500k, 500000, 0.5M, 6). Qt's own options (-platform, -style, ...) are passed on to Qt.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct AppOptions {
    std::optional<std::string> settings;
    std::optional<std::string> adapter;
    std::optional<std::string> device;
    std::optional<int> speed;
    bool help = false;
    bool version = false;
    std::string error; // not empty: the command line is wrong
};

class CRelvaneApp {
public:
    static constexpr int kExitUsage = 2;

    // Parses the arguments after the program name. Arguments with a single dash belong to Qt.
    static AppOptions ParseOptions(const std::vector<std::string>& args);
    static void PrintHelp(std::ostream& stream);
    // The whole program.
    static int Main(int argc, char** argv);
};
