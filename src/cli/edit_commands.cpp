// The commands that keep configurations as text: diff (fields that differ between two files),
// set (change fields by name with the pages' checks) and build (the reverse of show --json).
#include "cli/cli.h"
#include "cli/config_json.h"
#include "config/atomic_file.h"
#include "config/config_bytes.h"
#include "config/config_file.h"
#include "config/config_fields.h"
#include "config/config_image.h"
#include "config/text_format.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <ostream>

namespace {

// ---- the fields of an image, by the names show prints ---------------------------------------------

struct FieldText {
    std::string name;
    std::string text;
    bool reduced; // the field lies in the reduced layout (bytes 0-627)
};

std::vector<FieldText> DescribeFields(const ConfigImage& image)
{
    std::vector<FieldText> described;
    for (const fields::FieldAt& item : fields::Listing()) {
        if (item.field->diffName != nullptr)
            described.push_back(
                {fields::DiffName(*item.field, item.at), item.field->text(image, item.at), item.field->reduced});
    }
    described.push_back({"checksumV0", FormatText("0x%04X", cfg::StoredChecksumV0(image)), true});
    described.push_back({"checksumV1", FormatText("0x%04X", cfg::StoredChecksumV1(image)), false});
    return described;
}

// ---- reading and writing files -------------------------------------------------------------------

struct FileImage {
    std::string path;
    ConfigImage image;
    std::size_t bytesRead = 0;
    bool reduced() const { return bytesRead == kReducedConfigSize; }
};

bool LoadFile(CliContext& context, const std::string& path, FileImage& file)
{
    file.path = path;
    return OpenConfigArgument(path, file.image, context.prompt, &file.bytesRead);
}

// Saves the image as the Save command does (an existing file is replaced only when the question
// is answered Yes, or always with `replace`), `size` bytes of it: 1624, or 628 for a reduced file;
// returns the exit code (SaveStatus).
ExitStatus SaveFile(CliContext& context, const char* command, const std::string& path, const ConfigImage& image,
                    std::size_t size, bool replace)
{
    if (IsStandardStream(path)) // -o -
        return WriteStandardOutput(context, command, image.ConfigBlock.data(), size, true) ? kExitOk : kExitFailure;
    if (replace)
        context.prompt.SetAnswer("File already exists. Overwrite file?", PromptAnswer::Yes,
                                 "replaced (in place: set writes back the file it read)");
    if (size == kConfigBlockSize)
        return SaveStatus(SaveConfigFile(path, image, context.prompt));
    if (!ConfirmOverwrite(path, context.prompt))
        return kExitFailure;
    relvane::CAtomicFile file;
    if (const int error = file.Open(path); error != 0) {
        context.prompt.Ask(OpenErrorText("Error opening file", error), "File saving error", PromptIcon::Error,
                           PromptButtons::Ok);
        return kExitFile;
    }
    const std::size_t written = file.Write(image.ConfigBlock.data(), size);
    if (written != size || file.Commit() != 0) {
        context.prompt.Ask(FormatText("Error saving file - wrote %d bytes but expected %d bytes",
                                      static_cast<int>(written), static_cast<int>(size)),
                           "File saving error", PromptIcon::Error, PromptButtons::Ok);
        return kExitFile;
    }
    context.prompt.Ask("Data saved", "File write complete", PromptIcon::Information, PromptButtons::Ok);
    return kExitOk;
}

// ---- diff -------------------------------------------------------------------------------------

int RunDiff(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kDiff{
    {"diff", "diff A.cfg B.cfg [--json]",
     "list every field that differs between two configuration files; exit 0 when they hold the "
     "same configuration, 1 when they differ",
     RunDiff,
     "  --json  print the differences as JSON\n"
     "  Fields are named as show prints them; unused bytes that differ are listed by offset, and\n"
     "  each file's checksums are reported. A 628-byte file is compared as its reduced layout\n"
     "  (bytes 0-627). Exit 2 on a wrong command line or a file that cannot be read.\n"}};

struct ChecksumReport {
    bool v0Valid;
    bool v1Applies;
    bool v1Valid;
};

ChecksumReport ChecksumsOf(const FileImage& file)
{
    return {IsChecksumV0Valid(file.image), !file.reduced(), IsChecksumV1Valid(file.image)};
}

std::string ChecksumLine(const FileImage& file)
{
    const ChecksumReport r = ChecksumsOf(file);
    std::string line =
        file.path + ": " + std::to_string(file.bytesRead) + " bytes, checksumV0 " + (r.v0Valid ? "valid" : "INVALID");
    if (r.v1Applies)
        line += std::string(", checksumV1 ") + (r.v1Valid ? "valid" : "INVALID");
    return line;
}

int RunDiff(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    if (!parsed.Parse(context, *FindCliCommand("diff"), args, {{"--json", false}}, 2, 2))
        return kExitUsage;
    if (IsStandardStream(parsed.Positionals()[0]) && IsStandardStream(parsed.Positionals()[1])) {
        context.err << "relvane-cli diff: standard input (-) can be only one of the two files\n";
        return kExitUsage;
    }
    FileImage files[2];
    for (int n = 0; n < 2; ++n) {
        if (!LoadFile(context, parsed.Positionals()[n], files[n]))
            return kExitUsage; // 1 means "they differ"; a file that cannot be read is trouble
    }
    const bool reducedOnly = files[0].reduced() || files[1].reduced();
    const std::size_t compared = reducedOnly ? kReducedConfigSize : kConfigBlockSize;

    struct Difference {
        std::string name, a, b;
    };
    std::vector<Difference> differences;
    const std::vector<FieldText> a = DescribeFields(files[0].image);
    const std::vector<FieldText> b = DescribeFields(files[1].image);
    std::vector<Difference> checksums;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i].reduced || !reducedOnly) && a[i].text != b[i].text)
            (a[i].name.rfind("checksum", 0) == 0 ? checksums : differences)
                .push_back({a[i].name, a[i].text, b[i].text});
    }
    struct UnusedDifference {
        std::size_t offset, length;
        std::string a, b;
    };
    std::vector<UnusedDifference> unused;
    for (const cfg::ByteRange& range : cfg::UnusedRanges()) {
        if (range.offset >= compared)
            continue;
        // Runs of differing bytes inside the range.
        const std::vector<std::uint8_t> x = cfg::GetBytes(files[0].image, range);
        const std::vector<std::uint8_t> y = cfg::GetBytes(files[1].image, range);
        for (std::size_t i = 0; i < range.length;) {
            if (x[i] == y[i]) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < range.length && x[end] != y[end])
                ++end;
            unused.push_back(
                {range.offset + i, end - i,
                 HexBytes({x.begin() + static_cast<std::ptrdiff_t>(i), x.begin() + static_cast<std::ptrdiff_t>(end)}),
                 HexBytes({y.begin() + static_cast<std::ptrdiff_t>(i), y.begin() + static_cast<std::ptrdiff_t>(end)})});
            i = end;
        }
    }
    // The stored checksums follow the bytes they cover: they are listed only when nothing else
    // differs, i.e. when the same fields are stored with other checksum bytes.
    if (differences.empty() && unused.empty())
        differences = checksums;
    // Every byte is a field, an unused byte or a checksum, so equal reports mean equal bytes; the
    // byte comparison guards that promise.
    const bool sameBytes = std::equal(files[0].image.ConfigBlock.begin(),
                                      files[0].image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(compared),
                                      files[1].image.ConfigBlock.begin());
    if (!sameBytes && differences.empty() && unused.empty())
        differences.push_back({"bytes", "differ", "differ"});
    const bool same = differences.empty() && unused.empty();

    if (parsed.Has("--json")) {
        QJsonArray fields;
        for (const Difference& d : differences)
            fields.append(QJsonObject{{"field", QString::fromStdString(d.name)},
                                      {"a", QString::fromStdString(d.a)},
                                      {"b", QString::fromStdString(d.b)}});
        QJsonArray bytes;
        for (const UnusedDifference& u : unused)
            bytes.append(QJsonObject{{"offset", static_cast<int>(u.offset)},
                                     {"length", static_cast<int>(u.length)},
                                     {"a", QString::fromStdString(u.a)},
                                     {"b", QString::fromStdString(u.b)}});
        QJsonArray checksums;
        for (const FileImage& file : files) {
            const ChecksumReport r = ChecksumsOf(file);
            checksums.append(QJsonObject{{"file", QString::fromStdString(file.path)},
                                         {"bytesRead", static_cast<int>(file.bytesRead)},
                                         {"checksumV0Valid", r.v0Valid},
                                         {"checksumV1Valid", r.v1Applies ? QJsonValue(r.v1Valid) : QJsonValue()}});
        }
        const QJsonObject root{{"same", same},
                               {"compared", reducedOnly ? "reduced" : "full"},
                               {"differences", fields},
                               {"unusedBytes", bytes},
                               {"files", checksums}};
        context.out << QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
        return same ? kExitOk : kExitFailure;
    }

    if (reducedOnly)
        context.out << "Comparing the reduced layout (bytes 0-627): a 628-byte file holds no more.\n";
    for (const Difference& d : differences)
        context.out << d.name << ": " << d.a << " -> " << d.b << "\n";
    for (const UnusedDifference& u : unused) {
        if (u.length == 1)
            context.out << "unused byte " << u.offset << ": " << u.a << " -> " << u.b << "\n";
        else
            context.out << "unused bytes " << u.offset << "-" << u.offset + u.length - 1 << ": " << u.a << " -> " << u.b
                        << "\n";
    }
    if (same)
        context.out << "The files hold the same configuration.\n";
    for (const FileImage& file : files)
        context.out << ChecksumLine(file) << "\n";
    return same ? kExitOk : kExitFailure;
}

// ---- set --------------------------------------------------------------------------------------

// One assignment, with the page's rule of its field: refused, taken, or taken with a note on a
// value stored as the page stores it ("switches.3.group: Group values must be between 1 and 20").
fields::Outcome Assign(ConfigImage& image, const std::string& name, const std::string& value)
{
    const fields::Field* field = nullptr;
    fields::Place at;
    if (!fields::FindSetName(name, field, at))
        return {false, "unknown field"};
    return fields::Assign(image, *field, at, value);
}

int RunSet(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kSet{
    {"set", "set FILE.cfg NAME=VALUE ... [-o OUT.cfg]",
     "change fields by name, with the pages' checks, and write the file with new checksums", RunSet,
     "  -o, --output FILE  write to FILE instead of FILE.cfg (replaced only with --yes)\n"
     "  Names follow show --json; switches (1-20), identifiers and exports (1-8) are numbered as\n"
     "  the window numbers them, panel types, export values and data bytes from 0:\n"
     "    panel.name panel.type panel.autoDetect configVersion\n"
     "    switches.N.name .mode .maxPosition .initialPosition .greenLed .redLed .pressMs\n"
     "      .releaseMs .group .allowNoSelection .switchMap.T (1-20 or N/A) .exportValues.V\n"
     "    levels.normalLedLevel .altLedLevel .normalElLevel .altElLevel .switchDebounce\n"
     "      .ledSwitch .elSwitch (switch 1-20, its name, or \"Not Used\")\n"
     "    updateSettings.onChange .periodic .periodMs\n"
     "    can.speed (e.g. 250kbps) can.terminated can.ids.receive1 ... legacySend2 (or 1-8)\n"
     "    exports.N.destination .onChange .periodic .periodMs .bytes.B.format .bytes.B.value\n"
     "    pxu2Levels.normalLedOn .altLedOn .normalEl .altEl .normalLedOff .altLedOff\n"
     "  Lists take their items' texts or indexes; identifiers are hexadecimal, /29 marks a 29-bit\n"
     "  one (can.ids.receive2=0x18FF1234/29). When any assignment is refused nothing is written.\n"}};

int RunSet(CliContext& context, const std::vector<std::string>& args)
{
    const CliCommand& command = *FindCliCommand("set");
    CParsedArgs parsed;
    if (!parsed.Parse(context, command, args, {{"-o", true, "--output"}}, 2, 10000))
        return kExitUsage;
    const std::vector<std::string>& positionals = parsed.Positionals();
    std::vector<std::pair<std::string, std::string>> assignments;
    for (std::size_t i = 1; i < positionals.size(); ++i) {
        const std::size_t eq = positionals[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            context.err << "relvane-cli set: " << positionals[i] << " is not NAME=VALUE\n";
            PrintCommandUsage(context.err, command);
            return kExitUsage;
        }
        assignments.emplace_back(positionals[i].substr(0, eq), positionals[i].substr(eq + 1));
    }
    const auto output = parsed.Value("-o");
    if (output && output->empty()) {
        context.err << "relvane-cli set: option -o needs a file name\n";
        return kExitUsage;
    }

    FileImage file;
    if (!LoadFile(context, positionals[0], file))
        return kExitFile;

    // A data byte's VALUE is checked against its FORMAT, so the formats are set first.
    std::stable_partition(assignments.begin(), assignments.end(), [](const auto& a) {
        return !(a.first.size() > 6 && a.first.compare(a.first.size() - 6, 6, ".value") == 0);
    });
    bool refused = false;
    for (const auto& [name, value] : assignments) {
        const fields::Outcome outcome = Assign(file.image, name, value);
        if (!outcome.ok) {
            context.err << "relvane-cli set: " << name << "=" << value << ": " << outcome.message << "\n";
            refused = true;
        } else if (!outcome.message.empty()) {
            context.err << "relvane-cli set: " << name << "=" << value << ": " << outcome.message << "\n";
        }
    }
    if (refused) {
        context.err << "relvane-cli set: nothing written\n";
        return kExitFailure;
    }

    if (file.reduced())
        context.err << "relvane-cli set: " << file.path
                    << " is a 628-byte file; it is written with all 1624 bytes, as Save writes files\n";
    UpdateChecksums(file.image);
    // Writing back to the file that was read is what the command is for; another output file is
    // replaced only with --yes, as every command does.
    // Read from standard input: written to standard output unless -o names a file.
    return SaveFile(context, "set", output ? *output : file.path, file.image, kConfigBlockSize, !output);
}

// ---- build ------------------------------------------------------------------------------------

int RunBuild(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kBuild{
    {"build", "build FILE.json -o FILE.cfg",
     "build a configuration file from the JSON of show --json (the same bytes again)", RunBuild,
     "  -o, --output FILE  the configuration file to write (replaced only with --yes)\n"
     "  Every value the bytes can hold is taken; malformed JSON, an unknown field or a value that\n"
     "  does not fit its bytes is refused with its path, and nothing is written. Fields left out\n"
     "  keep the default configuration. Descriptive texts (greenLedText, speed, valueText, ...)\n"
     "  and whole words (switchFlags, levelSettings, canSpeed, ...) give way to the named values;\n"
     "  a value that is not used is reported. \"layout\": \"reduced\" writes 628 bytes. Checksums\n"
     "  are computed, except that one marked \"valid\": false keeps its stored value.\n"}};

int RunBuild(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    if (!parsed.Parse(context, *FindCliCommand("build"), args, {{"-o", true, "--output"}}, 1, 1))
        return kExitUsage;
    const auto output = parsed.Value("-o");
    if (!output || output->empty()) {
        context.err << "relvane-cli build: option -o FILE.cfg is required\n";
        return kExitUsage;
    }
    const std::string& input = parsed.Positionals()[0];
    QFile file(QString::fromStdString(input));
    if (input != "-" ? !file.open(QIODevice::ReadOnly) : !file.open(stdin, QIODevice::ReadOnly)) {
        context.err << "relvane-cli build: cannot read " << input << ": " << file.errorString().toStdString() << "\n";
        return kExitFile;
    }
    const QByteArray text = file.readAll();
    BuiltConfig built;
    std::string error;
    if (!BuildConfigFromJson(text, built, error)) {
        context.err << "relvane-cli build: " << error << "\nrelvane-cli build: nothing written\n";
        return kExitFailure;
    }
    for (const std::string& note : built.notes)
        context.err << "relvane-cli build: " << note << "\n";
    return SaveFile(context, "build", *output, built.image, built.size, false);
}

} // namespace
