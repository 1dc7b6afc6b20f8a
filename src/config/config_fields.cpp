/*
 * Describes the fields of the configuration image as Field records in a table built once, and
 * drives listing, naming and setting from it. A record joins a dotted path, where # stands for an
 * entry and * for a slot, with several parts: accessors for the stored number, a text for show, an
 * optional text parser, and a Kind and Scope that choose how it is treated. Listing orders the
 * records for output, and SetNames derives every name a set takes. A set calls FindSetName to get
 * a SetTarget, then Assign to parse each value into the image, then CheckAssigned once all values
 * are in.
 */
#include "config/config_fields.h"

#include "config/config_bytes.h"
#include "config/page_rules.h"
#include "config/panel_types.h"
#include "config/setting_words.h"
#include "config/text_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

namespace fields {

// ---- texts of values ----------------------------------------------------------------------------

std::string IdText(std::uint32_t stored)
{
    // The stored word carries the width beside the value. A 29-bit identifier prints as eight hex
    // digits with its width and an 11-bit one as three, so an 11-bit 0x7E5 shows as "0x7E5" and
    // the same value at 29 bits as "0x000007E5 (29-bit)", the form ParseId reads back.
    if (cfg::IdIs29Bit(stored))
        return FormatText("0x%08X", cfg::IdValue(stored)) + " (29-bit)";
    return FormatText("0x%03X", cfg::IdValue(stored));
}

// Looks a code up in a page's list. A code past the list's end prints as "code N" instead of
// indexing out of range, so with eight items code 9 gives "code 9".
std::string ItemText(const std::vector<std::string>& items, unsigned code)
{
    return code < items.size() ? items[code] : FormatText("code %u", code);
}

std::string ExportValueText(std::uint8_t format, std::uint8_t value)
{
    // Formats 0, 5 and any above 8 get no list here and print their value as a decimal. For the
    // others the value indexes the format's VALUE list, and an index past that list prints as
    // "invalid (n)".
    if (format == 0 || format == 5 || format > 8)
        return FormatText("%u", value);
    const std::vector<std::string> items = rules::ValueItems(format);
    return value < items.size() ? items[value] : FormatText("invalid (%u)", value);
}

std::string SwitchRefText(const ConfigImage& image, std::uint8_t index)
{
    // kSwitchNotUsed is tested before the range check, so the marker prints as the list's not-used
    // item rather than as invalid. Any other index at or past kSwitchCount is invalid.
    if (index == cfg::kSwitchNotUsed)
        return rules::kNotUsedItem;
    if (index >= kSwitchCount)
        return FormatText("invalid (%u)", index);
    // Switches are shown 1-based with two digits and their name: index 4 named "Aux" prints as 05
    // "Aux".
    return FormatText("%02u", index + 1u) + " \"" + cfg::SwitchName(image, index) + "\"";
}

const std::vector<std::string>& PanelIdKeys()
{
    // Word names of the eight panel identifiers. Matches takes a key's position in this list as
    // the entry index, so the order has to follow the entries' numbering.
    static const std::vector<std::string> keys{"receive1", "receive2", "legacyReceive1", "legacyReceive2",
                                               "send1",    "send2",    "legacySend1",    "legacySend2"};
    return keys;
}

namespace {

// A text field as show prints it; a field whose bytes are more than the text and its NUL padding
// also shows its bytes, so that every stored byte takes part in a comparison.
std::string NameText(const std::vector<std::uint8_t>& bytes)
{
    // Builds the bytes the text would have if written fresh: its characters, at most 15 of them so
    // that a NUL always follows, then zeros up to 16 bytes. Stored bytes that differ, such as
    // "AB", a NUL and then a stray byte, show their hex after the quoted text.
    const std::string name = GetTextField(bytes.data(), 0);
    std::vector<std::uint8_t> canonical(kTextFieldSize, 0);
    std::copy_n(name.begin(), std::min(name.size(), kTextFieldSize - 1), canonical.begin());
    std::string text = "\"" + name + "\"";
    if (canonical != bytes)
        text += " (bytes " + HexBytes(bytes) + ")";
    return text;
}

std::string YesNo(bool on)
{
    return on ? "yes" : "no";
}
std::string Decimal(long long value)
{
    return std::to_string(value);
}

// ---- the pages' rules for a text of set -----------------------------------------------------------

constexpr const char* kBytesKey = "nameBytes"; // beside a text field: its 16 stored bytes
// Refusal messages shared by every Flag, width marker, Word and identifier value that fails to
// parse.
constexpr const char* kYesNoReason = "not a yes/no value (true, false, yes, no, on, off, 1, 0)";
constexpr const char* kWholeNumberReason = "not a whole number (decimal, or hexadecimal after 0x)";

// Refuse and Note both carry a message, but only Refuse fails. A Note reports a value stored in a
// changed form, and an empty Outcome is the plain success every assigner here returns.
Outcome Refuse(std::string message)
{
    return {false, std::move(message)};
}
Outcome Note(std::string message)
{
    return {true, std::move(message)};
}

bool ParseBool(const std::string& text, bool& value)
{
    // Each pair is searched separately, giving 0 for the false word, 1 for the true one, or -1.
    // The largest of the three decides, so "on" gives true and "no" gives false (0 against two
    // -1). The digits 0 and 1 are taken directly.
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
    // Only non-empty runs of the digits 0-9 pass: a sign, a space or a hex prefix fails. The
    // callers rely on this before converting.
    return !text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A whole number written in digits, in [0, max].
bool ParseCount(const std::string& text, long long max, long long& value)
{
    // At most 18 digits keeps std::stoll below its overflow point, since any 18-digit number is
    // under 2^63, so the conversion cannot throw. Leading zeros count toward the 18.
    if (!AllDigits(text) || text.size() > 18)
        return false;
    value = std::stoll(text);
    return value <= max;
}

// Index `text` in [first, last] written in digits, or -1.
int Number(const std::string& text, int first, int last)
{
    // -1 covers text that is not digits, is above `last`, or is below `first`: Number("21", 1, 20)
    // and Number("0", 1, 20) both give -1.
    long long value = 0;
    if (!ParseCount(text, last, value) || value < first)
        return -1;
    return static_cast<int>(value);
}

// An item of a page's list, by its text or its index.
int ListItem(const std::vector<std::string>& items, const std::string& text)
{
    // A text match wins; only after that are digits read as an index from 0 to one less than the
    // list's size. With an empty list the bound is -1, every number fails, and -1 comes back.
    const int found = rules::FindItem(items, text);
    long long index = 0;
    if (found < 0 && ParseCount(text, static_cast<long long>(items.size()) - 1, index))
        return static_cast<int>(index);
    return found;
}

std::string ItemsList(const std::vector<std::string>& items)
{
    // A list of more than ten items is cut to its first two and last two, with "..." between them,
    // to keep refusal messages short.
    if (items.size() > 10)
        return "\"" + items[0] + "\", \"" + items[1] + "\" ... \"" + items[items.size() - 2] + "\", \"" + items.back() +
            "\"";
    std::string list;
    for (const std::string& item : items)
        list += (list.empty() ? "\"" : ", \"") + item + "\"";
    return list;
}

Outcome SetItem(const std::vector<std::string>& items, const std::string& value, const std::function<void(int)>& apply,
                bool byIndex = true)
{
    // With byIndex false only the items' texts match, so digits select an item only where the list
    // holds them as text.
    const int item = byIndex ? ListItem(items, value) : rules::FindItem(items, value);
    if (item < 0)
        return Refuse("not an item of the list (" + ItemsList(items) + ")");
    // The assigner runs only for a found item, so a refused value leaves the image untouched.
    apply(item);
    return {};
}

// An identifier as the CAN-Bus and Export pages take it: hexadecimal digits (an 0x before them is
// allowed), then "/29" for a 29-bit identifier, "/11" or nothing for an 11-bit one; show's own
// form "0x18FF0010 (29-bit)" is read too. `panelId`: one of the CAN-Bus page's identifiers,
// which must fit its width (the Export page's destination need not).
Outcome ParseId(const std::string& text, const std::string& caption, bool panelId, bool zeroCheck,
                std::uint32_t& stored)
{
    std::string digits = text;
    bool is29Bit = false;
    // Each suffix is tried once, in order, on what the earlier ones left. "0x18FF0010 (29-bit)"
    // loses " (29-bit)", and the later "(29-bit)" then no longer matches. A suffix must be shorter
    // than the text, so "/29" alone is kept and then fails as hex.
    for (const char* suffix : {"/29", " (29-bit)", "(29-bit)"}) {
        const std::string s = suffix;
        if (digits.size() > s.size() && digits.compare(digits.size() - s.size(), s.size(), s) == 0) {
            digits.erase(digits.size() - s.size());
            is29Bit = true;
        }
    }
    // "/11" is stripped only from text that carried no 29-bit suffix. An 11-bit width is also what
    // text with no suffix means.
    if (!is29Bit && digits.size() > 3 && digits.compare(digits.size() - 3, 3, "/11") == 0)
        digits.erase(digits.size() - 3);
    // The prefix is removed after the suffixes, so "0x7E5/11" reduces to "7E5".
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits.erase(0, 2);
    if (digits.empty() || !rules::IsHexText(digits))
        return Refuse("not a hexadecimal identifier (for example 0x7E5 or 0x18FF1234/29)");
    // Panel identifiers are checked against the width just read. The Export page's destination is
    // checked only against its caption's range, with no width rule.
    const rules::RuleResult<std::uint32_t> id =
        panelId ? rules::CanIdFromText(digits, is29Bit, caption) : rules::IdFromText(digits, caption);
    if (!id.accepted)
        return Refuse(id.message);
    // The zero test comes after the range rules, so text too large gets that message first. Only
    // then is zero refused, and only where the caller asked for the check.
    if (zeroCheck && rules::IdTextIsZero(digits))
        return Refuse(rules::kIdZeroMessage);
    stored = cfg::MakeStoredId(id.value, is29Bit);
    return {};
}

// A switch chosen in a list of switch names: its number 1-20, its name, or "Not Used".
Outcome SetSwitchChoice(const ConfigImage& image, const std::string& value,
                        const std::function<void(std::uint8_t)>& apply)
{
    // Readings are tried in order: "Not Used", then a number from 1 to kSwitchCount stored
    // 0-based, then an exact switch name. A switch whose name is digits in that range is therefore
    // reached only by number. Among switches sharing a name, the lowest index wins.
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

// Press (ms) / Release (ms): stored in units of 100 ms, as the Switches page stores them.
Outcome SetTime(const std::string& value, const std::function<void(std::uint8_t)>& apply)
{
    // The units are stored even when clamped or rounded, and the Note says what was kept. The size
    // test runs before std::stoll, so text of more than 18 digits never reaches the conversion.
    // Any amount that is not a multiple of 100 is reported.
    if (!AllDigits(value))
        return Refuse("not a number of milliseconds");
    const rules::RuleResult<std::uint8_t> units = rules::TimeUnitsFromText(value);
    apply(units.value);
    if (units.clamped || value.size() > 18 || std::stoll(value) % 100 != 0)
        return Note(FormatText("stored as %d ms", units.value * 100));
    return {};
}

Outcome AssignConfigVersion(ConfigImage& image, Place, const std::string& value)
{
    long long v = 0;
    // Text sets of configVersion come here. Only 0 and 1 pass, though the field's accessors hold a
    // whole byte.
    if (!ParseCount(value, 1, v))
        return Refuse("not 0 (reduced layout) or 1 (full layout)");
    cfg::SetConfigVersion(image, static_cast<std::uint8_t>(v));
    return {};
}

Outcome AssignPanelType(ConfigImage& image, Place, const std::string& value)
{
    std::vector<std::string> names;
    for (int type = 0; type < kPanelTypeCount; ++type)
        names.push_back(PanelTypeName(type));
    // Numbers from 0 to kPanelTypeCount-1 are tried before names. Empty text is refused even when
    // some name would match it.
    int type = Number(value, 0, kPanelTypeCount - 1);
    if (type < 0)
        type = rules::FindItem(names, value);
    if (type < 0 || value.empty())
        return Refuse("not a panel type (0-7 or a name of the settings: " + ItemsList(names) + ")");
    cfg::SetPanelTypeIndex(image, type);
    return {};
}

Outcome AssignSwitchMap(ConfigImage& image, Place at, const std::string& value)
{
    // Matched by item text only. The item at index kSwitchCount stands for not used and is stored
    // as kSwitchNotUsed; every lower index is stored as the switch index itself.
    return SetItem(
        rules::SwitchMapItems(), value,
        [&](int item) {
            cfg::SetSwitchMap(image, at.entry, at.slot,
                              item == kSwitchCount ? cfg::kSwitchNotUsed : static_cast<std::uint8_t>(item));
        },
        false);
}

Outcome AssignGroup(ConfigImage& image, Place at, const std::string& value)
{
    // Text that is not digits is judged as "0" would be, so it gets that number's outcome and
    // message rather than its own.
    const rules::RuleResult<std::uint8_t> group =
        AllDigits(value) ? rules::GroupIndexFromText(value) : rules::GroupIndexFromText("0");
    if (!group.accepted)
        return Refuse(group.message);
    cfg::SetGroupIndex(image, at.entry, group.value);
    return {};
}

Outcome AssignExportValue(ConfigImage& image, Place at, const std::string& value)
{
    // Non-digit text and text of more than 18 digits both get the range message, whatever
    // ExportValueFromText made of the latter.
    if (!AllDigits(value))
        return Refuse(rules::ExportValueRangeMessage());
    const rules::RuleResult<std::uint16_t> v = rules::ExportValueFromText(value);
    if (!v.accepted || value.size() > 18)
        return Refuse(rules::ExportValueRangeMessage());
    cfg::SetExportValue(image, at.entry, at.slot, v.value);
    return {};
}

Outcome AssignUpdatePeriod(ConfigImage& image, Place, const std::string& value)
{
    if (!AllDigits(value))
        return Refuse("not a number of milliseconds");
    // UpdatePeriodFromText's value is always stored. When that value was clamped, the Note gives
    // the period kept.
    const rules::RuleResult<std::uint16_t> period = rules::UpdatePeriodFromText(value);
    cfg::SetUpdatePeriodMs(image, period.value);
    return period.clamped ? Note(FormatText("stored as %u ms", period.value)) : Outcome{};
}

Outcome AssignSpeed(ConfigImage& image, Place, const std::string& value)
{
    // The list's items and indexes ("250kbps", 5, "Disabled", 0), and a rate as people write it
    // ("250k", "250000", "1M"): the list's indexes 1-7 are the speed codes.
    int index = ListItem(rules::SpeedItems(), value);
    // The second reading takes rate forms through SpeedCodeFromText. Its code is used directly as
    // the list index, since indexes 1-7 are the speed codes.
    if (index < 0)
        index = SpeedCodeFromText(value).value_or(-1);
    if (index < 0)
        return Refuse("not an item of the list (" + ItemsList(rules::SpeedItems()) + ") nor " + kSpeedForms);
    cfg::SetCanSpeedIndex(image, index);
    return {};
}

Outcome AssignPanelId(ConfigImage& image, Place at, const std::string& value)
{
    std::uint32_t stored = 0;
    // Only the first receive and first send identifiers refuse zero. The caption for messages
    // comes from the entry's place in PanelIdCaptions.
    const bool zeroCheck = at.entry == cfg::kReceiveId1 || at.entry == cfg::kSendId1;
    const Outcome outcome =
        ParseId(value, rules::PanelIdCaptions()[static_cast<std::size_t>(at.entry)], true, zeroCheck, stored);
    // The image changes only when every rule passed; the outcome is returned either way.
    if (outcome.ok)
        SetPanelId(image, at.entry, stored);
    return outcome;
}

Outcome CheckPanelId(std::uint32_t stored, Place at)
{
    // Checks an identifier already stored, width included. CheckAssigned runs this after all
    // values of a set are in, since the width marker may be set after the value.
    const auto id = rules::CheckStoredCanId(stored, rules::PanelIdCaptions()[static_cast<std::size_t>(at.entry)]);
    return id.accepted ? Outcome{} : Refuse(id.message);
}

Outcome AssignDestination(ConfigImage& image, Place at, const std::string& value)
{
    std::uint32_t stored = 0;
    // Destinations are captioned 1-based ("CAN-Bus Export 1" for entry 0). They are read without
    // the width rule and with no zero check.
    const Outcome outcome = ParseId(value, FormatText("CAN-Bus Export %d", at.entry + 1), false, false, stored);
    if (outcome.ok)
        cfg::SetDestinationId(image, at.entry, stored);
    return outcome;
}

Outcome AssignExportPeriod(ConfigImage& image, Place at, const std::string& value)
{
    if (!AllDigits(value))
        return Refuse("not a number of milliseconds");
    // The digit count is checked before conversion, so ExportPeriodFromText only sees text of at
    // most kMaxExportPeriodDigits digits.
    if (value.size() > rules::kMaxExportPeriodDigits)
        return Refuse(FormatText("more than %zu digits", rules::kMaxExportPeriodDigits));
    cfg::SetExportPeriodMs(image, at.entry, rules::ExportPeriodFromText(value));
    return {};
}

Outcome AssignFormat(ConfigImage& image, Place at, const std::string& value)
{
    // The format code is stored first, then the slot's value index is checked against the new
    // format's list. An index of 12 under a list of eight items becomes 0, and so does any index
    // under an empty list.
    return SetItem(rules::FormatItems(), value, [&](int format) {
        cfg::SetFormatCode(image, at.entry, at.slot, static_cast<std::uint8_t>(format));
        // The VALUE list is filled again and keeps its index only when the new list has it.
        if (cfg::ValueIndex(image, at.entry, at.slot) >= rules::ValueItems(static_cast<unsigned>(format)).size())
            cfg::SetValueIndex(image, at.entry, at.slot, 0);
    });
}

Outcome AssignExportByteValue(ConfigImage& image, Place at, const std::string& value)
{
    // Reads the slot's current format, so a value is judged against the format already stored. A
    // format set in the same run has to be assigned before this.
    const std::uint8_t format = cfg::FormatCode(image, at.entry, at.slot);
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
    cfg::SetValueIndex(image, at.entry, at.slot, static_cast<std::uint8_t>(item));
    return {};
}

// ---- accessors of fields with a shift or an offset ---------------------------------------------

template<cfg::LevelField F> long long GetLevel(const ConfigImage& image, Place)
{
    // Templates on the level field or the offset give each level record its own plain accessors,
    // with the Place unused.
    return cfg::Level(image, F);
}
template<cfg::LevelField F> void PutLevel(ConfigImage& image, Place, long long v)
{
    cfg::SetLevel(image, F, static_cast<int>(v));
}
template<cfg::LevelField F> std::string LevelText(const ConfigImage& image, Place)
{
    return Decimal(cfg::Level(image, F));
}

template<std::size_t Offset> long long GetPxu2(const ConfigImage& image, Place)
{
    return cfg::Pxu2Level(image, Offset);
}
template<std::size_t Offset> void PutPxu2(ConfigImage& image, Place, long long v)
{
    cfg::SetPxu2Level(image, Offset, static_cast<std::uint8_t>(v));
}
template<std::size_t Offset> std::string Pxu2Text(const ConfigImage& image, Place)
{
    return Decimal(cfg::Pxu2Level(image, Offset));
}

template<cfg::LevelField F> Field Pxu1Level(const char* path, const char* diffName)
{
    // PXU1 levels hold 0-7 and are chosen from Pxu1LevelItems. They keep the record's default
    // layout flag.
    return {.path = path,
            .diffName = diffName,
            .min = 0,
            .max = 7,
            .get = GetLevel<F>,
            .put = PutLevel<F>,
            .text = LevelText<F>,
            .items = rules::Pxu1LevelItems};
}

template<std::size_t Offset> Field Pxu2Level(const char* path, const char* diffName)
{
    // PXU2 levels span a byte, 0-255, and are flagged as full layout, so Listing places them after
    // every reduced-layout record.
    return {.path = path,
            .diffName = diffName,
            .reduced = false,
            .min = 0,
            .max = 255,
            .get = GetPxu2<Offset>,
            .put = PutPxu2<Offset>,
            .text = Pxu2Text<Offset>,
            .items = rules::Pxu2LevelItems};
}

std::string LedSourceText(int source)
{
    // An LED source code as its item text, or "code N" when the code is past the list.
    return ItemText(rules::LedSourceItems(), static_cast<unsigned>(source));
}

std::vector<Field> MakeTable()
{
    using I = const ConfigImage&;
    using M = ConfigImage&;
    // Table order matters in three ways. Listing keeps it within each layout, SetNames tries names
    // in it and takes the first match, and Spare and Label records name their word or described
    // field by path. Word records expose the whole stored byte or word. Spare records show, masked
    // from their word, the bits no named field uses. Label records only describe another record.
    return {
        // ---- panel ----
        {.path = "panel.name",
         .diffName = "Panel name",
         .kind = Kind::Text,
         .text = [](I i, Place) { return NameText(cfg::PanelNameBytes(i)); },
         .bytes = [](I i, Place) { return cfg::PanelNameBytes(i); },
         .putBytes = [](M i, Place, const std::vector<std::uint8_t>& b) { cfg::SetPanelNameBytes(i, b); }},
        {.path = "panel.panelType",
         .kind = Kind::Word,
         .min = 0,
         .max = 255,
         .get = [](I i, Place) -> long long { return cfg::PanelTypeByte(i); },
         .put = [](M i, Place, long long v) { cfg::SetPanelTypeByte(i, static_cast<std::uint8_t>(v)); }},
        {.path = "panel.type",
         .diffName = "Panel type",
         .min = 0,
         .max = 7,
         .get = [](I i, Place) -> long long { return cfg::PanelTypeIndex(i); },
         .put = [](M i, Place, long long v) { cfg::SetPanelTypeIndex(i, static_cast<int>(v)); },
         .text =
             [](I i, Place) {
                 const int type = cfg::PanelTypeIndex(i);
                 return FormatText("%d \"%s\"", type, PanelTypeName(type).c_str());
             },
         .assign = AssignPanelType},
        {.path = "panel.autoDetect",
         .diffName = "Auto-detect",
         .kind = Kind::Flag,
         .get = [](I i, Place) -> long long { return cfg::PanelAutoDetect(i); },
         .put = [](M i, Place, long long v) { cfg::SetPanelAutoDetect(i, v != 0); },
         .text = [](I i, Place) -> std::string { return cfg::PanelAutoDetect(i) ? "on" : "off"; }},
        {.path = "panel.typeName",
         .kind = Kind::Label,
         .text = [](I i, Place) { return PanelTypeName(cfg::PanelTypeIndex(i)); },
         .describes = "panel.type"},
        {.diffName = "Panel type spare bits 3-6",
         .kind = Kind::Spare,
         .text = [](I i, Place) { return FormatText("0x%02X", cfg::PanelTypeByte(i) & 0x78); },
         .word = "panel.panelType"},
        {.path = "configVersion",
         .diffName = "Config version",
         .min = 0,
         .max = 255,
         .get = [](I i, Place) -> long long { return cfg::ConfigVersion(i); },
         .put = [](M i, Place, long long v) { cfg::SetConfigVersion(i, static_cast<std::uint8_t>(v)); },
         .text = [](I i, Place) { return Decimal(cfg::ConfigVersion(i)); },
         .assign = AssignConfigVersion},

        // ---- switch records ----
        {.path = "switches.#.number", .kind = Kind::Entry, .scope = Scope::Switch},
        {.path = "switches.#.name",
         .diffName = "switch # name",
         .kind = Kind::Text,
         .scope = Scope::Switch,
         .text = [](I i, Place at) { return NameText(cfg::SwitchNameBytes(i, at.entry)); },
         .bytes = [](I i, Place at) { return cfg::SwitchNameBytes(i, at.entry); },
         .putBytes = [](M i, Place at,
                        const std::vector<std::uint8_t>& b) { cfg::SetSwitchNameBytes(i, at.entry, b); }},
        {.path = "switches.#.switchFlags",
         .kind = Kind::Word,
         .scope = Scope::Switch,
         .min = 0,
         .max = 0xFFFF,
         .get = [](I i, Place at) -> long long { return cfg::SwitchFlags(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetSwitchFlags(i, at.entry, static_cast<std::uint16_t>(v)); }},
        {.path = "switches.#.maxPosition",
         .diffName = "switch # max",
         .setAlias = "switches.#.max",
         .scope = Scope::Switch,
         .min = 0,
         .max = 7,
         .get = [](I i, Place at) -> long long { return cfg::MaxPosition(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetMaxPosition(i, at.entry, static_cast<int>(v)); },
         .text = [](I i, Place at) { return Decimal(cfg::MaxPosition(i, at.entry)); },
         .items = rules::PositionItems},
        {.path = "switches.#.initialPosition",
         .diffName = "switch # initial",
         .setAlias = "switches.#.initial",
         .scope = Scope::Switch,
         .min = 0,
         .max = 7,
         .get = [](I i, Place at) -> long long { return cfg::InitialPosition(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetInitialPosition(i, at.entry, static_cast<int>(v)); },
         .text = [](I i, Place at) { return Decimal(cfg::InitialPosition(i, at.entry)); },
         .items = rules::PositionItems},
        {.path = "switches.#.mode",
         .diffName = "switch # mode",
         .kind = Kind::Item,
         .scope = Scope::Switch,
         .min = 0,
         .max = 1,
         .get = [](I i, Place at) -> long long { return cfg::IsLatching(i, at.entry) ? 1 : 0; },
         .put = [](M i, Place at, long long v) { cfg::SetLatching(i, at.entry, v == 1); },
         .text = [](I i, Place at) { return rules::ModeItems()[cfg::IsLatching(i, at.entry) ? 1 : 0]; },
         .items = rules::ModeItems},
        {.path = "switches.#.greenLed",
         .diffName = "switch # green LED",
         .scope = Scope::Switch,
         .min = 0,
         .max = 7,
         .get = [](I i, Place at) -> long long { return cfg::GreenLedSource(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetGreenLedSource(i, at.entry, static_cast<int>(v)); },
         .text = [](I i, Place at) { return LedSourceText(cfg::GreenLedSource(i, at.entry)); },
         .items = rules::LedSourceItems},
        {.path = "switches.#.redLed",
         .diffName = "switch # red LED",
         .scope = Scope::Switch,
         .min = 0,
         .max = 7,
         .get = [](I i, Place at) -> long long { return cfg::RedLedSource(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetRedLedSource(i, at.entry, static_cast<int>(v)); },
         .text = [](I i, Place at) { return LedSourceText(cfg::RedLedSource(i, at.entry)); },
         .items = rules::LedSourceItems},
        {.path = "switches.#.greenLedText",
         .kind = Kind::Label,
         .scope = Scope::Switch,
         .text = [](I i, Place at) { return LedSourceText(cfg::GreenLedSource(i, at.entry)); },
         .describes = "switches.#.greenLed"},
        {.path = "switches.#.redLedText",
         .kind = Kind::Label,
         .scope = Scope::Switch,
         .text = [](I i, Place at) { return LedSourceText(cfg::RedLedSource(i, at.entry)); },
         .describes = "switches.#.redLed"},
        {.path = "switches.#.pressTimeMs",
         .diffName = "switch # press ms",
         .setAlias = "switches.#.pressMs",
         .scope = Scope::Switch,
         .min = 0,
         .max = rules::kMaxTimeMs,
         .step = 100,
         .get = [](I i, Place at) -> long long { return cfg::PressTime(i, at.entry) * 100; },
         .put = [](M i, Place at, long long v) { cfg::SetPressTime(i, at.entry, static_cast<std::uint8_t>(v / 100)); },
         .text = [](I i, Place at) { return Decimal(cfg::PressTime(i, at.entry) * 100); },
         .assign =
             [](M i, Place at, const std::string& v) {
                 // Press and release times go through SetTime, which stores hundreds of
                 // milliseconds and notes any rounding. get and put multiply and divide by 100, so
                 // put drops any remainder: 250 becomes 2 units.
                 return SetTime(v, [&](std::uint8_t units) { cfg::SetPressTime(i, at.entry, units); });
             }},
        {.path = "switches.#.releaseTimeMs",
         .diffName = "switch # release ms",
         .setAlias = "switches.#.releaseMs",
         .scope = Scope::Switch,
         .min = 0,
         .max = rules::kMaxTimeMs,
         .step = 100,
         .get = [](I i, Place at) -> long long { return cfg::ReleaseTime(i, at.entry) * 100; },
         .put = [](M i, Place at,
                   long long v) { cfg::SetReleaseTime(i, at.entry, static_cast<std::uint8_t>(v / 100)); },
         .text = [](I i, Place at) { return Decimal(cfg::ReleaseTime(i, at.entry) * 100); },
         .assign =
             [](M i, Place at, const std::string& v) {
                 return SetTime(v, [&](std::uint8_t units) { cfg::SetReleaseTime(i, at.entry, units); });
             }},
        {.diffName = "switch # spare flag bits 7, 14-15",
         .kind = Kind::Spare,
         .scope = Scope::Switch,
         .text = [](I i, Place at) { return FormatText("0x%04X", cfg::SwitchFlags(i, at.entry) & 0xC080); },
         .word = "switches.#.switchFlags"},
        {.path = "switches.#.switchMap.*",
         .diffName = "switch # map type *",
         .kind = Kind::SwitchRef,
         .scope = Scope::Switch,
         .min = 0,
         .max = 255,
         .get = [](I i, Place at) -> long long { return cfg::SwitchMap(i, at.entry, at.slot); },
         .put = [](M i, Place at,
                   long long v) { cfg::SetSwitchMap(i, at.entry, at.slot, static_cast<std::uint8_t>(v)); },
         .text =
             [](I i, Place at) {
                 // The not-used marker prints as the not-applicable item; any other stored switch
                 // prints 1-based.
                 const std::uint8_t position = cfg::SwitchMap(i, at.entry, at.slot);
                 return position == cfg::kSwitchNotUsed ? std::string(rules::kNotApplicableItem)
                                                        : FormatText("%u", position + 1u);
             },
         .assign = AssignSwitchMap},

        // ---- PXU1 levels and update settings ----
        {.path = "levels.levelSettings",
         .kind = Kind::Word,
         .min = 0,
         .max = 0xFFFF,
         .get = [](I i, Place) -> long long { return cfg::LevelSettings(i); },
         .put = [](M i, Place, long long v) { cfg::SetLevelSettings(i, static_cast<std::uint16_t>(v)); }},
        Pxu1Level<cfg::kNormalLedLevel>("levels.normalLedLevel", "PXU1 Normal LED Level"),
        Pxu1Level<cfg::kAltLedLevel>("levels.altLedLevel", "PXU1 Alternative LED Level"),
        Pxu1Level<cfg::kNormalElLevel>("levels.normalElLevel", "PXU1 Normal EL Level"),
        Pxu1Level<cfg::kAltElLevel>("levels.altElLevel", "PXU1 Alternative EL Level"),
        Pxu1Level<cfg::kSwitchDebounce>("levels.switchDebounce", "PXU1 Switch De-bounce"),
        {.diffName = "PXU1 level spare bit 15",
         .kind = Kind::Spare,
         .text = [](I i, Place) { return Decimal(cfg::LevelSettings(i) >> 15); },
         .word = "levels.levelSettings"},
        {.path = "levels.ledSwitch",
         .diffName = "LED Switch",
         .kind = Kind::SwitchRef,
         .min = 0,
         .max = 255,
         .get = [](I i, Place) -> long long { return cfg::LedSwitch(i); },
         .put = [](M i, Place, long long v) { cfg::SetLedSwitch(i, static_cast<std::uint8_t>(v)); },
         .text = [](I i, Place) { return SwitchRefText(i, cfg::LedSwitch(i)); },
         .assign =
             [](M i, Place, const std::string& v) {
                 // The LED and EL switches accept a number, a name or "Not Used" through
                 // SetSwitchChoice, and print through SwitchRefText.
                 return SetSwitchChoice(i, v, [&](std::uint8_t sw) { cfg::SetLedSwitch(i, sw); });
             }},
        {.path = "levels.elSwitch",
         .diffName = "EL Switch",
         .kind = Kind::SwitchRef,
         .min = 0,
         .max = 255,
         .get = [](I i, Place) -> long long { return cfg::ElSwitch(i); },
         .put = [](M i, Place, long long v) { cfg::SetElSwitch(i, static_cast<std::uint8_t>(v)); },
         .text = [](I i, Place) { return SwitchRefText(i, cfg::ElSwitch(i)); },
         .assign =
             [](M i, Place, const std::string& v) {
                 return SetSwitchChoice(i, v, [&](std::uint8_t sw) { cfg::SetElSwitch(i, sw); });
             }},
        {.path = "updateSettings.raw",
         .kind = Kind::Word,
         .min = 0,
         .max = 0xFFFF,
         .get = [](I i, Place) -> long long { return cfg::UpdateSettings(i); },
         .put = [](M i, Place, long long v) { cfg::SetUpdateSettings(i, static_cast<std::uint16_t>(v)); }},
        {.path = "updateSettings.onChange",
         .diffName = "Send Update On Switch Change",
         .kind = Kind::Flag,
         .get = [](I i, Place) -> long long { return cfg::UpdateOnChange(i); },
         .put = [](M i, Place, long long v) { cfg::SetUpdateOnChange(i, v != 0); },
         .text = [](I i, Place) { return YesNo(cfg::UpdateOnChange(i)); }},
        {.path = "updateSettings.periodic",
         .diffName = "Send Periodic Update",
         .kind = Kind::Flag,
         .get = [](I i, Place) -> long long { return cfg::UpdatePeriodic(i); },
         .put = [](M i, Place, long long v) { cfg::SetUpdatePeriodic(i, v != 0); },
         .text = [](I i, Place) { return YesNo(cfg::UpdatePeriodic(i)); }},
        {.path = "updateSettings.periodMs",
         .diffName = "Update Period (ms)",
         .min = 0,
         .max = 0x3FFF,
         .get = [](I i, Place) -> long long { return cfg::UpdatePeriodMs(i); },
         .put = [](M i, Place, long long v) { cfg::SetUpdatePeriodMs(i, static_cast<int>(v)); },
         .text = [](I i, Place) { return Decimal(cfg::UpdatePeriodMs(i)); },
         .assign = AssignUpdatePeriod},

        // ---- CAN bus ----
        {.path = "can.canSpeed",
         .kind = Kind::Word,
         .min = 0,
         .max = 255,
         .get = [](I i, Place) -> long long { return cfg::CanSpeedByte(i); },
         .put = [](M i, Place, long long v) { cfg::SetCanSpeedByte(i, static_cast<std::uint8_t>(v)); }},
        {.path = "can.speedIndex",
         .diffName = "CAN-Bus Speed",
         .min = 0,
         .max = 7,
         .get = [](I i, Place) -> long long { return cfg::CanSpeedIndex(i); },
         .put = [](M i, Place, long long v) { cfg::SetCanSpeedIndex(i, static_cast<int>(v)); },
         .text = [](I i, Place) { return ItemText(rules::SpeedItems(), static_cast<unsigned>(cfg::CanSpeedIndex(i))); },
         .assign = AssignSpeed,
         .items = rules::SpeedItems},
        {.path = "can.terminated",
         .diffName = "CAN-Bus Terminated",
         .kind = Kind::Flag,
         .get = [](I i, Place) -> long long { return cfg::CanTerminated(i); },
         .put = [](M i, Place, long long v) { cfg::SetCanTerminated(i, v != 0); },
         .text = [](I i, Place) { return YesNo(cfg::CanTerminated(i)); }},
        {.path = "can.speed",
         .kind = Kind::Label,
         .text = [](I i, Place) { return ItemText(rules::SpeedItems(), static_cast<unsigned>(cfg::CanSpeedIndex(i))); },
         .describes = "can.speedIndex"},
        {.diffName = "CAN-Bus speed spare bits 4-7",
         .kind = Kind::Spare,
         .text = [](I i, Place) { return FormatText("0x%02X", cfg::CanSpeedByte(i) & 0xF0); },
         .word = "can.canSpeed"},
        {.path = "can.ids.#.name",
         .kind = Kind::Label,
         .scope = Scope::PanelId,
         .text = [](I, Place at) { return rules::PanelIdNames()[static_cast<std::size_t>(at.entry)]; }},
        {.path = "can.ids.#.text",
         .kind = Kind::Label,
         .scope = Scope::PanelId,
         .text = [](I i, Place at) { return IdText(GetPanelId(i, at.entry)); },
         .describes = "can.ids.#.id"},
        {.path = "can.ids.#.id",
         .diffName = "CAN-Bus @",
         .setAlias = "can.ids.#",
         .kind = Kind::Id,
         .scope = Scope::PanelId,
         .min = 0,
         .max = rules::kMaxCanId,
         .get = [](I i, Place at) -> long long { return GetPanelId(i, at.entry); },
         .put = [](M i, Place at, long long v) { SetPanelId(i, at.entry, static_cast<std::uint32_t>(v)); },
         .text = [](I i, Place at) { return IdText(GetPanelId(i, at.entry)); },
         .assign = AssignPanelId,
         .widthKey = "is29Bit",
         .check = CheckPanelId},

        // ---- extra switch settings (full layout) ----
        {.path = "switches.#.switchGroup",
         .kind = Kind::Word,
         .scope = Scope::Switch,
         .reduced = false,
         .min = 0,
         .max = 255,
         .get = [](I i, Place at) -> long long { return cfg::SwitchGroup(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetSwitchGroup(i, at.entry, static_cast<std::uint8_t>(v)); }},
        {.path = "switches.#.group",
         .diffName = "switch # group",
         .scope = Scope::Switch,
         .reduced = false,
         .min = 1,
         .max = 32,
         .get = [](I i, Place at) -> long long { return cfg::GroupIndex(i, at.entry) + 1; },
         .put = [](M i, Place at, long long v) { cfg::SetGroupIndex(i, at.entry, static_cast<int>(v - 1)); },
         .text = [](I i, Place at) { return Decimal(cfg::GroupIndex(i, at.entry) + 1); },
         .assign = AssignGroup},
        {.path = "switches.#.allowNoSelection",
         .diffName = "switch # allow no selection",
         .kind = Kind::Flag,
         .scope = Scope::Switch,
         .reduced = false,
         .get = [](I i, Place at) -> long long { return cfg::AllowNoSelection(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetAllowNoSelection(i, at.entry, v != 0); },
         .text = [](I i, Place at) { return YesNo(cfg::AllowNoSelection(i, at.entry)); }},
        {.diffName = "switch # group spare bits 5-6",
         .kind = Kind::Spare,
         .scope = Scope::Switch,
         .reduced = false,
         .text = [](I i, Place at) { return FormatText("0x%02X", cfg::SwitchGroup(i, at.entry) & 0x60); },
         .word = "switches.#.switchGroup"},
        {.path = "switches.#.exportValues.*",
         .diffName = "switch # export value *",
         .scope = Scope::Switch,
         .reduced = false,
         .min = 0,
         .max = 0xFFFF,
         .get = [](I i, Place at) -> long long { return cfg::ExportValue(i, at.entry, at.slot); },
         .put = [](M i, Place at,
                   long long v) { cfg::SetExportValue(i, at.entry, at.slot, static_cast<std::uint16_t>(v)); },
         .text = [](I i, Place at) { return Decimal(cfg::ExportValue(i, at.entry, at.slot)); },
         .assign = AssignExportValue},

        // ---- export records (full layout) ----
        {.path = "exports.#.number", .kind = Kind::Entry, .scope = Scope::Export, .reduced = false},
        {.path = "exports.#.destinationId",
         .diffName = "export # destination",
         .setAlias = "exports.#.destination",
         .kind = Kind::Id,
         .scope = Scope::Export,
         .reduced = false,
         .min = 0,
         .max = rules::kMaxCanId,
         .get = [](I i, Place at) -> long long { return cfg::DestinationId(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetDestinationId(i, at.entry, static_cast<std::uint32_t>(v)); },
         .text = [](I i, Place at) { return IdText(cfg::DestinationId(i, at.entry)); },
         .assign = AssignDestination,
         .widthKey = "is29Bit"},
        {.path = "exports.#.onChange",
         .diffName = "export # send on change",
         .kind = Kind::Flag,
         .scope = Scope::Export,
         .reduced = false,
         .get = [](I i, Place at) -> long long { return cfg::ExportOnChange(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetExportOnChange(i, at.entry, v != 0); },
         .text = [](I i, Place at) { return YesNo(cfg::ExportOnChange(i, at.entry)); }},
        {.path = "exports.#.periodic",
         .diffName = "export # send periodically",
         .kind = Kind::Flag,
         .scope = Scope::Export,
         .reduced = false,
         .get = [](I i, Place at) -> long long { return cfg::ExportPeriodic(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetExportPeriodic(i, at.entry, v != 0); },
         .text = [](I i, Place at) { return YesNo(cfg::ExportPeriodic(i, at.entry)); }},
        {.path = "exports.#.periodMs",
         .diffName = "export # period ms",
         .scope = Scope::Export,
         .reduced = false,
         .min = 0,
         .max = 0x3FFFFFFF,
         .get = [](I i, Place at) -> long long { return cfg::ExportPeriodMs(i, at.entry); },
         .put = [](M i, Place at, long long v) { cfg::SetExportPeriodMs(i, at.entry, static_cast<std::uint32_t>(v)); },
         .text = [](I i, Place at) { return Decimal(cfg::ExportPeriodMs(i, at.entry)); },
         .assign = AssignExportPeriod},
        {.path = "exports.#.bytes.*.format",
         .diffName = "export # byte * format",
         .scope = Scope::Export,
         .reduced = false,
         .min = 0,
         .max = 255,
         .get = [](I i, Place at) -> long long { return cfg::FormatCode(i, at.entry, at.slot); },
         .put = [](M i, Place at,
                   long long v) { cfg::SetFormatCode(i, at.entry, at.slot, static_cast<std::uint8_t>(v)); },
         .text = [](I i, Place at) { return ItemText(rules::FormatItems(), cfg::FormatCode(i, at.entry, at.slot)); },
         .assign = AssignFormat,
         .items = rules::FormatItems},
        {.path = "exports.#.bytes.*.value",
         .diffName = "export # byte * value",
         .scope = Scope::Export,
         .reduced = false,
         .min = 0,
         .max = 255,
         .get = [](I i, Place at) -> long long { return cfg::ValueIndex(i, at.entry, at.slot); },
         .put = [](M i, Place at,
                   long long v) { cfg::SetValueIndex(i, at.entry, at.slot, static_cast<std::uint8_t>(v)); },
         .text =
             [](I i, Place at) {
                 // The value's text depends on the slot's format, so the same stored index reads
                 // differently once the format changes.
                 return ExportValueText(cfg::FormatCode(i, at.entry, at.slot), cfg::ValueIndex(i, at.entry, at.slot));
             },
         .assign = AssignExportByteValue,
         .setLast = true},
        {.path = "exports.#.bytes.*.formatText",
         .kind = Kind::Label,
         .scope = Scope::Export,
         .reduced = false,
         .text = [](I i, Place at) { return ItemText(rules::FormatItems(), cfg::FormatCode(i, at.entry, at.slot)); },
         .describes = "exports.#.bytes.*.format"},
        {.path = "exports.#.bytes.*.valueText",
         .kind = Kind::Label,
         .scope = Scope::Export,
         .reduced = false,
         .text =
             [](I i, Place at) {
                 return ExportValueText(cfg::FormatCode(i, at.entry, at.slot), cfg::ValueIndex(i, at.entry, at.slot));
             },
         .describes = "exports.#.bytes.*.value"},

        // ---- PXU2 levels (full layout) ----
        Pxu2Level<cfg::kPxu2NormalLedOn>("pxu2Levels.normalLedOn", "PXU2 Normal LED On"),
        Pxu2Level<cfg::kPxu2AltLedOn>("pxu2Levels.altLedOn", "PXU2 Alternative LED On"),
        Pxu2Level<cfg::kPxu2NormalEl>("pxu2Levels.normalEl", "PXU2 Normal EL"),
        Pxu2Level<cfg::kPxu2AltEl>("pxu2Levels.altEl", "PXU2 Alternative EL"),
        Pxu2Level<cfg::kPxu2NormalLedOff>("pxu2Levels.normalLedOff", "PXU2 Normal LED Off"),
        Pxu2Level<cfg::kPxu2AltLedOff>("pxu2Levels.altLedOff", "PXU2 Alternative LED Off"),
    };
}

std::vector<std::string> Split(const std::string& name)
{
    // Empty parts are kept: "a..b" gives "a", "", "b", and an empty name gives one empty part. The
    // last part runs to the end, because npos minus start reaches past it.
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

// The part of `path` before its slot ("exports.#.bytes" of "exports.#.bytes.*.format"), empty
// when it has none.
std::string SlotList(const Field& field)
{
    // Records without a path (the spare bits) fall back to their diffName, whose * marks the slot
    // the same way.
    const std::string path = field.path != nullptr ? field.path : field.diffName;
    const std::size_t star = path.find('*');
    return star == std::string::npos ? std::string() : path.substr(0, star);
}

// Matches a set name against a pattern of the table; fills the place.
bool Matches(const std::vector<std::string>& parts, const char* pattern, Scope scope, Place& at)
{
    if (pattern == nullptr)
        return false;
    // A pattern matches only with the same number of parts, and every literal part must be equal.
    const std::vector<std::string> want = Split(pattern);
    if (want.size() != parts.size())
        return false;
    Place place;
    for (std::size_t n = 0; n < want.size(); ++n) {
        if (want[n] == "#") {
            // "#" takes a 1-based number up to the scope's entry count and stores it 0-based.
            // Panel identifiers also take a key, so "can.ids.send1.id" against "can.ids.#.id"
            // gives entry 4.
            place.entry = Number(parts[n], 1, EntryCount(scope)) - 1;
            if (place.entry < 0 && scope == Scope::PanelId) {
                const auto& keys = PanelIdKeys();
                place.entry = static_cast<int>(std::find(keys.begin(), keys.end(), parts[n]) - keys.begin());
                if (place.entry == static_cast<int>(keys.size()))
                    place.entry = -1;
            }
            if (place.entry < 0)
                return false;
        } else if (want[n] == "*") {
            // "*" takes a slot number from 0 to 7 as written, with no shift.
            place.slot = Number(parts[n], 0, 7);
            if (place.slot < 0)
                return false;
        } else if (want[n] != parts[n]) {
            return false;
        }
    }
    // `at` is written only on a full match, so a failed pattern leaves the caller's place as it
    // was.
    at = place;
    return true;
}

// The path with its last key replaced ("can.ids.#.is29Bit" beside "can.ids.#.id").
std::string Sibling(const char* path, const char* key)
{
    // Keeps everything up to and including the last dot. A path without a dot yields just `key`,
    // since npos plus one wraps to 0.
    const std::string text = path;
    return text.substr(0, text.rfind('.') + 1) + key;
}

// A name set takes, as a pattern of the table, and the leaf it reaches.
struct SetName {
    std::string pattern;
    // Points into Table's static vector, which is never changed after it is built.
    const Field* field;
    Part part;
};

// Every name set takes, made from the table: each field's path (a description's reaches the
// field it describes, read as that field's text), the width marker beside an identifier, the
// stored bytes beside a text field, and the older names.
const std::vector<SetName>& SetNames()
{
    // Built once on first use, in table order, so FindSetName's first match follows that order. A
    // Label with a describes path sets the described field through its text. A Label without one
    // keeps Part::Value and reaches the Label branch of Assign. A record without a path gets a
    // name only through setAlias.
    static const std::vector<SetName> names = [] {
        std::vector<SetName> list;
        for (const Field& field : Table()) {
            if (field.path != nullptr && field.describes != nullptr)
                list.push_back({field.path, FieldAtPath(field.describes), Part::Text});
            else if (field.path != nullptr)
                list.push_back({field.path, &field, Part::Value});
            if (field.path != nullptr && field.widthKey != nullptr)
                list.push_back({Sibling(field.path, field.widthKey), &field, Part::Width});
            if (field.path != nullptr && field.kind == Kind::Text)
                list.push_back({Sibling(field.path, kBytesKey), &field, Part::Bytes});
            if (field.setAlias != nullptr)
                list.push_back({field.setAlias, &field, Part::Text});
        }
        return list;
    }();
    return names;
}

// A whole number as show --json prints it (decimal), or in hexadecimal after 0x; `fits` is false
// for one of more digits than any field holds.
bool ParseWhole(const std::string& text, long long& value, bool& fits)
{
    // A 0x prefix counts only with digits after it, so "0x" alone is read as decimal and refused.
    // Leading zeros are skipped before counting, and at most 12 hex or 15 decimal significant
    // digits fit. So "0x000000000000000001" fits and converts to 1.
    const bool hex = text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0);
    const std::string digits = hex ? text.substr(2) : text;
    if (hex ? !rules::IsHexText(digits) : !AllDigits(digits))
        return false;
    // With no nonzero digit, find_first_not_of gives npos, which is clamped to the size. All-zero
    // text therefore converts to 0 without passing std::stoll an empty string.
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    fits = digits.size() - first <= (hex ? 12u : 15u);
    // Text that does not fit still returns true, with fits false and value 0, leaving the caller
    // to give the range message.
    value = fits && first < digits.size() ? std::stoll(digits.substr(first), nullptr, hex ? 16 : 10) : 0;
    return true;
}

bool ParseHexBytes(const std::string& text, std::size_t length, std::vector<std::uint8_t>& bytes)
{
    // Exactly two hex digits per byte, high nibble first: "0A1B" for two bytes gives 0x0A, 0x1B. A
    // wrong length or any non-hex character refuses the whole text, and `bytes` is cleared only
    // after these checks.
    if (text.size() != 2 * length || !rules::IsHexText(text))
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<std::uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1])));
    return true;
}

// An identifier's value (bits 0-30) as show --json prints it. Its width stays as it is, and the
// page's width rule waits for CheckAssigned, since the width marker may be set after it. The
// page's other rules (no identifier above the largest any width carries, no zero where the page
// forbids it) are the ones for the identifier written whole at its widest, tried on a copy.
Outcome AssignIdValue(ConfigImage& image, const Field& field, Place at, const std::string& value)
{
    long long number = 0;
    bool fits = true;
    if (!ParseWhole(value, number, fits))
        return Refuse(kWholeNumberReason);
    // Numbers with too many digits, or above field.max, get the too-large message.
    if (!fits || number > field.max)
        return Refuse(rules::kIdTooLargeMessage);
    // The page's text rules run on a copy with the number written at 29 bits, so 0x123 becomes
    // "123/29". The copy is then dropped and only its outcome counts.
    ConfigImage copy = image;
    if (const Outcome outcome = field.assign(copy, at, FormatText("%llX/29", number)); !outcome.ok)
        return outcome;
    // The stored width is read back and kept: an identifier stored as 11-bit stays 11-bit with the
    // new value. CheckAssigned later applies the width rule.
    const auto stored = static_cast<std::uint32_t>(field.get(image, at));
    field.put(image, at, cfg::MakeStoredId(static_cast<std::uint32_t>(number), cfg::IdIs29Bit(stored)));
    return {};
}

} // namespace

const std::vector<Field>& Table()
{
    // Built on the first call and never changed, so pointers into it from FieldAtPath, SetNames
    // and Listing stay valid.
    static const std::vector<Field> table = MakeTable();
    return table;
}

const Field* FieldAtPath(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const std::vector<Field>& table = Table();
    // Linear search for an exact path, pattern characters included (for example
    // "switches.#.name"). It gives null for a null path or no match.
    const auto it = std::find_if(table.begin(), table.end(), [&](const Field& field) {
        return field.path != nullptr && std::strcmp(field.path, path) == 0;
    });
    return it == table.end() ? nullptr : &*it;
}

int EntryCount(Scope scope)
{
    // The Config scope, and anything else, falls back to one entry.
    switch (scope) {
    case Scope::Switch: return kSwitchCount;
    case Scope::PanelId: return kPanelIdCount;
    case Scope::Export: return kExportCount;
    case Scope::Config: break;
    }
    return 1;
}

int SlotCount(const Field& field)
{
    // Eight slots when the path or diffName has a "*", matching the 0-7 that Matches accepts.
    return SlotList(field).empty() ? 1 : 8;
}

std::vector<Place> Places(const Field& field)
{
    std::vector<Place> places;
    // Entry-major order: all slots of entry 0, then those of entry 1. An export byte's format
    // gives kExportCount times 8 places.
    for (int entry = 0; entry < EntryCount(field.scope); ++entry)
        for (int slot = 0; slot < SlotCount(field); ++slot)
            places.push_back({entry, slot});
    return places;
}

std::vector<FieldAt> Listing()
{
    std::vector<FieldAt> listing;
    // Reduced-layout records come first, then full-layout ones, each part in table order.
    for (const bool reduced : {true, false}) {
        std::vector<const Field*> part;
        for (const Field& field : Table())
            if (field.reduced == reduced)
                part.push_back(&field);
        // Runs of one scope entry by entry; inside an entry, runs of one slot list slot by slot.
        for (std::size_t first = 0; first < part.size();) {
            std::size_t end = first;
            // A run is a stretch of consecutive records of one scope; the same scope appearing
            // later in the table starts a new run.
            while (end < part.size() && part[end]->scope == part[first]->scope)
                ++end;
            // Each run is listed entry by entry, so all records of switch 1 come before those of
            // switch 2.
            for (int entry = 0; entry < EntryCount(part[first]->scope); ++entry) {
                for (std::size_t f = first; f < end;) {
                    std::size_t runEnd = f + 1;
                    const std::string list = SlotList(*part[f]);
                    // Consecutive records sharing a slot list are interleaved slot by slot: an
                    // export's format, value, formatText and valueText at slot 0, then all four at
                    // slot 1. A record without a slot list forms a run of one with a single slot.
                    while (!list.empty() && runEnd < end && SlotList(*part[runEnd]) == list)
                        ++runEnd;
                    for (int slot = 0; slot < SlotCount(*part[f]); ++slot)
                        for (std::size_t g = f; g < runEnd; ++g)
                            listing.push_back({part[g], {entry, slot}});
                    f = runEnd;
                }
            }
            first = end;
        }
    }
    return listing;
}

std::string Expand(const char* pattern, Scope scope, Place at)
{
    std::string text;
    for (const char* c = pattern; *c != '\0'; ++c) {
        // "#" becomes the 1-based entry, "*" the slot as stored, and "@" the panel identifier's
        // name, but only in that scope. "switch # map type *" at entry 2, slot 5 gives "switch 3
        // map type 5".
        if (*c == '#')
            text += std::to_string(at.entry + 1);
        else if (*c == '*')
            text += std::to_string(at.slot);
        else if (*c == '@' && scope == Scope::PanelId)
            text += rules::PanelIdNames()[static_cast<std::size_t>(at.entry)];
        else
            text += *c;
    }
    return text;
}

std::string DiffName(const Field& field, Place at)
{
    return Expand(field.diffName, field.scope, at);
}

std::string LeafName(const Field& field, Part part, Place at)
{
    // Records without a path name themselves by the word whose bits they show. Width and Bytes
    // parts use the sibling keys SetNames registers, so these names can be set back.
    const char* path = field.path != nullptr ? field.path : field.word;
    switch (part) {
    case Part::Width: return Expand(Sibling(path, field.widthKey).c_str(), field.scope, at);
    case Part::Bytes: return Expand(Sibling(path, kBytesKey).c_str(), field.scope, at);
    case Part::Value:
    case Part::Text: break;
    }
    return Expand(path, field.scope, at);
}

bool FindSetName(const std::string& name, SetTarget& target)
{
    const std::vector<std::string> parts = Split(name);
    // "unused.N" sets one of the ranges no field uses. N is a decimal byte offset up to
    // kConfigBlockSize and must be the exact start of a range; an offset inside a range but not at
    // its start fails.
    if (parts.size() == 2 && parts[0] == "unused") {
        long long offset = 0;
        const cfg::ByteRange* range = ParseCount(parts[1], kConfigBlockSize, offset)
            ? cfg::FindUnusedRange(static_cast<std::size_t>(offset))
            : nullptr;
        if (range == nullptr)
            return false;
        target = SetTarget{.field = nullptr, .part = Part::Value, .at = {}, .unused = range};
        return true;
    }
    // Otherwise the first name in SetNames that matches wins. The scope used for matching comes
    // from the field the name reaches.
    for (const SetName& candidate : SetNames()) {
        Place at;
        if (Matches(parts, candidate.pattern.c_str(), candidate.field->scope, at)) {
            target = SetTarget{.field = candidate.field, .part = candidate.part, .at = at, .unused = nullptr};
            return true;
        }
    }
    return false;
}

Outcome Assign(ConfigImage& image, const SetTarget& target, const std::string& value)
{
    if (target.unused != nullptr) {
        std::vector<std::uint8_t> bytes;
        // Unused bytes take exactly their range's length in hex, two digits per byte.
        if (!ParseHexBytes(value, target.unused->length, bytes))
            return Refuse(FormatText("not %zu bytes in hexadecimal", target.unused->length));
        cfg::SetBytes(image, *target.unused, bytes);
        return {};
    }
    const Field& field = *target.field;
    const Place at = target.at;
    switch (target.part) {
    // Text parts (descriptions and older names) go through the field's text parser, as if the
    // field itself were set by text.
    case Part::Text: return Assign(image, field, at, value);
    case Part::Width: {
        bool on = false;
        // A width marker keeps the identifier's value and rewrites only its width.
        if (!ParseBool(value, on))
            return Refuse(kYesNoReason);
        const auto stored = static_cast<std::uint32_t>(field.get(image, at));
        field.put(image, at, cfg::MakeStoredId(cfg::IdValue(stored), on));
        return {};
    }
    case Part::Bytes: {
        std::vector<std::uint8_t> bytes;
        // Stored bytes are replaced whole, bytes after the NUL included, so show's byte form can
        // be written back exactly.
        if (!ParseHexBytes(value, kTextFieldSize, bytes))
            return Refuse(FormatText("not %zu bytes in hexadecimal", kTextFieldSize));
        field.putBytes(image, at, bytes);
        return {};
    }
    case Part::Value: break;
    }
    switch (field.kind) {
    case Kind::Id: return AssignIdValue(image, field, at, value);
    case Kind::Word: {
        long long number = 0;
        bool fits = true;
        // Words take decimal or 0x hex and are checked against the record's range, so a Word can
        // set bits that no named field uses.
        if (!ParseWhole(value, number, fits))
            return Refuse(kWholeNumberReason);
        if (!fits || number < field.min || number > field.max)
            return Refuse(FormatText("%s does not fit (%lld to %lld)", value.c_str(), field.min, field.max));
        field.put(image, at, number);
        return {};
    }
    case Kind::Entry:
        // The entry's place in its list decides where it is stored: only that number is taken.
        if (Number(value, at.entry + 1, at.entry + 1) > 0)
            return {};
        return Refuse(FormatText("the entry's place in its list (%d), which cannot change", at.entry + 1));
    case Kind::Label:
        // A description of no field (an identifier's name): only its own text is taken.
        if (value == field.text(image, at))
            return {};
        return Refuse("a description that cannot change (\"" + field.text(image, at) + "\")");
    // Switch references also take "null" for not used; other text falls through to the text
    // parser.
    case Kind::SwitchRef:
        if (value == "null") { // show --json's "not used"
            field.put(image, at, cfg::kSwitchNotUsed);
            return {};
        }
        break;
    default: break;
    }
    // Every other kind of value, and SwitchRef text other than "null", is parsed as text.
    return Assign(image, field, at, value);
}

Outcome CheckAssigned(const ConfigImage& image, const SetTarget& target)
{
    const Field* field = target.field;
    // Only Id records with a check take part, which in the table means the panel identifiers;
    // everything else passes.
    if (field == nullptr || field->kind != Kind::Id || field->check == nullptr)
        return {};
    // Runs on the image after the whole set, so the width marker and the value are judged
    // together.
    return field->check(static_cast<std::uint32_t>(field->get(image, target.at)), target.at);
}

Outcome Assign(ConfigImage& image, const Field& field, Place at, const std::string& value)
{
    // A record's own parser takes precedence over its kind's rules.
    if (field.assign != nullptr)
        return field.assign(image, at, value);
    switch (field.kind) {
    case Kind::Text: {
        if (!rules::TextFits(value))
            return Refuse(rules::TextTooLongReason());
        // The bytes start zeroed, so nothing follows the text and NameText shows no bytes. The
        // copy needs the text to fit in the 16 bytes, and TextFits is the only check before it.
        std::vector<std::uint8_t> bytes(kTextFieldSize, 0);
        std::copy(value.begin(), value.end(), bytes.begin());
        field.putBytes(image, at, bytes);
        return {};
    }
    case Kind::Flag: {
        bool on = false;
        if (!ParseBool(value, on))
            return Refuse(kYesNoReason);
        field.put(image, at, on ? 1 : 0);
        return {};
    }
    default: break;
    }
    // Remaining fields are chosen from their item list, by text first and then by index. A record
    // with neither a list nor put is refused.
    if (field.items == nullptr || field.put == nullptr)
        return Refuse("unknown field");
    return SetItem(field.items(), value, [&](int item) { field.put(image, at, item); });
}

} // namespace fields
