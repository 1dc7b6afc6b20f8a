// The commands that keep configurations as text: diff (fields that differ between two files),
// set (change fields by name with the pages' checks) and build (the reverse of show --json).
#include "cli/cli.h"
#include "cli/config_json.h"
#include "config/atomic_file.h"
#include "config/config_bytes.h"
#include "config/config_file.h"
#include "config/config_image.h"
#include "config/page_rules.h"
#include "config/setting_words.h"
#include "config/panel_types.h"
#include "config/text_format.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>

namespace {

// ---- texts of values, as show prints them --------------------------------------------------------

std::string ItemText(const std::vector<std::string>& items, unsigned code)
{
    return code < items.size() ? items[code] : FormatText("code %u", code);
}

std::string IdText(std::uint32_t stored)
{
    if (cfg::IdIs29Bit(stored))
        return FormatText("0x%08X", cfg::IdValue(stored)) + " (29-bit)";
    return FormatText("0x%03X", cfg::IdValue(stored));
}

std::string YesNo(bool on) { return on ? "yes" : "no"; }

std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes)
        text += FormatText("%02X", b);
    return text;
}

// A text field as show prints it; a field whose bytes are more than the text and its NUL padding
// also shows its bytes, so that every stored byte takes part in a comparison.
std::string NameText(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> canonical(kTextFieldSize, 0);
    std::copy_n(name.begin(), std::min(name.size(), kTextFieldSize - 1), canonical.begin());
    std::string text = "\"" + name + "\"";
    if (canonical != bytes)
        text += " (bytes " + HexBytes(bytes) + ")";
    return text;
}

std::string SwitchRefText(const ConfigImage& image, std::uint8_t index)
{
    if (index == cfg::kSwitchNotUsed)
        return rules::kNotUsedItem;
    if (index >= kSwitchCount)
        return FormatText("invalid (%u)", index);
    return FormatText("%02u", index + 1u) + " \"" + cfg::SwitchName(image, index) + "\"";
}

std::string ValueText(std::uint8_t format, std::uint8_t value)
{
    if (format == 0 || format == 5 || format > 8)
        return FormatText("%u", value);
    const std::vector<std::string> items = rules::ValueItems(format);
    return value < items.size() ? items[value] : FormatText("invalid (%u)", value);
}

// ---- the fields of an image, by the names show prints ---------------------------------------------

struct FieldText {
    std::string name;
    std::string text;
    bool reduced; // the field lies in the reduced layout (bytes 0-627)
};

std::vector<FieldText> DescribeFields(const ConfigImage& image)
{
    std::vector<FieldText> fields;
    const auto add = [&](bool reduced, std::string name, std::string text) {
        fields.push_back({std::move(name), std::move(text), reduced});
    };
    const int type = cfg::PanelTypeIndex(image);
    add(true, "Panel name", NameText(cfg::PanelName(image), cfg::PanelNameBytes(image)));
    add(true, "Panel type", FormatText("%d \"%s\"", type, PanelTypeName(type).c_str()));
    add(true, "Auto-detect", cfg::PanelAutoDetect(image) ? "on" : "off");
    add(true, "Panel type spare bits 3-6", FormatText("0x%02X", cfg::PanelTypeByte(image) & 0x78));
    add(true, "Config version", FormatText("%u", cfg::ConfigVersion(image)));

    for (int i = 0; i < kSwitchCount; ++i) {
        const std::string sw = FormatText("switch %d ", i + 1);
        add(true, sw + "name", NameText(cfg::SwitchName(image, i), cfg::SwitchNameBytes(image, i)));
        add(true, sw + "max", FormatText("%d", cfg::MaxPosition(image, i)));
        add(true, sw + "initial", FormatText("%d", cfg::InitialPosition(image, i)));
        add(true, sw + "mode", cfg::IsLatching(image, i) ? "Latch" : "Moment");
        add(true, sw + "green LED", ItemText(rules::LedSourceItems(), cfg::GreenLedSource(image, i)));
        add(true, sw + "red LED", ItemText(rules::LedSourceItems(), cfg::RedLedSource(image, i)));
        add(true, sw + "press ms", FormatText("%d", cfg::PressTime(image, i) * 100));
        add(true, sw + "release ms", FormatText("%d", cfg::ReleaseTime(image, i) * 100));
        add(true, sw + "spare flag bits 7, 14-15", FormatText("0x%04X", cfg::SwitchFlags(image, i) & 0xC080));
        for (int k = 0; k < kPanelTypeCount; ++k) {
            const std::uint8_t position = cfg::SwitchMap(image, i, k);
            add(true, sw + FormatText("map type %d", k),
                position == cfg::kSwitchNotUsed ? std::string(rules::kNotApplicableItem) : FormatText("%u", position + 1u));
        }
    }

    const std::pair<cfg::LevelField, const char*> levels[] = {
        {cfg::kNormalLedLevel, "Normal LED Level"}, {cfg::kAltLedLevel, "Alternative LED Level"},
        {cfg::kNormalElLevel, "Normal EL Level"},   {cfg::kAltElLevel, "Alternative EL Level"},
        {cfg::kSwitchDebounce, "Switch De-bounce"}};
    for (const auto& [field, text] : levels)
        add(true, std::string("PXU1 ") + text, FormatText("%d", cfg::Level(image, field)));
    add(true, "PXU1 level spare bit 15", FormatText("%d", cfg::LevelSettings(image) >> 15));
    add(true, "LED Switch", SwitchRefText(image, cfg::LedSwitch(image)));
    add(true, "EL Switch", SwitchRefText(image, cfg::ElSwitch(image)));
    add(true, "Send Update On Switch Change", YesNo(cfg::UpdateOnChange(image)));
    add(true, "Send Periodic Update", YesNo(cfg::UpdatePeriodic(image)));
    add(true, "Update Period (ms)", FormatText("%d", cfg::UpdatePeriodMs(image)));

    add(true, "CAN-Bus Speed", ItemText(rules::SpeedItems(), cfg::CanSpeedIndex(image)));
    add(true, "CAN-Bus Terminated", YesNo(cfg::CanTerminated(image)));
    add(true, "CAN-Bus speed spare bits 4-7", FormatText("0x%02X", cfg::CanSpeedByte(image) & 0xF0));
    for (int k = 0; k < kPanelIdCount; ++k)
        add(true, "CAN-Bus " + rules::PanelIdNames()[k], IdText(GetPanelId(image, k)));

    for (int i = 0; i < kSwitchCount; ++i) {
        const std::string sw = FormatText("switch %d ", i + 1);
        add(false, sw + "group", FormatText("%d", cfg::GroupIndex(image, i) + 1));
        add(false, sw + "allow no selection", YesNo(cfg::AllowNoSelection(image, i)));
        add(false, sw + "group spare bits 5-6", FormatText("0x%02X", cfg::SwitchGroup(image, i) & 0x60));
        for (int v = 0; v < 8; ++v)
            add(false, sw + FormatText("export value %d", v), FormatText("%u", cfg::ExportValue(image, i, v)));
    }
    for (int e = 0; e < kExportCount; ++e) {
        const std::string ex = FormatText("export %d ", e + 1);
        add(false, ex + "destination", IdText(cfg::DestinationId(image, e)));
        add(false, ex + "send on change", YesNo(cfg::ExportOnChange(image, e)));
        add(false, ex + "send periodically", YesNo(cfg::ExportPeriodic(image, e)));
        add(false, ex + "period ms", FormatText("%u", cfg::ExportPeriodMs(image, e)));
        for (int b = 0; b < 8; ++b) {
            const std::uint8_t format = cfg::FormatCode(image, e, b);
            add(false, ex + FormatText("byte %d format", b), ItemText(rules::FormatItems(), format));
            add(false, ex + FormatText("byte %d value", b), ValueText(format, cfg::ValueIndex(image, e, b)));
        }
    }
    const std::pair<std::size_t, const char*> pxu2[] = {
        {cfg::kPxu2NormalLedOn, "Normal LED On"}, {cfg::kPxu2AltLedOn, "Alternative LED On"},
        {cfg::kPxu2NormalEl, "Normal EL"},        {cfg::kPxu2AltEl, "Alternative EL"},
        {cfg::kPxu2NormalLedOff, "Normal LED Off"}, {cfg::kPxu2AltLedOff, "Alternative LED Off"}};
    for (const auto& [offset, text] : pxu2)
        add(false, std::string("PXU2 ") + text, FormatText("%u", cfg::Pxu2Level(image, offset)));

    add(true, "checksumV0", FormatText("0x%04X", cfg::StoredChecksumV0(image)));
    add(false, "checksumV1", FormatText("0x%04X", cfg::StoredChecksumV1(image)));
    return fields;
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
// is answered Yes, or always with `replace`), `size` bytes of it: 1624, or 628 for a reduced file.
bool SaveFile(CliContext& context, const char* command, const std::string& path, const ConfigImage& image,
              std::size_t size, bool replace)
{
    if (IsStandardStream(path)) // -o -
        return WriteStandardOutput(context, command, image.ConfigBlock.data(), size, true);
    if (replace)
        context.prompt.SetAnswer("File already exists. Overwrite file?", PromptAnswer::Yes,
                                 "replaced (in place: set writes back the file it read)");
    if (size == kConfigBlockSize)
        return SaveConfigFile(path, image, context.prompt) == SaveOutcome::Saved;
    if (!ConfirmOverwrite(path, context.prompt))
        return false;
    relvane::CAtomicFile file;
    if (const int error = file.Open(path); error != 0) {
        context.prompt.Ask(OpenErrorText("Error opening file", error), "File saving error",
                           PromptIcon::Error, PromptButtons::Ok);
        return false;
    }
    const std::size_t written = file.Write(image.ConfigBlock.data(), size);
    if (written != size || file.Commit() != 0) {
        context.prompt.Ask(FormatText("Error saving file - wrote %d bytes but expected %d bytes",
                                      static_cast<int>(written), static_cast<int>(size)),
                           "File saving error", PromptIcon::Error, PromptButtons::Ok);
        return false;
    }
    context.prompt.Ask("Data saved", "File write complete", PromptIcon::Information, PromptButtons::Ok);
    return true;
}

// ---- diff -------------------------------------------------------------------------------------

int RunDiff(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kDiff{{
    "diff", "diff A.cfg B.cfg [--json]",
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
    std::string line = file.path + ": " + std::to_string(file.bytesRead) + " bytes, checksumV0 " +
                       (r.v0Valid ? "valid" : "INVALID");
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
            (a[i].name.rfind("checksum", 0) == 0 ? checksums : differences).push_back({a[i].name, a[i].text, b[i].text});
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
            unused.push_back({range.offset + i, end - i,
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
            context.out << "unused bytes " << u.offset << "-" << u.offset + u.length - 1 << ": " << u.a
                        << " -> " << u.b << "\n";
    }
    if (same)
        context.out << "The files hold the same configuration.\n";
    for (const FileImage& file : files)
        context.out << ChecksumLine(file) << "\n";
    return same ? kExitOk : kExitFailure;
}

// ---- set --------------------------------------------------------------------------------------

// One assignment refused or noted: "switches.3.group: Group values must be between 1 and 20".
struct SetOutcome {
    bool ok = true;
    std::string message; // the refusal, or a note on a value stored as the page stores it
};

SetOutcome Refuse(std::string message) { return {false, std::move(message)}; }
SetOutcome Note(std::string message) { return {true, std::move(message)}; }

bool ParseBool(const std::string& text, bool& value)
{
    const int item = rules::FindItem({"false", "true"}, text);
    const int word = rules::FindItem({"no", "yes"}, text);
    const int state = rules::FindItem({"off", "on"}, text);
    if (text == "0" || text == "1")
        value = text == "1";
    else if (item >= 0 || word >= 0 || state >= 0)
        value = std::max({item, word, state}) == 1;
    else
        return false;
    return true;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A whole number written in digits, in [0, max].
bool ParseCount(const std::string& text, long long max, long long& value)
{
    if (!AllDigits(text) || text.size() > 18)
        return false;
    value = std::stoll(text);
    return value <= max;
}

// An item of a page's list, by its text or its index.
int ListItem(const std::vector<std::string>& items, const std::string& text)
{
    const int found = rules::FindItem(items, text);
    long long index = 0;
    if (found < 0 && ParseCount(text, static_cast<long long>(items.size()) - 1, index))
        return static_cast<int>(index);
    return found;
}

std::string ItemsList(const std::vector<std::string>& items)
{
    if (items.size() > 10)
        return "\"" + items[0] + "\", \"" + items[1] + "\" ... \"" + items[items.size() - 2] + "\", \"" + items.back() + "\"";
    std::string list;
    for (const std::string& item : items)
        list += (list.empty() ? "\"" : ", \"") + item + "\"";
    return list;
}

// An identifier as the CAN-Bus and Export pages take it: hexadecimal digits (an 0x before them is
// allowed), then "/29" for a 29-bit identifier, "/11" or nothing for an 11-bit one; show's own
// form "0x18FF0010 (29-bit)" is read too. `panelId`: one of the CAN-Bus page's identifiers,
// which must fit its width (the Export page's destination need not).
SetOutcome ParseId(const std::string& text, const std::string& caption, bool panelId, bool zeroCheck,
                   std::uint32_t& stored)
{
    std::string digits = text;
    bool is29Bit = false;
    for (const char* suffix : {"/29", " (29-bit)", "(29-bit)"}) {
        const std::string s = suffix;
        if (digits.size() > s.size() && digits.compare(digits.size() - s.size(), s.size(), s) == 0) {
            digits.erase(digits.size() - s.size());
            is29Bit = true;
        }
    }
    if (!is29Bit && digits.size() > 3 && digits.compare(digits.size() - 3, 3, "/11") == 0)
        digits.erase(digits.size() - 3);
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits.erase(0, 2);
    if (digits.empty() || !rules::IsHexText(digits))
        return Refuse("not a hexadecimal identifier (for example 0x7E5 or 0x18FF1234/29)");
    const rules::RuleResult<std::uint32_t> id =
        panelId ? rules::CanIdFromText(digits, is29Bit, caption) : rules::IdFromText(digits, caption);
    if (!id.accepted)
        return Refuse(id.message);
    if (zeroCheck && rules::IdTextIsZero(digits))
        return Refuse(rules::kIdZeroMessage);
    stored = cfg::MakeStoredId(id.value, is29Bit);
    return {};
}

const char* const kIdKeys[kPanelIdCount] = {"receive1", "receive2", "legacyReceive1", "legacyReceive2",
                                            "send1", "send2", "legacySend1", "legacySend2"};

// Splits "switches.3.name" at the dots.
std::vector<std::string> SplitName(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

// Index `text` in [first, last] written in digits, or -1.
int Number(const std::string& text, int first, int last)
{
    long long value = 0;
    if (!ParseCount(text, last, value) || value < first)
        return -1;
    return static_cast<int>(value);
}

SetOutcome SetText(const std::string& value, const std::function<void(const std::string&)>& apply)
{
    if (!rules::TextFits(value))
        return Refuse(rules::TextTooLongReason());
    apply(value);
    return {};
}

SetOutcome SetBool(const std::string& value, const std::function<void(bool)>& apply)
{
    bool on = false;
    if (!ParseBool(value, on))
        return Refuse("not a yes/no value (true, false, yes, no, on, off, 1, 0)");
    apply(on);
    return {};
}

SetOutcome SetItem(const std::vector<std::string>& items, const std::string& value,
                   const std::function<void(int)>& apply, bool byIndex = true)
{
    const int item = byIndex ? ListItem(items, value) : rules::FindItem(items, value);
    if (item < 0)
        return Refuse("not an item of the list (" + ItemsList(items) + ")");
    apply(item);
    return {};
}

// A switch chosen in a list of switch names: its number 1-20, its name, or "Not Used".
SetOutcome SetSwitchChoice(const ConfigImage& image, const std::string& value, const std::function<void(std::uint8_t)>& apply)
{
    if (rules::FindItem({rules::kNotUsedItem}, value) == 0) {
        apply(cfg::kSwitchNotUsed);
        return {};
    }
    const int number = Number(value, 1, kSwitchCount);
    if (number > 0) {
        apply(static_cast<std::uint8_t>(number - 1));
        return {};
    }
    for (int sw = 0; sw < kSwitchCount; ++sw) {
        if (cfg::SwitchName(image, sw) == value) {
            apply(static_cast<std::uint8_t>(sw));
            return {};
        }
    }
    return Refuse("not a switch (1-20, a switch name or \"Not Used\")");
}

SetOutcome SetTime(const std::string& value, const std::function<void(std::uint8_t)>& apply)
{
    if (!AllDigits(value))
        return Refuse("not a number of milliseconds");
    const rules::RuleResult<std::uint8_t> units = rules::TimeUnitsFromText(value);
    apply(units.value);
    if (units.clamped || value.size() > 18 || std::stoll(value) % 100 != 0)
        return Note(FormatText("stored as %d ms", units.value * 100));
    return {};
}

SetOutcome AssignSwitch(ConfigImage& image, int sw, const std::vector<std::string>& parts, const std::string& value)
{
    const std::string& field = parts[2];
    if (parts.size() == 3) {
        if (field == "name")
            return SetText(value, [&](const std::string& v) { cfg::SetSwitchName(image, sw, v); });
        if (field == "mode")
            return SetItem(rules::ModeItems(), value, [&](int v) { cfg::SetLatching(image, sw, v == 1); });
        if (field == "maxPosition" || field == "max")
            return SetItem(rules::PositionItems(), value, [&](int v) { cfg::SetMaxPosition(image, sw, v); });
        if (field == "initialPosition" || field == "initial")
            return SetItem(rules::PositionItems(), value, [&](int v) { cfg::SetInitialPosition(image, sw, v); });
        if (field == "greenLed")
            return SetItem(rules::LedSourceItems(), value, [&](int v) { cfg::SetGreenLedSource(image, sw, v); });
        if (field == "redLed")
            return SetItem(rules::LedSourceItems(), value, [&](int v) { cfg::SetRedLedSource(image, sw, v); });
        if (field == "pressMs" || field == "pressTimeMs")
            return SetTime(value, [&](std::uint8_t v) { cfg::SetPressTime(image, sw, v); });
        if (field == "releaseMs" || field == "releaseTimeMs")
            return SetTime(value, [&](std::uint8_t v) { cfg::SetReleaseTime(image, sw, v); });
        if (field == "group") {
            const rules::RuleResult<std::uint8_t> group =
                AllDigits(value) ? rules::GroupIndexFromText(value) : rules::GroupIndexFromText("0");
            if (!group.accepted)
                return Refuse(group.message);
            cfg::SetGroupIndex(image, sw, group.value);
            return {};
        }
        if (field == "allowNoSelection")
            return SetBool(value, [&](bool on) { cfg::SetAllowNoSelection(image, sw, on); });
    }
    if (parts.size() == 4 && field == "switchMap") {
        const int type = Number(parts[3], 0, kPanelTypeCount - 1);
        if (type >= 0)
            return SetItem(rules::SwitchMapItems(), value, [&](int item) {
                cfg::SetSwitchMap(image, sw, type, item == kSwitchCount ? cfg::kSwitchNotUsed : static_cast<std::uint8_t>(item));
            }, false);
    }
    if (parts.size() == 4 && field == "exportValues") {
        const int index = Number(parts[3], 0, 7);
        if (index >= 0) {
            if (!AllDigits(value))
                return Refuse(rules::ExportValueRangeMessage());
            const rules::RuleResult<std::uint16_t> v = rules::ExportValueFromText(value);
            if (!v.accepted || value.size() > 18)
                return Refuse(rules::ExportValueRangeMessage());
            cfg::SetExportValue(image, sw, index, v.value);
            return {};
        }
    }
    return Refuse("unknown field");
}

SetOutcome AssignExportByte(ConfigImage& image, int e, int b, const std::string& field, const std::string& value)
{
    if (field == "format") {
        return SetItem(rules::FormatItems(), value, [&](int format) {
            cfg::SetFormatCode(image, e, b, static_cast<std::uint8_t>(format));
            // The VALUE list is filled again and keeps its index only when the new list has it.
            if (cfg::ValueIndex(image, e, b) >= rules::ValueItems(static_cast<unsigned>(format)).size())
                cfg::SetValueIndex(image, e, b, 0);
        });
    }
    if (field == "value") {
        const std::uint8_t format = cfg::FormatCode(image, e, b);
        const std::vector<std::string> items = rules::ValueItems(format);
        int item = rules::FindItem(items, value);
        // "5" chooses "Switch 5", "Group 5" or "Analogue Input 5"; for Constant it is the item.
        for (std::size_t i = 0; item < 0 && AllDigits(value) && i < items.size(); ++i) {
            const std::string& text = items[i];
            if (text.size() > value.size() && text.compare(text.size() - value.size(), value.size(), value) == 0 &&
                text[text.size() - value.size() - 1] == ' ')
                item = static_cast<int>(i);
        }
        if (item < 0)
            return Refuse("not an item of the VALUE list of \"" + ItemText(rules::FormatItems(), format) + "\"" +
                          (items.empty() ? std::string() : " (" + items.front() + " ... " + items.back() + ")"));
        cfg::SetValueIndex(image, e, b, static_cast<std::uint8_t>(item));
        return {};
    }
    return Refuse("unknown field");
}

SetOutcome Assign(ConfigImage& image, const std::string& name, const std::string& value)
{
    const std::vector<std::string> parts = SplitName(name);
    const std::string& group = parts[0];
    const std::size_t n = parts.size();
    if (group == "configVersion" && n == 1) {
        long long v = 0;
        if (!ParseCount(value, 1, v))
            return Refuse("not 0 (reduced layout) or 1 (full layout)");
        cfg::SetConfigVersion(image, static_cast<std::uint8_t>(v));
        return {};
    }
    if (group == "panel" && n == 2) {
        if (parts[1] == "name")
            return SetText(value, [&](const std::string& v) { cfg::SetPanelName(image, v); });
        if (parts[1] == "autoDetect")
            return SetBool(value, [&](bool on) { cfg::SetPanelAutoDetect(image, on); });
        if (parts[1] == "type") {
            std::vector<std::string> names;
            for (int type = 0; type < kPanelTypeCount; ++type)
                names.push_back(PanelTypeName(type));
            int type = Number(value, 0, kPanelTypeCount - 1);
            if (type < 0)
                type = rules::FindItem(names, value);
            if (type < 0 || value.empty())
                return Refuse("not a panel type (0-7 or a name of the settings: " + ItemsList(names) + ")");
            cfg::SetPanelTypeIndex(image, type);
            return {};
        }
    }
    if (group == "switches" && n >= 3) {
        const int number = Number(parts[1], 1, kSwitchCount);
        if (number > 0)
            return AssignSwitch(image, number - 1, parts, value);
    }
    if (group == "levels" && n == 2) {
        const std::pair<const char*, cfg::LevelField> levels[] = {
            {"normalLedLevel", cfg::kNormalLedLevel}, {"altLedLevel", cfg::kAltLedLevel},
            {"normalElLevel", cfg::kNormalElLevel},   {"altElLevel", cfg::kAltElLevel},
            {"switchDebounce", cfg::kSwitchDebounce}};
        for (const auto& [key, field] : levels) {
            if (parts[1] == key)
                return SetItem(rules::Pxu1LevelItems(), value, [&, f = field](int v) { cfg::SetLevel(image, f, v); });
        }
        if (parts[1] == "ledSwitch")
            return SetSwitchChoice(image, value, [&](std::uint8_t v) { cfg::SetLedSwitch(image, v); });
        if (parts[1] == "elSwitch")
            return SetSwitchChoice(image, value, [&](std::uint8_t v) { cfg::SetElSwitch(image, v); });
    }
    if (group == "updateSettings" && n == 2) {
        if (parts[1] == "onChange")
            return SetBool(value, [&](bool on) { cfg::SetUpdateOnChange(image, on); });
        if (parts[1] == "periodic")
            return SetBool(value, [&](bool on) { cfg::SetUpdatePeriodic(image, on); });
        if (parts[1] == "periodMs") {
            if (!AllDigits(value))
                return Refuse("not a number of milliseconds");
            const rules::RuleResult<std::uint16_t> period = rules::UpdatePeriodFromText(value);
            cfg::SetUpdatePeriodMs(image, period.value);
            return period.clamped ? Note(FormatText("stored as %u ms", period.value)) : SetOutcome{};
        }
    }
    if (group == "can" && n == 2) {
        if (parts[1] == "speed" || parts[1] == "speedIndex") {
            // The list's items and indexes ("250kbps", 5, "Disabled", 0), and a rate as people
            // write it ("250k", "250000", "1M"): the list's indexes 1-7 are the speed codes.
            int index = ListItem(rules::SpeedItems(), value);
            if (index < 0)
                index = SpeedCodeFromText(value).value_or(-1);
            if (index < 0)
                return Refuse("not an item of the list (" + ItemsList(rules::SpeedItems()) + ") nor " + kSpeedForms);
            cfg::SetCanSpeedIndex(image, index);
            return {};
        }
        if (parts[1] == "terminated")
            return SetBool(value, [&](bool on) { cfg::SetCanTerminated(image, on); });
    }
    if (group == "can" && n == 3 && parts[1] == "ids") {
        int k = Number(parts[2], 1, kPanelIdCount) - 1;
        for (int i = 0; k < 0 && i < kPanelIdCount; ++i)
            k = parts[2] == kIdKeys[i] ? i : -1;
        if (k >= 0) {
            std::uint32_t stored = 0;
            const bool zeroCheck = k == cfg::kReceiveId1 || k == cfg::kSendId1;
            const SetOutcome outcome = ParseId(value, rules::PanelIdCaptions()[k], true, zeroCheck, stored);
            if (outcome.ok)
                SetPanelId(image, k, stored);
            return outcome;
        }
    }
    if (group == "exports" && n >= 3) {
        const int e = Number(parts[1], 1, kExportCount) - 1;
        const std::string& field = parts[2];
        if (e >= 0 && n == 3) {
            if (field == "destination") {
                std::uint32_t stored = 0;
                const SetOutcome outcome = ParseId(value, FormatText("CAN-Bus Export %d", e + 1), false, false, stored);
                if (outcome.ok)
                    cfg::SetDestinationId(image, e, stored);
                return outcome;
            }
            if (field == "onChange")
                return SetBool(value, [&](bool on) { cfg::SetExportOnChange(image, e, on); });
            if (field == "periodic")
                return SetBool(value, [&](bool on) { cfg::SetExportPeriodic(image, e, on); });
            if (field == "periodMs") {
                if (!AllDigits(value))
                    return Refuse("not a number of milliseconds");
                if (value.size() > rules::kMaxExportPeriodDigits)
                    return Refuse(FormatText("more than %zu digits", rules::kMaxExportPeriodDigits));
                cfg::SetExportPeriodMs(image, e, rules::ExportPeriodFromText(value));
                return {};
            }
        }
        if (e >= 0 && n == 5 && field == "bytes") {
            const int b = Number(parts[3], 0, 7);
            if (b >= 0)
                return AssignExportByte(image, e, b, parts[4], value);
        }
    }
    if (group == "pxu2Levels" && n == 2) {
        const std::pair<const char*, std::size_t> levels[] = {
            {"normalLedOn", cfg::kPxu2NormalLedOn}, {"altLedOn", cfg::kPxu2AltLedOn},
            {"normalEl", cfg::kPxu2NormalEl},       {"altEl", cfg::kPxu2AltEl},
            {"normalLedOff", cfg::kPxu2NormalLedOff}, {"altLedOff", cfg::kPxu2AltLedOff}};
        for (const auto& [key, offset] : levels) {
            if (parts[1] == key)
                return SetItem(rules::Pxu2LevelItems(), value, [&, o = offset](int v) {
                    cfg::SetPxu2Level(image, o, static_cast<std::uint8_t>(v));
                });
        }
    }
    return Refuse("unknown field");
}

int RunSet(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kSet{{
    "set", "set FILE.cfg NAME=VALUE ... [-o OUT.cfg]",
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
        return kExitFailure;

    // A data byte's VALUE is checked against its FORMAT, so the formats are set first.
    std::stable_partition(assignments.begin(), assignments.end(), [](const auto& a) {
        return !(a.first.size() > 6 && a.first.compare(a.first.size() - 6, 6, ".value") == 0);
    });
    bool refused = false;
    for (const auto& [name, value] : assignments) {
        const SetOutcome outcome = Assign(file.image, name, value);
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
    return SaveFile(context, "set", output ? *output : file.path, file.image, kConfigBlockSize, !output)
               ? kExitOk
               : kExitFailure;
}

// ---- build ------------------------------------------------------------------------------------

int RunBuild(CliContext& context, const std::vector<std::string>& args);
const CliRegistration kBuild{{
    "build", "build FILE.json -o FILE.cfg",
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
        context.err << "relvane-cli build: cannot read " << input << ": "
                    << file.errorString().toStdString() << "\n";
        return kExitFailure;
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
    return SaveFile(context, "build", *output, built.image, built.size, false) ? kExitOk : kExitFailure;
}

} // namespace
