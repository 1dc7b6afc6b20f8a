// The pages' input rules: what each edit text stores, and when a message box is due.
#include "config/page_rules.h"

#include <gtest/gtest.h>

namespace {

// The group box takes 1 to 20 as typed and stores the zero-based index, so "20" is stored as 19
// and "1" as 0. Every refused text, whether empty, zero, negative, above 20 or not a number,
// stores 0 and gives the same message and caption.
TEST(PageRules, GroupRange)
{
    struct Case {
        const char* text;
        bool accepted;
        int index;
    };
    const Case cases[] = {{"1", true, 0},   {"20", true, 19},  {"7", true, 6},   {"0", false, 0},  {"", false, 0},
                          {"21", false, 0}, {"257", false, 0}, {"-3", false, 0}, {"abc", false, 0}};
    for (const Case& c : cases) {
        const auto r = rules::GroupIndexFromText(c.text);
        EXPECT_EQ(r.accepted, c.accepted) << c.text;
        EXPECT_EQ(r.value, c.index) << c.text;
        // Message and caption are checked only on refusal, since an accepted result brings no
        // message box.
        if (!c.accepted) {
            EXPECT_EQ(r.message, "Group values must be between 1 and 20");
            EXPECT_EQ(r.caption, "Group Value Error");
        }
    }
}

// These fields never refuse a number; they cut it down instead. "150" stores 1 and "25500" stores
// 255, while "30000" goes past 255, so it stores 255 with clamped set yet stays accepted, and no
// message box follows.
TEST(PageRules, TimesAndPeriodsClampWithoutMessage)
{
    EXPECT_EQ(rules::TimeUnitsFromText("150").value, 1);
    EXPECT_EQ(rules::TimeUnitsFromText("25500").value, 255);
    const auto over = rules::TimeUnitsFromText("30000");
    EXPECT_TRUE(over.accepted);
    EXPECT_TRUE(over.clamped);
    EXPECT_EQ(over.value, 255);
    // Empty text stores 0 rather than being refused.
    EXPECT_EQ(rules::TimeUnitsFromText("").value, 0);

    EXPECT_EQ(rules::UpdatePeriodFromText("1000").value, 1000);
    // The update period has its own ceiling of 16383.
    EXPECT_EQ(rules::UpdatePeriodFromText("20000").value, 16383);
    EXPECT_TRUE(rules::UpdatePeriodFromText("20000").clamped);

    // The export period comes back as a bare unsigned number with no accepted flag, and empty text
    // reads as 0.
    EXPECT_EQ(rules::ExportPeriodFromText("250"), 250u);
    EXPECT_EQ(rules::ExportPeriodFromText(""), 0u);
}

TEST(PageRules, Identifiers)
{
    EXPECT_EQ(rules::IdFromText("790", "Receive CAN ID 1").value, 0x790u);
    EXPECT_EQ(rules::IdFromText("18FF0000", "x").value, 0x18FF0000u);
    EXPECT_EQ(rules::IdFromText("7FFFFFFF", "x").value, 0x7FFFFFFFu);
    EXPECT_EQ(rules::IdFromText("FFF", "x").value, 0xFFFu); // no 11-bit range check
    const auto big = rules::IdFromText("80000000", "Send CAN ID 2");
    EXPECT_FALSE(big.accepted);
    EXPECT_EQ(big.message, "Error in CAN ID exceeds max value");
    EXPECT_EQ(big.caption, "Send CAN ID 2");
    // Over-long hex text is refused like any value above 0x7FFFFFFF.
    EXPECT_FALSE(rules::IdFromText("123456789ABCDEF", "x").accepted);
    // An empty identifier is accepted and stored as 0.
    EXPECT_TRUE(rules::IdFromText("", "x").accepted);
    EXPECT_EQ(rules::IdFromText("", "x").value, 0u);

    // The CAN-Bus page's identifiers must fit the width their box chooses, as text and as stored.
    struct WidthCase {
        const char* text;
        bool is29Bit;
        bool accepted;
    };
    // Besides IdFromText's own limit, CanIdFromText holds 11-bit identifiers to 7FF and 29-bit
    // ones to 1FFFFFFF. So "7FFFFFFF" passes IdFromText but is refused here.
    const WidthCase widths[] = {{"7FF", false, true},      {"800", false, false},     {"1FFFFFFF", true, true},
                                {"20000000", true, false}, {"7FFFFFFF", true, false}, {"", false, true},
                                {"80000000", true, false}};
    for (const WidthCase& c : widths) {
        SCOPED_TRACE(c.text);
        const auto id = rules::CanIdFromText(c.text, c.is29Bit, "Receive CAN ID 1");
        EXPECT_EQ(id.accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(id.message, "Error in CAN ID exceeds max value");
            EXPECT_EQ(id.caption, "Receive CAN ID 1");
        }
        const std::uint32_t value = rules::IdFromText(c.text, "x").value;
        // Each text IdFromText accepts is also checked in stored form, with the top bit set for
        // 29-bit, and CheckStoredCanId must judge it as the text was judged. "80000000" skips this
        // step.
        if (rules::IdFromText(c.text, "x").accepted) {
            EXPECT_EQ(rules::CheckStoredCanId(value | (c.is29Bit ? 0x80000000u : 0u), "x").accepted, c.accepted);
        }
    }
    // CheckStoredCanId drops the top bit from the value it hands back, so 0x98FF0000 yields
    // 0x18FF0000.
    EXPECT_EQ(rules::CheckStoredCanId(0x98FF0000u, "x").value, 0x18FF0000u);

    EXPECT_TRUE(rules::IdTextIsZero(""));
    EXPECT_TRUE(rules::IdTextIsZero("000"));
    EXPECT_FALSE(rules::IdTextIsZero("60"));
    // The field shows the identifier without the top bit, in upper-case hex.
    EXPECT_EQ(rules::IdFieldText(0x98FF0000u), "18FF0000");
    EXPECT_TRUE(rules::IsHexText("12aF"));
    EXPECT_FALSE(rules::IsHexText("1G2"));
}

TEST(PageRules, ListsAndTexts)
{
    // FindItem ignores case but not spacing, and gives -1 for an absent item.
    EXPECT_EQ(rules::FindItem(rules::FormatItems(), "Group  Value LSB"), 3);
    EXPECT_EQ(rules::FindItem(rules::FormatItems(), "group value lsb"), 3);
    EXPECT_EQ(rules::FindItem(rules::SpeedItems(), "250kbps"), 5);
    EXPECT_EQ(rules::FindItem(rules::LedSourceItems(), "Leg Rx ID 2"), 4);
    EXPECT_EQ(rules::FindItem(rules::ModeItems(), "Toggle"), -1);
    // The length of ValueItems depends on the index passed: 1 gives 20 items, 5 gives 256, and 9
    // gives none.
    EXPECT_EQ(rules::ValueItems(1).size(), 20u);
    EXPECT_EQ(rules::ValueItems(5).size(), 256u);
    EXPECT_EQ(rules::ValueItems(8).back(), "Battery Voltage");
    EXPECT_TRUE(rules::ValueItems(9).empty());
    EXPECT_EQ(rules::SwitchMapItems().at(20), "N/A");

    // "Switch  num  01" has 15 characters and fits, while "Sixteen letters!" has 16 and does not.
    // An embedded NUL is refused as well.
    EXPECT_TRUE(rules::TextFits("Switch  num  01"));
    EXPECT_FALSE(rules::TextFits("Sixteen letters!"));
    EXPECT_FALSE(rules::TextFits(std::string("a\0b", 3)));

    // 65535 is the largest export value accepted, and a refused value stores 0.
    const auto value = rules::ExportValueFromText("65536");
    EXPECT_FALSE(value.accepted);
    EXPECT_EQ(value.value, 0);
    EXPECT_EQ(rules::ExportValueFromText("65535").value, 65535);
}

} // namespace
