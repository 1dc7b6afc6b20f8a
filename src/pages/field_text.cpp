#include "pages/field_text.h"

#include <limits>

namespace fieldtext {

bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

bool IsAllHex(const QString& text)
{
    for (QChar c : text)
        if (!IsHexDigit(c))
            return false;
    return true;
}

namespace {
int SkipBlanks(const QString& text)
{
    int i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i;
}
} // namespace

std::optional<std::uint64_t> ParseHex(const QString& text)
{
    int i = SkipBlanks(text);
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        IsHexDigit(text[i + 2]))
        i += 2;
    constexpr std::uint64_t kCap = std::uint64_t{1} << 63;
    std::uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && IsHexDigit(text[i]); ++i) {
        any = true;
        const char16_t u = text[i].unicode();
        const std::uint64_t digit = u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
        value = value >= (kCap >> 4) ? kCap : (value << 4) | digit;
    }
    if (!any)
        return std::nullopt;
    return value;
}

std::int64_t LeadingDecimal(const QString& text)
{
    int i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i].unicode() - '0');
        magnitude = magnitude > (kMax - digit) / 10 ? kMax + 1 : magnitude * 10 + digit;
    }
    if (negative)
        return magnitude > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return magnitude > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
}

QString HexText(std::uint32_t value)
{
    return QString::number(value, 16).toUpper();
}

} // namespace fieldtext
