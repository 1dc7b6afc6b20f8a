/*
 * Formats printf-style text into a std::string, builds error and count sentences with it, and
 * handles hexadecimal: the value of one digit, and bytes as pairs of digits.
 */
#include "config/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up `args`, so a copy is kept for the second attempt when the text
    // does not fit the stack buffer.
    va_copy(copy, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (length < 0) {
        va_end(copy);
        return text;
    }
    // A length of 256 or more means the text was cut. For example, with 300 characters the string
    // grows to 301 to hold the NUL that vsnprintf writes, is filled, then shrinks to 300.
    if (static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, copy);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(copy);
    return text;
}

std::string OpenErrorText(const char* sentence, int error)
{
    // Error 0 has no system reason, so strerror is asked only for a real error number.
    if (error == 0)
        return FormatText("%s - returned %d", sentence, error);
    return FormatText("%s - returned %d (%s)", sentence, error, std::strerror(error));
}

std::string Counted(std::uint64_t count, const std::string& singular, const std::string& plural)
{
    return std::to_string(count) + " " + (count == 1 ? singular : plural.empty() ? singular + "s" : plural);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        // The high four bits come first, so 0xAB gives "AB".
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}
