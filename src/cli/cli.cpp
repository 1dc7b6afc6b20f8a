/*
 * Holds the command registry and the shared helpers of the command-line front end. Commands enter
 * the registry by constructing CliRegistration objects; CliCommands returns a sorted copy,
 * FindCliCommand searches in registration order. CommandOptions learns a command's options by
 * running its handler with no arguments and a context whose declaredOptions is set, which makes
 * CParsedArgs::Parse copy the option table out and return false instead of parsing. The rest reads
 * an admin block or a configuration from a path or, for a path IsStandardStream accepts, from
 * /dev/stdin, and writes to standard output.
 */
#include "cli/cli.h"
#include "config/config_file.h"
#include "config/text_format.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <iostream>
#include <ostream>

const char* const kExitStatusHelp =
    "Exit codes (the same for every device command; the reason is on standard error):\n"
    "  0  done\n"
    "  1  refused: the panel refused (checksum mismatch, write or firmware rejected), or the\n"
    "     input was refused for what it holds, or a question was answered No\n"
    "  2  wrong command line (also settings whose identifiers no frame can carry)\n"
    "  3  the adapter or device could not be opened (or no adapter is chosen), or it failed\n"
    "  4  no panel answered (time-out)\n"
    "  5  a file could not be opened, read or written, or is not what the command takes (a\n"
    "     firmware file that is not an image)\n"
    "check exits 1 for an invalid file and diff 1 when the files differ, 2 for a file it cannot\n"
    "read.\n";

namespace {

std::vector<CliCommand>& Registry()
{
    // A function-local static is constructed on first use, so a CliRegistration run during any
    // translation unit's static initialisation can append to it whatever the initialisation order.
    static std::vector<CliCommand> commands;
    return commands;
}

} // namespace

CliRegistration::CliRegistration(const CliCommand& command)
{
    Registry().push_back(command);
}

std::vector<CliCommand> CliCommands()
{
    // Sorting a copy leaves the registry in registration order; strcmp orders names by bytes.
    std::vector<CliCommand> commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const CliCommand& a, const CliCommand& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

const CliCommand* FindCliCommand(const std::string& name)
{
    // With a duplicate name the first command registered is the one found.
    for (const CliCommand& command : Registry()) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

void PrintCommandUsage(std::ostream& stream, const CliCommand& command)
{
    stream << "usage: relvane-cli [--settings FILE] [--yes] " << command.usage << "\n";
    stream << "  " << command.summary << "\n";
    if (command.details)
        stream << command.details;
}

std::vector<CliOption> CommandOptions(const CliCommand& command)
{
    // A stream with no buffer sets badbit and drops everything written, so the handler's messages
    // go nowhere.
    std::ostream discard(nullptr);
    CCliPrompt prompt(discard);
    std::vector<CliOption> options;
    CliContext context{prompt, discard, discard};
    context.declaredOptions = &options;
    // Only handlers that reach CParsedArgs::Parse fill `options`; the handler's exit code is
    // ignored.
    command.handler(context, {});
    return options;
}

void PrintCommandOptions(std::ostream& stream, const CliCommand& command)
{
    stream << "Options:";
    for (const CliOption& option : CommandOptions(command)) {
        stream << ' ' << option.name;
        if (option.alias)
            stream << ' ' << option.alias;
    }
    stream << "\n";
}

int UsageError(CliContext& context, const std::string& command, const std::string& message)
{
    context.err << "relvane-cli " << command << ": " << message << "; see relvane-cli " << command << " --help\n";
    return kExitUsage;
}

bool CParsedArgs::Parse(CliContext& context, const CliCommand& command, const std::vector<std::string>& args,
                        const std::vector<CliOption>& options, std::size_t minPositionals, std::size_t maxPositionals)
{
    // Cleared first so a reused object keeps nothing from an earlier parse, even on the discovery
    // path.
    m_options.clear();
    m_positionals.clear();
    // On the discovery path nothing is parsed and false makes the handler stop.
    if (context.declaredOptions != nullptr) {
        *context.declaredOptions = options;
        return false;
    }
    const auto fail = [&](const std::string& message) {
        UsageError(context, command.name, message);
        return false;
    };

    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and any word not starting with '-' is positional, as is everything after
        // "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            m_positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only a "--" option is split at '=': "--speed=500" gives name "--speed" and value "500",
        // while "-s=500" is looked up whole and refused as unknown.
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const auto option = std::find_if(options.begin(), options.end(), [&](const CliOption& o) {
            return name == o.name || (o.alias && name == o.alias);
        });
        if (option == options.end())
            return fail("unknown option " + name);
        if (!option->takesValue) {
            if (inlineValue)
                return fail("option " + name + " takes no value");
            // Stored under the option's main name, so a value given by its alias is found by the
            // same key.
            m_options[option->name] = "";
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return fail("option " + name + " needs a value");
            // The next argument is taken as the value even when it starts with '-'.
            inlineValue = args[++i];
        }
        // A repeated option keeps its last value.
        m_options[option->name] = *inlineValue;
    }
    // The arguments are named by the command's synopsis.
    if (m_positionals.size() < minPositionals)
        return fail(std::string("missing argument (") + command.usage + ")");
    // The first surplus argument is named: with a maximum of 1, "a b" reports "b".
    if (m_positionals.size() > maxPositionals)
        return fail("unexpected argument " + m_positionals[maxPositionals] + " (" + command.usage + ")");
    return true;
}

std::optional<std::string> CParsedArgs::Value(const std::string& option) const
{
    const auto it = m_options.find(option);
    if (it == m_options.end())
        return std::nullopt;
    return it->second;
}

bool ReadAdminBlockFile(IPrompt& prompt, const std::string& path, ConfigImage& image)
{
    // O_CLOEXEC keeps the descriptor from leaking into a child process.
    const int fd = open(IsStandardStream(path) ? "/dev/stdin" : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        prompt.Ask(OpenErrorText("Error opening file", errno), "File reading error", PromptIcon::Error,
                   PromptButtons::Ok);
        return false;
    }
    // One byte more than a block, so that a longer file is told apart from a whole block.
    std::uint8_t bytes[kAdminBlockSize + 1];
    std::size_t count = 0;
    for (;;) {
        // Reads until end of file, an error, or the buffer is full, since one read may return less
        // than asked.
        const ssize_t n = read(fd, bytes + count, sizeof bytes - count);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file; any other error also stops, and the size check below reports what
        // was read.
        if (n <= 0)
            break;
        count += static_cast<std::size_t>(n);
        if (count == sizeof bytes)
            break;
    }
    close(fd);
    // A file one byte longer fills the buffer and gives count one past the block, so it is refused
    // like a short one.
    if (count != kAdminBlockSize) {
        prompt.Ask("Error reading file - read " + std::to_string(count) + " bytes but expected " +
                       std::to_string(kAdminBlockSize) + " bytes",
                   "File reading error", PromptIcon::Error, PromptButtons::Ok);
        return false;
    }
    std::copy(bytes, bytes + kAdminBlockSize, image.AdminBlock.begin());
    return true;
}

bool OpenConfigArgument(const std::string& path, ConfigImage& image, IPrompt& prompt, std::size_t* bytesRead)
{
    return OpenConfigFile(IsStandardStream(path) ? std::string("/dev/stdin") : path, image, prompt, bytesRead);
}

bool RefuseBinaryToTerminal(CliContext& context, const char* command)
{
    // Refused only when writing to the real std::cout and standard output is a terminal; any other
    // stream is never refused.
    if (&context.out != &std::cout || isatty(STDOUT_FILENO) != 1)
        return false;
    context.err << "relvane-cli " << command
                << ": not writing a binary configuration to a terminal; redirect standard output "
                   "(-o - > FILE.cfg, or | another program) or name a file with -o FILE.cfg\n";
    return true;
}

bool WriteStandardOutput(CliContext& context, const char* command, const void* data, std::size_t size, bool binary)
{
    // Text output is never refused, only binary output.
    if (binary && RefuseBinaryToTerminal(context, command))
        return false;
    context.out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Flushing makes a write error show in the stream state before it is checked.
    context.out.flush();
    if (!context.out) {
        context.err << "relvane-cli " << command << ": could not write standard output\n";
        return false;
    }
    return true;
}
