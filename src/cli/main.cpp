// relvane-cli: the scripted twin of the utility. Global options, then one command of the table
// in cli.h; each command lives in its own source file.
#include "cli/cli.h"
#include "config/settings.h"
#include "link/quiet_qt_log.h"
#include "relvane_version.h"

#include <QCoreApplication>

#include <iostream>

namespace {

// The end of the one line that says what is wrong with the command line.
constexpr const char* kSeeHelp = "; see relvane-cli --help\n";

// Prints the general help: the fixed option text, then each entry of CliCommands() as its usage
// line and an indented summary, then kExitStatusHelp. main sends it to standard output when help
// was asked for, and to standard error when no command was given.
void PrintHelp(std::ostream& stream)
{
    stream << "usage: relvane-cli [--settings FILE] [--yes] <command> [arguments]\n"
              "       relvane-cli <command> --help\n\n"
              "Global options (also accepted after the command):\n"
              "  --settings FILE  use FILE as the settings file instead of Relvane.ini\n"
              "  --yes, -y        answer Yes to every question (e.g. overwriting an output file);\n"
              "                   without it questions are answered No\n"
              "  --help, -h       show this help\n"
              "  --version        show the version\n"
              "The device options --adapter, --device and --speed of the device commands are\n"
              "accepted before the command too. A file argument - is standard input, -o - standard\n"
              "output.\n\n"
              "Commands:\n";
    for (const CliCommand& command : CliCommands())
        stream << "  " << command.usage << "\n      " << command.summary << "\n";
    stream << "\n" << kExitStatusHelp;
}

// Options of the device commands that may also stand before the command name.
bool IsDeviceOption(const std::string& arg)
{
    // rfind(prefix, 0) == 0 is a starts-with test, so both "--speed 500" and "--speed=500" match,
    // while a longer word such as "--speedy" does not.
    for (const char* name : {"--adapter", "--device", "--speed"})
        if (arg == name || arg.rfind(std::string(name) + "=", 0) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    InstallQuietQtLog();
    // An application object for the commands that run Qt timers and event loops.
    QCoreApplication app(argc, argv);

    // The command's own arguments, in the order given; main adds any leading device options in
    // front of them before the handler runs.
    std::vector<std::string> rest;
    std::vector<std::string> leadingDeviceOptions; // handed to the command before its arguments
    std::string settingsFile;
    bool assumeYes = false;
    bool help = false;
    std::string commandName;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // j starts at i, so the "--" itself is passed on too, and the command's own parser sees
        // where the options end.
        if (arg == "--") { // everything after belongs to the command
            for (int j = i; j < argc; ++j)
                rest.push_back(argv[j]);
            break;
        }
        // --settings is taken before or after the command. substr(11) drops the 11 characters of
        // "--settings=". An empty value is refused in both forms, e.g. "--settings=".
        if (arg == "--settings" || arg.rfind("--settings=", 0) == 0) {
            if (arg == "--settings") {
                if (i + 1 >= argc) {
                    std::cerr << "relvane-cli: option --settings needs a value" << kSeeHelp;
                    return kExitUsage;
                }
                settingsFile = argv[++i];
            } else {
                settingsFile = arg.substr(11);
            }
            if (settingsFile.empty()) {
                std::cerr << "relvane-cli: option --settings needs a value" << kSeeHelp;
                return kExitUsage;
            }
        } else if (commandName.empty() && IsDeviceOption(arg)) {
            leadingDeviceOptions.push_back(arg);
            if (arg.find('=') == std::string::npos) {
                if (i + 1 >= argc) {
                    std::cerr << "relvane-cli: option " << arg << " needs a value" << kSeeHelp;
                    return kExitUsage;
                }
                leadingDeviceOptions.push_back(argv[++i]);
            }
        } else if (arg == "--yes" || arg == "-y") {
            assumeYes = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version" && commandName.empty()) {
            std::cout << "relvane-cli " << RELVANE_VERSION_STRING << "\n";
            return kExitOk;
        } else if (commandName.empty() && !(arg.size() > 1 && arg[0] == '-')) {
            commandName = arg;
        } else if (commandName.empty()) {
            std::cerr << "relvane-cli: unknown option " << arg << kSeeHelp;
            return kExitUsage;
        } else {
            rest.push_back(arg);
        }
    }

    // "help NAME" works like "NAME --help"; a bare "help" leaves the name empty and so prints the
    // general help.
    if (commandName == "help") {
        commandName = rest.empty() ? std::string() : rest.front();
        help = true;
    }
    // With no command, explicit help goes to standard output with kExitOk; otherwise the same text
    // goes to standard error with kExitUsage.
    if (commandName.empty()) {
        PrintHelp(help ? std::cout : std::cerr);
        return help ? kExitOk : kExitUsage;
    }
    const CliCommand* command = FindCliCommand(commandName);
    if (command == nullptr) {
        std::cerr << "relvane-cli: unknown command '" << commandName << "'" << kSeeHelp;
        return kExitUsage;
    }
    // Help is answered before the settings override is applied, so printing help never touches the
    // settings file.
    if (help) {
        PrintCommandUsage(std::cout, *command);
        PrintCommandOptions(std::cout, *command);
        return kExitOk;
    }

    if (!settingsFile.empty())
        SetSettingsFileOverride(settingsFile);

    // Leading device options go in front, so the command sees them as if they had followed its
    // name.
    rest.insert(rest.begin(), leadingDeviceOptions.begin(), leadingDeviceOptions.end());

    // The prompt is installed globally only while the handler runs. Without --yes every question
    // is answered No, and the decline hint is shown.
    CCliPrompt prompt(std::cerr);
    prompt.SetDefaultAnswer(assumeYes ? PromptAnswer::Yes : PromptAnswer::No);
    prompt.SetDeclineHint("use --yes to answer Yes");
    SetCurrentPrompt(&prompt);
    CliContext context{prompt, std::cout, std::cerr, assumeYes};
    const int code = command->handler(context, rest);
    // Standard output is flushed before the prompt is cleared and the exit code returned.
    std::cout.flush();
    SetCurrentPrompt(nullptr);
    return code;
}
