// The Switch Maps page driven through its controls: the header of panel type names, load and
// store of the map bytes with the 0xFF rule, the LED test masks and the status icons.
#include "config/test_support.h"
#include "pages/switch_maps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using testsupport::CScriptedPrompt;
using testsupport::ScopedSettings;

namespace {

// This host records each green and red mask pair the page posts, in order, and reports admin mode
// as on.
class CFakeHost final : public IPageHost {
public:
    void PostReloadAllPages() override {}
    void PostSetLeds(std::uint32_t green, std::uint32_t red) override { leds.push_back({green, red}); }
    void RefreshExchangeIds() override {}
    bool AdminMode() const override { return true; }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leds;
};

struct MapsFixture {
    // The default settings give panel type 0 twelve switches, so type 0's default map shows
    // positions 1 to 12 and then "N/A".
    explicit MapsFixture(const std::string& settings = "[Devices]\nDevNumSwit0=12\n") : settings(settings)
    {
        ResetToDefaults(image);
    }
    std::unique_ptr<CSwitchMaps> MakePage()
    {
        return std::make_unique<CSwitchMaps>(PageContext{&image, &prompt, &host});
    }
    ScopedSettings settings;
    ConfigImage image;
    CScriptedPrompt prompt{PromptAnswer::Yes};
    CFakeHost host;
};

} // namespace

TEST(SwitchMapsPage, DefaultImageShowsTheTypesSwitches)
{
    MapsFixture f;
    auto page = f.MakePage();
    for (int i = 0; i < kSwitchCount; ++i)
        EXPECT_EQ(page->Line(i).PositionList(0)->currentText(), i < 12 ? QString::number(i + 1) : "N/A")
            << "row " << i + 1;
    // Storing an unchanged default page must leave the config block as it was and must raise no
    // prompt box.
    const ConfigImage before = f.image;
    page->StoreToImage();
    EXPECT_EQ(f.image.ConfigBlock, before.ConfigBlock);
    EXPECT_TRUE(f.prompt.Boxes().empty());
}

TEST(SwitchMapsPage, MapBytesLoadAndStore)
{
    struct Case {
        std::uint8_t stored; // in the image
        QString shown; // "" = no selection
        int chosen; // item chosen before the store, -2 = none
        std::uint8_t expected; // after the store
    };
    // The stored byte is used as the list index. Values 0 to 19 show positions 1 to 20, 20 is the
    // "N/A" item, and 0xFF also shows "N/A". Value 33 lies past the 21 items, so nothing is
    // selected. A store writes the chosen index, but "N/A" or no selection writes 0xFF.
    const Case cases[] = {
        {0, "1", -2, 0},         {19, "20", -2, 19},
        {0xFF, "N/A", -2, 0xFF}, {20, "N/A", -2, 0xFF}, // a stored 20 also shows "N/A"
        {33, "", -2, 0xFF}, // no selection stores 0xFF
        {5, "6", 20, 0xFF}, // choosing "N/A"
        {5, "6", 19, 19}, // choosing "20"
        {0xFF, "N/A", 0, 0},
    };
    MapsFixture f;
    for (std::size_t c = 0; c < std::size(cases); ++c)
        cfg::SetSwitchMap(f.image, static_cast<int>(c), static_cast<int>(c % kPanelTypeCount), cases[c].stored);
    auto page = f.MakePage();
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        QComboBox* list = page->Line(static_cast<int>(c)).PositionList(static_cast<int>(c % kPanelTypeCount));
        EXPECT_EQ(list->currentText(), cases[c].shown) << "case " << c;
        if (cases[c].chosen != -2)
            list->setCurrentIndex(cases[c].chosen);
    }
    page->StoreToImage();
    for (std::size_t c = 0; c < std::size(cases); ++c)
        EXPECT_EQ(cfg::SwitchMap(f.image, static_cast<int>(c), static_cast<int>(c % kPanelTypeCount)),
                  cases[c].expected)
            << "case " << c;
}

TEST(SwitchMapsPage, ListsHoldTwentyPositionsAndNotAvailable)
{
    MapsFixture f;
    auto page = f.MakePage();
    // Row 0, type 7: every list holds the same 21 items.
    QComboBox* list = page->Line(0).PositionList(7);
    ASSERT_EQ(list->count(), 21);
    EXPECT_EQ(list->itemText(0), "1");
    EXPECT_EQ(list->itemText(19), "20");
    EXPECT_EQ(list->itemText(20), "N/A");
}

TEST(SwitchMapsPage, TestPostsTheTickedMasksAndStoresNothing)
{
    MapsFixture f;
    auto page = f.MakePage();
    page->show();
    QTest::mouseClick(page->Line(0).GreenBox(), Qt::LeftButton);
    QTest::mouseClick(page->Line(2).GreenBox(), Qt::LeftButton);
    QTest::mouseClick(page->Line(2).RedBox(), Qt::LeftButton);
    const ConfigImage before = f.image;
    // Green ticks on rows 0 and 2 and a red tick on row 2 give green mask 0x5 and red mask 0x4.
    // Bit n stands for row n.
    QTest::mouseClick(page->TestButton(), Qt::LeftButton);
    ASSERT_EQ(f.host.leds.size(), 1u);
    EXPECT_EQ(f.host.leds[0].first, 0x5u);
    EXPECT_EQ(f.host.leds[0].second, 0x4u);
    EXPECT_TRUE(page->Line(2).RedBox()->isChecked()) << "the ticks stay";
    EXPECT_EQ(f.image.ConfigBlock, before.ConfigBlock);
    // With no host (a page driven alone) the button does nothing harmful.
    CSwitchMaps alone(PageContext{&f.image, &f.prompt, nullptr});
    // OnTest is called directly here, with a null host, so the test path runs with no window to
    // post to.
    alone.OnTest();
}

TEST(SwitchMapsPage, HeaderNamesThePanelTypes)
{
    MapsFixture f("[Devices]\nDeviceName0=PXU Std\nDeviceName3=A rather long type name\n");
    auto page = f.MakePage();
    EXPECT_EQ(page->TypeHeader(0)->text(), "PXU Std");
    EXPECT_EQ(page->TypeHeader(1)->text(), "");
    // A missing name gives an empty header, and a longer name is cut to its first 14 characters.
    EXPECT_EQ(page->TypeHeader(3)->text(), "A rather long ") << "at most 14 characters";
}

TEST(SwitchMapsPage, StatusIconsFollowTheMasks)
{
    MapsFixture f;
    auto page = f.MakePage();
    // ledState adds 1 for the row's green bit and 2 for its red bit. With masks 0x1 and 0x3, row 0
    // has both bits, row 1 only red and row 2 neither.
    page->OnSwitchStatus(panel::LedMasks{0x1, 0x3});
    EXPECT_EQ(page->Line(0).StatusIcon()->property("ledState").toInt(), 3);
    EXPECT_EQ(page->Line(1).StatusIcon()->property("ledState").toInt(), 2);
    EXPECT_EQ(page->Line(2).StatusIcon()->property("ledState").toInt(), 0);
}
