// Bit rates as people write them, and the bit rate of the settings.
#include "config/setting_words.h"

#include "config/test_support.h"

#include <gtest/gtest.h>

namespace {

// Codes 1 to 7 come from the code itself or from a rate in kbit/s, bit/s or Mbit/s. The unit
// suffix is case-insensitive and may follow a blank, and any other text gives no code.
TEST(SettingWords, BitRatesInEveryWrittenFormGiveTheirCode)
{
    struct Case {
        const char* text;
        int code; // 0: refused
    };
    // A bare number is read first as kbit/s of a code, so "500" gives 6, and otherwise as bit/s,
    // so "500000" gives 6. "33333" matches neither reading.
    const Case cases[] = {
        // the codes themselves
        {"1", 1},
        {"6", 6},
        {"7", 7},
        {"0", 0},
        {"8", 0},
        // kbit/s
        {"10k", 1},
        {"20k", 2},
        {"50k", 3},
        {"125k", 4},
        {"250k", 5},
        {"500k", 6},
        {"1000k", 7},
        {"500K", 6},
        {"500kbps", 6},
        {"500 kbps", 6},
        {"250kbit/s", 5},
        {"250 kbit/s", 5},
        {"125KBit/s", 4},
        {"1000kbps", 7},
        {"10kbps", 1},
        // bare numbers: kbit/s of a code, else bit/s
        {"500", 6},
        {"125", 4},
        {"1000", 7},
        {"500000", 6},
        {"1000000", 7},
        {"10000", 1},
        {"125000", 4},
        {"500000bps", 6},
        {"250000 bit/s", 5},
        // Mbit/s
        {"1M", 7},
        {"1m", 7},
        {"1Mbps", 7},
        {"1 Mbit/s", 7},
        {"0.5M", 6},
        {"0.125M", 4},
        {"1.0M", 7},
        // rates no code gives, and texts that are no rate
        {"100k", 0},
        {"800k", 0},
        {"2M", 0},
        {"33333", 0},
        {"1.5k", 0},
        {"0.0001M", 0},
        {"500x", 0},
        {"k", 0},
        {"", 0},
        {"-500k", 0},
        {"500k k", 0},
        {"5.k", 0},
        {"99999999999999999999", 0},
        {"0x6", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<int> code = SpeedCodeFromText(c.text);
        // A refused text must leave the optional empty, not holding 0.
        if (c.code == 0)
            EXPECT_FALSE(code.has_value()) << *code;
        else
            EXPECT_EQ(code, c.code);
    }
}

// A missing or empty InterfaceSpeed gives code 7 without a complaint. A value outside 1 to 7, or
// any written form such as "500k", also falls back to 7 but sets invalid. Section and key are
// matched regardless of case, with blanks around them trimmed.
TEST(SettingWords, InterfaceSpeedIsWorthAWordOnlyWhenItHoldsSomethingElse)
{
    struct Case {
        const char* settings;
        int code;
        bool invalid;
    };
    const Case cases[] = {
        {"", 7, false},
        {"[InterfaceAdapterType]\nAdapter=Simulated Panel\n", 7, false},
        {"[InterfaceAdapterType]\nInterfaceSpeed=\n", 7, false},
        {"[InterfaceAdapterType]\nInterfaceSpeed=5\n", 5, false},
        {"[interfaceadaptertype]\n interfacespeed = 1 \n", 1, false},
        {"[InterfaceAdapterType]\nInterfaceSpeed=0\n", 7, true},
        {"[InterfaceAdapterType]\nInterfaceSpeed=9\n", 7, true},
        {"[InterfaceAdapterType]\nInterfaceSpeed=500k\n", 7, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh settings file, so no case reads what an earlier one wrote.
        const testsupport::ScopedSettings settings(c.settings);
        const InterfaceSpeedSetting setting = ReadInterfaceSpeedSetting();
        EXPECT_EQ(setting.code, c.code) << c.settings;
        EXPECT_EQ(setting.invalid, c.invalid) << c.settings;
    }
}

} // namespace
