// The Overview page driven through its controls.
#include "pages/miscellaneous.h"
#include "pages/overview.h"

#include "page_test_support.h"

#include <QTest>

using pagetest::Find;

namespace {

// Only types 0, 1, 3 and 7 are named, so the type list shows both a missing entry (type 2) and a
// name longer than 14 characters (type 3).
const char* const kSettings = "[Devices]\n"
                              "DeviceName0=Pro 8\n"
                              "DeviceName1=Pro 12\n"
                              "DeviceName3=Rally Panel Type Long Name\n"
                              "DeviceName7=Pro 20\n";

class OverviewTest : public pagetest::PageFixture {
protected:
    // The fixture writes these settings before it builds the default image, so the page's type
    // list reads these names.
    OverviewTest() : PageFixture(kSettings) {}
};

TEST_F(OverviewTest, DefaultImageShowsItsFieldsAndEightTypes)
{
    // Both checksum words are planted before the page is built, so the labels the page fills from
    // the image show them.
    SetStoredChecksum(image.ConfigBlock.data(), cfg::kChecksumV0, 0x12AB);
    SetStoredChecksum(image.ConfigBlock.data(), cfg::kChecksumV1, 0x0C0D);
    COverview page(Context());

    EXPECT_EQ(Find<QLineEdit>(&page, "panelName")->text(), "CAN  controller");
    EXPECT_EQ(Find<QLineEdit>(&page, "serialNumber")->text(), "");
    EXPECT_EQ(Find<QLineEdit>(&page, "hardwareVersion")->text(), "0");
    EXPECT_FALSE(Find<QCheckBox>(&page, "autoDetect")->isChecked());
    EXPECT_EQ(Find<QLabel>(&page, "configSize")->text(), "1624 bytes");
    EXPECT_EQ(Find<QLabel>(&page, "versionText")->text(), "Configuration Utility Version 2.9");
    // The stored words are shown low byte first.
    EXPECT_EQ(Find<QLabel>(&page, "checksumV0")->text(), "0xAB12");
    EXPECT_EQ(Find<QLabel>(&page, "checksumV1")->text(), "0x0D0C");

    auto* type = Find<QComboBox>(&page, "panelType");
    // There are eight items, one for each panel type, whether or not the settings name that type.
    ASSERT_EQ(type->count(), 8);
    EXPECT_EQ(type->currentIndex(), 0);
    EXPECT_EQ(type->itemText(1), "Pro 12");
    EXPECT_EQ(type->itemText(2), ""); // missing entry: empty item
    EXPECT_EQ(type->itemText(3), "Rally Panel Ty"); // cut to 14 characters
    EXPECT_EQ(type->itemText(7), "Pro 20");
}

TEST_F(OverviewTest, StoresTypeFlagNamesAndHardwareVersion)
{
    struct Case {
        const char* hardwareText;
        std::int32_t stored;
        const char* shownAgain;
    };
    // The hardware text is read as a leading integer. Trailing text is dropped ("12abc" gives 12),
    // leading spaces and a plus sign are accepted, and text with no digits gives 0. Values outside
    // the int32 range clamp to its limits, so 99999999999 stores 2147483647.
    const Case cases[] = {
        {"12abc", 12, "12"},
        {"-5", -5, "-5"},
        {"abc", 0, "0"},
        {"  +7", 7, "7"},
        {"99999999999", 2147483647, "2147483647"},
        {"-99999999999", -2147483647 - 1, "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardwareText);
        COverview page(Context());
        Find<QComboBox>(&page, "panelType")->setCurrentIndex(3);
        Find<QCheckBox>(&page, "autoDetect")->setChecked(true);
        Find<QLineEdit>(&page, "panelName")->setText("Race car");
        Find<QLineEdit>(&page, "serialNumber")->setText("SN-0042");
        Find<QLineEdit>(&page, "hardwareVersion")->setText(c.hardwareText);
        page.StoreToImage();

        // 0x83 is type index 3 in the low bits, with the 0x80 bit set by the ticked auto-detect
        // box.
        EXPECT_EQ(image.ConfigBlock[cfg::kPanelType], 0x83);
        EXPECT_EQ(cfg::PanelName(image), "Race car");
        EXPECT_EQ(adm::SerialNumber(image), "SN-0042");
        EXPECT_EQ(adm::HardwareVersion(image), c.stored);
        // The reload shows the stored number rather than the typed text, so the trimmed or clamped
        // value is what comes back.
        page.LoadFromImage();
        EXPECT_EQ(Find<QLineEdit>(&page, "hardwareVersion")->text(), c.shownAgain);
    }
}

TEST_F(OverviewTest, AdminFieldsAreEnabledOnlyInAdminModeButStoredInBoth)
{
    COverview page(Context());
    auto* serial = Find<QLineEdit>(&page, "serialNumber");
    auto* hardware = Find<QLineEdit>(&page, "hardwareVersion");
    EXPECT_FALSE(serial->isEnabled());
    EXPECT_FALSE(hardware->isEnabled());
    // Admin mode only enables the two fields. Turning it off again keeps their edited texts, and
    // the store still writes them.
    page.SetAdminMode(true);
    EXPECT_TRUE(serial->isEnabled());
    EXPECT_TRUE(hardware->isEnabled());
    serial->setText("A1");
    hardware->setText("3");
    page.SetAdminMode(false);
    page.StoreToImage();
    EXPECT_EQ(adm::SerialNumber(image), "A1");
    EXPECT_EQ(adm::HardwareVersion(image), 3);
}

TEST_F(OverviewTest, TypedPanelTypeText)
{
    // The image starts at type 1, so text that names no type has a type to keep.
    cfg::SetPanelTypeIndex(image, 1);
    struct Case {
        const char* typed;
        int storedType;
    };
    // Text that names no type keeps the image's type; a type's name (any case) picks it.
    const Case cases[] = {{"No such panel", 1}, {"pro 20", 7}, {"Pro 12", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        COverview page(Context());
        auto* type = Find<QComboBox>(&page, "panelType");
        // The existing text is selected first so that the typed keys replace it instead of being
        // appended.
        type->lineEdit()->selectAll();
        QTest::keyClicks(type->lineEdit(), c.typed);
        page.StoreToImage();
        EXPECT_EQ(cfg::PanelTypeIndex(image), c.storedType);
        // All cases share one image, so it goes back to type 1 for the next case.
        cfg::SetPanelTypeIndex(image, 1);
    }
}

// A host that reloads its pages at once, standing in for the window's queued reload.
class CReloadingHost final : public IPageHost {
public:
    // These pages are reloaded in order on each request. The list is filled after the pages are
    // built, because each page takes this host in its context.
    std::vector<CTabBaseClass*> pages;
    void PostReloadAllPages() override
    {
        for (CTabBaseClass* page : pages)
            page->LoadFromImage();
    }
    void PostSetLeds(std::uint32_t, std::uint32_t) override {}
    void RefreshExchangeIds() override {}
    bool AdminMode() const override { return false; }
};

TEST_F(OverviewTest, PickingATypeStoresThePageAndReloadsEveryPageLosingOtherEdits)
{
    CReloadingHost reloading;
    const PageContext context{&image, &prompt, &reloading};
    COverview overview(context);
    CMiscellaneous misc(context);
    reloading.pages = {&overview, &misc};

    Find<QLineEdit>(&overview, "panelName")->setText("Edited");
    // Neither edit has been stored yet. Only the Overview's edit survives, because a pick stores
    // that page before the reload.
    Find<QLineEdit>(&misc, "updatePeriod")->setText("250"); // not stored

    auto* type = Find<QComboBox>(&overview, "panelType");
    type->setFocus();
    // A key press in the focused list is a user pick: it stores the Overview page, then asks the
    // host to reload, and this host reloads both pages at once.
    QTest::keyClick(type, Qt::Key_Down); // the user picks item 1
    EXPECT_EQ(cfg::PanelTypeIndex(image), 1);
    EXPECT_EQ(cfg::PanelName(image), "Edited"); // the whole page was stored
    // The reload replaces Misc's unstored text with the value held in the image.
    EXPECT_EQ(Find<QLineEdit>(&misc, "updatePeriod")->text(), "1000");

    // Setting the item from the program is no pick.
    pagetest::CFakeHost counting;
    COverview quiet(PageContext{&image, &prompt, &counting});
    // Changing the index from code neither stores the page nor requests a reload.
    Find<QComboBox>(&quiet, "panelType")->setCurrentIndex(5);
    EXPECT_EQ(counting.reloads, 0);
    // Down from item 5 picks item 6. That pick is stored and counted as one reload.
    QTest::keyClick(Find<QComboBox>(&quiet, "panelType"), Qt::Key_Down);
    EXPECT_EQ(counting.reloads, 1);
    EXPECT_EQ(cfg::PanelTypeIndex(image), 6);
}

} // namespace
