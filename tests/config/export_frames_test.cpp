// The bytes of the CAN export messages for given inputs, which of them are sent, and the DBC
// text's own rules (identifiers, left-out exports, value tables) where canmatrix cannot see them.
#include "config/dbc_export.h"
#include "config/export_frames.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace exports;

// Returns a freshly reset image, so each test or case starts from the default configuration rather
// than from another case's settings.
ConfigImage Defaults()
{
    ConfigImage image;
    ResetToDefaults(image);
    return image;
}

// Sets one row of an export's byte table: byte `byte` of export `exp` gets format `format`. What
// `value` names (a switch, a group, an analogue input or a constant) depends on that format.
void Row(ConfigImage& image, int exp, int byte, std::uint8_t format, std::uint8_t value)
{
    cfg::SetFormatCode(image, exp, byte, format);
    cfg::SetValueIndex(image, exp, byte, value);
}

TEST(ExportFrames, EveryFormatGivesItsByte)
{
    ConfigImage image = Defaults();
    // Switch 5 (index 4) carries 0x1234 at position 0 and 0xABCD at position 3. With
    // inputs.positions[4] = 3 below, kSwitchLsb gives 0xCD and kSwitchMsb gives 0xAB.
    cfg::SetExportValue(image, 4, 0, 0x1234);
    cfg::SetExportValue(image, 4, 3, 0xABCD);
    // Group 7 (index 6): switches 9 and 12 (indexes 8 and 11); the lower-numbered one wins.
    cfg::SetGroupIndex(image, 8, 6);
    cfg::SetGroupIndex(image, 11, 6);
    cfg::SetExportValue(image, 8, 1, 0x0901);
    cfg::SetExportValue(image, 11, 2, 0x1102);

    PanelInputs inputs;
    inputs.positions[4] = 3;
    inputs.analogue = {0x1122, 0x3344, 0x5566};
    // Index 3 is the battery. Its 16-bit formats give the raw byte times four, 0x81 x 4 = 516 =
    // 0x0204, while its 8-bit format gives 0x81 unchanged.
    inputs.batteryRaw = 0x81; // shown as 516 = 0x0204

    struct Case {
        std::uint8_t format, value, expected;
        const char* what;
    } cases[] = {
        {kNone, 7, 0x00, "None carries 0"},
        {kSwitchLsb, 4, 0xCD, "switch 5 at position 3: value 3, low byte"},
        {kSwitchMsb, 4, 0xAB, "high byte"},
        {kSwitchLsb, 20, 0x00, "switch index out of range"},
        {kGroupLsb, 6, 0x00, "no member selected"},
        {kConstant, 0xA5, 0xA5, "constant"},
        {kAnalogueLsb, 1, 0x44, "input 2 low"},
        {kAnalogueMsb, 2, 0x55, "input 3 high"},
        {kAnalogueLsb, 3, 0x04, "battery x 4, low"},
        {kAnalogueMsb, 3, 0x02, "battery x 4, high"},
        {kAnalogue8Bit, 0, 0x11, "input 1, 8 bit: its high byte"},
        {kAnalogue8Bit, 3, 0x81, "battery, 8 bit: the byte itself"},
        {kAnalogue8Bit, 4, 0x00, "analogue index out of range"},
        {9, 0, 0x00, "unknown format"},
    };
    // Every case rewrites the same row, export 0 byte 0, so each result depends only on that
    // case's format and value.
    for (const Case& c : cases) {
        Row(image, 0, 0, c.format, c.value);
        EXPECT_EQ(ExportByte(image, 0, 0, inputs), c.expected) << c.what;
    }

    // While every member of group 7 is at position 0 the group carries 0. Putting switch 12 at
    // position 2 selects it, so the pair gives its value 0x1102 as 0x02, then 0x11.
    Row(image, 1, 0, kGroupLsb, 6);
    Row(image, 1, 1, kGroupMsb, 6);
    inputs.positions[11] = 2;
    EXPECT_EQ(SelectedGroupMember(image, 6, inputs), 11);
    EXPECT_EQ(ExportBytes(image, 1, inputs)[0], 0x02);
    EXPECT_EQ(ExportBytes(image, 1, inputs)[1], 0x11);
    inputs.positions[8] = 1; // both selected: the lower-numbered switch
    EXPECT_EQ(SelectedGroupMember(image, 6, inputs), 8);
    // Switch 9's value at position 1, 0x0901, now replaces switch 12's in both bytes.
    EXPECT_EQ(ExportBytes(image, 1, inputs)[0], 0x01);
    EXPECT_EQ(ExportBytes(image, 1, inputs)[1], 0x09);
}

TEST(ExportFrames, WhichExportsAreSentAndOnWhichIdentifier)
{
    // In the control word the top bit sends on change and the next bit sends periodically, and the
    // low bits hold the period in milliseconds (0xFA = 250). A destination's top bit marks a
    // 29-bit identifier.
    struct Case {
        std::uint32_t destination, control;
        bool sent;
        bool fits;
        std::uint32_t cycle;
    } cases[] = {
        {0, 0x80000000u, false, true, 0}, // no destination
        {0x80000000u, 0x80000000u, false, true, 0}, // 29-bit identifier 0: no destination either
        {0x123, 0, false, true, 0}, // neither on change nor periodic
        {0x123, 0x40000000u, false, true, 0}, // periodic with period 0
        {0x123, 0x400000FAu, true, true, 250},
        {0x123, 0x800000FAu, true, true, 0}, // period kept but not periodic
        {0x800, 0x80000000u, true, false, 0}, // too large for 11 bits
        {0x80000800u, 0x80000000u, true, true, 0},
        {0xA0000000u, 0x80000000u, true, false, 0}, // 0x20000000 does not fit 29 bits
    };
    ConfigImage image = Defaults();
    // The image is shared across the cases, but each case overwrites both fields of export 3
    // (index 2) before it checks.
    for (const Case& c : cases) {
        cfg::SetDestinationId(image, 2, c.destination);
        cfg::SetSendControl(image, 2, c.control);
        EXPECT_EQ(IsSent(image, 2), c.sent) << std::hex << c.destination << " " << c.control;
        EXPECT_EQ(CyclePeriodMs(image, 2), c.cycle) << std::hex << c.control;
        std::uint32_t id = 0;
        bool extended = false;
        // BusIdentifier reports whether the identifier fits its width, and in every case it sets
        // the extended flag from the destination's 29-bit mark, fitting or not.
        EXPECT_EQ(BusIdentifier(image, 2, id, extended), c.fits) << std::hex << c.destination;
        EXPECT_EQ(extended, cfg::IdIs29Bit(c.destination));
    }
}

TEST(DbcExport, IdentifiersAreCleaned)
{
    // Everything other than letters and digits collapses into single underscores, which are
    // trimmed from both ends. So the leading non-ASCII byte leaves no trace, and "!!" leaves an
    // empty string.
    EXPECT_EQ(DbcIdentifier("Switch  num  03"), "Switch_num_03");
    EXPECT_EQ(DbcIdentifier("  Wipers/Front (2) "), "Wipers_Front_2");
    EXPECT_EQ(DbcIdentifier("__x__"), "x");
    EXPECT_EQ(DbcIdentifier("\xD6lpumpe"), "lpumpe");
    EXPECT_EQ(DbcIdentifier("!!"), "");
}

TEST(DbcExport, NodeNameIsAlwaysAnIdentifier)
{
    struct Case {
        const char* panelName;
        const char* node;
    } cases[] = {{"CAN  controller", "CAN_controller"}, {"", "Panel"}, {"###", "Panel"},
                 {"7 Series", "Panel_7_Series"},        {"BO_", "BO"}, {"VERSION", "Panel_VERSION"}};
    // A name that cleans to nothing falls back to Panel. One starting with a digit, or equal to
    // the DBC keyword VERSION, gets a Panel_ prefix, and BO_ survives as BO once its trailing
    // underscore is trimmed.
    for (const Case& c : cases) {
        ConfigImage image = Defaults();
        cfg::SetPanelName(image, c.panelName);
        const std::string text = BuildDbcText(image, {});
        // The cleaned name must appear both in the node list and as the transmitter of the
        // PanelReports message.
        EXPECT_NE(text.find(std::string("BU_: ") + c.node + "\n"), std::string::npos) << c.panelName;
        EXPECT_NE(text.find(std::string("BO_ 96 PanelReports: 8 ") + c.node + "\n"), std::string::npos);
    }
}

TEST(DbcExport, QuotesInNamesDoNotBreakTheStrings)
{
    ConfigImage image = Defaults();
    cfg::SetPanelName(image, "A \"q\" \\ p");
    const std::string text = BuildDbcText(image, {"Type \"X\""});
    // Double quotes in the panel and type names become apostrophes and the backslash becomes a
    // slash, so the comment stays one DBC string.
    EXPECT_NE(text.find("Panel name: A 'q' / p; panel type: Type 'X' (type 0)"), std::string::npos);
    // Each CM_ line, up to its line end, must hold an even number of double quotes, so no string
    // is left open.
    for (std::size_t at = text.find("CM_"); at != std::string::npos; at = text.find("CM_", at + 1)) {
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << line;
    }
}

} // namespace
