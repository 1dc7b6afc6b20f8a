// Hexadecimal digits and byte dumps.
#include "config/text_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(HexText, EveryCharacterHasItsDigitValueOrNone)
{
    // The C library as the reference: isxdigit in the "C" locale, strtol for the value.
    for (int c = -128; c < 128; ++c) {
        const auto ch = static_cast<char>(c);
        const char text[] = {ch, '\0'};
        const int expected = c > 0 && std::isxdigit(static_cast<unsigned char>(ch))
            ? static_cast<int>(std::strtol(text, nullptr, 16))
            : -1;
        EXPECT_EQ(HexDigit(ch), expected) << c;
    }
}

TEST(HexText, BytesAreTwoUpperCaseDigitsEach)
{
    EXPECT_EQ(HexBytes({}), "");
    EXPECT_EQ(HexBytes({0x00}), "00");
    EXPECT_EQ(HexBytes({0x00, 0x0F, 0xAB, 0x7F, 0x80, 0xFF}), "000FAB7F80FF");
}

} // namespace
