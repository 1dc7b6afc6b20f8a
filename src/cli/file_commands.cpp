// The file commands of relvane-cli: defaults, show, check and hex. They run the same code as the
// utility's File menu: ResetToDefaults, ReadConfigFile, SaveConfigFile, SaveHexFile.
#include "cli/cli.h"
#include "cli/config_json.h"
#include "config/text_format.h"
#include "config/config_fields.h"
#include "config/config_file.h"
#include "config/config_image.h"
#include "config/hex_export.h"
#include "config/page_rules.h"
#include "config/panel_types.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- the labels of show's level lines --------------------------------------------------------

struct Pxu2LevelField {
    // Byte offset handed to cfg::Pxu2Level; the array below fixes the order of the "Levels (PXU2)"
    // lines.
    std::size_t offset;
    const char* text;
};
const Pxu2LevelField kPxu2Levels[] = {
    {cfg::kPxu2NormalLedOn, "Normal LED On"},   {cfg::kPxu2AltLedOn, "Alternative LED On"},
    {cfg::kPxu2NormalEl, "Normal EL"},          {cfg::kPxu2AltEl, "Alternative EL"},
    {cfg::kPxu2NormalLedOff, "Normal LED Off"}, {cfg::kPxu2AltLedOff, "Alternative LED Off"},
};

struct LevelFieldText {
    // The field read through cfg::Level; kLevels lists the PXU1 level lines in the order show
    // prints them.
    cfg::LevelField field;
    const char* text;
};
const LevelFieldText kLevels[] = {
    {cfg::kNormalLedLevel, "Normal LED Level"}, {cfg::kAltLedLevel, "Alternative LED Level"},
    {cfg::kNormalElLevel, "Normal EL Level"},   {cfg::kAltElLevel, "Alternative EL Level"},
    {cfg::kSwitchDebounce, "Switch De-bounce"},
};

std::string ChecksumText(std::uint16_t value)
{
    // Always four uppercase hex digits after 0x, e.g. 171 gives "0x00AB".
    return FormatText("0x%04X", value);
}

// ---- reading a configuration file ------------------------------------------------------------

struct LoadedConfig {
    ConfigImage image;
    // Filled in by OpenConfigArgument through the pointer LoadConfig passes, and used to tell the
    // layout.
    std::size_t bytesRead = 0;
    // Only a length of exactly kReducedConfigSize counts as reduced; every other accepted length
    // is treated as the full layout.
    bool reduced() const { return bytesRead == kReducedConfigSize; }
};

// Reads the file as the utility's Open does; failures are shown through the prompt.
bool LoadConfig(CliContext& context, const std::string& path, LoadedConfig& loaded)
{
    // The bytesRead pointer is what tells callers the file's length; the return value only says
    // whether the file could be used.
    return OpenConfigArgument(path, loaded.image, context.prompt, &loaded.bytesRead);
}

// One checksum as stored in the image and as recomputed over it; valid means the two are equal.
struct ChecksumState {
    std::uint16_t stored;
    std::uint16_t computed;
    bool valid;
};

// Works on a copy so the caller's image keeps its stored checksum. The two checksum bytes at `at`
// are zeroed before summing the first `length` bytes, so the checksum does not feed into itself.
// For checksumV1 the checksumV0 bytes are summed as stored, because only the bytes at `at` are
// cleared.
ChecksumState ChecksumOf(const ConfigImage& image, std::size_t length, std::size_t at)
{
    ConfigImage copy = image;
    copy.ConfigBlock[at] = 0;
    copy.ConfigBlock[at + 1] = 0;
    const std::uint16_t computed = ComputeChecksum(copy.ConfigBlock.data(), length);
    // The stored value is read from the untouched image, not from the zeroed copy.
    const std::uint16_t stored = GetStoredChecksum(image.ConfigBlock.data(), at);
    return {stored, computed, stored == computed};
}

// ---- defaults ---------------------------------------------------------------------------------

int RunDefaults(CliContext& context, const std::vector<std::string>& args);
// The entry gives the command's name, usage line, one-line summary, handler and option help text.
const CliRegistration kDefaults{
    {"defaults", "defaults -o FILE.cfg",
     "write the default configuration (switch maps from the settings' panel-type switch counts)", RunDefaults,
     "  -o, --output FILE  the configuration file to write; an existing file is replaced only\n"
     "                     with --yes; - writes to standard output (not to a terminal)\n"}};

int RunDefaults(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    // -o takes a value and also answers to --output; the command takes no positional argument.
    if (!parsed.Parse(context, *FindCliCommand("defaults"), args, {{"-o", true, "--output"}}, 0, 0))
        return kExitUsage;
    const auto output = parsed.Value("-o");
    // An empty value, as in -o "", counts as missing and is a usage error.
    if (!output || output->empty()) {
        return UsageError(context, "defaults", "option -o FILE.cfg is required");
    }
    ConfigImage image;
    // The image is built in memory from the defaults; no file is read.
    ResetToDefaults(image);
    // "-" writes the whole kConfigBlockSize bytes, the full layout, to standard output instead of
    // a file.
    if (IsStandardStream(*output))
        return WriteStandardOutput(context, "defaults", image.ConfigBlock.data(), kConfigBlockSize, true)
            ? kExitOk
            : kExitFailure;
    // SaveConfigFile asks through the prompt about replacing an existing file; SaveStatus turns
    // its result into the exit code.
    return SaveStatus(SaveConfigFile(*output, image, context.prompt));
}

// ---- show -------------------------------------------------------------------------------------

QJsonObject ChecksumJson(const ChecksumState& state, bool applies)
{
    QJsonObject object;
    object["stored"] = QString::fromStdString(ChecksumText(state.stored));
    object["computed"] = QString::fromStdString(ChecksumText(state.computed));
    object["applies"] = applies;
    // "valid" is null when the checksum does not apply, so JSON readers can tell "not present"
    // from "invalid".
    object["valid"] = applies ? QJsonValue(state.valid) : QJsonValue();
    return object;
}

// Builds the JSON form of show. An empty path, as with --no-path, leaves out the "file" member.
// checksumV0 is always over the reduced size, while checksumV1 applies only to a full-layout file.
QJsonObject ShowJson(const std::string& path, const LoadedConfig& loaded)
{
    const ConfigImage& image = loaded.image;
    QJsonObject root;
    if (!path.empty())
        root["file"] = QString::fromStdString(path);
    root["bytesRead"] = static_cast<int>(loaded.bytesRead);
    root["layout"] = loaded.reduced() ? "reduced" : "full";
    AddFieldsJson(root, image);
    root["checksums"] = QJsonObject{
        {"checksumV0", ChecksumJson(ChecksumOf(image, kReducedConfigSize, cfg::kChecksumV0), true)},
        {"checksumV1", ChecksumJson(ChecksumOf(image, kConfigBlockSize, cfg::kChecksumV1), !loaded.reduced())}};
    AddUnusedBytesJson(root, image);
    return root;
}

void ShowChecksum(std::ostream& out, const char* name, const ChecksumState& state, bool applies)
{
    out << "  " << name << ": stored " << ChecksumText(state.stored);
    // Three outcomes: not applicable (reduced file), valid, or invalid with the recomputed value
    // shown for comparison.
    if (!applies)
        out << ", not in a 628-byte file\n";
    else if (state.valid)
        out << ", valid\n";
    else
        out << ", INVALID (computed " << ChecksumText(state.computed) << ")\n";
}

// Writes the text form of show, section by section in a fixed order. Column lines are formatted
// into the 256-byte buffer with snprintf, which cuts off anything longer.
void ShowText(std::ostream& out, const std::string& path, const LoadedConfig& loaded)
{
    const ConfigImage& image = loaded.image;
    char line[256];
    // Without a path (--no-path) the first line says only the size, so that two outputs of
    // files at different places (git's textconv on temporary files) differ only in the fields.
    out << "File: " << (path.empty() ? "" : path + " ") << "(" << loaded.bytesRead << " bytes, "
        << (loaded.reduced() ? "reduced layout; bytes 628-1623 show the defaults" : "full layout") << ")\n";
    const int type = cfg::PanelTypeIndex(image);
    out << "Panel name:     \"" << cfg::PanelName(image) << "\"\n";
    out << "Panel type:     " << type << " \"" << PanelTypeName(type) << "\"\n";
    out << "Auto-detect:    " << (cfg::PanelAutoDetect(image) ? "on" : "off") << "\n";
    // Only versions 1 and 0 get a layout note; any other value is printed bare.
    out << "Config version: " << static_cast<int>(cfg::ConfigVersion(image))
        << (cfg::ConfigVersion(image) == 1       ? " (full layout)"
                : cfg::ConfigVersion(image) == 0 ? " (reduced layout)"
                                                 : "")
        << "\n\n";

    out << "Switches\n";
    out << "  No  Name                Max Init Mode   Green        Red          Press ms  Release ms  Group NoSel  Map (types 0-7)\n";
    for (int i = 0; i < kSwitchCount; ++i) {
        // Press and release times are stored in units of 100 ms, so a stored 3 prints 300. Switch
        // numbers and group numbers are printed 1-based, and the name is quoted and padded to 18
        // columns.
        std::snprintf(line, sizeof line, "  %02d  %-18s  %3d %4d %-6s %-12s %-12s %8d  %10d  %5d %-5s ", i + 1,
                      ("\"" + cfg::SwitchName(image, i) + "\"").c_str(), cfg::MaxPosition(image, i),
                      cfg::InitialPosition(image, i), cfg::IsLatching(image, i) ? "Latch" : "Moment",
                      fields::ItemText(rules::LedSourceItems(), cfg::GreenLedSource(image, i)).c_str(),
                      fields::ItemText(rules::LedSourceItems(), cfg::RedLedSource(image, i)).c_str(),
                      cfg::PressTime(image, i) * 100, cfg::ReleaseTime(image, i) * 100, cfg::GroupIndex(image, i) + 1,
                      cfg::AllowNoSelection(image, i) ? "yes" : "no");
        out << line;
        // One column per panel type. A position equal to kSwitchNotUsed prints "N/A"; every column
        // but the eighth is followed by a blank.
        for (int k = 0; k < kPanelTypeCount; ++k) {
            const std::uint8_t position = cfg::SwitchMap(image, i, k);
            out << (position == cfg::kSwitchNotUsed ? "N/A" : FormatText("%3u", position)) << (k < 7 ? " " : "");
        }
        out << "\n";
    }

    out << "\nLevels (PXU1)\n";
    for (const LevelFieldText& level : kLevels) {
        std::snprintf(line, sizeof line, "  %-22s %d\n", (std::string(level.text) + ":").c_str(),
                      cfg::Level(image, level.field));
        out << line;
    }
    out << "  LED Switch:            " << fields::SwitchRefText(image, cfg::LedSwitch(image)) << "\n";
    out << "  EL Switch:             " << fields::SwitchRefText(image, cfg::ElSwitch(image)) << "\n";

    out << "\nUpdate settings\n";
    out << "  Send Update On Switch Change: " << (cfg::UpdateOnChange(image) ? "yes" : "no") << "\n";
    out << "  Send Periodic Update:         " << (cfg::UpdatePeriodic(image) ? "yes" : "no") << "\n";
    out << "  Update Period (ms):           " << cfg::UpdatePeriodMs(image) << "\n";

    out << "\nCAN bus\n";
    // Shows the speed's name from SpeedItems next to the raw stored index.
    out << "  Speed:      " << rules::SpeedItems()[cfg::CanSpeedIndex(image)] << " (index " << cfg::CanSpeedIndex(image)
        << ")\n";
    out << "  Terminated: " << (cfg::CanTerminated(image) ? "yes" : "no") << "\n";
    // Each panel identifier is printed with its name from PanelIdNames and formatted by
    // fields::IdText.
    for (int k = 0; k < kPanelIdCount; ++k) {
        std::snprintf(line, sizeof line, "  %-20s %s\n", (rules::PanelIdNames()[k] + ":").c_str(),
                      fields::IdText(GetPanelId(image, k)).c_str());
        out << line;
    }

    out << "\nExtra switch settings (export values 0-7)\n";
    for (int i = 0; i < kSwitchCount; ++i) {
        std::snprintf(line, sizeof line, "  %02d ", i + 1);
        out << line;
        // Eight export values per switch, printed right-aligned in five columns each.
        for (int v = 0; v < 8; ++v) {
            std::snprintf(line, sizeof line, " %5u", cfg::ExportValue(image, i, v));
            out << line;
        }
        out << "\n";
    }

    out << "\nCAN-Bus Export messages\n";
    // Each export gets a header line with its settings, then one line for each of its eight data
    // bytes.
    for (int e = 0; e < kExportCount; ++e) {
        out << "  Export " << e + 1 << ": destination " << fields::IdText(cfg::DestinationId(image, e))
            << ", send on change " << (cfg::ExportOnChange(image, e) ? "yes" : "no") << ", send periodically "
            << (cfg::ExportPeriodic(image, e) ? "yes" : "no") << ", period " << cfg::ExportPeriodMs(image, e)
            << " ms\n";
        for (int b = 0; b < 8; ++b) {
            const std::uint8_t format = cfg::FormatCode(image, e, b);
            const std::uint8_t value = cfg::ValueIndex(image, e, b);
            out << "    byte " << b << ": " << fields::ItemText(rules::FormatItems(), format);
            // A byte whose format and value are both zero shows only the format's item text.
            if (format != 0 || value != 0)
                out << " / " << fields::ExportValueText(format, value);
            out << "\n";
        }
    }

    out << "\nLevels (PXU2)\n";
    for (const Pxu2LevelField& level : kPxu2Levels) {
        std::snprintf(line, sizeof line, "  %-20s %u\n", (std::string(level.text) + ":").c_str(),
                      cfg::Pxu2Level(image, level.offset));
        out << line;
    }

    out << "\nChecksums\n";
    ShowChecksum(out, "checksumV0", ChecksumOf(image, kReducedConfigSize, cfg::kChecksumV0), true);
    // checksumV1 is marked not applicable for a reduced file instead of being reported invalid.
    ShowChecksum(out, "checksumV1", ChecksumOf(image, kConfigBlockSize, cfg::kChecksumV1), !loaded.reduced());
}

int RunShow(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kShow{
    {"show", "show FILE.cfg [--json] [--no-path]",
     "decode every field of a configuration file, and whether its checksums are valid", RunShow,
     "  --json     print the same as JSON\n"
     "  --no-path  leave the file's path out (for git's textconv, which shows temporary files)\n"}};

// A file that cannot be read gives kExitFile here, whereas check returns kExitFailure for the same
// case.
int RunShow(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    if (!parsed.Parse(context, *FindCliCommand("show"), args, {{"--json", false}, {"--no-path", false}}, 1, 1))
        return kExitUsage;
    const std::string& path = parsed.Positionals()[0];
    LoadedConfig loaded;
    if (!LoadConfig(context, path, loaded))
        return kExitFile;
    // --no-path blanks the path before both the JSON and the text output, so neither shows it.
    const std::string shownPath = parsed.Has("--no-path") ? std::string() : path;
    if (parsed.Has("--json"))
        context.out << QJsonDocument(ShowJson(shownPath, loaded)).toJson(QJsonDocument::Indented).toStdString();
    else
        ShowText(context.out, shownPath, loaded);
    return kExitOk;
}

// ---- check ------------------------------------------------------------------------------------

int RunCheck(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kCheck{
    {"check", "check FILE.cfg", "exit 0 when the file's length is accepted and its checksums are valid, 1 otherwise",
     RunCheck, "  A 628-byte file carries only checksumV0; a 1624-byte file both checksums.\n"}};

// Exits 0 only when the file loads and every checksum that applies is valid. A load failure also
// gives kExitFailure, keeping the exit code to 0 or 1.
int RunCheck(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    if (!parsed.Parse(context, *FindCliCommand("check"), args, {}, 1, 1))
        return kExitUsage;
    const std::string& path = parsed.Positionals()[0];
    LoadedConfig loaded;
    if (!LoadConfig(context, path, loaded))
        return kExitFailure;

    context.out << path << ": " << loaded.bytesRead << " bytes, " << (loaded.reduced() ? "reduced" : "full")
                << " layout\n";
    bool ok = true;
    // Each checksum goes to standard output. An invalid one is also written to the error stream
    // with both values, and it makes the result a failure.
    const auto report = [&](const char* name, const ChecksumState& state) {
        context.out << name << " " << ChecksumText(state.stored) << ": " << (state.valid ? "valid" : "invalid") << "\n";
        if (!state.valid) {
            context.err << name << " is invalid: stored " << ChecksumText(state.stored) << ", computed "
                        << ChecksumText(state.computed) << "\n";
            ok = false;
        }
    };
    report("checksumV0", ChecksumOf(loaded.image, kReducedConfigSize, cfg::kChecksumV0));
    // A reduced file has no checksumV1, so only checksumV0 is checked for it.
    if (!loaded.reduced())
        report("checksumV1", ChecksumOf(loaded.image, kConfigBlockSize, cfg::kChecksumV1));
    return ok ? kExitOk : kExitFailure;
}

// ---- hex --------------------------------------------------------------------------------------

int RunHex(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kHex{
    {"hex", "hex FILE.cfg -o OUT.hex [--reduced] [--admin ADMIN.bin]",
     "recompute the checksums and export Intel HEX (1624 bytes, or 628 with --reduced)", RunHex,
     "  -o, --output FILE    the hex file to write; an existing file is replaced only with --yes;\n"
     "                       - writes to standard output\n"
     "  --reduced            export the 628 bytes of the reduced layout (firmware before 0.11);\n"
     "                       configVersion is exported as the file holds it\n"
     "  --admin ADMIN.bin    also export this 24-byte admin block at 0x3A000 (admin mode)\n"}};

int RunHex(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    if (!parsed.Parse(context, *FindCliCommand("hex"), args,
                      {{"-o", true, "--output"}, {"--reduced", false}, {"--admin", true}}, 1, 1))
        return kExitUsage;
    const auto output = parsed.Value("-o");
    if (!output || output->empty()) {
        return UsageError(context, "hex", "option -o OUT.hex is required");
    }
    LoadedConfig loaded;
    // The admin block, when given, is read into the same image after the configuration file.
    if (!LoadConfig(context, parsed.Positionals()[0], loaded))
        return kExitFile;
    const auto admin = parsed.Value("--admin");
    if (admin && !ReadAdminBlockFile(context.prompt, *admin, loaded.image))
        return kExitFile;

    // Recomputed after both reads, so the exported checksums always match what is written out,
    // whatever the file had stored.
    UpdateChecksums(loaded.image);
    // No one is asked: the option decides, and the line says so.
    if (parsed.Has("--reduced"))
        context.prompt.SetAnswer("Is target firmware 0.11 or later", PromptAnswer::No,
                                 "628 bytes (--reduced given: before 0.11)");
    else
        context.prompt.SetAnswer("Is target firmware 0.11 or later", PromptAnswer::Yes,
                                 "1624 bytes (--reduced not given: 0.11 or later)");
    if (IsStandardStream(*output)) {
        // The same question and line as the export to a file.
        const bool full = context.prompt.Ask("Is target firmware 0.11 or later", "Configuration Version",
                                             PromptIcon::Question, PromptButtons::YesNo) == PromptAnswer::Yes;
        const std::string text =
            BuildHexText(loaded.image, admin.has_value(), full ? kConfigBlockSize : kReducedConfigSize);
        return WriteStandardOutput(context, "hex", text.data(), text.size(), false) ? kExitOk : kExitFailure;
    }
    // SaveHexFile asks the same firmware question through the prompt, so the preset answer picks
    // the exported size here as well.
    return SaveStatus(SaveHexFile(*output, loaded.image, admin.has_value(), context.prompt));
}

} // namespace

// Gives callers outside this file the same JSON as show --json. An empty path leaves out "file",
// and bytesRead decides the layout and whether checksumV1 applies.
QJsonObject ConfigToJson(const std::string& path, const ConfigImage& image, std::size_t bytesRead)
{
    return ShowJson(path, LoadedConfig{image, bytesRead});
}
