// The Switches page driven through its controls: load and store of the twenty switch records,
// the switch count of the panel type, the live report columns and icons, the "xtra" colours
// and the extra settings dialog opened from a row.
#include "config/test_support.h"
#include "pages/extra_switch_settings.h"
#include "pages/switch_maps.h"
#include "pages/switches.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <variant>
#include <random>

using testsupport::CScriptedPrompt;
using testsupport::ScopedSettings;

namespace {

// Gives each case its own settings, default image and prompt. Settings is declared first, so it is
// in place before the image and prompt are built. The page made by MakePage stores into this image
// and reports its messages through this prompt.
struct PageFixture {
    // ResetToDefaults runs in the body, after every member exists, so each fixture starts from the
    // default image.
    explicit PageFixture(const std::string& settings = {}) : settings(settings) { ResetToDefaults(image); }
    // The third context entry is left null; a page made here shows the image's values at once,
    // with no LoadFromImage call.
    std::unique_ptr<CSwitches> MakePage() { return std::make_unique<CSwitches>(PageContext{&image, &prompt, nullptr}); }
    ScopedSettings settings;
    ConfigImage image;
    CScriptedPrompt prompt{PromptAnswer::Yes};
};

// The positions the link decodes from a switch report's bytes.
panel::SwitchPositions Positions(std::initializer_list<int> bytes)
{
    // Each int is cut to its low byte and appended, with length counting the bytes given. std::get
    // throws bad_variant_access if the bytes decode to any report other than switch positions, and
    // that fails the calling test.
    CanFrame frame;
    for (int b : bytes)
        frame.data[frame.length++] = static_cast<std::uint8_t>(b);
    return std::get<panel::SwitchPositions>(panel::DecodePanelFrame(frame).value);
}

// Clearing and inserting, rather than setText, sends the text through the edit's validator and
// length limit as a paste would: refused text is not inserted and over-long text is cut.
void SetText(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    edit->del();
    edit->insert(text);
}

// Only boxes captioned "Group Value Error" count, so other messages from the same prompt do not
// change the result.
int GroupBoxes(const CScriptedPrompt& prompt)
{
    int n = 0;
    for (const auto& box : prompt.Boxes())
        n += box.caption == "Group Value Error" ? 1 : 0;
    return n;
}

} // namespace

TEST(SwitchesPage, DefaultImageShowsAndStoresBackUnchanged)
{
    PageFixture f;
    auto page = f.MakePage();
    CSwitchLine& row = page->Line(0);
    // Row numbers are two digits, from "01" to "20".
    EXPECT_EQ(row.Number()->text(), "01");
    EXPECT_EQ(page->Line(19).Number()->text(), "20");
    EXPECT_EQ(row.ModeList()->currentText(), "Moment");
    EXPECT_EQ(row.InitialList()->currentText(), "0");
    EXPECT_EQ(row.MaxList()->currentText(), "1");
    EXPECT_EQ(row.GreenList()->currentText(), "Local");
    EXPECT_EQ(row.RedList()->currentText(), "Local");
    // Group fields show the stored index plus one, so row 7 shows "7".
    EXPECT_EQ(row.GroupEdit()->text(), "1");
    EXPECT_EQ(page->Line(6).GroupEdit()->text(), "7");
    EXPECT_EQ(row.NewText()->text(), "0");
    EXPECT_EQ(row.LegText()->text(), "0");

    // Storing an untouched default page must leave every byte as it was and raise no message.
    const ConfigImage before = f.image;
    page->StoreToImage();
    EXPECT_EQ(f.image.ConfigBlock, before.ConfigBlock);
    EXPECT_TRUE(f.prompt.Boxes().empty());
}

// Every field of a switch record set to something unusual, loaded into a row and stored again.
TEST(SwitchesPage, OddRecordsRoundTripAsDocumented)
{
    // Setup may be null as well as edit. Setup changes the image before the page is built, edit
    // changes the row after it has loaded, and groupMessages is the number of group error boxes
    // the store must raise.
    struct Case {
        const char* name;
        std::function<void(ConfigImage&)> setup;
        std::function<void(CSwitchLine&)> edit; // may be null
        std::function<void(const ConfigImage&, const CSwitchLine&)> check;
        int groupMessages;
    };
    const int sw = 4;
    const std::vector<Case> cases = {
        {"unused flag bits 7, 14, 15 are cleared, the rest kept",
         [](ConfigImage& im) { cfg::SetSwitchFlags(im, sw, 0xC080 | 0x2000 | 0x0300 | 0x40 | 0x18 | 0x5); }, nullptr,
         [](const ConfigImage& im, const CSwitchLine&) {
             // Stored flags 0xE3DD come back as 0x235D: bits 15, 14 and 7 (0xC080) are dropped,
             // and bits 13, 9, 8, 6, 4, 3, 2 and 0 survive.
             EXPECT_EQ(cfg::SwitchFlags(im, sw), 0x2000 | 0x0300 | 0x40 | 0x18 | 0x5);
         },
         0},
        {"LED source codes 5-7 are shown and kept",
         [](ConfigImage& im) {
             cfg::SetGreenLedSource(im, sw, 6);
             cfg::SetRedLedSource(im, sw, 7);
         },
         nullptr,
         [](const ConfigImage& im, const CSwitchLine& row) {
             // A code with no named entry is shown as "Code 6" rather than mapped to an existing
             // choice, so codes 6 and 7 both store back unchanged.
             EXPECT_EQ(row.GreenList()->currentText(), "Code 6");
             EXPECT_EQ(cfg::GreenLedSource(im, sw), 6);
             EXPECT_EQ(cfg::RedLedSource(im, sw), 7);
         },
         0},
        {"a group above 20 is replaced by group 1 with the message, bit 7 kept",
         [](ConfigImage& im) { cfg::SetSwitchGroup(im, sw, 0x80 | 25); }, nullptr,
         [](const ConfigImage& im, const CSwitchLine&) { EXPECT_EQ(cfg::SwitchGroup(im, sw), 0x80); }, 1},
        {"group bits 5-6 are cleared", [](ConfigImage& im) { cfg::SetSwitchGroup(im, sw, 0x60 | 3); }, nullptr,
         [](const ConfigImage& im, const CSwitchLine&) { EXPECT_EQ(cfg::SwitchGroup(im, sw), 3); }, 0},
        {"times: 150 ms stores 1, 30000 ms stores 255, 25500 shows as typed",
         [](ConfigImage& im) { cfg::SetReleaseTime(im, sw, 255); },
         [](CSwitchLine& row) {
             // Release byte 255 is shown as 25500, so the time fields count in steps of 100 ms.
             EXPECT_EQ(row.ReleaseEdit()->text(), "25500");
             // 150 ms is truncated to 1 step rather than rounded to 2, and 30000 ms, 300 steps, is
             // held at the byte's 255.
             SetText(row.PressEdit(), "150");
             SetText(row.ReleaseEdit(), "30000");
         },
         [](const ConfigImage& im, const CSwitchLine&) {
             EXPECT_EQ(cfg::PressTime(im, sw), 1);
             EXPECT_EQ(cfg::ReleaseTime(im, sw), 255);
         },
         0},
        {"name, mode, positions, sources and group as chosen", nullptr,
         [](CSwitchLine& row) {
             SetText(row.NameEdit(), "Wipers");
             row.ModeList()->setCurrentIndex(1);
             row.InitialList()->setCurrentIndex(3); // above Max: stored as chosen
             row.MaxList()->setCurrentIndex(2);
             row.GreenList()->setCurrentIndex(4);
             row.RedList()->setCurrentIndex(4);
             SetText(row.GroupEdit(), "20");
         },
         [](const ConfigImage& im, const CSwitchLine&) {
             EXPECT_EQ(cfg::SwitchName(im, sw), "Wipers");
             // Each list index goes into its own flag field: mode at bit 6, initial at bits 3-5,
             // max at bits 0-2, green at bits 8-10 and red at bits 11-13. Here 0x40 + 0x18 + 0x2 +
             // 0x400 + 0x2000 gives 0x245A.
             EXPECT_EQ(cfg::SwitchFlags(im, sw), 0x40 | (3 << 3) | 2 | (4 << 8) | (4 << 11));
             // Group text "20" stores index 19, and bit 7 stays set as the default image holds it.
             EXPECT_EQ(cfg::SwitchGroup(im, sw), 0x80 | 19);
         },
         0},
        {"group 0 and an empty group give the message and group 1", nullptr,
         [](CSwitchLine& row) { SetText(row.GroupEdit(), "0"); },
         [](const ConfigImage& im, const CSwitchLine&) { EXPECT_EQ(cfg::GroupIndex(im, sw), 0); }, 1},
    };
    // A new fixture per case keeps each case's image, prompt and settings apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        if (c.setup)
            c.setup(f.image);
        auto page = f.MakePage();
        CSwitchLine& row = page->Line(sw);
        if (c.edit)
            c.edit(row);
        // The snapshot is taken after the edit, so only what StoreToImage writes is compared.
        const ConfigImage before = f.image;
        page->StoreToImage();
        c.check(f.image, row);
        EXPECT_EQ(GroupBoxes(f.prompt), c.groupMessages);
        // Nothing outside the switch's two records changes.
        for (std::size_t i = 0; i < kConfigBlockSize; ++i) {
            // The switch owns the 20 bytes from its record offset plus the single group byte in
            // its extra record. Any other changed byte fails at once and names its offset.
            const bool inRecord = (i >= cfg::SwitchRecordOffset(sw) && i < cfg::SwitchRecordOffset(sw) + 20) ||
                i == cfg::SwitchExtraRecordOffset(sw) + cfg::kSwitchGroup;
            if (!inRecord) {
                ASSERT_EQ(f.image.ConfigBlock[i], before.ConfigBlock[i]) << "offset " << i;
            }
        }
        // The stored record loads back as the row shows it.
        page->LoadFromImage();
        // Storing again from the reloaded rows must write the same bytes, so whatever the first
        // store settled on stays stable under load and store.
        const ConfigImage again = f.image;
        page->StoreToImage();
        EXPECT_EQ(f.image.ConfigBlock, again.ConfigBlock);
    }
}

// An image as a panel may hold it (random bytes, with the switch fields held to what a panel
// stores) goes through the Switches and Switch Maps pages and comes back byte for byte.
TEST(SwitchesPage, PanelImageComesBackByteForByteThroughBothSwitchPages)
{
    // The prompt is shared by all eight seeds, so the last check covers boxes raised for any of
    // the images.
    ScopedSettings settings("[Devices]\nDevNumSwit0=12\nDevNumSwit3=7\n");
    CScriptedPrompt prompt{PromptAnswer::Yes};
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        // Fixed seeds 1 to 8 make each random image the same on every run.
        std::mt19937 random(seed);
        ConfigImage image;
        for (auto& b : image.ConfigBlock)
            b = static_cast<std::uint8_t>(random());
        for (int sw = 0; sw < kSwitchCount; ++sw) {
            const std::size_t name = cfg::SwitchRecordOffset(sw) + cfg::kSwitchName;
            // Names are 0 to 15 non-zero bytes followed by zeros to the end of the field, which is
            // the form the 15-character name edit can reproduce.
            const std::size_t length = random() % 16;
            for (std::size_t i = 0; i < kTextFieldSize; ++i)
                image.ConfigBlock[name + i] = i < length ? static_cast<std::uint8_t>(1 + random() % 255) : 0;
            // 0x3F7F keeps bits 0-6 and 8-13 of whatever random flags were drawn.
            cfg::SetSwitchFlags(image, sw, cfg::SwitchFlags(image, sw) & 0x3F7F); // bits 7, 14, 15 clear
            // The group byte keeps its random bit 7, takes an index from 0 to 19 and has bits 5-6
            // clear, since a store clears those bits and replaces higher indexes.
            cfg::SetSwitchGroup(image, sw,
                                static_cast<std::uint8_t>((cfg::SwitchGroup(image, sw) & 0x80) | random() % 20));
            for (int type = 0; type < kPanelTypeCount; ++type)
                cfg::SetSwitchMap(image, sw, type, random() % 5 == 0 ? 0xFF : static_cast<std::uint8_t>(random() % 20));
        }
        const ConfigImage read = image;
        // Both pages are built on the same image and stored with no edit, so a byte that either
        // page rewrites differently breaks the comparison.
        CSwitches switches(PageContext{&image, &prompt, nullptr});
        CSwitchMaps maps(PageContext{&image, &prompt, nullptr});
        switches.StoreToImage();
        maps.StoreToImage();
        EXPECT_EQ(image.ConfigBlock, read.ConfigBlock);
    }
    EXPECT_TRUE(prompt.Boxes().empty());
}

// "150" stores 1 step, which loads back as "100" rather than the typed value.
TEST(SwitchesPage, StoreAfterLoadShowsTruncatedTime)
{
    PageFixture f;
    auto page = f.MakePage();
    SetText(page->Line(0).PressEdit(), "150");
    page->StoreToImage();
    page->LoadFromImage();
    EXPECT_EQ(page->Line(0).PressEdit()->text(), "100");
}

// Rows 2, 5 and 18 hold "0", an empty field and "21". Row 18 lies past the type's 12 switches, yet
// it still raises its own box, giving three in all.
TEST(SwitchesPage, GroupMessageOncePerBadRowDisabledRowsIncluded)
{
    PageFixture f("[Devices]\nDevNumSwit0=12\n");
    auto page = f.MakePage();
    SetText(page->Line(1).GroupEdit(), "0");
    SetText(page->Line(4).GroupEdit(), "");
    SetText(page->Line(17).GroupEdit(), "21"); // a disabled row is stored too
    page->StoreToImage();
    ASSERT_EQ(GroupBoxes(f.prompt), 3);
    EXPECT_EQ(f.prompt.Boxes()[0].text, "Group values must be between 1 and 20");
    EXPECT_EQ(f.prompt.Boxes()[0].icon, PromptIcon::Warning);
    EXPECT_EQ(f.prompt.Boxes()[0].buttons, PromptButtons::Ok);
    for (int sw : {1, 4, 17}) {
        // Each bad row is stored with index 0, which is group 1, and with Allow no selection set.
        EXPECT_EQ(cfg::GroupIndex(f.image, sw), 0);
        EXPECT_TRUE(cfg::AllowNoSelection(f.image, sw));
    }
    // The bad text stays until the next load.
    EXPECT_EQ(page->Line(1).GroupEdit()->text(), "0");
    // Only the next load replaces the refused text with the stored group.
    page->LoadFromImage();
    EXPECT_EQ(page->Line(1).GroupEdit()->text(), "1");
}

TEST(SwitchesPage, EditsRefuseWhatTheFieldCannotHold)
{
    PageFixture f;
    auto page = f.MakePage();
    CSwitchLine& row = page->Line(0);
    SetText(row.NameEdit(), "A name much longer than fifteen");
    EXPECT_EQ(row.NameEdit()->text(), "A name much lon");
    row.NameEdit()->clear();
    // Typed keys are cut at 15 characters, just as the inserted text was.
    QTest::keyClicks(row.NameEdit(), "0123456789abcdefgh");
    EXPECT_EQ(row.NameEdit()->text(), "0123456789abcde");

    // Time and group edits take digits only. Typed non-digits are dropped one by one, while an
    // insert holding any non-digit is refused whole.
    for (QLineEdit* edit : {row.PressEdit(), row.ReleaseEdit(), row.GroupEdit()}) {
        edit->clear();
        QTest::keyClicks(edit, "1x2-");
        EXPECT_EQ(edit->text(), "12");
        edit->insert("3a"); // a paste with a non-digit changes nothing
        EXPECT_EQ(edit->text(), "12");
    }
    row.PressEdit()->clear();
    // Press time stops at five digits, and the group stops at two.
    QTest::keyClicks(row.PressEdit(), "1234567");
    EXPECT_EQ(row.PressEdit()->text(), "12345");
    row.GroupEdit()->clear();
    QTest::keyClicks(row.GroupEdit(), "123");
    EXPECT_EQ(row.GroupEdit()->text(), "12");
}

TEST(SwitchesPage, SwitchCountOfThePanelTypeDisablesRows)
{
    PageFixture f("[Devices]\nDevNumSwit0=12\nDevNumSwit1=abc\nDevNumSwit2=300\nDevNumSwit3=4\n");
    auto page = f.MakePage();
    // In every row, all editable widgets and the status icon must share the name edit's enabled
    // state, while the number and both report columns stay enabled.
    const auto enabledRows = [&] {
        int n = 0;
        for (int i = 0; i < kSwitchCount; ++i) {
            CSwitchLine& row = page->Line(i);
            const bool on = row.NameEdit()->isEnabled();
            for (QWidget* w : std::initializer_list<QWidget*>{
                     row.ModeList(), row.InitialList(), row.MaxList(), row.PressEdit(), row.ReleaseEdit(),
                     row.GreenList(), row.RedList(), row.ExtraButton(), row.GroupEdit(), row.StatusIcon()})
                EXPECT_EQ(w->isEnabled(), on) << "row " << i + 1;
            EXPECT_TRUE(row.Number()->isEnabled());
            EXPECT_TRUE(row.NewText()->isEnabled());
            EXPECT_TRUE(row.LegText()->isEnabled());
            n += on ? 1 : 0;
            if (on) {
                // n already counts row i, so i < n holds only when every earlier row was enabled
                // too. An enabled row after a disabled one fails: row 0 off and row 1 on gives i =
                // 1, n = 1.
                EXPECT_LT(i, n) << "enabled rows come first";
            }
        }
        return n;
    };
    EXPECT_EQ(enabledRows(), 12);
    // A count that is not a number, or above 255, leaves the count as it was.
    for (int type : {1, 2}) {
        cfg::SetPanelTypeIndex(f.image, type);
        page->LoadFromImage();
        EXPECT_EQ(enabledRows(), 12) << "type " << type;
    }
    // Type 3's count of 4 is valid and applies.
    cfg::SetPanelTypeIndex(f.image, 3);
    page->LoadFromImage();
    EXPECT_EQ(enabledRows(), 4);
}

TEST(SwitchesPage, WithoutAnyCountEveryRowIsEnabled)
{
    PageFixture f;
    auto page = f.MakePage();
    for (int i = 0; i < kSwitchCount; ++i)
        EXPECT_TRUE(page->Line(i).NameEdit()->isEnabled());
}

TEST(SwitchesPage, ReportedPositionsFillTheNewColumn)
{
    PageFixture f;
    auto page = f.MakePage();
    // Row 1 is bits 0-2 of the report's 48-bit number (d7), row 16 bits 45-47 (d2).
    page->OnSwitchData8(Positions({8, 0, 0xC0, 0, 0, 0, 0, 0x05}));
    // d2 = 0xC0 gives bits 47-45 the pattern 110, so row 16 shows 6. d7 = 5 gives row 1 the value
    // 5 and leaves row 2 at 0.
    EXPECT_EQ(page->Line(0).NewText()->text(), "5");
    EXPECT_EQ(page->Line(15).NewText()->text(), "6");
    EXPECT_EQ(page->Line(1).NewText()->text(), "0");
    // Row 11 straddles d3 and d4: bits 30-32.
    page->OnSwitchData8(Positions({8, 0, 0, 0x01, 0xC0, 0, 0, 0}));
    // d4 = 0xC0 sets bits 31 and 30 and d3 = 0x01 sets bit 32, so bits 30-32 read 111, which is 7.
    EXPECT_EQ(page->Line(10).NewText()->text(), "7");
    EXPECT_EQ(page->Line(16).NewText()->text(), "0") << "frame 8 leaves rows 17-20 alone";
    // Rows 17-20 from frame 9, three bits each from bit 0 of d6-d7: 1, 2, 3, 4.
    page->OnSwitchData9(Positions({9, 0, 0, 0, 0, 0, 0x08, 0xD1}));
    // d6:d7 is 0x08D1. Bits 0-2 are 001, bits 3-5 are 010, bits 6-8 are 011 and bits 9-11 are 100,
    // giving 1, 2, 3 and 4.
    EXPECT_EQ(page->Line(16).NewText()->text(), "1");
    EXPECT_EQ(page->Line(17).NewText()->text(), "2");
    EXPECT_EQ(page->Line(18).NewText()->text(), "3");
    EXPECT_EQ(page->Line(19).NewText()->text(), "4");
    EXPECT_EQ(page->Line(0).NewText()->text(), "0") << "frame 9 leaves rows 1-16 alone";
}

TEST(SwitchesPage, ReportedPositionsReachRowsThePanelTypeLacks)
{
    PageFixture f("[Devices]\nDevNumSwit0=12\n");
    auto page = f.MakePage();
    page->OnSwitchData8(Positions({8, 0, 0xC0, 0, 0, 0, 0, 0}));
    // Row 16 lies past the type's 12 switches and is disabled, yet its report column still
    // updates.
    EXPECT_EQ(page->Line(15).NewText()->text(), "6");
}

TEST(SwitchesPage, LegacyMaskOnlyOnRowsThePanelTypeHas)
{
    PageFixture f("[Devices]\nDevNumSwit0=12\n");
    auto page = f.MakePage();
    // Bit n of the mask belongs to row n+1. All twenty bits except bit 1 are set, but only rows
    // 1-12 show theirs, so rows 13 and 20 stay at 0.
    page->OnSwitchStateMask(panel::SwitchStateMask{0xFFFFF & ~0x2u});
    EXPECT_EQ(page->Line(0).LegText()->text(), "1");
    EXPECT_EQ(page->Line(1).LegText()->text(), "0");
    EXPECT_EQ(page->Line(11).LegText()->text(), "1");
    EXPECT_EQ(page->Line(12).LegText()->text(), "0");
    EXPECT_EQ(page->Line(19).LegText()->text(), "0");
    // A zero mask returns an enabled row to 0.
    page->OnSwitchStateMask(panel::SwitchStateMask{0});
    EXPECT_EQ(page->Line(0).LegText()->text(), "0");
}

TEST(SwitchesPage, StatusIconsFollowBothMasks)
{
    PageFixture f("[Devices]\nDevNumSwit0=2\n");
    auto page = f.MakePage();
    EXPECT_EQ(page->Line(0).StatusIcon()->property("ledState").toInt(), 0);
    // Each row's state is its bit in the first mask plus twice its bit in the second. Rows 1-4
    // give 0+0, 1+0, 0+2 and 1+2, and bit 19 set in both masks gives row 20 state 3.
    page->OnSwitchStatus(panel::LedMasks{0b1010u | (1u << 19), 0b1100u | (1u << 19)});
    const int expected[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(page->Line(i).StatusIcon()->property("ledState").toInt(), expected[i]) << "row " << i + 1;
    EXPECT_EQ(page->Line(19).StatusIcon()->property("ledState").toInt(), 3) << "rows beyond the count update";
    // The icon carries a pixmap, not only the property.
    EXPECT_FALSE(page->Line(0).StatusIcon()->pixmap().isNull());
}

TEST(SwitchesPage, ExtraButtonColours)
{
    PageFixture f("[Devices]\nDevNumSwit0=12\n");
    struct Case {
        int sw;
        std::uint16_t value3;
        bool allow;
        QColor colour; // invalid = button face
    };
    // A nonzero export value alone gives yellow, Allow no selection alone gives pink, both give
    // orange and neither gives the button face. A row past the type's count shows the face
    // whatever it holds.
    const Case cases[] = {
        {0, 0, false, QColor()},
        {1, 7, false, QColor(255, 255, 0)},
        {2, 0, true, QColor(255, 174, 201)},
        {3, 65535, true, QColor(255, 201, 14)},
        {14, 7, true, QColor()}, // beyond the panel type's 12 switches
    };
    // The records are set before the page is built, so the page loads them.
    for (const Case& c : cases) {
        cfg::SetExportValue(f.image, c.sw, 3, c.value3);
        cfg::SetAllowNoSelection(f.image, c.sw, c.allow);
    }
    auto page = f.MakePage();
    for (const Case& c : cases) {
        CSwitchLine& row = page->Line(c.sw);
        // The expected face is read from the button itself, so the check does not depend on the
        // style in use.
        const QColor face = row.ExtraButton()->palette().color(QPalette::Button);
        EXPECT_EQ(row.GetExtraColour(), c.colour.isValid() ? c.colour : face) << "row " << c.sw + 1;
    }
    // The default image's enabled rows have "Allow no selection" and no values.
    EXPECT_EQ(page->Line(5).GetExtraColour(), QColor(255, 174, 201));
    // The colour is read from the image at every paint.
    cfg::SetExportValue(f.image, 0, 0, 1);
    // Row 1's value 0 has become 1 with no reload, so its colour turns from the face to yellow.
    EXPECT_EQ(page->Line(0).GetExtraColour(), QColor(255, 255, 0));
    // The button paints without trouble in both states.
    QPixmap shot = page->Line(1).ExtraButton()->grab();
    EXPECT_FALSE(shot.isNull());
}

// ------------------------------------------------------------------------------------------
// The extra settings dialog, opened by the row's button.

namespace {

// Clicks the "xtra" button of `sw` and runs `act` on the dialog while it is open.
void WithExtraDialog(CSwitches& page, int sw, std::function<void(CExtraSwitchSettings&)> act)
{
    // ran is set only inside the queued call, so it stays false if the dialog never opened or
    // never ran its event loop.
    bool ran = false;
    // The connection is made before the click and dropped after it, because the handler holds ran,
    // sw and act by reference and must not outlive this call.
    QMetaObject::Connection connection =
        QObject::connect(&page, &CSwitches::extraDialogOpened, [&](int index, QWidget* dialog) {
            EXPECT_EQ(index, sw);
            // The call is queued with a zero timer, so act runs once the dialog is processing
            // events rather than inside the signal. With dialog as the context, Qt drops the call
            // if the dialog is destroyed first.
            QTimer::singleShot(0, dialog, [&, dialog] {
                ran = true;
                act(*static_cast<CExtraSwitchSettings*>(dialog));
                // Whatever the case did, the dialog must not stay open.
                if (dialog->isVisible())
                    static_cast<QDialog*>(dialog)->reject();
            });
        });
    QTest::mouseClick(page.Line(sw).ExtraButton(), Qt::LeftButton);
    QObject::disconnect(connection);
    // ran is checked right after the click, so the queued call must have run while the click was
    // still being handled.
    EXPECT_TRUE(ran);
}

} // namespace

TEST(ExtraSwitchSettings, OpensWithTheSwitchsSettings)
{
    PageFixture f;
    auto page = f.MakePage();
    page->show();
    WithExtraDialog(*page, 6, [](CExtraSwitchSettings& d) {
        // The title gives the 1-based switch number and the group box shows the default group 7.
        // Every export value starts at 0, and Allow no selection is checked.
        EXPECT_EQ(d.windowTitle(), "Switch 7 Extra Settings");
        for (int k = 0; k < kExportCount; ++k)
            EXPECT_EQ(d.ValueEdit(k)->text(), "0");
        EXPECT_EQ(d.GroupBox()->title(), "Group 7");
        EXPECT_TRUE(d.AllowNoSelectionBox()->isChecked());
    });
}

TEST(ExtraSwitchSettings, OkStoresValuesAndFlagKeepsGroup)
{
    PageFixture f;
    cfg::SetExportValue(f.image, 2, 5, 1234);
    // 0x80 | 0x60 | 9 is index 9, shown as Group 10, with bits 5-6 set and Allow no selection on.
    cfg::SetSwitchGroup(f.image, 2, 0x80 | 0x60 | 9); // bits 5-6 are left as they are here
    auto page = f.MakePage();
    page->show();
    WithExtraDialog(*page, 2, [](CExtraSwitchSettings& d) {
        EXPECT_EQ(d.ValueEdit(5)->text(), "1234");
        EXPECT_EQ(d.GroupBox()->title(), "Group 10");
        // 65535 is the top value kept, and "00042" loses its leading zeros to store 42.
        d.ValueEdit(0)->setText("65535");
        d.ValueEdit(5)->clear(); // an empty value stores 0
        d.ValueEdit(7)->setText("00042");
        d.AllowNoSelectionBox()->setChecked(false);
        QTest::keyClick(&d, Qt::Key_Return); // OK is the default button
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(cfg::ExportValue(f.image, 2, 0), 65535);
    EXPECT_EQ(cfg::ExportValue(f.image, 2, 5), 0);
    EXPECT_EQ(cfg::ExportValue(f.image, 2, 7), 42);
    // Unticking Allow no selection clears only bit 7; bits 5-6 and the index stay, giving 0x69.
    EXPECT_EQ(cfg::SwitchGroup(f.image, 2), 0x60 | 9);
    // Nonzero values without Allow no selection turn the button yellow.
    EXPECT_EQ(page->Line(2).GetExtraColour(), QColor(255, 255, 0));
    // When reopened, the dialog still shows Group 10, so its OK left the group index alone.
    WithExtraDialog(*page, 2, [](CExtraSwitchSettings& d) { EXPECT_EQ(d.GroupBox()->title(), "Group 10"); });
}

TEST(ExtraSwitchSettings, CloseAndEscapeStoreNothing)
{
    // Both ways of closing throw away the typed value and the unticked box, leaving every byte as
    // before.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        PageFixture f;
        auto page = f.MakePage();
        page->show();
        const ConfigImage before = f.image;
        WithExtraDialog(*page, 0, [escape](CExtraSwitchSettings& d) {
            d.ValueEdit(1)->setText("99");
            d.AllowNoSelectionBox()->setChecked(false);
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                d.close();
            EXPECT_FALSE(d.isVisible());
        });
        EXPECT_EQ(f.image.ConfigBlock, before.ConfigBlock);
    }
}

TEST(ExtraSwitchSettings, ValueAbove65535IsRefusedNotWrapped)
{
    PageFixture f;
    auto page = f.MakePage();
    page->show();
    const ConfigImage before = f.image;
    WithExtraDialog(*page, 1, [&](CExtraSwitchSettings& d) {
        d.ValueEdit(0)->setText("7");
        // One bad value refuses the whole OK: the box is shown, the dialog stays open and even the
        // valid "7" is not stored.
        d.ValueEdit(4)->setText("65536"); // the low 16 bits would be 0
        d.OnOk();
        EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
        ASSERT_EQ(f.prompt.Boxes().size(), 1u);
        EXPECT_EQ(f.prompt.Boxes()[0].caption, "Extra Switch Settings");
        EXPECT_EQ(f.prompt.Boxes()[0].text, "Values must be in the range 0 - 65535");
        EXPECT_EQ(f.image.ConfigBlock, before.ConfigBlock) << "nothing is stored";
        d.ValueEdit(4)->setText("9999999999999999999999"); // beyond 64 bits, also refused
        d.OnOk();
        // Each refused OK adds one box, so the count reaches two.
        EXPECT_EQ(f.prompt.Boxes().size(), 2u);
        // Once the bad value becomes 65535, OK stores both values and closes the dialog.
        d.ValueEdit(4)->setText("65535");
        d.OnOk();
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(cfg::ExportValue(f.image, 1, 0), 7);
    EXPECT_EQ(cfg::ExportValue(f.image, 1, 4), 65535);
}
