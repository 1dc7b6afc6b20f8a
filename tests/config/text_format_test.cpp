// Hexadecimal digits, byte dumps and counts with their nouns.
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

TEST(CountText, OneIsSingularEveryOtherCountPlural)
{
    EXPECT_EQ(Counted(0, "frame"), "0 frames");
    EXPECT_EQ(Counted(1, "frame"), "1 frame");
    EXPECT_EQ(Counted(2, "frame"), "2 frames");
    EXPECT_EQ(Counted(1, "entry", "entries"), "1 entry");
    EXPECT_EQ(Counted(12, "entry", "entries"), "12 entries");
    EXPECT_EQ(Counted(18446744073709551615u, "byte"), "18446744073709551615 bytes");
}

} // namespace
