// The CAN-Bus Export page driven through its controls.
#include "pages/can_export.h"

#include "page_test_support.h"

#include <QTest>

using pagetest::Find;

namespace {

using ExportTest = pagetest::PageFixture;

// Looks up the format list of a byte by its object name, e.g. byte 3 gives "format3"; Value below
// does the same with "value3".
QComboBox* Format(QWidget* page, int byte)
{
    return Find<QComboBox>(page, QString("format%1").arg(byte).toUtf8());
}
QComboBox* Value(QWidget* page, int byte)
{
    return Find<QComboBox>(page, QString("value%1").arg(byte).toUtf8());
}
// The user picks FORMAT `code` from the list of `byte`.
void PickFormat(QWidget* page, int byte, int code)
{
    QComboBox* list = Format(page, byte);
    list->setCurrentIndex(code);
    // QComboBox emits activated only for a choice made by the user, not on setCurrentIndex, so the
    // helper emits it itself to run the page's handler for a user's pick.
    emit list->activated(code);
}

TEST_F(ExportTest, DefaultImage)
{
    CCanExport page(Context());
    auto* selector = Find<QComboBox>(&page, "exportSelector");
    // One selector entry per export record, eight in all; the last, index 7, reads "CAN-Bus Export
    // 8".
    ASSERT_EQ(selector->count(), 8);
    EXPECT_EQ(selector->itemText(7), "CAN-Bus Export 8");
    EXPECT_EQ(Find<QLineEdit>(&page, "destination")->text(), "0");
    EXPECT_FALSE(Find<QCheckBox>(&page, "destination29Bit")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(&page, "period")->text(), "0");
    for (int i = 0; i < 8; ++i) {
        // Each byte offers nine formats; while its format is None its value list holds a single
        // entry.
        EXPECT_EQ(Format(&page, i)->count(), 9);
        EXPECT_EQ(Format(&page, i)->currentText(), "None");
        EXPECT_EQ(Value(&page, i)->count(), 1);
    }
    // The two spaces between "Group" and "Value" are part of the expected item text.
    EXPECT_EQ(Format(&page, 0)->itemText(3), "Group  Value LSB");
    // Comparing the block before and after a store shows that loading and storing the defaults
    // changes no byte.
    const ConfigImage before = image;
    page.StoreToImage();
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
}

TEST_F(ExportTest, FormatChangesKeepTheValueIndex)
{
    CCanExport page(Context());
    struct Step {
        int format;
        const char* shown;
    };
    // From switch 5: group 5, then analogue input 1 (index 4 is beyond the four entries).
    PickFormat(&page, 0, 1);
    // Format 1 with value index 4 is the "switch 5" the comment refers to; the steps below show
    // which formats keep this index and which fall back to index 0.
    Value(&page, 0)->setCurrentIndex(4);
    // Format 3 keeps index 4 ("Group 5"); format 8 has only four entries, so index 4 falls back to
    // index 0 ("Analogue Input 1"); format 5 then starts from that 0 and shows "0".
    const Step fromSwitch5[] = {{3, "Group 5"}, {8, "Analogue Input 1"}, {5, "0"}};
    for (const Step& s : fromSwitch5) {
        PickFormat(&page, 0, s.format);
        EXPECT_EQ(Value(&page, 0)->currentText(), s.shown) << s.format;
    }
    // From switch 3: analogue input 3; from constant 200: switch 1.
    PickFormat(&page, 1, 2);
    // Format 2 at index 2 is switch 3; format 7 keeps index 2, which shows "Analogue Input 3".
    Value(&page, 1)->setCurrentIndex(2);
    PickFormat(&page, 1, 7);
    EXPECT_EQ(Value(&page, 1)->currentText(), "Analogue Input 3");
    PickFormat(&page, 2, 5);
    // Format 5 lists 256 entries, so index 200 exists here but is not kept when format 1 is
    // picked, which falls back to "Switch 1".
    EXPECT_EQ(Value(&page, 2)->count(), 256);
    Value(&page, 2)->setCurrentIndex(200);
    PickFormat(&page, 2, 1);
    EXPECT_EQ(Value(&page, 2)->currentText(), "Switch 1");
    PickFormat(&page, 3, 6);
    EXPECT_EQ(Value(&page, 3)->itemText(3), "Battery Voltage");

    // Only record 0 is shown, so the store writes its bytes; byte 3 is changed on the page but not
    // checked here.
    page.StoreToImage();
    EXPECT_EQ(cfg::FormatCode(image, 0, 0), 5);
    EXPECT_EQ(cfg::ValueIndex(image, 0, 0), 0);
    EXPECT_EQ(cfg::FormatCode(image, 0, 1), 7);
    EXPECT_EQ(cfg::ValueIndex(image, 0, 1), 2);
    EXPECT_EQ(cfg::FormatCode(image, 0, 2), 1);
    EXPECT_EQ(cfg::ValueIndex(image, 0, 2), 0);
}

TEST_F(ExportTest, StoredValuesOutsideTheLists)
{
    cfg::SetFormatCode(image, 0, 0, 2);
    // Index 30 has no entry under format 2, so the page shows index 0 ("Switch 1") and the store
    // writes 0 back.
    cfg::SetValueIndex(image, 0, 0, 30); // no switch 31
    // An unknown code leaves the format list with no selection (-1) and the value list empty, and
    // the store leaves both bytes of the row as they were.
    cfg::SetFormatCode(image, 0, 1, 12); // a code this utility does not know
    cfg::SetValueIndex(image, 0, 1, 7);
    CCanExport page(Context());
    EXPECT_EQ(Value(&page, 0)->currentText(), "Switch 1");
    EXPECT_EQ(Format(&page, 1)->currentIndex(), -1);
    EXPECT_EQ(Value(&page, 1)->count(), 0);
    page.StoreToImage();
    EXPECT_EQ(cfg::ValueIndex(image, 0, 0), 0);
    // The unknown row is kept as it was.
    EXPECT_EQ(cfg::FormatCode(image, 0, 1), 12);
    EXPECT_EQ(cfg::ValueIndex(image, 0, 1), 7);
}

TEST_F(ExportTest, DestinationAndPeriodEncodings)
{
    struct Case {
        const char* destination;
        bool is29Bit;
        bool onChange;
        bool periodic;
        const char* period;
        std::uint32_t storedDestination;
        std::uint32_t storedControl;
        const char* shownAgain;
        bool boxAgain;
    };
    // First case: "7FF" with the box checked stores 0x800007FF (bit 31 set), and on-change plus
    // periodic set bits 31 and 30 of the control word over 250 = 0xFA. Second: a typed 80000100
    // keeps bit 31 and reloads as "100" with the box checked. Third: "1abc" reloads upper-cased,
    // and 9999999 fits the low 30 bits. Fourth: an empty field keeps 0x12345, and an empty period
    // stores 0 with only bit 30.
    const Case cases[] = {
        {"7FF", true, true, true, "250", 0x800007FF, 0xC00000FA, "7FF", true},
        {"80000100", false, false, false, "250", 0x80000100, 250, "100", true},
        {"1abc", false, true, false, "9999999", 0x1ABC, 0x80000000u | 9999999, "1ABC", false},
        {"", false, false, true, "", 0x12345, 0x40000000, "12345", false}, // empty keeps the old value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // Record 2 is reset on every pass before a fresh page is built, so the empty-destination
        // case has a known value to keep.
        cfg::SetDestinationId(image, 2, 0x12345);
        CCanExport page(Context());
        // Record 2 is selected before the fields are filled, so the edits and the store apply to
        // record 2.
        Find<QComboBox>(&page, "exportSelector")->setCurrentIndex(2);
        Find<QLineEdit>(&page, "destination")->setText(c.destination);
        Find<QCheckBox>(&page, "destination29Bit")->setChecked(c.is29Bit);
        Find<QCheckBox>(&page, "sendOnChange")->setChecked(c.onChange);
        Find<QCheckBox>(&page, "sendPeriodically")->setChecked(c.periodic);
        Find<QLineEdit>(&page, "period")->setText(c.period);
        page.StoreToImage();
        EXPECT_EQ(cfg::DestinationId(image, 2), c.storedDestination);
        EXPECT_EQ(cfg::SendControl(image, 2), c.storedControl);
        page.LoadFromImage();
        EXPECT_EQ(Find<QLineEdit>(&page, "destination")->text(), c.shownAgain);
        EXPECT_EQ(Find<QCheckBox>(&page, "destination29Bit")->isChecked(), c.boxAgain);
        // The period field shows only the low 30 bits of the control word, without the two send
        // flags.
        EXPECT_EQ(Find<QLineEdit>(&page, "period")->text(), QString::number(c.storedControl & 0x3FFFFFFF));
    }
    // Only hexadecimal digits, at most eight, reach the destination; the period takes seven digits.
    CCanExport page(Context());
    auto* destination = Find<QLineEdit>(&page, "destination");
    destination->clear();
    QTest::keyClicks(destination, "1G2h3456789");
    // "G" and "h" are refused and typing stops at eight digits, so the trailing 9 is dropped.
    EXPECT_EQ(destination->text(), "12345678");
    auto* period = Find<QLineEdit>(&page, "period");
    period->clear();
    QTest::keyClicks(period, "12x345678");
    // "x" is refused and the eighth digit is dropped, leaving "1234567".
    EXPECT_EQ(period->text(), "1234567");
}

TEST_F(ExportTest, SelectorStoresTheShownRecordThenShowsTheNext)
{
    cfg::SetDestinationId(image, 1, 0x222);
    cfg::SetFormatCode(image, 1, 7, 5);
    cfg::SetValueIndex(image, 1, 7, 99);
    CCanExport page(Context());
    Find<QLineEdit>(&page, "destination")->setText("111");
    PickFormat(&page, 0, 3);
    // Record 0 is edited first, while record 1 already holds 0x222 and format 5 with value 99 in
    // byte 7.
    Value(&page, 0)->setCurrentIndex(9);

    auto* selector = Find<QComboBox>(&page, "exportSelector");
    selector->setFocus();
    // Moving the focused selector down stores the shown record 0 before record 1 is loaded into
    // the controls, as the checks below show.
    QTest::keyClick(selector, Qt::Key_Down);
    EXPECT_EQ(page.CurrentExport(), 1);
    EXPECT_EQ(cfg::DestinationId(image, 0), 0x111u);
    EXPECT_EQ(cfg::FormatCode(image, 0, 0), 3);
    EXPECT_EQ(cfg::ValueIndex(image, 0, 0), 9);
    EXPECT_EQ(Find<QLineEdit>(&page, "destination")->text(), "222");
    EXPECT_EQ(Format(&page, 0)->currentText(), "None");
    EXPECT_EQ(Value(&page, 7)->currentText(), "99");

    // Records not shown are left alone by a store.
    const ConfigImage before = image;
    // Only the shown record 1 is written, and its controls still match the image, so no byte
    // changes.
    page.StoreToImage();
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
}

} // namespace
