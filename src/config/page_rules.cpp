/*
 * Holds the list items, parsers and range checks the configuration pages use for their fields.
 * ParseDecimal and ParseHex read a leading number after blanks but saturate instead of
 * overflowing. The FromText functions turn that number into a RuleResult that carries accepted,
 * clamped and value, plus a message and caption on refusal. FindItem matches text against a list
 * exactly first, then folded, and the fixed lists are built once as function statics.
 */
#include "config/page_rules.h"

#include "config/text_format.h"

#include <cctype>
#include <climits>

namespace rules {

namespace {

std::vector<std::string> NumberItems(int first, int last)
{
    std::vector<std::string> items;
    for (int n = first; n <= last; ++n)
        items.push_back(std::to_string(n));
    return items;
}

// Lower case, blanks trimmed and runs of blanks made one.
std::string Folded(const std::string& text)
{
    std::string folded;
    bool blank = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank only sets a flag that is cleared before the first character, so leading
            // blanks vanish, runs become one space and trailing ones are never written: "  Rx  ID
            // 1 " folds to "rx id 1".
            blank = !folded.empty();
            continue;
        }
        if (blank)
            folded += ' ';
        blank = false;
        folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

// The leading hexadecimal digits of `text` (after blanks), as strtoul with base 16 reads them;
// false when there are none. Values above 32 bits give UINT64 values above 0xFFFFFFFF.
bool ParseHex(const std::string& text, unsigned long long& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // A 0x prefix is skipped only when a hex digit follows it, so "0x" alone reads as the digit 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;
    value = 0;
    bool any = false;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        any = true;
        // Past 0xFFFFFFFFF further digits are still consumed but no longer added, so a long run
        // cannot overflow and stays above 32 bits.
        if (value <= 0xFFFFFFFFFULL)
            value = value * 16 + static_cast<unsigned>(HexDigit(text[i]));
    }
    return any;
}

} // namespace

bool TextFits(const std::string& text)
{
    // Text with an embedded NUL never fits, whatever its length.
    return text.size() <= kMaxTextLength && text.find('\0') == std::string::npos;
}

std::string TextTooLongReason()
{
    return FormatText("longer than %zu characters", kMaxTextLength);
}

const std::vector<std::string>& ModeItems()
{
    static const std::vector<std::string> items{"Moment", "Latch"};
    return items;
}

const std::vector<std::string>& LedSourceItems()
{
    static const std::vector<std::string> items{"Local", "Rx ID 1", "Rx ID 2", "Leg Rx ID 1", "Leg Rx ID 2"};
    return items;
}

const std::vector<std::string>& PositionItems()
{
    static const std::vector<std::string> items = NumberItems(0, 7);
    return items;
}

const std::vector<std::string>& SpeedItems()
{
    static const std::vector<std::string> items{"Disabled", "10kbps",  "20kbps",  "50kbps",
                                                "125kbps",  "250kbps", "500kbps", "1Mbps"};
    return items;
}

const std::vector<std::string>& FormatItems()
{
    static const std::vector<std::string> items{
        "None",     "Switch Value LSB",    "Switch Value MSB",    "Group  Value LSB",     "Group  Value MSB",
        "Constant", "Analogue  Value LSB", "Analogue  Value MSB", "Analogue  Value 8 bit"};
    return items;
}

std::vector<std::string> ValueItems(unsigned format)
{
    std::vector<std::string> items;
    switch (format) {
    case 0: items.push_back("0"); break;
    case 1:
    case 2:
        for (int n = 1; n <= 20; ++n)
            items.push_back(FormatText("Switch %d", n));
        break;
    case 3:
    case 4:
        for (int n = 1; n <= 20; ++n)
            items.push_back(FormatText("Group %d", n));
        break;
    case 5: items = NumberItems(0, 255); break;
    case 6:
    case 7:
    case 8:
        for (int n = 1; n <= 3; ++n)
            items.push_back(FormatText("Analogue Input %d", n));
        items.push_back("Battery Voltage");
        break;
    // FORMAT codes above 8 give an empty list.
    default: break;
    }
    return items;
}

const std::vector<std::string>& SwitchMapItems()
{
    static const std::vector<std::string> items = [] {
        std::vector<std::string> list = NumberItems(1, 20);
        list.push_back(kNotApplicableItem);
        return list;
    }();
    return items;
}

const std::vector<std::string>& Pxu1LevelItems()
{
    static const std::vector<std::string> items = NumberItems(0, 7);
    return items;
}

const std::vector<std::string>& Pxu2LevelItems()
{
    static const std::vector<std::string> items = NumberItems(0, 255);
    return items;
}

int FindItem(const std::vector<std::string>& items, const std::string& text)
{
    // An exact match comes first, then a folded one: "switch value lsb" finds "Switch Value LSB"
    // at index 1.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == text)
            return static_cast<int>(i);
    }
    const std::string folded = Folded(text);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (Folded(items[i]) == folded)
            return static_cast<int>(i);
    }
    // -1 when no item matches either way.
    return -1;
}

bool ParseDecimal(const std::string& text, long long& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    value = 0;
    bool any = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        any = true;
        const int digit = text[i] - '0';
        // Saturates at LLONG_MAX; a minus sign then negates it, so a huge negative number gives
        // -LLONG_MAX.
        value = value > (LLONG_MAX - digit) / 10 ? LLONG_MAX : value * 10 + digit;
    }
    if (negative)
        value = -value;
    // No digits gives value 0 and false; a lone sign counts as no digits.
    if (!any)
        value = 0;
    return any;
}

std::string GroupRangeMessage()
{
    return FormatText("Group values must be between 1 and %d", kGroupCount);
}

RuleResult<std::uint8_t> GroupIndexFromText(const std::string& text)
{
    long long number = 0;
    // The result is ignored: empty text leaves number 0, which the range check below refuses.
    ParseDecimal(text, number);
    // The page takes (number - 1) as an unsigned byte, so 0 and empty text become 255.
    const auto index = static_cast<std::uint8_t>(static_cast<unsigned long long>(number) - 1);
    RuleResult<std::uint8_t> result;
    // Number 5 gives index 4 and is accepted; 0, negatives and anything above kGroupCount are
    // refused with value 0.
    if (number < 1 || number > kGroupCount || index >= kGroupCount) {
        result.accepted = false;
        result.value = 0;
        result.message = GroupRangeMessage();
        result.caption = kGroupCaption;
        return result;
    }
    result.value = index;
    return result;
}

RuleResult<std::uint8_t> TimeUnitsFromMs(unsigned long long ms)
{
    RuleResult<std::uint8_t> result;
    // Whole 100 ms units, rounded down: 1250 ms gives 12, while 30000 ms gives 300, held at 255
    // with clamped set.
    const unsigned long long units = ms / 100;
    result.clamped = units > 255;
    result.value = static_cast<std::uint8_t>(units > 255 ? 255 : units);
    return result;
}

RuleResult<std::uint8_t> TimeUnitsFromText(const std::string& text)
{
    long long ms = 0;
    ParseDecimal(text, ms);
    // Negative text becomes 0 units instead of wrapping to a huge unsigned value.
    return TimeUnitsFromMs(ms < 0 ? 0 : static_cast<unsigned long long>(ms));
}

std::string ExportValueRangeMessage()
{
    return "Values must be in the range 0 - 65535";
}

RuleResult<std::uint16_t> ExportValueFromText(const std::string& text)
{
    long long number = 0;
    ParseDecimal(text, number);
    RuleResult<std::uint16_t> result;
    // The value is the low 16 bits even on refusal: 65536 gives 0 and -1 gives 65535, so callers
    // must check accepted.
    result.value = static_cast<std::uint16_t>(static_cast<unsigned long long>(number) & 0xFFFFu);
    if (number < 0 || number > 65535) {
        result.accepted = false;
        result.message = ExportValueRangeMessage();
        result.caption = "Extra Switch Settings";
    }
    return result;
}

RuleResult<std::uint16_t> UpdatePeriodFromMs(unsigned long long ms)
{
    RuleResult<std::uint16_t> result;
    result.clamped = ms > kMaxUpdatePeriodMs;
    // Periods above kMaxUpdatePeriodMs become that maximum with clamped set; others are kept as
    // given.
    result.value = static_cast<std::uint16_t>(result.clamped ? kMaxUpdatePeriodMs : ms);
    return result;
}

RuleResult<std::uint16_t> UpdatePeriodFromText(const std::string& text)
{
    long long ms = 0;
    ParseDecimal(text, ms);
    return UpdatePeriodFromMs(ms < 0 ? 0 : static_cast<unsigned long long>(ms));
}

const std::vector<std::string>& PanelIdCaptions()
{
    static const std::vector<std::string> captions{
        "Receive CAN ID 1", "Receive CAN ID 2", "Legacy receive CAN ID 1", "Legacy receive CAN ID 2",
        "Send CAN ID 1",    "Send CAN ID 2",    "Legacy send CAN ID 1",    "Legacy send CAN ID 2"};
    return captions;
}

const std::vector<std::string>& PanelIdNames()
{
    static const std::vector<std::string> names{"Receive ID 1",        "Receive ID 2",    "Legacy Receive ID 1",
                                                "Legacy Receive ID 2", "Send ID 1",       "Send ID 2",
                                                "Legacy Send ID 1",    "Legacy Send ID 2"};
    return names;
}

RuleResult<std::uint32_t> IdFromText(const std::string& text, const std::string& caption)
{
    RuleResult<std::uint32_t> result;
    unsigned long long value = 0;
    // Only the first 30 characters are looked at.
    if (!ParseHex(text.substr(0, 30), value))
        return result; // does not parse: 0
    // Checked against kMaxCanId alone, before any 11- or 29-bit width is known; CanIdFromText
    // narrows it afterwards.
    if (value > kMaxCanId) {
        result.accepted = false;
        result.message = kIdTooLargeMessage;
        result.caption = caption;
        return result;
    }
    result.value = static_cast<std::uint32_t>(value);
    return result;
}

bool IdFitsWidth(std::uint32_t id, bool is29Bit)
{
    return id <= (is29Bit ? kMax29BitId : kMax11BitId);
}

namespace {
RuleResult<std::uint32_t> RefuseId(const std::string& caption)
{
    RuleResult<std::uint32_t> result;
    result.accepted = false;
    result.message = kIdTooLargeMessage;
    result.caption = caption;
    return result;
}
} // namespace

RuleResult<std::uint32_t> CanIdFromText(const std::string& text, bool is29Bit, const std::string& caption)
{
    RuleResult<std::uint32_t> id = IdFromText(text, caption);
    // A value that parsed but is too wide for its frame kind gets the same too-large refusal:
    // 0x800 as an 11-bit identifier is refused.
    if (id.accepted && !IdFitsWidth(id.value, is29Bit))
        return RefuseId(caption);
    return id;
}

RuleResult<std::uint32_t> CheckStoredCanId(std::uint32_t stored, const std::string& caption)
{
    // Any bit above kMaxCanId marks a 29-bit identifier; the bits below are the identifier, which
    // must fit that width.
    const std::uint32_t id = stored & kMaxCanId;
    if (!IdFitsWidth(id, (stored & ~kMaxCanId) != 0))
        return RefuseId(caption);
    RuleResult<std::uint32_t> result;
    result.value = id;
    return result;
}

bool IsHexText(const std::string& text)
{
    // Empty text counts as hexadecimal.
    for (const char c : text) {
        if (HexDigit(c) < 0)
            return false;
    }
    return true;
}

bool IdTextIsZero(const std::string& text)
{
    unsigned long long value = 0;
    // Text that does not parse counts as zero, the same as an identifier of 0.
    return !ParseHex(text.substr(0, 30), value) || value == 0;
}

std::string IdFieldText(std::uint32_t stored)
{
    // Upper-case hex without prefix or flag bits: a stored 0x790 shows as "790".
    return FormatText("%X", stored & kMaxCanId);
}

std::uint32_t ExportPeriodFromText(const std::string& text)
{
    long long ms = 0;
    // Unparsed or negative text gives 0; values above 0x3FFFFFFF are cut to 0x3FFFFFFF.
    if (!ParseDecimal(text, ms) || ms < 0)
        return 0;
    return static_cast<std::uint32_t>(ms > 0x3FFFFFFF ? 0x3FFFFFFF : ms);
}

} // namespace rules
