// relvane-cli dbc: the panel's frames as a CAN database, the File menu's Export DBC.
#include "cli/cli.h"
#include "config/config_file.h"
#include "config/dbc_export.h"
#include "config/panel_types.h"

#include <ostream>

namespace {

// Declared ahead of the registration so that the command table below can name the function before
// its definition.
int RunDbc(CliContext& context, const std::vector<std::string>& args);
// The command entry: name, synopsis, one-line summary, the function to run and the option help.
// RunDbc looks this entry up again by name through FindCliCommand("dbc") to parse its arguments.
const CliRegistration kDbc{
    {"dbc", "dbc FILE.cfg -o FILE.dbc", "write a CAN database (DBC) of the panel's reports and export messages", RunDbc,
     "  -o, --output FILE    the DBC file to write; an existing file is replaced only with --yes;\n"
     "                       - writes to standard output\n"
     "  The panel type's name comes from the settings (\"DeviceName%d\"). Export messages that\n"
     "  cannot be described (an identifier too large for its frame kind, or one that another\n"
     "  message already uses) are left out and named on standard error.\n"}};

int RunDbc(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    // Exactly one positional argument, the configuration file. "-o" takes a value and has
    // "--output" as its long form. A parse failure has already printed its message, so only the
    // exit code is returned.
    if (!parsed.Parse(context, *FindCliCommand("dbc"), args, {{"-o", true, "--output"}}, 1, 1))
        return kExitUsage;
    const auto output = parsed.Value("-o");
    // A missing "-o" and an empty value such as "-o ''" are refused the same way.
    if (!output || output->empty()) {
        return UsageError(context, "dbc", "option -o FILE.dbc is required");
    }
    ConfigImage image;
    if (!OpenConfigArgument(parsed.Positionals()[0], image, context.prompt))
        return kExitFile;
    DbcOptions options;
    // The DBC names the panel type through the image's panel type index, as the help text says.
    options.panelTypeName = PanelTypeName(cfg::PanelTypeIndex(image));
    std::vector<std::string> notes;
    // For standard output the whole text is built in memory first. Its notes go to standard error
    // before the text is written.
    if (IsStandardStream(*output)) {
        const std::string text = BuildDbcText(image, options, &notes);
        for (const std::string& note : notes)
            context.err << "relvane-cli dbc: " << note << "\n";
        return WriteStandardOutput(context, "dbc", text.data(), text.size(), false) ? kExitOk : kExitFailure;
    }
    // For a file, SaveDbcFile both builds and saves, and may ask before replacing an existing
    // file. The notes it collected are printed whatever the outcome.
    const SaveOutcome outcome = SaveDbcFile(*output, image, options, context.prompt, &notes);
    for (const std::string& note : notes)
        context.err << "relvane-cli dbc: " << note << "\n";
    return SaveStatus(outcome);
}

} // namespace
