// Firmware uploads from the link engine into the simulated panel, which checks every chunk or
// block and the whole image and keeps the image only when it verifies: the PXU1 push at both
// chunk sizes and the PXU2 bootloader dialogue, over the in-process bus and the stand-in library.
#include "e2e_rig.h"

#include <algorithm>

using namespace e2e;

namespace {

constexpr const char* kPxu1Done = "Firmware successfully sent to the switch.\r\nRestart the switch now?.";
constexpr const char* kPxu2Done =
    "Firmware successfully sent to the switch.\r\nPlease remember to update the configuration has this has been "
    "reset.";

std::string FirmwareFile(const testsupport::TempDir& dir, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = dir / "firmware.bin";
    testsupport::WriteBytes(path, bytes);
    return path;
}

std::size_t ErrorBoxes(const CScriptedPrompt& prompt)
{
    std::size_t count = 0;
    for (const Box& box : prompt.Boxes())
        count += box.icon == PromptIcon::Error ? 1 : 0;
    return count;
}

struct Pxu1Case {
    int minor;
    std::size_t chunkSize;
    int bytesPerFrame;
};

class Pxu1Test : public ::testing::TestWithParam<std::tuple<BusKind, Pxu1Case>> {};

TEST_P(Pxu1Test, ChunkedPushArrivesByteForByte)
{
    const auto [bus, c] = GetParam();
    testsupport::TempDir dir;
    // Not a whole number of chunks or frames, so the last chunk and frame are short.
    const auto image = Pattern(5003, 21);
    CRig rig(bus, PanelOptions(1, 0, static_cast<std::uint8_t>(c.minor)));
    ASSERT_TRUE(rig.Start());
    rig.SetSetting("Devices", "Product", "PXU1");

    rig.engine->UploadFirmware(FirmwareFile(dir, image));
    ASSERT_TRUE(WaitFor([&] { return rig.prompt.Has(kPxu1Done) || ErrorBoxes(rig.prompt) > 0; }));
    EXPECT_EQ(ErrorBoxes(rig.prompt), 0u);
    EXPECT_EQ(rig.Panel().Firmware(), image);
    const SimPanelStats stats = rig.Panel().Stats();
    EXPECT_EQ(stats.firmwareUpdates, 1);
    EXPECT_EQ(stats.firmwareChunksRejected, 0);
    const std::size_t chunks = (image.size() + c.chunkSize - 1) / c.chunkSize;
    EXPECT_EQ(rig.frames.Count(panel::kFirmwareChunkEnd, false), chunks);
    // Frames never span two chunks: a chunk of 1024 bytes in frames of 5 ends with a short one.
    std::size_t frames = 0;
    for (std::size_t at = 0; at < image.size(); at += c.chunkSize)
        frames += (std::min(c.chunkSize, image.size() - at) + c.bytesPerFrame - 1) / c.bytesPerFrame;
    EXPECT_EQ(rig.frames.Count(panel::kFirmwareData, false), frames);
    EXPECT_TRUE(WaitFor([&] { return rig.lastProgress == 100; }));
}

INSTANTIATE_TEST_SUITE_P(Buses, Pxu1Test,
                         ::testing::Combine(::testing::Values(BusKind::InProcess, BusKind::PeakStandin),
                                            ::testing::Values(Pxu1Case{11, 1024, 5}, Pxu1Case{12, 2048, 4})),
                         [](const auto& info) {
                             return BusName(std::get<0>(info.param)) + "_0_" +
                                 std::to_string(std::get<1>(info.param).minor);
                         });

class Pxu2Test : public ::testing::TestWithParam<BusKind> {};

// With the panel talking, OK restarts it into its bootloader, which pulls the image block by
// block and checks it against the programme details.
TEST_P(Pxu2Test, BootloaderPullsTheImageByteForByte)
{
    testsupport::TempDir dir;
    const auto image = Pattern(5000, 33); // 19 whole blocks and a short one
    CRig rig(GetParam(), PanelOptions(4, 0, 12));
    ASSERT_TRUE(rig.Start());
    rig.SetSetting("Devices", "Product", "PXU2");

    rig.engine->UploadFirmware(FirmwareFile(dir, image));
    EXPECT_TRUE(rig.prompt.HasCaption("Firmware Update Instructions"));
    ASSERT_TRUE(WaitFor([&] { return rig.prompt.Has(kPxu2Done); }));
    EXPECT_EQ(rig.Panel().Firmware(), image);
    EXPECT_EQ(rig.Panel().Stats().firmwareUpdates, 1);
    EXPECT_EQ(rig.Panel().Stats().bootAborts, 0);
    EXPECT_FALSE(rig.engine->FirmwareArmed());
    EXPECT_GE(rig.frames.Count(panel::kHostPacketEnd, false), 20u);
    EXPECT_EQ(rig.frames.Count(panel::kHostPacketData, false), 42u * rig.frames.Count(panel::kHostPacketEnd, false));
    EXPECT_EQ(ErrorBoxes(rig.prompt), 0u);
}

// Cancel leaves the update unarmed: the next restart's bootloader seek is declined and the
// panel keeps its firmware.
TEST_P(Pxu2Test, CancelLeavesTheFirmwareAlone)
{
    testsupport::TempDir dir;
    CRig rig(GetParam(), PanelOptions(4, 0, 12));
    ASSERT_TRUE(rig.Start());
    rig.SetSetting("Devices", "Product", "PXU2");
    rig.prompt.SetAnswer([](const Box& box) {
        return box.buttons == PromptButtons::Ok      ? PromptAnswer::Ok
            : box.buttons == PromptButtons::OkCancel ? PromptAnswer::Cancel
                                                     : PromptAnswer::No;
    });
    rig.engine->UploadFirmware(FirmwareFile(dir, Pattern(600, 5)));
    EXPECT_FALSE(rig.engine->FirmwareArmed());
    const int declinesBefore = rig.Panel().Stats().bootDeclines;
    rig.engine->DeviceReset();
    ASSERT_TRUE(WaitFor([&] { return rig.Panel().Stats().bootDeclines > declinesBefore; }));
    ASSERT_TRUE(WaitFor([&] { return rig.Panel().Stats().mode == SimPanelMode::Normal; }));
    EXPECT_TRUE(rig.Panel().Firmware().empty());
    EXPECT_EQ(rig.frames.Count(panel::kHostPacketEnd, false), 0u);
}

INSTANTIATE_TEST_SUITE_P(Buses, Pxu2Test, ::testing::Values(BusKind::InProcess, BusKind::PeakStandin),
                         [](const auto& info) { return BusName(info.param); });

} // namespace
