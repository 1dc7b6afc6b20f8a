// The Misc page driven through its controls.
#include "pages/miscellaneous.h"

#include "page_test_support.h"

#include <QTest>

#include <algorithm>
#include <variant>

using pagetest::Find;

namespace {

using MiscTest = pagetest::PageFixture;

const char* const kLevelLists[5] = {"normalLedLevel", "altLedLevel", "normalElLevel", "altElLevel", "switchDebounce"};
// Six 256-entry lists, each stored as its own PXU2 level.
const char* const kPxu2Lists[6] = {"pxu2NormalLedOn", "pxu2AltLedOn", "pxu2NormalLedOff",
                                   "pxu2AltLedOff",   "pxu2NormalEl", "pxu2AltEl"};

TEST_F(MiscTest, DefaultImage)
{
    CMiscellaneous page(Context());
    for (const char* name : kLevelLists) {
        EXPECT_EQ(Find<QComboBox>(&page, name)->count(), 8) << name;
        EXPECT_EQ(Find<QComboBox>(&page, name)->currentText(), "7") << name;
    }
    // Default selections expected in the same order as kPxu2Lists.
    const char* pxu2Shown[6] = {"255", "128", "0", "0", "255", "128"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Find<QComboBox>(&page, kPxu2Lists[i])->count(), 256);
        EXPECT_EQ(Find<QComboBox>(&page, kPxu2Lists[i])->currentText(), pxu2Shown[i]) << kPxu2Lists[i];
    }
    EXPECT_EQ(Find<QComboBox>(&page, "ledSwitch")->currentText(), "Not Used");
    EXPECT_EQ(Find<QComboBox>(&page, "elSwitch")->currentText(), "Not Used");
    EXPECT_TRUE(Find<QCheckBox>(&page, "updateOnChange")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(&page, "updatePeriodic")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(&page, "updatePeriod")->text(), "1000");
    // The four analogue labels show "0" until a reading arrives.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(Find<QLabel>(&page, QString("analogue%1").arg(i).toUtf8())->text(), "0");

    // Loading and storing the defaults changes no byte.
    const ConfigImage before = image;
    page.StoreToImage();
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
}

TEST_F(MiscTest, StoresEveryControl)
{
    CMiscellaneous page(Context());
    const int levels[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 5; ++i)
        Find<QComboBox>(&page, kLevelLists[i])->setCurrentIndex(levels[i]);
    const int pxu2[6] = {10, 20, 30, 40, 50, 60};
    for (int i = 0; i < 6; ++i)
        Find<QComboBox>(&page, kPxu2Lists[i])->setCurrentIndex(pxu2[i]);
    // List index and stored code match: index 2 is stored as 2.
    Find<QComboBox>(&page, "ledSwitch")->setCurrentIndex(2); // switch 3
    Find<QComboBox>(&page, "elSwitch")->setCurrentIndex(4); // switch 5
    // Bit 15 is set beforehand so the check shows the store writes the whole word: 4096 + 1024 +
    // 192 + 32 + 5 = 5349, with bit 15 clear.
    cfg::SetLevelSettings(image, 0x8000); // bit 15 belongs to no list: the stored word has it clear
    page.StoreToImage();

    EXPECT_EQ(cfg::LevelSettings(image), (1 << 12) | (2 << 9) | (3 << 6) | (4 << 3) | 5);
    EXPECT_EQ(cfg::Pxu2Level(image, cfg::kPxu2NormalLedOn), 10);
    EXPECT_EQ(cfg::Pxu2Level(image, cfg::kPxu2AltLedOn), 20);
    EXPECT_EQ(cfg::Pxu2Level(image, cfg::kPxu2NormalLedOff), 30);
    EXPECT_EQ(cfg::Pxu2Level(image, cfg::kPxu2AltLedOff), 40);
    EXPECT_EQ(cfg::Pxu2Level(image, cfg::kPxu2NormalEl), 50);
    EXPECT_EQ(cfg::Pxu2Level(image, cfg::kPxu2AltEl), 60);
    EXPECT_EQ(cfg::LedSwitch(image), 2);
    EXPECT_EQ(cfg::ElSwitch(image), 4);

    // A new page loads the stored codes back into the same indices, including debounce index 5.
    CMiscellaneous again(Context());
    EXPECT_EQ(Find<QComboBox>(&again, "ledSwitch")->currentIndex(), 2);
    EXPECT_EQ(Find<QComboBox>(&again, "elSwitch")->currentIndex(), 4);
    EXPECT_EQ(Find<QComboBox>(&again, "switchDebounce")->currentIndex(), 5);
}

TEST_F(MiscTest, SwitchListsFollowTheNamesAtLoadAndKeepUnknownCodes)
{
    cfg::SetSwitchName(image, 2, "Wipers");
    CMiscellaneous page(Context());
    auto* led = Find<QComboBox>(&page, "ledSwitch");
    // Twenty switch entries and then "Not Used" at index 20; entry 2 takes the name of switch 2.
    ASSERT_EQ(led->count(), 21);
    EXPECT_EQ(led->itemText(2), "Wipers");
    EXPECT_EQ(led->itemText(20), "Not Used");

    cfg::SetSwitchName(image, 2, "Lights");
    EXPECT_EQ(led->itemText(2), "Wipers"); // only a load refills the lists
    page.LoadFromImage();
    EXPECT_EQ(led->itemText(2), "Lights");

    // A code past the list selects nothing and is stored back unchanged.
    cfg::SetLedSwitch(image, 40);
    page.LoadFromImage();
    EXPECT_EQ(led->currentIndex(), -1);
    page.StoreToImage();
    EXPECT_EQ(cfg::LedSwitch(image), 40);
}

TEST_F(MiscTest, UpdatePeriodIsClamped)
{
    struct Case {
        bool onChange;
        bool periodic;
        const char* period;
        std::uint16_t stored;
    };
    // Bit 15 is send-on-change, bit 14 is periodic, and the period is clamped to 14 bits: 20000,
    // 16384 and a number too long for any integer all store 16383, and an empty field stores 0.
    const Case cases[] = {
        {true, true, "20000", 0xC000 | 16383},
        {false, true, "16383", 0x4000 | 16383},
        {true, false, "16384", 0x8000 | 16383},
        {false, false, "99999999999999999999", 16383},
        {false, false, "", 0},
        {true, true, "250", 0xC000 | 250},
    };
    CMiscellaneous page(Context());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        Find<QCheckBox>(&page, "updateOnChange")->setChecked(c.onChange);
        Find<QCheckBox>(&page, "updatePeriodic")->setChecked(c.periodic);
        Find<QLineEdit>(&page, "updatePeriod")->setText(c.period);
        page.StoreToImage();
        EXPECT_EQ(cfg::UpdateSettings(image), c.stored);
    }
    // The field takes digits only.
    auto* period = Find<QLineEdit>(&page, "updatePeriod");
    period->clear();
    QTest::keyClicks(period, "1a-2");
    // "a" and "-" are refused, leaving "12".
    EXPECT_EQ(period->text(), "12");
}

TEST_F(MiscTest, DebounceIsAdminOnlyButAlwaysStored)
{
    CMiscellaneous page(Context());
    auto* debounce = Find<QComboBox>(&page, "switchDebounce");
    // Debounce is disabled until admin mode is on.
    EXPECT_FALSE(debounce->isEnabled());
    page.SetAdminMode(true);
    EXPECT_TRUE(debounce->isEnabled());
    debounce->setCurrentIndex(2);
    page.SetAdminMode(false);
    // Admin mode is off again, yet the store still writes the debounce index chosen while it was
    // on.
    page.StoreToImage();
    EXPECT_EQ(cfg::Level(image, cfg::kSwitchDebounce), 2);
}

TEST_F(MiscTest, AnalogueReadingsShowAsGiven)
{
    CMiscellaneous page(Context());
    // Report bytes 1-7 = 01 02 00 00 FF FF 32, as the link decodes them.
    CanFrame report;
    report.length = 8;
    // Byte 0 is set to 54 so the frame decodes as analogue inputs, as std::get below requires.
    const std::uint8_t d[8] = {54, 0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0x32};
    std::copy(d, d + 8, report.data);
    page.ShowAnalogueInputs(std::get<panel::AnalogueInputs>(panel::DecodePanelFrame(report).value));
    // The first three readings are byte pairs, high byte first: 01 02 gives 258 and FF FF gives
    // 65535.
    EXPECT_EQ(Find<QLabel>(&page, "analogue1")->text(), "258");
    EXPECT_EQ(Find<QLabel>(&page, "analogue2")->text(), "0");
    EXPECT_EQ(Find<QLabel>(&page, "analogue3")->text(), "65535");
    EXPECT_EQ(Find<QLabel>(&page, "analogue4")->text(), "200");
    // Readings are never stored and survive a reload.
    const ConfigImage before = image;
    page.StoreToImage();
    page.LoadFromImage();
    // The readings change no byte of the image, and the reload leaves the labels showing them.
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
    EXPECT_EQ(Find<QLabel>(&page, "analogue1")->text(), "258");
}

} // namespace
