#pragma once
// The command framework of relvane-cli. Each command is one entry of a table (name, usage,
// summary, handler) and registers itself from its own source file with a static
// CliRegistration, so new commands are added by adding a file to the executable's sources:
//
//   namespace {
//   int RunReset(CliContext& context, const std::vector<std::string>& args) { ... }
//   const CliRegistration reg{{"reset", "reset [--device NAME]", "restart the panel", RunReset}};
//   }
//
// Handlers return the process exit code (an ExitStatus). Messages of the system go through
// context.prompt (printed on standard error, questions answered from the options); results go
// to context.out.
#include "config/config_file.h"
#include "config/config_image.h"
#include "config/prompt.h"
#include "cli/cli_prompt.h"

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What relvane-cli's exit code says, the same for every command (the reason is always on
// standard error). A script may act on each number; they are listed in --help and the manual.
enum ExitStatus : int {
    kExitOk = 0, // done
    kExitFailure = 1, // refused: by the panel (checksum mismatch, write or firmware rejected), or
    // the input was refused for what it holds; also a declined question
    kExitUsage = 2, // the command line itself was wrong (or settings no command can run with)
    kExitAdapter = 3, // the adapter or device could not be opened, or failed during the exchange
    kExitNoPanel = 4, // no panel answered (time-out)
    kExitFile = 5, // a file could not be opened, read or written, or is not what the command
    // takes (a firmware file that is not an image)
};

// The exit codes as --help lists them.
extern const char* const kExitStatusHelp;

namespace cli {
struct RunReport;
}
struct CliOption;

struct CliContext {
    CCliPrompt& prompt;
    std::ostream& out;
    std::ostream& err;
    bool assumeYes = false; // --yes: every question of the system is answered Yes
    cli::RunReport* report = nullptr; // set while a device command with a report runs
    // Set while the options of a command are listed (CommandOptions): CParsedArgs::Parse then
    // copies the options it was given here and fails without a word, so that the handler
    // returns before doing anything.
    std::vector<CliOption>* declaredOptions = nullptr;
};

using CliHandler = int (*)(CliContext& context, const std::vector<std::string>& args);

struct CliCommand {
    const char* name;
    const char* usage; // the arguments after the command name, e.g. "show FILE.cfg [--json]"
    const char* summary; // one line for the command list
    CliHandler handler;
    const char* details = nullptr; // more lines for "<command> --help", optional
};

struct CliRegistration {
    explicit CliRegistration(const CliCommand& command);
};

// Every registered command, sorted by name.
std::vector<CliCommand> CliCommands();
const CliCommand* FindCliCommand(const std::string& name);
// Prints "usage: relvane-cli [global options] <usage>" (and the details) to `stream`.
void PrintCommandUsage(std::ostream& stream, const CliCommand& command);

// A command line that is wrong, told in one line on context.err, with where to read more:
// "relvane-cli send: \"12G#00\": ...; see relvane-cli send --help". Returns kExitUsage.
int UsageError(CliContext& context, const std::string& command, const std::string& message);

// Options of one command: which options exist and whether each takes a value. Parses the
// arguments into positionals and options; on an error prints it in one line (UsageError) and
// returns false.
struct CliOption {
    const char* name; // "-o", "--json"
    bool takesValue;
    const char* alias = nullptr; // another spelling, e.g. "--output" for "-o"
};

// The options `command` takes, as its handler hands them to CParsedArgs::Parse (the global
// options of main are not among them). The handler runs without arguments and stops at Parse.
std::vector<CliOption> CommandOptions(const CliCommand& command);
// The line "Options: NAME ..." of "<command> --help": every option of CommandOptions with its
// other spelling, in the order the command declares them, and nothing else.
void PrintCommandOptions(std::ostream& stream, const CliCommand& command);

class CParsedArgs {
public:
    bool Parse(CliContext& context, const CliCommand& command, const std::vector<std::string>& args,
               const std::vector<CliOption>& options, std::size_t minPositionals, std::size_t maxPositionals);

    bool Has(const std::string& option) const { return m_options.count(option) != 0; }
    std::optional<std::string> Value(const std::string& option) const;
    const std::vector<std::string>& Positionals() const { return m_positionals; }

private:
    std::map<std::string, std::string> m_options;
    std::vector<std::string> m_positionals;
};

// Reads a 24-byte admin block file into the image's admin block. Failures ("Error opening file -
// returned %d", "Error reading file - read %d bytes but expected %d bytes") go to the prompt.
bool ReadAdminBlockFile(IPrompt& prompt, const std::string& path, ConfigImage& image);

// The exit code of a save: 0 saved, 1 an existing file was kept (the question was answered No),
// 5 the file could not be written.
inline ExitStatus SaveStatus(SaveOutcome outcome)
{
    return outcome == SaveOutcome::Saved ? kExitOk : outcome == SaveOutcome::Declined ? kExitFailure : kExitFile;
}

// ---- "-" as a file argument ----------------------------------------------------------------------

// True for "-", which stands for standard input (an input file) or standard output (-o).
inline bool IsStandardStream(const std::string& path)
{
    return path == "-";
}

// Opens a configuration file argument as the Open command does (OpenConfigFile); "-" reads
// standard input.
bool OpenConfigArgument(const std::string& path, ConfigImage& image, IPrompt& prompt, std::size_t* bytesRead = nullptr);

// True (and a sentence on context.err) when binary data must not go to standard output because
// it is a terminal; called before anything else is done, so that nothing is done in vain.
bool RefuseBinaryToTerminal(CliContext& context, const char* command);

// Writes the output of "-o -" to standard output (context.out). Binary data (a configuration
// image) is refused when standard output is a terminal, with a sentence that says how to
// redirect it. False (and the reason on context.err) when refused or not written.
bool WriteStandardOutput(CliContext& context, const char* command, const void* data, std::size_t size, bool binary);
