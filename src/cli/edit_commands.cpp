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
    // The name show prints for the field at its place (DiffName), or checksumV0 / checksumV1 for
    // the two stored checksums; RunDiff reports a difference under this name.
    std::string name;
    // The field's value as text in this image. RunDiff compares two images by this text alone, so
    // a change that leaves the text alone is caught only by its byte comparison.
    std::string text;
    bool reduced; // the field lies in the reduced layout (bytes 0-627)
    const fields::Field* field = nullptr; // nullptr for a stored checksum
    // Where this instance of a repeated field sits (its entry and slot). It is handed back to
    // DiffName, LeafJson, HasBytesLeaf and LeafName so that they all address the same instance.
    fields::Place at;
};

// Lists each listed field that has a diffName, in the order fields::Listing() gives, then the two
// stored checksums. The listing takes no image, so both vectors RunDiff builds have the same
// length and the same field at each index, which lets it pair them by index.
std::vector<FieldText> DescribeFields(const ConfigImage& image)
{
    std::vector<FieldText> described;
    for (const fields::FieldAt& item : fields::Listing()) {
        // Fields without a diffName take no part in the text comparison. Their bytes still count
        // in RunDiff's final byte comparison.
        if (item.field->diffName != nullptr)
            described.push_back({fields::DiffName(*item.field, item.at), item.field->text(image, item.at),
                                 item.field->reduced, item.field, item.at});
    }
    // A stored checksum has no Field, hence nullptr and a default place. V0 is marked reduced, so
    // it is compared for 628-byte files as well, while V1 is not. %04X prints, for example, the
    // value 0x1a2b as 0x1A2B.
    described.push_back({"checksumV0", FormatText("0x%04X", cfg::StoredChecksumV0(image)), true, nullptr, {}});
    described.push_back({"checksumV1", FormatText("0x%04X", cfg::StoredChecksumV1(image)), false, nullptr, {}});
    return described;
}

// The leaves of show --json that a difference of one field changes, each with its value in either
// image as show --json types it: an identifier's value and width marker are leaves of their own,
// and so are a name's stored bytes where show --json gives them.
QJsonArray DifferenceJson(const FieldText& field, const std::string& a, const std::string& b, const ConfigImage& x,
                          const ConfigImage& y)
{
    // Builds one JSON entry: the leaf's name and its typed values a and b, plus the field's show
    // name and texts, which are the same for every leaf of this field.
    const auto entry = [&](const std::string& leaf, const QJsonValue& va, const QJsonValue& vb) {
        return QJsonObject{{"field", QString::fromStdString(leaf)},
                           {"fieldText", QString::fromStdString(field.name)},
                           {"a", va},
                           {"b", vb},
                           {"aText", QString::fromStdString(a)},
                           {"bText", QString::fromStdString(b)}};
    };
    QJsonArray entries;
    // A checksum has no Field to ask for leaves, so it gets one leaf, for example
    // checksums.checksumV0.stored, with the text values as both typed and text values.
    if (field.field == nullptr) { // a stored checksum, as show --json gives it
        entries.append(
            entry("checksums." + field.name + ".stored", QString::fromStdString(a), QString::fromStdString(b)));
        return entries;
    }
    const fields::Field& f = *field.field;
    // Every field has a value leaf. An identifier adds its width marker, so a change of only the
    // 29-bit flag is reported under the width leaf alone.
    std::vector<fields::Part> parts{fields::Part::Value};
    if (f.kind == fields::Kind::Id)
        parts.push_back(fields::Part::Width);
    // A name's stored bytes where either document gives them.
    if (HasBytesLeaf(x, f, field.at) || HasBytesLeaf(y, f, field.at))
        parts.push_back(fields::Part::Bytes);
    // Only leaves whose typed values differ become entries; equal leaves of a changed field are
    // left out.
    for (const fields::Part part : parts) {
        const QJsonValue va = LeafJson(x, f, part, field.at);
        const QJsonValue vb = LeafJson(y, f, part, field.at);
        if (va != vb)
            entries.append(entry(fields::LeafName(f, part, field.at), va, vb));
    }
    // The same value with another text: a switch chosen by number whose name differs.
    if (entries.isEmpty())
        entries.append(entry(fields::LeafName(f, fields::Part::Value, field.at),
                             LeafJson(x, f, fields::Part::Value, field.at),
                             LeafJson(y, f, fields::Part::Value, field.at)));
    // Never empty. The fallback above adds the value leaf when no leaf's typed value differs, so
    // each difference RunDiff passes in yields at least one entry.
    return entries;
}

// ---- reading and writing files -------------------------------------------------------------------

struct FileImage {
    std::string path;
    ConfigImage image;
    std::size_t bytesRead = 0;
    // Only a read of exactly the reduced size counts as reduced; any other count is treated as a
    // full file for the comparison and the checksum report.
    bool reduced() const { return bytesRead == kReducedConfigSize; }
};

// Reads PATH into the image and records how many bytes were read. It returns false when
// OpenConfigArgument fails, and the callers then return at once without printing anything
// themselves.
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
    // An output that IsStandardStream accepts (-o -) is written to standard output with no file
    // question; the exit code is kExitOk or kExitFailure.
    if (IsStandardStream(path)) // -o -
        return WriteStandardOutput(context, command, image.ConfigBlock.data(), size, true) ? kExitOk : kExitFailure;
    // Pre-answers the overwrite question with Yes, so set can write back the file it read without
    // asking. The third argument is the note that goes with that answer.
    if (replace)
        context.prompt.SetAnswer("File already exists. Overwrite file?", PromptAnswer::Yes,
                                 "replaced (in place: set writes back the file it read)");
    // A full-size image goes through SaveConfigFile, as the Save command does. Other sizes, such
    // as 628 bytes for a reduced build, are written below with their own overwrite question and
    // messages.
    if (size == kConfigBlockSize)
        return SaveStatus(SaveConfigFile(path, image, context.prompt));
    if (!ConfirmOverwrite(path, context.prompt))
        return kExitFailure;
    // The bytes go through CAtomicFile: Open, Write, then Commit. An error from Open ends the save
    // with kExitFile after an error box.
    relvane::CAtomicFile file;
    if (const int error = file.Open(path); error != 0) {
        context.prompt.Ask(OpenErrorText("Error opening file", error), "File saving error", PromptIcon::Error,
                           PromptButtons::Ok);
        return kExitFile;
    }
    const std::size_t written = file.Write(image.ConfigBlock.data(), size);
    // A short write or a failed Commit also gives kExitFile. The message compares the bytes
    // written with the size, for example 600 against 628.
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
// Registers diff with its usage line, its summary, its handler and the help text that --help
// prints.
const CliRegistration kDiff{
    {"diff", "diff A.cfg B.cfg [--json]",
     "list every field that differs between two configuration files; exit 0 when they hold the "
     "same configuration, 1 when they differ",
     RunDiff,
     "  --json  print the differences as JSON: each by its name in show --json (\"field\") with\n"
     "          its values as show --json types them (\"a\", \"b\"), and as the text lists them\n"
     "          (\"fieldText\", \"aText\", \"bText\")\n"
     "  Fields are named as show prints them; unused bytes that differ are listed by offset, and\n"
     "  each file's checksums are reported. A 628-byte file is compared as its reduced layout\n"
     "  (bytes 0-627). Exit 2 on a wrong command line or a file that cannot be read.\n"}};

// v1Applies is false for a reduced file, which holds no checksumV1. v1Valid is still computed then
// but is never reported.
struct ChecksumReport {
    bool v0Valid;
    bool v1Applies;
    bool v1Valid;
};

ChecksumReport ChecksumsOf(const FileImage& file)
{
    return {IsChecksumV0Valid(file.image), !file.reduced(), IsChecksumV1Valid(file.image)};
}

// For example "a.cfg: 628 bytes, checksumV0 valid", with no checksumV1 part because the file is
// reduced.
std::string ChecksumLine(const FileImage& file)
{
    const ChecksumReport r = ChecksumsOf(file);
    std::string line =
        file.path + ": " + std::to_string(file.bytesRead) + " bytes, checksumV0 " + (r.v0Valid ? "valid" : "INVALID");
    if (r.v1Applies)
        line += std::string(", checksumV1 ") + (r.v1Valid ? "valid" : "INVALID");
    return line;
}

// Compares two files by field text, then by runs of differing unused bytes, and finally byte for
// byte. It exits 0 when they are the same, kExitFailure when they differ, and kExitUsage for a bad
// command line or a file that cannot be read.
int RunDiff(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    if (!parsed.Parse(context, *FindCliCommand("diff"), args, {{"--json", false}}, 2, 2))
        return kExitUsage;
    // Standard input can be read only once, so only one of the two files may be -.
    if (IsStandardStream(parsed.Positionals()[0]) && IsStandardStream(parsed.Positionals()[1])) {
        return UsageError(context, "diff", "standard input (-) can be only one of the two files");
    }
    FileImage files[2];
    for (int n = 0; n < 2; ++n) {
        if (!LoadFile(context, parsed.Positionals()[n], files[n]))
            return kExitUsage; // 1 means "they differ"; a file that cannot be read is trouble
    }
    // If either file is reduced, both files are compared over bytes 0-627 only. Fields outside the
    // reduced layout and unused ranges starting at 628 or later are skipped.
    const bool reducedOnly = files[0].reduced() || files[1].reduced();
    const std::size_t compared = reducedOnly ? kReducedConfigSize : kConfigBlockSize;

    // One line of the report. field points into vector a, which lives until the end of RunDiff, so
    // the pointer stays usable while the JSON is built.
    struct Difference {
        std::string name, a, b;
        const FieldText* field; // nullptr when no field explains it
    };
    std::vector<Difference> differences;
    const std::vector<FieldText> a = DescribeFields(files[0].image);
    const std::vector<FieldText> b = DescribeFields(files[1].image);
    std::vector<Difference> checksums;
    // Index i names the same field in a and b. Checksum differences are kept apart in checksums
    // and reported only when nothing else differs.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i].reduced || !reducedOnly) && a[i].text != b[i].text)
            (a[i].field == nullptr ? checksums : differences).push_back({a[i].name, a[i].text, b[i].text, &a[i]});
    }
    struct UnusedDifference {
        std::size_t range; // the offset where its unused range starts: show --json's key
        std::size_t offset, length;
        std::string a, b;
    };
    std::vector<UnusedDifference> unused;
    for (const cfg::ByteRange& range : cfg::UnusedRanges()) {
        // An unused range is skipped only when it starts at or beyond the compared size.
        if (range.offset >= compared)
            continue;
        // Runs of differing bytes inside the range.
        const std::vector<std::uint8_t> x = cfg::GetBytes(files[0].image, range);
        const std::vector<std::uint8_t> y = cfg::GetBytes(files[1].image, range);
        // Groups adjacent differing bytes into runs. If bytes 3, 4 and 7 of a range at offset 100
        // differ, it records offset 103 with length 2 and offset 107 with length 1, each keyed by
        // range 100.
        for (std::size_t i = 0; i < range.length;) {
            if (x[i] == y[i]) {
                ++i;
                continue;
            }
            std::size_t end = i;
            // Extends the run while the bytes still differ, so end stops at the first equal byte
            // or at the end of the range.
            while (end < range.length && x[end] != y[end])
                ++end;
            unused.push_back(
                {range.offset, range.offset + i, end - i,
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
    // If the bytes differ although no field, unused run or checksum explains it, the files still
    // count as different, with a single "bytes" entry whose texts are "differ".
    if (!sameBytes && differences.empty() && unused.empty())
        differences.push_back({"bytes", "differ", "differ", nullptr});
    // Whether the checksums count depends on the step above: they became differences only when
    // nothing else differed, so differing checksums alone still make the files differ.
    const bool same = differences.empty() && unused.empty();

    if (parsed.Has("--json")) {
        QJsonArray fields;
        for (const Difference& d : differences) {
            if (d.field == nullptr) { // bytes that no field explains (the byte comparison's guard)
                fields.append(QJsonObject{{"field", QString::fromStdString(d.name)},
                                          {"fieldText", QString::fromStdString(d.name)},
                                          {"a", QString::fromStdString(d.a)},
                                          {"b", QString::fromStdString(d.b)},
                                          {"aText", QString::fromStdString(d.a)},
                                          {"bText", QString::fromStdString(d.b)}});
                continue;
            }
            // One field's difference can span several leaves, such as a value and a width; each is
            // appended as its own entry.
            for (const QJsonValue& entry : DifferenceJson(*d.field, d.a, d.b, files[0].image, files[1].image))
                fields.append(entry);
        }
        QJsonArray bytes;
        for (const UnusedDifference& u : unused)
            bytes.append(QJsonObject{{"field", QString::fromStdString(FormatText("unused.%zu", u.range))},
                                     {"offset", static_cast<int>(u.offset)},
                                     {"length", static_cast<int>(u.length)},
                                     {"a", QString::fromStdString(u.a)},
                                     {"b", QString::fromStdString(u.b)}});
        // For each file: its bytes read, whether V0 is valid, and V1's validity, or null for a
        // reduced file, which has no checksumV1.
        QJsonArray checksums;
        for (const FileImage& file : files) {
            const ChecksumReport r = ChecksumsOf(file);
            checksums.append(QJsonObject{{"file", QString::fromStdString(file.path)},
                                         {"bytesRead", static_cast<int>(file.bytesRead)},
                                         {"checksumV0Valid", r.v0Valid},
                                         {"checksumV1Valid", r.v1Applies ? QJsonValue(r.v1Valid) : QJsonValue()}});
        }
        // "compared" tells whether the reduced or the full layout was compared. "same" gives the
        // same answer as the exit code.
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
        // A run of one byte prints as "unused byte N"; a longer run prints as an inclusive range,
        // so offset 103 with length 2 prints as 103-104.
        if (u.length == 1)
            context.out << "unused byte " << u.offset << ": " << u.a << " -> " << u.b << "\n";
        else
            context.out << "unused bytes " << u.offset << "-" << u.offset + u.length - 1 << ": " << u.a << " -> " << u.b
                        << "\n";
    }
    if (same)
        context.out << "The files hold the same configuration.\n";
    // The checksum lines are printed whether the files differ or not.
    for (const FileImage& file : files)
        context.out << ChecksumLine(file) << "\n";
    return same ? kExitOk : kExitFailure;
}

// ---- set --------------------------------------------------------------------------------------

// What set answers for a name that no field has: the leaves of show --json that describe the file
// rather than hold a field are named as such.
std::string UnknownNameReason(const std::string& name)
{
    // The leaves of show --json that describe the file that was read rather than its bytes.
    if (name == "file" || name == "bytesRead" || name == "layout")
        return "describes the file that was read, not a field; set writes all 1624 bytes";
    // Matches, for example, checksums.checksumV1.valid. Such names are refused because set
    // recomputes the checksums before it writes.
    for (const char* checksum : {"checksumV0", "checksumV1"}) {
        for (const char* key : {"stored", "computed", "applies", "valid"}) {
            if (name == FormatText("checksums.%s.%s", checksum, key))
                return "set computes the checksums of the bytes it writes";
        }
    }
    return "unknown field";
}

int RunSet(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kSet{
    {"set", "set FILE.cfg NAME=VALUE ... [-o OUT.cfg]",
     "change fields by name, with the pages' checks, and write the file with new checksums", RunSet,
     "  -o, --output FILE  write to FILE instead of FILE.cfg (replaced only with --yes)\n"
     "  NAME is a name that show --json prints; switches (1-20), identifiers and exports (1-8)\n"
     "  are numbered as the window numbers them, panel types, export values and data bytes from 0:\n"
     "    configVersion panel.name .nameBytes .type .typeName .autoDetect .panelType\n"
     "    switches.N.name .nameBytes .mode .maxPosition .initialPosition .greenLed .greenLedText\n"
     "      .redLed .redLedText .pressTimeMs .releaseTimeMs .switchMap.T .group .allowNoSelection\n"
     "      .exportValues.V .switchFlags .switchGroup .number\n"
     "    levels.normalLedLevel .altLedLevel .normalElLevel .altElLevel .switchDebounce\n"
     "      .ledSwitch .elSwitch .levelSettings\n"
     "    updateSettings.onChange .periodic .periodMs .raw\n"
     "    can.speed .speedIndex .terminated .canSpeed can.ids.N.id .is29Bit .text .name\n"
     "    exports.N.destinationId .is29Bit .onChange .periodic .periodMs .number\n"
     "      .bytes.B.format .formatText .value .valueText\n"
     "    pxu2Levels.normalLedOn .altLedOn .normalEl .altEl .normalLedOff .altLedOff\n"
     "    unused.OFFSET (the bytes no field holds, as hexadecimal)\n"
     "  VALUE is written as show --json prints it (a number, true or false, a text) or as the\n"
     "  window shows it: lists take their items' texts or indexes; descriptions (typeName,\n"
     "  greenLedText, can.speed, text, formatText, valueText) set the field they describe;\n"
     "  identifiers (id, destinationId) are decimal or 0x-hexadecimal, their width is is29Bit.\n"
     "  Switches chosen in switchMap.T, ledSwitch and elSwitch are numbered 1-20 as the window\n"
     "  numbers them, although show --json counts them from 0; null, N/A (switchMap) and \"Not\n"
     "  Used\" (ledSwitch, elSwitch, which also take a switch's name) choose none. A data byte's\n"
     "  value takes an item of its VALUE list (\"Switch 5\", or 5 for it). Whole words\n"
     "  (switchFlags, levelSettings, ...) take any value their bytes hold; number and can.ids.N.name\n"
     "  only their own value. The older names still work: switches.N.max .initial .pressMs\n"
     "  .releaseMs, exports.N.destination and can.ids.receive1 ... legacySend2 (or can.ids.N) with\n"
     "  the identifier in hexadecimal, /29 marking a 29-bit one (can.ids.receive2=0x18FF1234/29).\n"
     "  When any assignment is refused nothing is written.\n"}};

// Applies each NAME=VALUE to the loaded image, then checks the rules that span several
// assignments, and writes only when no assignment was refused.
int RunSet(CliContext& context, const std::vector<std::string>& args)
{
    const CliCommand& command = *FindCliCommand("set");
    CParsedArgs parsed;
    // Takes the file and at least one assignment: from 2 up to 10000 positionals.
    if (!parsed.Parse(context, command, args, {{"-o", true, "--output"}}, 2, 10000))
        return kExitUsage;
    const std::vector<std::string>& positionals = parsed.Positionals();
    std::vector<std::pair<std::string, std::string>> assignments;
    for (std::size_t i = 1; i < positionals.size(); ++i) {
        const std::size_t eq = positionals[i].find('=');
        // A missing = or an empty name is a usage error. Only the first = splits the pair, so a
        // VALUE may itself contain =.
        if (eq == std::string::npos || eq == 0) {
            return UsageError(context, "set", "\"" + positionals[i] + "\" is not NAME=VALUE");
        }
        assignments.emplace_back(positionals[i].substr(0, eq), positionals[i].substr(eq + 1));
    }
    const auto output = parsed.Value("-o");
    if (output && output->empty()) {
        return UsageError(context, "set", "option -o needs a file name");
    }

    FileImage file;
    // Unlike diff, set exits kExitFile when the file cannot be read.
    if (!LoadFile(context, positionals[0], file))
        return kExitFile;

    struct Assignment {
        std::string name, value;
        fields::SetTarget target;
        bool known;
    };
    std::vector<Assignment> edits;
    // Unknown names are kept rather than rejected at once, so every assignment gets its own report
    // in one run.
    for (const auto& [name, value] : assignments) {
        fields::SetTarget target;
        const bool known = fields::FindSetName(name, target);
        edits.push_back({name, value, target, known});
    }
    // A data byte's VALUE is checked against its FORMAT, so the formats are set first.
    std::stable_partition(edits.begin(), edits.end(), [](const Assignment& e) {
        // Returns true to keep an edit in front. Edits whose field is marked setLast go behind the
        // rest, and the stable partition keeps the command-line order within each group, so a data
        // byte's value is assigned after its format even when typed before it.
        return !(e.known && e.target.field != nullptr && e.target.field->setLast);
    });
    const auto report = [&](const Assignment& e, const std::string& message) {
        context.err << "relvane-cli set: " << e.name << "=" << e.value << ": " << message << "\n";
    };
    bool refused = false;
    std::vector<const Assignment*> applied;
    // Every edit is tried even after a refusal. An outcome may carry a message and still be ok;
    // the message is printed, but only !ok refuses the run.
    for (const Assignment& e : edits) {
        const fields::Outcome outcome =
            e.known ? fields::Assign(file.image, e.target, e.value) : fields::Outcome{false, UnknownNameReason(e.name)};
        if (!outcome.message.empty())
            report(e, outcome.message);
        refused = refused || !outcome.ok;
        if (outcome.ok)
            applied.push_back(&e);
    }
    // Rules on what several assignments leave together (an identifier and its width marker) are
    // checked once, on the last assignment to each field and place.
    std::vector<std::pair<const fields::Field*, int>> checked;
    // Walks the applied edits from the last one, so the first edit seen for each field and place
    // is the one applied last. The key is entry*8+slot, so entry 2, slot 3 gives 19.
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
        const fields::SetTarget& target = (*it)->target;
        const std::pair<const fields::Field*, int> key{target.field, target.at.entry * 8 + target.at.slot};
        // Edits without a field, and places already checked, are skipped.
        if (target.field == nullptr || std::find(checked.begin(), checked.end(), key) != checked.end())
            continue;
        checked.push_back(key);
        if (const fields::Outcome outcome = fields::CheckAssigned(file.image, target); !outcome.ok) {
            report(**it, outcome.message);
            refused = true;
        }
    }
    // One refusal, from an assignment or from a combined check, stops the write of every
    // assignment.
    if (refused) {
        context.err << "relvane-cli set: nothing written\n";
        return kExitFailure;
    }

    // A reduced input is widened: the image is written with all 1624 bytes, and a note says so.
    if (file.reduced())
        context.err << "relvane-cli set: " << file.path
                    << " is a 628-byte file; it is written with all 1624 bytes, as Save writes files\n";
    // The checksums are recomputed after all edits and before the save. With no -o the input is
    // replaced without a question; a file named by -o is replaced only on a Yes.
    UpdateChecksums(file.image);
    // Writing back to the file that was read is what the command is for; another output file is
    // replaced only with --yes, as every command does.
    // Read from standard input: written to standard output unless -o names a file.
    return SaveFile(context, "set", output ? *output : file.path, file.image, kConfigBlockSize, !output);
}

// ---- build ------------------------------------------------------------------------------------

int RunBuild(CliContext& context, const std::vector<std::string>& args);
// Registers build; its help text states that checksums are computed except where one is marked
// "valid": false.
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

// Reads JSON from a file or from standard input, turns it into an image with BuildConfigFromJson,
// prints the notes it leaves, and saves built.size bytes.
int RunBuild(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    if (!parsed.Parse(context, *FindCliCommand("build"), args, {{"-o", true, "--output"}}, 1, 1))
        return kExitUsage;
    const auto output = parsed.Value("-o");
    // -o is required; an empty file name is refused as well.
    if (!output || output->empty()) {
        return UsageError(context, "build", "option -o FILE.cfg is required");
    }
    const std::string& input = parsed.Positionals()[0];
    QFile file(QString::fromStdString(input));
    // A - reads standard input through the same QFile; any other argument is opened as a file.
    // Either failure prints QFile's error text and exits kExitFile.
    if (input != "-" ? !file.open(QIODevice::ReadOnly) : !file.open(stdin, QIODevice::ReadOnly)) {
        context.err << "relvane-cli build: cannot read " << input << ": " << file.errorString().toStdString() << "\n";
        return kExitFile;
    }
    const QByteArray text = file.readAll();
    BuiltConfig built;
    std::string error;
    // On failure, error holds the reason, and nothing is written.
    if (!BuildConfigFromJson(text, built, error)) {
        context.err << "relvane-cli build: " << error << "\nrelvane-cli build: nothing written\n";
        return kExitFailure;
    }
    // The notes go to standard error and do not stop the build.
    for (const std::string& note : built.notes)
        context.err << "relvane-cli build: " << note << "\n";
    // replace is false, so an existing output file is replaced only when the overwrite question is
    // answered Yes. built.size selects the save path: the full size goes through SaveConfigFile,
    // and 628 bytes are written directly.
    return SaveFile(context, "build", *output, built.image, built.size, false);
}

} // namespace
