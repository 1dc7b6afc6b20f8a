// The simulated panel's CAN export messages: sent on change when what they carry changes, and
// periodically, with the bytes of their rows; not sent by firmware without the full layout; and
// shown in the panel's view.
#include "config/export_frames.h"
#include "sim_test_support.h"

#include <algorithm>

namespace {

using namespace simtest;

constexpr std::uint32_t kOnChangeId = 0x123;
constexpr std::uint32_t kPeriodicId = 0x18FF1234;

// Export 1 (on change): switch 3's value as an Intel pair, switch 5's low byte, a constant.
// Export 2 (29-bit, every 20 ms): analogue input 1 as a pair, the battery byte.
ConfigImage ExportImage(std::uint8_t configVersion = 1)
{
    ConfigImage image;
    ResetToDefaults(image);
    image.ConfigBlock[cfg::kConfigVersion] = configVersion;
    cfg::SetMaxPosition(image, 2, 2);
    cfg::SetLatching(image, 2, true);
    for (int p = 0; p < 3; ++p)
        cfg::SetExportValue(image, 2, p, static_cast<std::uint16_t>(0x1000 * (p + 1) + p));
    cfg::SetDestinationId(image, 0, kOnChangeId);
    cfg::SetExportOnChange(image, 0, true);
    const std::uint8_t rows0[][2] = {
        {exports::kSwitchLsb, 2}, {exports::kSwitchMsb, 2}, {exports::kSwitchLsb, 4}, {exports::kConstant, 0x77}};
    for (int i = 0; i < 4; ++i) {
        cfg::SetFormatCode(image, 0, i, rows0[i][0]);
        cfg::SetValueIndex(image, 0, i, rows0[i][1]);
    }
    cfg::SetDestinationId(image, 1, cfg::MakeStoredId(kPeriodicId, true));
    cfg::SetExportPeriodic(image, 1, true);
    cfg::SetExportPeriodMs(image, 1, 20);
    const std::uint8_t rows1[][2] = {
        {exports::kAnalogueLsb, 0}, {exports::kAnalogueMsb, 0}, {exports::kAnalogue8Bit, 3}};
    for (int i = 0; i < 3; ++i) {
        cfg::SetFormatCode(image, 1, i, rows1[i][0]);
        cfg::SetValueIndex(image, 1, i, rows1[i][1]);
    }
    UpdateChecksums(image);
    return image;
}

std::vector<CanFrame> On(const std::vector<CanFrame>& frames, std::uint32_t id)
{
    std::vector<CanFrame> out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out), [&](const CanFrame& f) { return f.id == id; });
    return out;
}

std::vector<std::uint8_t> Bytes(const CanFrame& frame)
{
    return {frame.data, frame.data + frame.length};
}

class SimExports : public PanelTest {
protected:
    // Waits until the panel has handled everything before this call and sent what it sends.
    void Settle()
    {
        const int polls = panel->Stats().pollsAnswered;
        panel->Receive(Frame(kHostId, {53}));
        ASSERT_TRUE(panel->WaitUntil([&](const SimPanelStats& s) { return s.pollsAnswered > polls; }, kWait));
    }
};

TEST_F(SimExports, OnChangeExportFollowsTheSwitchesItCarries)
{
    ConfigImage image = ExportImage();
    cfg::SetExportPeriodic(image, 1, false); // only the on-change message here
    StartPanel(QuietOptions());
    panel->SetMemory(image);
    Settle();
    // Once when the configuration is taken, with the initial positions.
    auto sent = On(log.All(), kOnChangeId);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, 0);
    EXPECT_EQ(Bytes(sent[0]), (std::vector<std::uint8_t>{0x00, 0x10, 0x00, 0x77, 0, 0, 0, 0}));

    // Switch 3 (latching, 0-2) steps: each step changes the bytes, so each is sent.
    const std::vector<std::vector<std::uint8_t>> expected = {{0x01, 0x20, 0x00, 0x77, 0, 0, 0, 0},
                                                             {0x02, 0x30, 0x00, 0x77, 0, 0, 0, 0},
                                                             {0x00, 0x10, 0x00, 0x77, 0, 0, 0, 0}};
    for (const auto& bytes : expected) {
        panel->PressSwitch(2);
        panel->ReleaseSwitch(2);
        // A switch the message does not carry, and a reading: nothing to send.
        panel->PressSwitch(7);
        panel->ReleaseSwitch(7);
        panel->SetAnalogueInputs(1, 2, 3, static_cast<std::uint8_t>(bytes[0]));
        Settle();
        sent = On(log.All(), kOnChangeId);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Bytes(sent.back()), bytes);
    }
    EXPECT_EQ(On(log.All(), kOnChangeId).size(), 4u);
    // Switch 5's value 0 for both positions: its press changes nothing the message carries.
    panel->PressSwitch(4);
    Settle();
    EXPECT_EQ(On(log.All(), kOnChangeId).size(), 4u);
    EXPECT_EQ(panel->Stats().exportsSent, 4);
}

TEST_F(SimExports, PeriodicExportCarriesTheReadingsAndStopsWithItsSetting)
{
    StartPanel(QuietOptions());
    panel->SetAnalogueInputs(0x1234, 0, 0, 0x40);
    panel->SetMemory(ExportImage());
    ASSERT_TRUE(log.WaitFor([](const std::vector<CanFrame>& f) { return On(f, kPeriodicId).size() >= 3; }));
    for (const CanFrame& frame : On(log.All(), kPeriodicId)) {
        EXPECT_EQ(frame.flags, kFrameExtended);
        EXPECT_EQ(Bytes(frame), (std::vector<std::uint8_t>{0x34, 0x12, 0x40, 0, 0, 0, 0, 0}));
    }
    // A reading that changes goes out with the next period (this message is not sent on change).
    panel->SetAnalogueInputs(0xBEEF, 0, 0, 0x41);
    ASSERT_TRUE(log.WaitFor([](const std::vector<CanFrame>& f) {
        const auto sent = On(f, kPeriodicId);
        return sent.back().data[0] == 0xEF && sent.back().data[1] == 0xBE && sent.back().data[2] == 0x41;
    }));

    // A configuration without it ends the periodic sending.
    ConfigImage image = ExportImage();
    cfg::SetExportPeriodic(image, 1, false);
    panel->SetMemory(image);
    Settle();
    const std::size_t count = On(log.All(), kPeriodicId).size();
    for (int i = 0; i < 3; ++i) {
        panel->SetAnalogueInputs(static_cast<std::uint16_t>(i), 0, 0, 0);
        Settle();
    }
    EXPECT_EQ(On(log.All(), kPeriodicId).size(), count);
}

TEST_F(SimExports, FirmwareWithoutTheFullLayoutSendsNone)
{
    StartPanel(QuietOptions(4, 0, 10));
    panel->SetMemory(ExportImage(0));
    panel->PressSwitch(2);
    Settle();
    panel->PressSwitch(2);
    Settle();
    EXPECT_TRUE(On(log.All(), kOnChangeId).empty());
    EXPECT_TRUE(On(log.All(), kPeriodicId).empty());
    for (const SimExportView& view : panel->View().exports)
        EXPECT_FALSE(view.sent);
}

TEST_F(SimExports, ViewShowsEachExportWithItsCurrentBytes)
{
    StartPanel(QuietOptions());
    panel->SetMemory(ExportImage());
    panel->PressSwitch(2);
    panel->SetAnalogueInputs(0x0102, 0, 0, 3);
    Settle();
    const SimPanelView view = panel->View();
    EXPECT_EQ(SimExportLine(0, view.exports[0]), "Export 1: 0x123, on change: 01 20 00 77 00 00 00 00");
    EXPECT_EQ(SimExportLine(1, view.exports[1]), "Export 2: 0x18FF1234 29-bit, every 20 ms: 02 01 03 00 00 00 00 00");
    for (int exp = 2; exp < kExportCount; ++exp)
        EXPECT_EQ(SimExportLine(exp, view.exports[static_cast<std::size_t>(exp)]), "");
    panel->Stop();
    EXPECT_FALSE(panel->View().exports[0].sent);
}

} // namespace
