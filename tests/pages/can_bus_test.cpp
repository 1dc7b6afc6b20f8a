// The CAN-Bus page driven through its controls.
#include "pages/can_bus.h"

#include "page_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

using pagetest::Find;

namespace {

class CanBusTest : public pagetest::PageFixture {
protected:
    // A page whose beeps are counted.
    std::unique_ptr<CCanBus> MakePage()
    {
        auto page = std::make_unique<CCanBus>(Context());
        page->SetBeep([this] { ++beeps; });
        return page;
    }
    void ClearBoxes() { prompt.Clear(); }
    int beeps = 0;
};

TEST_F(CanBusTest, SpeedByte)
{
    auto page = MakePage();
    auto* speed = Find<QComboBox>(page.get(), "canSpeed");
    auto* terminated = Find<QCheckBox>(page.get(), "terminated");
    ASSERT_EQ(speed->count(), 8);
    EXPECT_EQ(speed->currentText(), "1Mbps"); // default 0x0F
    EXPECT_TRUE(terminated->isChecked());

    struct Case {
        const char* speed;
        bool terminated;
        std::uint8_t stored;
    };
    const Case cases[] = {
        {"Disabled", false, 0x00}, {"250kbps", true, 0x0B}, {"10kbps", false, 0x02}, {"1Mbps", true, 0x0F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        speed->setCurrentText(c.speed);
        terminated->setChecked(c.terminated);
        page->StoreToImage();
        EXPECT_EQ(cfg::CanSpeedByte(image), c.stored);
    }
    cfg::SetCanSpeedByte(image, 0xFB); // unused high bits
    page->LoadFromImage();
    EXPECT_EQ(speed->currentText(), "250kbps");
    page->StoreToImage();
    EXPECT_EQ(cfg::CanSpeedByte(image), 0x0B);
}

TEST_F(CanBusTest, IdentifiersWithTheirWidth)
{
    SetPanelId(image, cfg::kReceiveId1, 0x98FF0000);
    SetPanelId(image, cfg::kSendId2, 0x7FF);
    auto page = MakePage();
    EXPECT_EQ(Find<QLineEdit>(page.get(), "receiveId1")->text(), "18FF0000");
    EXPECT_TRUE(Find<QCheckBox>(page.get(), "receiveId129Bit")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(page.get(), "sendId2")->text(), "7FF");
    EXPECT_FALSE(Find<QCheckBox>(page.get(), "sendId229Bit")->isChecked());

    // Unticking the box of a small identifier makes it 11-bit.
    SetPanelId(image, cfg::kSendId1, 0x80000060);
    page->LoadFromImage();
    Find<QCheckBox>(page.get(), "sendId129Bit")->setChecked(false);
    // Typed with the box: stored with the marker.
    Find<QLineEdit>(page.get(), "receiveId2")->setText("1abcd");
    Find<QCheckBox>(page.get(), "receiveId229Bit")->setChecked(true);
    const int refreshes = host.refreshes;
    ClearBoxes();
    page->StoreToImage();
    EXPECT_TRUE(prompt.Boxes().empty());
    EXPECT_EQ(GetPanelId(image, cfg::kReceiveId1), 0x98FF0000u);
    EXPECT_EQ(GetPanelId(image, cfg::kReceiveId2), 0x8001ABCDu);
    EXPECT_EQ(GetPanelId(image, cfg::kSendId1), 0x60u);
    EXPECT_EQ(GetPanelId(image, cfg::kSendId2), 0x7FFu);
    EXPECT_EQ(host.refreshes, refreshes + 1); // the link takes the new identifiers at once
}

TEST_F(CanBusTest, IdentifierOutOfRangeForItsWidthIsRefused)
{
    struct Case {
        const char* field;
        const char* text;
        bool is29Bit;
        const char* caption; // empty: accepted
        std::uint32_t stored;
    };
    // The stored identifier before each case: Send ID 2 = 0x80000123 (29-bit 0x123).
    const Case cases[] = {
        {"sendId2", "7FF", false, "", 0x7FF},
        {"sendId2", "800", false, "Send CAN ID 2", 0x80000123},
        {"sendId2", "1FFFFFFF", true, "", 0x9FFFFFFF},
        {"sendId2", "20000000", true, "Send CAN ID 2", 0x80000123},
        {"sendId2", "FFFFFFFF", true, "Send CAN ID 2", 0x80000123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetPanelId(image, cfg::kSendId2, 0x80000123);
        auto page = MakePage();
        Find<QLineEdit>(page.get(), c.field)->setText(c.text);
        Find<QCheckBox>(page.get(), (std::string(c.field) + "29Bit").c_str())->setChecked(c.is29Bit);
        ClearBoxes();
        page->StoreToImage();
        EXPECT_EQ(GetPanelId(image, cfg::kSendId2), c.stored);
        if (*c.caption == 0) {
            EXPECT_TRUE(prompt.Boxes().empty());
        } else {
            ASSERT_EQ(prompt.Boxes().size(), 1u);
            EXPECT_EQ(prompt.Boxes()[0].text, "Error in CAN ID exceeds max value");
            EXPECT_EQ(prompt.Boxes()[0].caption, c.caption);
            EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Error);
        }
    }
}

TEST_F(CanBusTest, InvalidHexadecimalIsCutWithABeepEach)
{
    auto page = MakePage();
    auto* field = Find<QLineEdit>(page.get(), "sendId2");
    field->clear();
    QTest::keyClicks(field, "12G");
    EXPECT_EQ(field->text(), "12");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(field->cursorPosition(), 2);

    beeps = 0;
    field->clear();
    QApplication::clipboard()->setText("1G2");
    field->paste();
    EXPECT_EQ(field->text(), "1");
    EXPECT_EQ(beeps, 2);

    // Nothing invalid reaches the image.
    page->StoreToImage();
    EXPECT_EQ(GetPanelId(image, cfg::kSendId2), 0x1u);

    // The connection fields are cut the same way.
    beeps = 0;
    Find<QCheckBox>(page.get(), "autoDetectIds")->click();
    auto* connection = Find<QLineEdit>(page.get(), "connectionSendId");
    connection->clear();
    QTest::keyClicks(connection, "7x0");
    EXPECT_EQ(connection->text(), "70");
    EXPECT_EQ(beeps, 1);
}

TEST_F(CanBusTest, ZeroInTheFirstIdentifiers)
{
    SetPanelId(image, cfg::kReceiveId1, 0);
    auto page = MakePage();
    // Loading a zero "Receive ID 1" says so once.
    ASSERT_EQ(prompt.Boxes().size(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text, "This field cannot be set to zero");
    EXPECT_EQ(prompt.Boxes()[0].caption, "Field Error");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Error);

    // Clearing "Send ID 1" says so at once; other fields never do.
    ClearBoxes();
    Find<QLineEdit>(page.get(), "sendId1")->clear();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"This field cannot be set to zero"});
    ClearBoxes();
    Find<QLineEdit>(page.get(), "sendId2")->setText("0");
    Find<QLineEdit>(page.get(), "receiveId2")->clear();
    EXPECT_TRUE(prompt.Boxes().empty());
    // "0", then "0G" cut back to "0": one box per change, not one more for the correction.
    QTest::keyClicks(Find<QLineEdit>(page.get(), "sendId1"), "0G");
    EXPECT_EQ(prompt.Boxes().size(), 2u);
    EXPECT_EQ(beeps, 1);
    // A zero is still stored when the field stays so.
    page->StoreToImage();
    EXPECT_EQ(GetPanelId(image, cfg::kSendId1), 0u);
}

TEST_F(CanBusTest, LegacyRowsFollowTheStoredLegacyIdentifiers)
{
    struct Case {
        std::uint32_t legacy[4];
        bool used;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, false},
        {{0, 0, 0x123, 0}, true},
        {{0x80000000u, 0, 0x80000000u, 0}, true}, // words that add up to zero
        {{0xFFFFFFFFu, 1, 0, 0}, true},
    };
    const int legacyIds[4] = {cfg::kLegacyReceiveId1, cfg::kLegacyReceiveId2, cfg::kLegacySendId1, cfg::kLegacySendId2};
    const char* legacyFields[4] = {"legacyReceiveId1", "legacyReceiveId2", "legacySendId1", "legacySendId2"};
    auto page = MakePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        for (int i = 0; i < 4; ++i)
            SetPanelId(image, legacyIds[i], c.legacy[i]);
        page->LoadFromImage();
        EXPECT_EQ(Find<QCheckBox>(page.get(), "useWithOldPcm")->isChecked(), c.used);
        for (const char* name : legacyFields) {
            EXPECT_EQ(Find<QLineEdit>(page.get(), name)->isEnabled(), c.used) << name;
            EXPECT_EQ(Find<QCheckBox>(page.get(), (std::string(name) + "29Bit").c_str())->isEnabled(), c.used);
        }
    }
    // Clicking the box enables the rows; disabled rows are still stored.
    Find<QCheckBox>(page.get(), "useWithOldPcm")->click();
    EXPECT_FALSE(Find<QLineEdit>(page.get(), "legacySendId2")->isEnabled());
    Find<QCheckBox>(page.get(), "useWithOldPcm")->click();
    EXPECT_TRUE(Find<QLineEdit>(page.get(), "legacySendId2")->isEnabled());
    Find<QLineEdit>(page.get(), "legacySendId2")->setText("2AA");
    Find<QCheckBox>(page.get(), "useWithOldPcm")->click();
    page->StoreToImage();
    EXPECT_EQ(GetPanelId(image, cfg::kLegacySendId2), 0x2AAu);
}

TEST_F(CanBusTest, ConnectionIdentifiersInTheSettings)
{
    // Missing keys show what the link uses then (0x790 / 0x60, 11-bit); creating the page writes
    // nothing.
    auto page = MakePage();
    EXPECT_EQ(Find<QLineEdit>(page.get(), "connectionSendId")->text(), "790");
    EXPECT_EQ(Find<QLineEdit>(page.get(), "connectionReceiveId")->text(), "60");
    EXPECT_FALSE(Find<QCheckBox>(page.get(), "connectionSendId29Bit")->isChecked());
    EXPECT_EQ(Setting("CAN", "TxId"), "");
    EXPECT_TRUE(Find<QCheckBox>(page.get(), "autoDetectIds")->isChecked());
    EXPECT_FALSE(Find<QLineEdit>(page.get(), "connectionSendId")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(page.get(), "connectionReceiveId29Bit")->isEnabled());

    // Any later load writes them back.
    page->LoadFromImage();
    EXPECT_EQ(Setting("CAN", "TxId"), "1936");
    EXPECT_EQ(Setting("CAN", "RxId"), "96");
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "0");

    // With auto detection off the fields are edited, and each change is stored at once.
    Find<QCheckBox>(page.get(), "autoDetectIds")->click();
    ASSERT_TRUE(Find<QLineEdit>(page.get(), "connectionSendId")->isEnabled());
    Find<QCheckBox>(page.get(), "connectionReceiveId29Bit")->setChecked(true);
    Find<QLineEdit>(page.get(), "connectionReceiveId")->setText("18FF0001");
    EXPECT_EQ(Setting("CAN", "RxId"), std::to_string(0x18FF0001));
    EXPECT_EQ(Setting("CAN", "RxId29Bits"), "1");
    // Typing a 29-bit number before ticking its box raises no box on the way, and the settings
    // keep what they held before the edit until the value fits.
    ClearBoxes();
    auto* send = Find<QLineEdit>(page.get(), "connectionSendId");
    send->clear();
    QTest::keyClicks(send, "1ABCDE");
    EXPECT_TRUE(prompt.Boxes().empty());
    EXPECT_EQ(Setting("CAN", "TxId"), "1936");
    Find<QCheckBox>(page.get(), "connectionSendId29Bit")->click();
    page->StoreToImage();
    EXPECT_EQ(Setting("CAN", "TxId"), std::to_string(0x1ABCDE));
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "1");
    // An explicit store of an identifier too large for its width says so and keeps the key.
    Find<QCheckBox>(page.get(), "connectionSendId29Bit")->click();
    ClearBoxes();
    page->StoreToImage();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error in CAN ID exceeds max value"});
    EXPECT_EQ(prompt.Boxes()[0].caption, "CAN connection send ID");
    EXPECT_EQ(Setting("CAN", "TxId"), std::to_string(0x1ABCDE));
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "1");

    // Stored keys show on the next page.
    WriteSetting("CAN", "TxId", std::to_string(0x123));
    WriteSetting("CAN", "TxId29Bits", "1");
    auto next = MakePage();
    EXPECT_EQ(Find<QLineEdit>(next.get(), "connectionSendId")->text(), "123");
    EXPECT_TRUE(Find<QCheckBox>(next.get(), "connectionSendId29Bit")->isChecked());
}

TEST_F(CanBusTest, TypingBeyondTheWidthKeepsTheSettingsAndMarksTheField)
{
    WriteSetting("CAN", "TxId", "1936");
    WriteSetting("CAN", "TxId29Bits", "0");
    auto page = MakePage();
    Find<QCheckBox>(page.get(), "autoDetectIds")->click();
    auto* send = Find<QLineEdit>(page.get(), "connectionSendId");
    auto* box = Find<QCheckBox>(page.get(), "connectionSendId29Bit");
    const QColor normalBase = send->palette().color(QPalette::Base);
    ClearBoxes();

    // 7779 is beyond 0x7FF: no prefix of it (0x777) reaches the settings, the fourth digit is
    // not refused, and the field says what is wrong.
    send->selectAll();
    QTest::keyClicks(send, "7779");
    EXPECT_EQ(send->text(), "7779");
    EXPECT_EQ(Setting("CAN", "TxId"), "1936");
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "0");
    EXPECT_TRUE(prompt.Boxes().empty());
    EXPECT_EQ(send->toolTip(), "Error in CAN ID exceeds max value");
    EXPECT_NE(send->palette().color(QPalette::Base), normalBase);

    // Leaving the field ends the edit; the explicit store (Save, Write) shows the box and keeps
    // the keys.
    QTest::keyClick(send, Qt::Key_Return);
    page->StoreToImage();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Error in CAN ID exceeds max value"});
    EXPECT_EQ(prompt.Boxes()[0].caption, "CAN connection send ID");
    EXPECT_EQ(Setting("CAN", "TxId"), "1936");

    // Ticking "29 Bit Address" makes the same text fit: the mark goes, and the next store takes it.
    box->click();
    EXPECT_EQ(send->toolTip(), "");
    EXPECT_EQ(send->palette().color(QPalette::Base), normalBase);
    ClearBoxes();
    page->StoreToImage();
    EXPECT_TRUE(prompt.Boxes().empty());
    EXPECT_EQ(Setting("CAN", "TxId"), std::to_string(0x7779));
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "1");

    // A value that fits is stored as it is typed; one typed beyond the width falls back to the
    // value before this edit, not to the digits typed so far.
    box->click();
    send->selectAll();
    QTest::keyClicks(send, "123");
    EXPECT_EQ(Setting("CAN", "TxId"), std::to_string(0x123));
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "0");
    QTest::keyClicks(send, "4");
    EXPECT_EQ(Setting("CAN", "TxId"), std::to_string(0x7779));
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "1");
    QTest::keyClick(send, Qt::Key_Backspace);
    EXPECT_EQ(Setting("CAN", "TxId"), std::to_string(0x123));
    EXPECT_EQ(send->toolTip(), "");
    EXPECT_TRUE(prompt.Boxes().empty());

    // A panel identifier field is marked the same way.
    auto* receive2 = Find<QLineEdit>(page.get(), "receiveId2");
    receive2->setText("800");
    EXPECT_EQ(receive2->toolTip(), "Error in CAN ID exceeds max value");
    receive2->setText("7FF");
    EXPECT_EQ(receive2->toolTip(), "");
}

TEST_F(CanBusTest, Announcements)
{
    struct Case {
        bool autoDetect;
        std::uint32_t sendId; // announced: the identifier the panel listens on
        std::uint32_t receiveId; // the identifier the announcement came on
        const char* shownSend;
        bool send29;
        const char* shownReceive;
        bool receive29;
    };
    const Case cases[] = {
        {false, 0x123, 0x45, "790", false, "60", false},
        {true, 0x123, 0x45, "123", false, "45", false},
        {true, 0x98FF0000u, 0x18FF0001, "18FF0000", true, "18FF0001", true}, // an extended frame
        {true, 0x7FFFFFFFu, 0x45, "790", false, "60", false}, // garbled: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownSend);
        WriteSetting("CAN", "TxId", "1936");
        WriteSetting("CAN", "RxId", "96");
        WriteSetting("CAN", "TxId29Bits", "0");
        WriteSetting("CAN", "RxId29Bits", "0");
        auto page = MakePage();
        if (!c.autoDetect)
            Find<QCheckBox>(page.get(), "autoDetectIds")->click();
        panel::PanelAnnouncement announcement;
        announcement.receiveId = c.sendId;
        announcement.sendId = c.receiveId;
        announcement.sendExtended = c.receiveId > 0x7FF;
        announcement.product = 4;
        page->OnPanelAnnounced(announcement);
        EXPECT_EQ(Find<QLineEdit>(page.get(), "connectionSendId")->text(), c.shownSend);
        EXPECT_EQ(Find<QCheckBox>(page.get(), "connectionSendId29Bit")->isChecked(), c.send29);
        EXPECT_EQ(Find<QLineEdit>(page.get(), "connectionReceiveId")->text(), c.shownReceive);
        EXPECT_EQ(Find<QCheckBox>(page.get(), "connectionReceiveId29Bit")->isChecked(), c.receive29);
        std::uint32_t tx = 0;
        std::uint32_t rx = 0;
        ReadIntSetting("CAN", "TxId", tx);
        ReadIntSetting("CAN", "RxId", rx);
        EXPECT_EQ(QString::number(tx, 16).toUpper(), c.shownSend);
        EXPECT_EQ(QString::number(rx, 16).toUpper(), c.shownReceive);
        EXPECT_EQ(Setting("CAN", "TxId29Bits"), c.send29 ? "1" : "0");
        EXPECT_EQ(Setting("CAN", "RxId29Bits"), c.receive29 ? "1" : "0");
        EXPECT_TRUE(prompt.Boxes().empty());
    }
}

TEST_F(CanBusTest, CompletedWriteTakesThePanelsFirstIdentifiers)
{
    auto page = MakePage();
    Find<QLineEdit>(page.get(), "receiveId1")->setText("1ABCDEF");
    Find<QCheckBox>(page.get(), "receiveId129Bit")->setChecked(true);
    Find<QLineEdit>(page.get(), "sendId1")->setText("61");
    page->StoreToImage();
    page->OnWriteAcknowledged(); // whatever "Auto Detect IDs" says
    EXPECT_EQ(Find<QLineEdit>(page.get(), "connectionSendId")->text(), "1ABCDEF");
    EXPECT_TRUE(Find<QCheckBox>(page.get(), "connectionSendId29Bit")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(page.get(), "connectionReceiveId")->text(), "61");
    EXPECT_FALSE(Find<QCheckBox>(page.get(), "connectionReceiveId29Bit")->isChecked());
    EXPECT_EQ(Setting("CAN", "TxId"), std::to_string(0x1ABCDEF));
    EXPECT_EQ(Setting("CAN", "TxId29Bits"), "1");
    EXPECT_EQ(Setting("CAN", "RxId"), std::to_string(0x61));
    EXPECT_EQ(Setting("CAN", "RxId29Bits"), "0");
    EXPECT_TRUE(prompt.Boxes().empty());
}

} // namespace
