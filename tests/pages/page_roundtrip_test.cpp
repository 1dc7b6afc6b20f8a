// An image as a panel may hold it goes through the Overview, CAN-Bus, CAN-Bus Export and Misc
// pages (load, then store) and comes back byte for byte.
#include "pages/can_bus.h"
#include "pages/can_export.h"
#include "pages/miscellaneous.h"
#include "pages/overview.h"

#include "config/page_rules.h"
#include "page_test_support.h"

#include <random>

namespace {

using RoundTripTest = pagetest::PageFixture;

// Random bytes in both blocks, with the fields these pages show held to what a panel stores:
// texts of up to 15 non-NUL bytes, identifiers that fit their width, the unused bits of the speed
// byte and of the level word clear, and VALUE indexes inside their FORMAT's list.
ConfigImage PanelImage(std::uint32_t seed)
{
    std::mt19937 random(seed);
    const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
    ConfigImage image;
    for (auto& b : image.AdminBlock)
        b = byte();
    for (auto& b : image.ConfigBlock)
        b = byte();
    const auto text = [&](std::uint8_t* block, std::size_t offset) {
        const std::size_t length = random() % 16;
        for (std::size_t i = 0; i < kTextFieldSize; ++i)
            block[offset + i] = i < length ? static_cast<std::uint8_t>(1 + random() % 255) : 0;
    };
    text(image.ConfigBlock.data(), cfg::kPanelName);
    text(image.AdminBlock.data(), adm::kSerialNumber);
    cfg::SetCanSpeedByte(image, byte() & 0x0F);
    for (int k = 0; k < kPanelIdCount; ++k) {
        const bool is29 = random() % 2 != 0;
        SetPanelId(image, k, cfg::MakeStoredId(random() & (is29 ? 0x1FFFFFFFu : 0x7FFu), is29));
    }
    cfg::SetLevelSettings(image, cfg::LevelSettings(image) & 0x7FFF);
    for (int exp = 0; exp < kExportCount; ++exp) {
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t format = random() % 4 == 0 ? byte() : static_cast<std::uint8_t>(random() % 9);
            cfg::SetFormatCode(image, exp, i, format);
            const auto count = rules::ValueItems(format).size();
            if (count > 0)
                cfg::SetValueIndex(image, exp, i, static_cast<std::uint8_t>(random() % count));
        }
    }
    return image;
}

TEST_F(RoundTripTest, PanelImageComesBackByteForByte)
{
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        image = PanelImage(seed);
        const ConfigImage read = image;
        COverview overview(Context());
        CCanBus canBus(Context());
        CCanExport canExport(Context());
        CMiscellaneous misc(Context());
        // Every export record is stored once it has been shown.
        auto* selector = pagetest::Find<QComboBox>(&canExport, "exportSelector");
        for (int exp = 1; exp < kExportCount; ++exp)
            selector->setCurrentIndex(exp);
        for (CTabBaseClass* page : std::initializer_list<CTabBaseClass*>{&overview, &canBus, &canExport, &misc})
            page->StoreToImage();
        EXPECT_EQ(image.ConfigBlock, read.ConfigBlock);
        EXPECT_EQ(image.AdminBlock, read.AdminBlock);
    }
}

} // namespace
