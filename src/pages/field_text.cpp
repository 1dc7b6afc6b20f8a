/*
 * Reads the hexadecimal number at the start of a field's text, one digit at a time through
 * HexValue, and saturates instead of wrapping.
 */
#include "pages/field_text.h"

namespace fieldtext {

namespace {
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}
} // namespace

std::optional<std::uint64_t> ParseHex(const QString& text)
{
    int i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // The prefix is skipped only when a hex digit follows it, so "0x" alone reads as the digit 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexValue(text[i + 2]) >= 0)
        i += 2;
    constexpr std::uint64_t kCap = std::uint64_t{1} << 63;
    std::uint64_t value = 0;
    bool any = false;
    for (int digit = 0; i < text.size() && (digit = HexValue(text[i])) >= 0; ++i) {
        any = true;
        // Once value reaches 2^59, the next shift would pass 2^63, so value becomes kCap and stays
        // there.
        value = value >= (kCap >> 4) ? kCap : (value << 4) | static_cast<std::uint64_t>(digit);
    }
    if (!any)
        return std::nullopt;
    return value;
}

} // namespace fieldtext
