// Reading and writing the whole image between the link engine and the simulated panel, over the
// in-process bus and over CPeakCan with the stand-in PCAN-Basic library: layouts and frame
// sizes of each panel version, retries and time-outs, announcement, reset and LED test frames.
#include "e2e_rig.h"

#include <algorithm>

using namespace e2e;

namespace {

constexpr const char* kReducedBox =
    "Please note that additional features are not availble in this version of the firmware. Please contact VKT "
    "for an upgrade";
constexpr const char* kRestartQuestion = "Configuration successfully sent to the switch.\r\nRestart the switch now?.";

struct VersionCase {
    int minor;
    std::size_t configBytes;
    std::size_t configFrames; // data frames of one configuration block
    std::size_t adminFrames;
    int bytesPerFrame;
    std::uint8_t byte17;
};

const VersionCase kVersions[] = {
    {10, 628, 126, 5, 5, 0},
    {11, 1624, 325, 5, 5, 1},
    {12, 1624, 406, 6, 4, 1},
};

// A configuration the panel of `c` holds: a pattern with the layout byte and checksums right.
ConfigImage PanelImage(const VersionCase& c, unsigned seed)
{
    ConfigImage image;
    ResetToDefaults(image);
    FillImage(image, seed);
    image.ConfigBlock[cfg::kConfigVersion] = c.byte17;
    UpdateChecksums(image);
    return image;
}

// The data bytes of the frames with command `d0` put back together.
std::vector<std::uint8_t> Reassemble(const std::vector<CanFrame>& frames, int bytesPerFrame, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (const CanFrame& f : frames) {
        const std::size_t at = (f.data[1] * 256u + f.data[2]) * static_cast<std::size_t>(bytesPerFrame);
        for (int i = 0; i < bytesPerFrame && at + i < size; ++i)
            bytes[at + i] = f.data[3 + i];
    }
    return bytes;
}

class VersionTest : public ::testing::TestWithParam<std::tuple<BusKind, VersionCase>> {};

TEST_P(VersionTest, ReadThenWriteTheWholeImage)
{
    const auto [bus, c] = GetParam();
    CRig rig(bus, PanelOptions(4, 0, static_cast<std::uint8_t>(c.minor)));
    ASSERT_TRUE(rig.Start());
    const ConfigImage panelImage = PanelImage(c, 7);
    rig.Panel().SetMemory(panelImage);
    const ConfigImage before = rig.image;

    // Read: admin block, then the configuration in the panel's frame size.
    rig.engine->DeviceRead();
    ASSERT_TRUE(WaitFor([&] { return rig.readsCompleted == 1; }));
    EXPECT_EQ(rig.image.AdminBlock, panelImage.AdminBlock);
    EXPECT_TRUE(std::equal(rig.image.ConfigBlock.begin(), rig.image.ConfigBlock.begin() + c.configBytes,
                           panelImage.ConfigBlock.begin()));
    // A reduced-layout panel sends 628 bytes: the rest of the image stays as it was.
    EXPECT_TRUE(std::equal(rig.image.ConfigBlock.begin() + c.configBytes, rig.image.ConfigBlock.end(),
                           before.ConfigBlock.begin() + c.configBytes));
    EXPECT_EQ(rig.frames.Count(panel::kAdminData, true), c.adminFrames);
    EXPECT_EQ(rig.frames.Count(panel::kConfigData, true), c.configFrames);
    EXPECT_TRUE(rig.prompt.Has("Configuration successfully recovered from the switch"));

    // Write a different image back, admin block first; the link sets byte 17 for the layout.
    const ConfigImage written = PanelImage(c, 9);
    rig.image = written;
    rig.image.ConfigBlock[cfg::kConfigVersion] = static_cast<std::uint8_t>(1 - c.byte17);
    UpdateChecksums(rig.image);
    rig.frames.Clear();
    rig.engine->DeviceWrite(true);
    ASSERT_TRUE(WaitFor([&] { return rig.writesAcknowledged == 1 && rig.prompt.Has(kRestartQuestion); }));

    const ConfigImage memory = rig.Panel().Memory();
    EXPECT_EQ(memory.AdminBlock, written.AdminBlock);
    EXPECT_EQ(memory.ConfigBlock[cfg::kConfigVersion], c.byte17);
    EXPECT_EQ(rig.image.ConfigBlock[cfg::kConfigVersion], c.byte17);
    EXPECT_TRUE(std::equal(memory.ConfigBlock.begin(), memory.ConfigBlock.begin() + c.configBytes,
                           rig.image.ConfigBlock.begin()));
    EXPECT_TRUE(IsChecksumV0Valid(rig.image));
    const auto configFrames = rig.frames.With(panel::kConfigData, false);
    EXPECT_EQ(configFrames.size(), c.configFrames);
    EXPECT_EQ(rig.frames.Count(panel::kAdminData, false), c.adminFrames);
    const auto sent = Reassemble(configFrames, c.bytesPerFrame, c.configBytes);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), rig.image.ConfigBlock.begin()));
    const auto ends = rig.frames.With(panel::kBlockEnd, false);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].data[1], panel::kKindAdmin);
    EXPECT_EQ(ends[1].data[1], panel::kKindConfig);
    EXPECT_EQ(ends[1].data[3] * 256u + ends[1].data[4], c.configBytes);
    EXPECT_EQ(rig.prompt.Has(kReducedBox), c.minor < 11);
    EXPECT_EQ(rig.Panel().Stats().blocksRejected, 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, VersionTest,
                         ::testing::Combine(::testing::Values(BusKind::InProcess, BusKind::PeakStandin),
                                            ::testing::ValuesIn(kVersions)),
                         [](const auto& info) {
                             return BusName(std::get<0>(info.param)) + "_0_" +
                                 std::to_string(std::get<1>(info.param).minor);
                         });

class BusTest : public ::testing::TestWithParam<BusKind> {};

// Corrupt block checksums: three bad admin blocks are asked for again and the fourth is taken;
// a fourth bad one in a row ends the read with the recovery failure box and an untouched image.
TEST_P(BusTest, ReadRetriesCorruptBlocks)
{
    for (const int corrupt : {3, 4}) {
        SCOPED_TRACE(corrupt);
        CRig rig(GetParam(), PanelOptions(4, 0, 12));
        ASSERT_TRUE(rig.Start());
        const ConfigImage before = rig.image;
        rig.Panel().CorruptNextBlocks(corrupt);
        rig.engine->DeviceRead();
        if (corrupt == 3) {
            ASSERT_TRUE(WaitFor([&] { return rig.readsCompleted == 1; }));
            EXPECT_EQ(rig.frames.Count(panel::kReadAdminRequest, false), 4u);
            EXPECT_EQ(rig.frames.Count(panel::kReadConfigRequest, false), 1u);
            EXPECT_EQ(rig.image.AdminBlock, rig.Panel().Memory().AdminBlock);
        } else {
            ASSERT_TRUE(WaitFor([&] { return rig.prompt.HasCaption("Data Transfer Complete"); }));
            const auto boxes = rig.prompt.Boxes();
            EXPECT_EQ(boxes.back().icon, PromptIcon::Error);
            EXPECT_EQ(boxes.back().text.rfind("Configuration recovery failed csum switch = ", 0), 0u);
            EXPECT_NE(boxes.back().text.find(", length = 24"), std::string::npos);
            EXPECT_EQ(rig.frames.Count(panel::kReadConfigRequest, false), 0u);
            EXPECT_EQ(rig.image.AdminBlock, before.AdminBlock);
            EXPECT_EQ(rig.readsCompleted, 0);
        }
    }
}

// Rejected writes: two rejections are sent again and the third attempt is taken; three end the
// write with the rejection's text and the panel keeps its configuration.
TEST_P(BusTest, WriteRetriesRejectedBlocks)
{
    for (const int rejections : {2, 3}) {
        SCOPED_TRACE(rejections);
        CRig rig(GetParam(), PanelOptions(4, 0, 12));
        ASSERT_TRUE(rig.Start());
        const ConfigImage panelBefore = rig.Panel().Memory();
        FillImage(rig.image, 3);
        rig.Panel().RejectNextWrites(rejections, 2);
        rig.engine->DeviceWrite(false);
        if (rejections == 2) {
            ASSERT_TRUE(WaitFor([&] { return rig.writesAcknowledged == 1 && rig.prompt.Has(kRestartQuestion); }));
            EXPECT_EQ(rig.frames.Count(panel::kBlockEnd, false), 3u);
            EXPECT_EQ(rig.Panel().Memory().ConfigBlock, rig.image.ConfigBlock);
        } else {
            ASSERT_TRUE(WaitFor([&] { return rig.prompt.HasCaption("Data Transfer Complete"); }));
            EXPECT_EQ(rig.prompt.Boxes().back().text, "Data length mismatch");
            EXPECT_EQ(rig.frames.Count(panel::kBlockEnd, false), 3u);
            EXPECT_EQ(rig.Panel().Memory().ConfigBlock, panelBefore.ConfigBlock);
            EXPECT_EQ(rig.writesAcknowledged, 0);
        }
    }
}

// A panel that stops answering: the read ends with the time-out event (no retry), the write is
// sent three times and ends with "Timeout sending config to switch".
TEST_P(BusTest, UnansweredExchangesTimeOut)
{
    LinkTimings timings;
    timings.readTimeoutMs = 300;
    timings.writeTimeoutMs = 300;
    timings.sleep = [](int) {};
    CRig rig(GetParam(), PanelOptions(4, 0, 12), timings);
    ASSERT_TRUE(rig.Start());
    rig.Panel().SetNoAnswer(true);

    rig.engine->DeviceRead();
    ASSERT_TRUE(WaitFor([&] { return rig.timeOuts == 1; }));
    EXPECT_EQ(rig.frames.Count(panel::kReadAdminRequest, false), 1u);
    EXPECT_EQ(rig.readsCompleted, 0);

    rig.engine->DeviceWrite(false);
    ASSERT_TRUE(WaitFor([&] { return rig.prompt.Has("Timeout sending config to switch"); }));
    EXPECT_EQ(rig.frames.Count(panel::kBlockEnd, false), 3u);
    EXPECT_EQ(rig.writesAcknowledged, 0);
}

// The frames of the documented examples, as they cross the bus, and the panel's answers to them.
TEST_P(BusTest, ExampleFramesAnnouncementResetAndLeds)
{
    CRig rig(GetParam(), PanelOptions(4, 0, 12));
    ASSERT_TRUE(rig.Start());

    rig.engine->DeviceRead();
    ASSERT_TRUE(WaitFor([&] { return rig.readsCompleted == 1; }));
    const auto adminRequests = rig.frames.With(panel::kReadAdminRequest, false);
    const auto configRequests = rig.frames.With(panel::kReadConfigRequest, false);
    ASSERT_EQ(adminRequests.size(), 1u);
    ASSERT_EQ(configRequests.size(), 1u);
    EXPECT_EQ(adminRequests[0].id, 0x790u);
    EXPECT_EQ(Bytes(adminRequests[0]), (std::vector<int>{0x2E, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA4, 0xA0}));
    EXPECT_EQ(Bytes(configRequests[0]), (std::vector<int>{0x2D, 0x00, 0x00, 0x07, 0x90, 0x00, 0xE4, 0xB5}));

    // The reset restarts the panel (through its bootloader, which the link declines), and the
    // panel announces itself again: receive identifier 0x790, product PXU2, on its Send ID 1.
    const std::size_t announcedBefore = rig.frames.Count(panel::kAnnouncement, true);
    rig.engine->DeviceReset();
    ASSERT_TRUE(WaitFor([&] {
        const std::size_t seen = rig.frames.Count(panel::kAnnouncement, true);
        return seen > announcedBefore && rig.announcements.size() == seen;
    }));
    const auto resets = rig.frames.With(panel::kReset, false);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(Bytes(resets[0]), (std::vector<int>{0x06, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA7, 0x1E}));
    const auto announcements = rig.frames.With(panel::kAnnouncement, true);
    ASSERT_FALSE(announcements.empty());
    EXPECT_EQ(announcements.back().id, 0x60u);
    EXPECT_EQ(Bytes(announcements.back()), (std::vector<int>{0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}));
    EXPECT_EQ(rig.announcements.back(), std::make_pair(quint32{0x790}, quint32{0x60}));
    EXPECT_GE(rig.Panel().Stats().resets, 1);
    EXPECT_GE(rig.Panel().Stats().bootDeclines, 1);

    // LED test on Legacy Receive ID 1; the panel lights exactly the masks and reports them.
    const std::size_t reportsBefore = rig.switchStatus.size();
    rig.engine->SetLeds(0x00000A, 0x000005);
    ASSERT_TRUE(WaitFor([&] { return rig.Panel().Stats().ledTests == 1 && rig.switchStatus.size() > reportsBefore; }));
    EXPECT_EQ(rig.Panel().Stats().ledMaskA, 0x0Au);
    EXPECT_EQ(rig.Panel().Stats().ledMaskB, 0x05u);
    const auto ledFrames = rig.frames.With(panel::kLedStatus, false);
    ASSERT_EQ(ledFrames.size(), 1u);
    EXPECT_EQ(ledFrames[0].id, GetPanelId(rig.image, cfg::kLegacyReceiveId1) & 0x7FFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Buses, BusTest, ::testing::Values(BusKind::InProcess, BusKind::PeakStandin),
                         [](const auto& info) { return BusName(info.param); });

} // namespace
