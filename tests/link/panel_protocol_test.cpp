// Frame layouts and the version-dependent parameters of the panel protocol.
#include "config/config_image.h"
#include "link/panel_protocol.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using linktest::Frame;

namespace {

std::vector<int> Bytes(const CanFrame& frame)
{
    return std::vector<int>(frame.data, frame.data + 8);
}

CanFrame Header(std::uint32_t id, std::uint8_t flags = 0)
{
    CanFrame header;
    header.id = id;
    header.flags = flags;
    header.length = 8;
    return header;
}

TEST(PanelFrames, RequestAndResetFramesCarryTxIdAndChecksum)
{
    const CanFrame header = Header(1936);
    EXPECT_EQ(Bytes(panel::BuildRequestFrame(header, panel::kReadAdminRequest, 1936)),
              (std::vector<int>{0x2E, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA4, 0xA0}));
    EXPECT_EQ(Bytes(panel::BuildRequestFrame(header, panel::kReadConfigRequest, 1936)),
              (std::vector<int>{0x2D, 0x00, 0x00, 0x07, 0x90, 0x00, 0xE4, 0xB5}));
    EXPECT_EQ(Bytes(panel::BuildRequestFrame(header, panel::kReset, 1936)),
              (std::vector<int>{0x06, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA7, 0x1E}));

    // A 29-bit TxId: bit 31 never reaches d1.
    const CanFrame wide = panel::BuildRequestFrame(Header(0x18FF1234, kFrameExtended), panel::kReset, 0x98FF1234);
    EXPECT_EQ(wide.data[1], 0x18);
    EXPECT_EQ(wide.data[2], 0xFF);
    EXPECT_EQ(wide.data[3], 0x12);
    EXPECT_EQ(wide.data[4], 0x34);
    EXPECT_EQ(wide.flags, kFrameExtended);
    EXPECT_EQ(wide.length, 8);
}

TEST(PanelFrames, ChecksumTravelsLowByteFirst)
{
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    CanFrame frame;
    panel::PutLowFirst(frame, 6, ComputeChecksum(abc, 3));
    EXPECT_EQ(frame.data[6], 0xB6);
    EXPECT_EQ(frame.data[7], 0xA8);
}

TEST(PanelFrames, AnnouncementCheck)
{
    struct Case {
        CanFrame frame;
        bool valid;
    } cases[] = {
        {Frame(0x123, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}), true},
        {Frame(0x123, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB6}), false}, // last byte changed
        {Frame(0x123, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0xB5, 0x26}), false}, // checksum bytes swapped
        {Frame(0x123, {0x0E, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}), false}, // not d0 = 15
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel::IsValidAnnouncement(c.frame), c.valid) << std::hex << int(c.frame.data[7]);

    // Product codes: only 1, 4 and 5 count, each with a correct checksum.
    for (int product = 0; product < 8; ++product) {
        CanFrame frame = Frame(0x60, {0x0F, 0, 0, 0x07, 0x90, product, 0, 0});
        panel::PutHeaderChecksum(frame);
        EXPECT_EQ(panel::IsValidAnnouncement(frame), product == 1 || product == 4 || product == 5) << product;
    }
}

TEST(PanelFrames, LedTestAndBlockEndLayouts)
{
    const CanFrame leds = panel::BuildLedTestFrame(0x555, 0xAB123456, 0x00FEDCBA);
    EXPECT_EQ(leds.id, 0x555u);
    EXPECT_EQ(leds.flags, 0);
    EXPECT_EQ(Bytes(leds), (std::vector<int>{10, 0x12, 0x34, 0x56, 0, 0xFE, 0xDC, 0xBA}));

    const CanFrame end = panel::BuildBlockEndFrame(Header(1936), panel::kBlockEnd, 1, 24, 0xBEEF);
    EXPECT_EQ(Bytes(end), (std::vector<int>{3, 1, 0, 0, 24, 0, 0xEF, 0xBE}));
    const CanFrame fw = panel::BuildBlockEndFrame(Header(1936), panel::kBlockEnd, 2, 0x012345, 0x0102);
    EXPECT_EQ(Bytes(fw), (std::vector<int>{3, 2, 0x01, 0x23, 0x45, 0, 0x02, 0x01}));
}

TEST(PanelFrames, VersionTables)
{
    struct Case {
        int major, minor;
        int bytesPerFrame;
        std::size_t configBytes;
        int configVersion;
        std::size_t chunk;
        int firmwareBytesPerFrame;
    } cases[] = {
        {0, 0, 5, 628, 0, 1024, 5},   {0, 10, 5, 628, 0, 1024, 5}, {0, 11, 5, 1624, 1, 1024, 5},
        {0, 12, 4, 1624, 1, 2048, 4}, {0, 99, 4, 1624, 1, 2048, 4}, {1, 0, 4, 1624, 1, 2048, 4},
    };
    for (const auto& c : cases) {
        const auto config = panel::ConfigParamsForVersion(c.major, c.minor);
        EXPECT_EQ(config.bytesPerFrame, c.bytesPerFrame) << c.major << "." << c.minor;
        EXPECT_EQ(config.configBytes, c.configBytes) << c.major << "." << c.minor;
        EXPECT_EQ(config.configVersion, c.configVersion) << c.major << "." << c.minor;
        const auto firmware = panel::FirmwareParamsForVersion(c.major, c.minor);
        EXPECT_EQ(firmware.chunkSize, c.chunk) << c.major << "." << c.minor;
        EXPECT_EQ(firmware.bytesPerFrame, c.firmwareBytesPerFrame) << c.major << "." << c.minor;
    }
}

TEST(PanelFrames, BitCostAndLoadBudget)
{
    EXPECT_EQ(panel::BitCost(Frame(1, {1, 2, 3, 4, 5, 6, 7, 8})), 114u);
    EXPECT_EQ(panel::BitCost(Frame(1, {1, 2}, kFrameExtended)), 86u);
    EXPECT_EQ(panel::BitCost(Frame(1, {})), 50u);
    const std::array<std::uint32_t, 8> budgets = {1, 1000, 2000, 5000, 12500, 25000, 50000, 100000};
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ(panel::LoadBudgetForSpeedIndex(index), budgets[index]);
}

} // namespace
