// Frames in words: which frames are the panel's (identifiers with their 29-bit flag, the
// announcement anywhere), what its reports say, and export messages read back to the values
// the configuration puts in them.
#include "cli/frame_decoder.h"
#include "config/export_frames.h"
#include "config/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <fstream>
#include <initializer_list>

namespace {

using namespace cli;

// Builds a data frame whose length follows the byte list, so an empty list gives a zero-length
// frame, as the remote-frame case uses; flags default to none, a standard-width frame.
CanFrame Frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes, std::uint8_t flags = 0)
{
    CanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data);
    return frame;
}

// Matches a whole line exactly, not a substring, so each expected detail must spell out the full
// line the decoder writes.
bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class FrameDecoderTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    ConfigImage image;

    void SetUp() override
    {
        // The settings file sits in a fresh temporary directory and does not exist yet, so
        // decoders see only the default identifiers unless a test writes the file before building
        // one.
        SetSettingsFileOverride(dir / "Relvane.ini"); // no settings: the default identifiers
        ResetToDefaults(image);
        // Switch indexes are zero-based: index 2 appears as "switch 3 Wipers" and index 16 as
        // "switch 17 Horn" in the expected details.
        cfg::SetSwitchName(image, 2, "Wipers");
        cfg::SetSwitchName(image, 16, "Horn");
    }
    // Clearing the override keeps this fixture's temporary path from leaking into later tests.
    void TearDown() override { SetSettingsFileOverride({}); }
};

TEST_F(FrameDecoderTest, PanelFramesByNameWithTheirValues)
{
    // The decoder is built after SetUp has named the switches, so the names appear in its details
    // and JSON.
    const CFrameDecoder decoder(image);
    using D = FrameDescription::Direction;
    struct Case {
        CanFrame frame;
        D direction;
        const char* kind;
        const char* summary;
        const char* detail; // one of the detail lines, or nullptr for none at all
    } cases[] = {
        {Frame(0x60, {0, 4, 0, 12, 0, 0, 0, 0}), D::FromPanel, "status", "status: PXU2, software version 0.12",
         nullptr},
        {Frame(0x60, {8, 0, 0, 0, 0, 0, 0, 0x40}), D::FromPanel, "switch positions 1-16", "switch positions 1-16",
         "switch 3 Wipers: position 1"},
        {Frame(0x60, {9, 0, 0, 0, 0, 0, 0, 5}), D::FromPanel, "switch positions 17-20", "switch positions 17-20",
         "switch 17 Horn: position 5"},
        {Frame(0x60, {7, 0, 0, 0, 0, 0, 0, 4}), D::FromPanel, "switch states", "switch states: 0x000004",
         "switch 3 Wipers: on"},
        {Frame(0x60, {10, 0, 0, 0, 4, 0, 0, 4}), D::FromPanel, "LED status", "LED status: green 0x000004, red 0x000004",
         "switch 3 Wipers: green and red"},
        {Frame(0x60, {54, 0, 100, 0, 200, 1, 44, 50}), D::FromPanel, "analogue inputs",
         "analogue inputs: input 1 100, input 2 200, input 3 300, battery 200", nullptr},
        {Frame(0x60, {5, 0, 1, 0, 0, 0, 0, 0}), D::FromPanel, "acknowledgment",
         "acknowledgment: configuration, Check sum mismatch", nullptr},
        // The announcement counts on any identifier, the panel's or not.
        {Frame(0x123, {15, 0, 0, 7, 0x90, 4, 0x26, 0xB5}), D::FromPanel, "announcement",
         "announcement: PXU2 listens on 0x790, sends on 0x123", nullptr},
        // A frame too short for its layout is named and refused, not read past its length.
        {Frame(0x60, {0, 4}), D::FromPanel, "status", "status: too short for its command", nullptr},
        {Frame(0x790, {53, 0, 0, 0, 0, 0, 0, 0}), D::ToPanel, "poll", "poll", nullptr},
        {Frame(0x790, {45, 0, 0, 7, 0x90, 0, 0xE4, 0xB5}), D::ToPanel, "read configuration request",
         "read configuration request: TxId 0x790", nullptr},
        {Frame(0x790, {6, 0, 0, 7, 0x90, 0, 0xA7, 0x1F}), D::ToPanel, "reset", "reset: checksum wrong", nullptr},
        // A block end's length, with its noun in the singular for one byte.
        {Frame(0x790, {3, panel::kKindConfig, 0, 0x06, 0x58, 0, 0x34, 0x12}), D::ToPanel, "block end",
         "block end: configuration, 1624 bytes, checksum 0x1234", nullptr},
        {Frame(0x790, {3, panel::kKindAdmin, 0, 0, 1, 0, 0x34, 0x12}), D::ToPanel, "block end",
         "block end: admin, 1 byte, checksum 0x1234", nullptr},
        // The LED test goes to Legacy Receive ID 1 (0 by default), with its own layout.
        {Frame(0x000, {10, 0, 0, 4, 0, 0, 0, 1}), D::ToPanel, "LED test", "LED test: mask A 0x000004, mask B 0x000001",
         nullptr},
        // Not the panel's: raw.
        {Frame(0x123, {15, 0, 0, 7, 0x90, 4, 0x26, 0xB6}), D::Unknown, "unknown", "", nullptr},
        {Frame(0x60, {0, 4, 0, 12}, kFrameExtended), D::Unknown, "unknown", "", nullptr},
        {Frame(0x60, {}, kFrameRemote), D::Unknown, "unknown", "remote frame", nullptr},
    };
    // Every case checks direction, kind and summary, and that the JSON object carries the same
    // kind string.
    for (const Case& c : cases) {
        const FrameDescription d = decoder.Decode(c.frame);
        // Labels any failure with the case's summary, since the loop otherwise gives no hint which
        // row failed.
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(d.direction, c.direction);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.summary, c.summary);
        EXPECT_EQ(d.json["kind"].toString().toStdString(), c.kind);
        if (c.detail) {
            // On a miss, the first detail line is printed to show what the decoder produced
            // instead.
            EXPECT_TRUE(HasLine(d.details, c.detail)) << (d.details.empty() ? "" : d.details.front());
        }
    }

    // The values travel in the JSON object too.
    const FrameDescription positions = decoder.Decode(Frame(0x60, {8, 0, 0, 0, 0, 0, 0, 0x40}));
    // A positions report for switches 1-16 yields sixteen entries; entry 2 is switch 3, the one
    // the 0x40 byte moves.
    const QJsonArray switches = positions.json["switches"].toArray();
    ASSERT_EQ(switches.size(), 16);
    EXPECT_EQ(switches[2]["name"].toString(), "Wipers");
    EXPECT_EQ(switches[2]["position"].toInt(), 1);
    // Switch 4's position is zero because every other position byte in the frame is zero.
    EXPECT_EQ(switches[3]["position"].toInt(), 0);
    EXPECT_EQ(positions.json["direction"].toString(), "from panel");
}

TEST_F(FrameDecoderTest, IdentifiersComeWithTheirWidthFromConfigurationAndSettings)
{
    // Or-ing kId29BitFlag marks the identifier as 29-bit, so only extended frames with that number
    // match, as the checks below show for both widths.
    SetPanelId(image, cfg::kSendId1, 0x18FF0060u | cfg::kId29BitFlag);
    SetPanelId(image, cfg::kReceiveId2, 0x321);
    {
        // The inner block closes the stream before the decoder is built, so the written settings
        // are on disk when the decoder reads them.
        std::ofstream(dir / "Relvane.ini") << "[CAN]\nRxId=1110\nTxId=1911\n"; // 0x456, 0x777
    }
    const CFrameDecoder decoder(image);
    const std::uint8_t status[] = {0, 1, 0, 9};
    // Returns the kind, with " to panel" appended only for the ToPanel direction, so one string
    // shows both whether the identifier matched and on which side.
    const auto kind = [&](std::uint32_t id, std::uint8_t flags) {
        CanFrame frame = Frame(id, {}, flags);
        // Frame with an empty list gives length 0, so the length is set here before the status
        // bytes are copied in.
        frame.length = 4;
        std::copy(std::begin(status), std::end(status), frame.data);
        const FrameDescription d = decoder.Decode(frame);
        return d.kind + (d.direction == FrameDescription::Direction::ToPanel ? " to panel" : "");
    };
    EXPECT_EQ(kind(0x18FF0060u, kFrameExtended), "status");
    // Send ID 1 was replaced above, so the default 0x060 is no longer recognised.
    EXPECT_EQ(kind(0x060, 0), "unknown"); // the old identifier is gone
    EXPECT_EQ(kind(0x0060u, kFrameExtended), "unknown"); // same number, other width
    EXPECT_EQ(kind(0x456, 0), "status"); // the RxId setting
    EXPECT_EQ(kind(0x321, 0), "status to panel"); // Receive ID 2
    EXPECT_EQ(kind(0x777, 0), "status to panel"); // the TxId setting
}

TEST_F(FrameDecoderTest, ExportMessagesReadBackToTheirValues)
{
    // Export 1, standard 0x123 every 100 ms: switch 5 as an Intel pair, group 7 as a Motorola
    // pair, a constant, the battery as 8 bits, input 1's low byte alone.
    cfg::SetDestinationId(image, 0, 0x123);
    cfg::SetSendControl(image, 0, 0x40000000u | 100);
    // Each row pairs a format code with a zero-based value index for bytes 0 to 7: switch index 4
    // reads back as "Sw05", group index 6 as "Group07", value index 3 of the 8-bit analogue code
    // as "Battery_8bit", and the constant at byte 4 as "Const_Byte4".
    const std::uint8_t rows0[8][2] = {
        {exports::kSwitchLsb, 4},   {exports::kSwitchMsb, 4},    {exports::kGroupMsb, 6},    {exports::kGroupLsb, 6},
        {exports::kConstant, 0xA5}, {exports::kAnalogue8Bit, 3}, {exports::kAnalogueLsb, 0}, {exports::kNone, 0}};
    // Export 2, 29-bit 0x18FF1234 on change: input 2 as a Motorola pair.
    cfg::SetDestinationId(image, 1, 0x18FF1234u | cfg::kId29BitFlag);
    cfg::SetSendControl(image, 1, 0x80000000u);
    // Only two rows are given; the remaining six are value-initialised to zeros for both code and
    // index.
    const std::uint8_t rows1[8][2] = {{exports::kAnalogueMsb, 1}, {exports::kAnalogueLsb, 1}};
    // One loop writes all eight rows of both exports, since each byte needs its format code and
    // value index set separately.
    for (int b = 0; b < 8; ++b) {
        cfg::SetFormatCode(image, 0, b, rows0[b][0]);
        cfg::SetValueIndex(image, 0, b, rows0[b][1]);
        cfg::SetFormatCode(image, 1, b, rows1[b][0]);
        cfg::SetValueIndex(image, 1, b, rows1[b][1]);
    }
    // With its name cleared, switch index 4 is expected under the numbered signal name "Sw05".
    cfg::SetSwitchName(image, 4, "");
    // Maximum position 3 gives positions 0 to 3 the values 0x1200, 0x1211, 0x1222 and 0x1233;
    // position 3 yields 0x1233 = 4659, the number in the expected detail line.
    cfg::SetMaxPosition(image, 4, 3);
    for (int p = 0; p < 4; ++p)
        cfg::SetExportValue(image, 4, p, static_cast<std::uint16_t>(0x1200 + p * 0x11));
    // Switch index 8 joins group index 6, so its position 1 value 0xBEEF is what the "Group07"
    // signal reads back.
    cfg::SetGroupIndex(image, 8, 6);
    cfg::SetMaxPosition(image, 8, 1);
    cfg::SetExportValue(image, 8, 1, 0xBEEF);

    exports::PanelInputs inputs;
    inputs.positions[4] = 3;
    inputs.positions[8] = 1;
    // Input 1's low byte alone reads back as 0x22, while input 2 as a full pair in the second
    // export reads back as 0x3344.
    inputs.analogue = {0x1122, 0x3344, 0x5566};
    // Raw battery 0x32 = 50 reads back as 200, the same factor of four the status frame's battery
    // byte shows.
    inputs.batteryRaw = 0x32;

    const CFrameDecoder decoder(image);
    // Only the two exports configured above are expected to be listed.
    ASSERT_EQ(decoder.Exports().size(), 2u);
    // Round trip: takes the identifier and width from the configuration and the eight bytes from
    // ExportBytes, exactly as the export would send them, and decodes the result.
    const auto decode = [&](int exp) {
        std::uint32_t id = 0;
        bool extended = false;
        EXPECT_TRUE(exports::BusIdentifier(image, exp, id, extended));
        CanFrame frame;
        frame.id = id;
        frame.flags = extended ? kFrameExtended : 0;
        frame.length = 8;
        const auto bytes = exports::ExportBytes(image, exp, inputs);
        std::copy(bytes.begin(), bytes.end(), frame.data);
        return decoder.Decode(frame);
    };
    // Finds a signal by name in the JSON; a missing signal records a failure and returns -1 so the
    // test continues and the comparison fails too.
    const auto value = [](const FrameDescription& d, const std::string& name) {
        for (const QJsonValue& s : d.json["signals"].toArray())
            if (s["name"].toString().toStdString() == name)
                return s["value"].toDouble();
        ADD_FAILURE() << "no signal " << name;
        return -1.0;
    };

    const FrameDescription first = decode(0);
    EXPECT_EQ(first.kind, "export");
    // Export index 0 appears as "export 1" with its default name.
    EXPECT_EQ(first.summary, "export 1 (Export1)");
    // Compared against SwitchValue rather than a literal, so the check follows however the
    // configuration maps position 3 to a value.
    EXPECT_EQ(value(first, "Sw05"), exports::SwitchValue(image, 4, 3));
    EXPECT_EQ(value(first, "Group07"), 0xBEEF);
    EXPECT_EQ(value(first, "Const_Byte4"), 0xA5);
    EXPECT_EQ(value(first, "Battery_8bit"), 0x32 * 4);
    EXPECT_EQ(value(first, "Analogue1_LSB"), 0x22);
    EXPECT_TRUE(HasLine(first.details, "Sw05 = 4659 (position 3)")) << first.details.front();

    const FrameDescription second = decode(1);
    EXPECT_EQ(second.summary, "export 2 (Export2)");
    EXPECT_EQ(value(second, "Analogue2"), 0x3344);
}

} // namespace
