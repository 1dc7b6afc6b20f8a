// The default configuration and the switch maps made from the panel-type switch counts.
#include "config/config_image.h"
#include "config/panel_types.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ScopedSettings;

TEST(Defaults, EveryFieldOfTheDefaultImage)
{
    ScopedSettings settings; // no settings file at all
    ConfigImage image;
    image.ConfigBlock.fill(0xA5);
    image.AdminBlock.fill(0xA5);
    ResetToDefaults(image);

    // Build the expected block independently from the layout's offsets.
    std::array<std::uint8_t, kConfigBlockSize> want{};
    const char* name = "CAN  controller";
    std::copy(name, name + 15, want.begin());
    want[17] = 1;
    for (int i = 0; i < 20; ++i) {
        char text[17];
        std::snprintf(text, sizeof text, "Switch  num  %02d", i + 1);
        std::copy(text, text + 15, want.begin() + 20 + 28 * i);
        want[20 + 28 * i + 16] = 0x01;
        for (int k = 0; k < 8; ++k)
            want[20 + 28 * i + 20 + k] = static_cast<std::uint8_t>(i); // no counts: every switch
        want[628 + 20 * i + 16] = static_cast<std::uint8_t>(0x80 + i);
    }
    want[580] = 0xFF;
    want[581] = 0x7F;
    want[582] = 0xFF;
    want[583] = 0xFF;
    want[584] = 0xE8;
    want[585] = 0xC3;
    want[588] = 0x0F;
    want[589] = 0x90;
    want[590] = 0x07;
    want[605] = 0x60;
    want[1222] = 255;
    want[1223] = 128;
    want[1224] = 255;
    want[1225] = 128;
    ConfigImage expected;
    expected.ConfigBlock = want;
    UpdateChecksums(expected);

    EXPECT_EQ(image.ConfigBlock, expected.ConfigBlock);
    EXPECT_EQ(image.AdminBlock, expected.AdminBlock);
    EXPECT_EQ(cfg::SwitchName(image, 0), "Switch  num  01");
    EXPECT_EQ(cfg::SwitchName(image, 19), "Switch  num  20");
    EXPECT_TRUE(IsChecksumV0Valid(image));
    EXPECT_TRUE(IsChecksumV1Valid(image));
    EXPECT_TRUE(IsAdminChecksumValid(image));
    for (std::size_t i = 0; i < 22; ++i)
        EXPECT_EQ(image.AdminBlock[i], 0) << i;
}

TEST(Defaults, SwitchMapsFollowTheCountOfEachType)
{
    // Type 0: 12 switches, type 1: 20, type 2: 0, type 3: missing, type 4: empty, type 5: not a
    // number, type 6: more than twenty, type 7: too big for 32 bits. A type without a readable
    // count has every switch, whatever its neighbours say.
    ScopedSettings settings("[devices]\n"
                            "DevNumSwit0=12\n"
                            "devnumswit1 = 20\n"
                            "DevNumSwit2=0\n"
                            "DevNumSwit4=\n"
                            "DevNumSwit5=-3\n"
                            "DevNumSwit6=255\n"
                            "DevNumSwit7=99999999999\n");
    ConfigImage image;
    ResetToDefaults(image);
    const int counts[8] = {12, 20, 0, 20, 20, 20, 20, 20};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(DefaultSwitchCount(k), counts[k]) << "type " << k;
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(cfg::SwitchMap(image, i, k), i < counts[k] ? i : 0xFF) << "switch " << i << " type " << k;
    }
    EXPECT_EQ(cfg::SwitchMap(image, 12, 0), 0xFF); // switch 13
    EXPECT_EQ(cfg::SwitchMap(image, 12, 1), 12);
    EXPECT_EQ(cfg::SwitchMap(image, 0, 0), 0);
    EXPECT_TRUE(IsChecksumV1Valid(image));
}

TEST(Defaults, PanelTypeNamesAreCutTo14Characters)
{
    ScopedSettings settings("[Devices]\nDeviceName0=PXU2 20 switches panel\nDeviceName1=Short\n");
    EXPECT_EQ(PanelTypeName(0), "PXU2 20 switch");
    EXPECT_EQ(PanelTypeName(1), "Short");
    EXPECT_EQ(PanelTypeName(2), "");
}

} // namespace
