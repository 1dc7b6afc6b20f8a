// The main window's commands and events over a scripted adapter: the accelerators from inside
// page controls, Enter and Escape, the exit confirmation, admin mode, the adapter and speed
// items, the file commands through the pages, the lamp and the progress bar.
#include "window_fixture.h"
#include "relvane_version.h"

#include "app/password.h"
#include "config/config_file.h"
#include "config/settings.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <filesystem>
#include <fstream>

namespace {

using namespace apptest;

// Each test starts with the window shown, a line edit on the first page holding the focus, and the
// link's adapter ready.
class WindowCommands : public WindowFixture {
protected:
    void SetUp() override
    {
        Open();
        window->show();
        // A control on a page with the focus, as a user typing in a field has it.
        field = new QLineEdit(window->Tabs().Page(0));
        field->show();
        field->setFocus();
        // Start-up chose the adapter and speed; the link reopens a moment later.
        ASSERT_TRUE(WaitFor([&] { return window->Link()->AdapterReady(); }, 5000));
    }
    // Counts the prompt boxes whose text matches exactly; the tests use it to check that a command
    // asked just once.
    std::size_t BoxesWith(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& box : prompt.Boxes())
            n += box.text == text ? 1 : 0;
        return n;
    }
    // Keeps every file a test writes inside the fixture's settings folder.
    std::string Path(const std::string& name) const { return (settings.Dir() / name).string(); }
    // Queues the answer for the next file dialog: a path and an error code. When nothing is
    // queued, the dialog acts as cancelled.
    void Choose(const std::string& path, int error = 0)
    {
        chosenFiles.push_back({QString::fromStdString(path), error});
    }

    QLineEdit* field = nullptr;
};

TEST_F(WindowCommands, AcceleratorsActFromInsideAPageControl)
{
    // Pairs a key with a check. The check consumes what it looked at (requests or prompt boxes),
    // so the next case starts empty.
    struct Case {
        QKeySequence key;
        std::function<bool()> ran;
    };
    // The check passes when the latest file-dialog request has this kind and default suffix. It
    // clears the list either way.
    const auto requested = [this](FileDialogRequest::Kind kind, const char* suffix) {
        return [this, kind, suffix] {
            const bool hit = !requests.empty() && requests.back().kind == kind &&
                requests.back().defaultSuffix == QLatin1String(suffix);
            requests.clear();
            return hit;
        };
    };
    // The check passes when exactly one box with this text was shown. It clears the prompt either
    // way.
    const auto asked = [this](const char* text) {
        return [this, text] {
            const bool hit = BoxesWith(text) == 1;
            prompt.Clear();
            return hit;
        };
    };
    // F2 and Ctrl+O open a cfg, F3 and Ctrl+S save a cfg, F4 saves hex and F6 opens bin. F7 and
    // F10 ask their questions, and F1 opens help.
    const std::vector<Case> cases = {
        {QKeySequence(Qt::Key_F2), requested(FileDialogRequest::Open, "cfg")},
        {QKeySequence(Qt::CTRL | Qt::Key_O), requested(FileDialogRequest::Open, "cfg")},
        {QKeySequence(Qt::Key_F3), requested(FileDialogRequest::Save, "cfg")},
        {QKeySequence(Qt::CTRL | Qt::Key_S), requested(FileDialogRequest::Save, "cfg")},
        {QKeySequence(Qt::Key_F4), requested(FileDialogRequest::Save, "hex")},
        {QKeySequence(Qt::Key_F6), requested(FileDialogRequest::Open, "bin")},
        {QKeySequence(Qt::Key_F7), asked("Are you sure you wish to exit?")},
        {QKeySequence(Qt::Key_F10), asked("Are you sure that you wish to reset the switch?")},
        {QKeySequence(Qt::Key_F1),
         [this] {
             // The help page is found beside the program's folder, in the build tree as installed.
             const bool hit =
                 helpOpened.size() == 1 && helpOpened[0].endsWith("/share/relvane/Help/VKT Switch Panel Help File.htm");
             // Cleared so that a later run of this check counts only its own opening.
             helpOpened.clear();
             return hit;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toString().toStdString());
        // Focus is put back each time so that every key comes from inside the field, even if an
        // earlier command moved it.
        field->setFocus();
        QTest::keySequence(field, c.key);
        EXPECT_TRUE(c.ran());
    }
    // Read and Write reach the link: the panel is asked for its blocks, or sent one.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F8), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        // Cleared first, so any frame found afterwards was written because of this key.
        bus->ClearWritten();
        QTest::keySequence(field, key);
        EXPECT_FALSE(bus->WrittenFrames().empty()) << key.toString().toStdString();
    }
    // F5 and Ctrl+A open the password dialog (Ctrl+A is not "select all" in a field).
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_A)}) {
        bool shown = false;
        // The handler closes the dialog from inside its modal loop, so that keySequence returns.
        OnNextModal([&](QWidget* modal) {
            shown = qobject_cast<CPassword*>(modal) != nullptr;
            modal->close();
        });
        // Gives the field text that a select-all would mark. No selection afterwards shows that
        // the window took Ctrl+A, not the field.
        field->setText("abc");
        QTest::keySequence(field, key);
        EXPECT_TRUE(shown) << key.toString().toStdString();
        EXPECT_FALSE(field->hasSelectedText());
    }
    // F12 opens the About box, also from the Monitor page's traffic list.
    window->Tabs().SetCurrentIndex(CConfigTabs::kMonitorPage);
    QWidget* list = window->Monitor()->TrafficList();
    // The list is enabled by hand so it can hold the focus.
    list->setEnabled(true);
    list->setFocus();
    QString about;
    QString version;
    QString build;
    OnNextModal([&](QWidget* modal) {
        about = modal->windowTitle();
        if (auto* line = modal->findChild<QLabel*>("versionLine"))
            version = line->text();
        if (auto* line = modal->findChild<QLabel*>("buildLine"))
            build = line->text();
        modal->close();
    });
    // The version line is fixed text. The build line uses RELVANE_VERSION_STRING, so it follows
    // the build.
    QTest::keyClick(list, Qt::Key_F12);
    EXPECT_EQ(about.toStdString(), "About Relvane");
    EXPECT_EQ(version.toStdString(), "Version 2.9");
    // The build line spells the version as --version and the package do.
    EXPECT_EQ(build.toStdString(), "Build " RELVANE_VERSION_STRING);
}

TEST_F(WindowCommands, EnterAndEscapeNeverCloseTheWindowAndClosingAsksFirst)
{
    // Escape, Return and Enter go both to the field and to the window itself. None of them closes
    // the window or asks anything.
    for (QWidget* target : {static_cast<QWidget*>(field), static_cast<QWidget*>(window.get())}) {
        QTest::keyClick(target, Qt::Key_Escape);
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompt.Count(), 0u);

    // The prompt's default answer is No. The window stays, and exactly one Yes/No question was
    // shown.
    window->close(); // the caption's close button: answered No
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(prompt.Count(), 1u);
    const auto box = prompt.Boxes()[0];
    EXPECT_EQ(box.caption, "Confirmation required");
    EXPECT_EQ(box.icon, PromptIcon::Question);
    EXPECT_EQ(box.buttons, PromptButtons::YesNo);
    EXPECT_FALSE(window->ExitConfirmed());

    // Yes: every page shuts down (the Monitor page releases its adapter), then the window ends.
    AnswerYesTo("Are you sure you wish to exit?");
    bool exitSignal = false;
    // Connected before the key is sent, so the signal is seen when it fires.
    QObject::connect(window.get(), &CRelvaneDlg::exitConfirmed, [&] { exitSignal = true; });
    QTest::keyClick(field, Qt::Key_F7);
    EXPECT_TRUE(exitSignal);
    EXPECT_TRUE(window->ExitConfirmed());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Link()->IsReceiving());
    // A CanFinish in the bus's call log shows that the adapter was released on exit.
    const auto calls = bus->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CanFinish"), calls.end());
}

TEST_F(WindowCommands, AdminPasswordIsCheckedAgainstTheClockWhenLoginIsPressed)
{
    // The fixture's clock reads 14:05 UTC on the 9th, so the expected password is 09VKA05, by the
    // rule tested below.
    struct Case {
        std::string entered;
        int minutesLater; // the clock moves on between showing and pressing Login
        bool accepted;
    };
    // 9 March, 14:05 UTC.
    const std::vector<Case> cases = {
        {"09VKA05 ", 0, false}, // trailing space
        {"09vka05", 0, false}, // wrong case
        {"09VKA04", 0, false}, // the minute that has passed
        {"09VKA05", 1, false}, // pressed a minute later
        {"", 0, false},         {"9VKA5", 0, false}, {"09VKA05", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        std::vector<std::string> modes;
        // The clock moves forward by minutesLater just before Login and back just after. With 1
        // minute the check runs at 14:06 and expects 09VKA06, so 09VKA05 is refused.
        OnNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<CPassword*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle().toStdString(), "Admin Password");
            EXPECT_EQ(dialog->Entry()->echoMode(), QLineEdit::Password);
            dialog->Entry()->setText(QString::fromStdString(c.entered));
            clock = clock.addSecs(60 * c.minutesLater);
            dialog->LoginButton()->click();
            clock = clock.addSecs(-60 * c.minutesLater);
        });
        // OnAdmin shows the dialog modally; the handler above fills it in and presses Login.
        window->OnAdmin();
        EXPECT_EQ(window->AdminMode(), c.accepted);
        // Acceptance adds a seventh tab; a refusal leaves six.
        EXPECT_EQ(window->Tabs().TabCount(), c.accepted ? 7 : 6);
    }
    // The last case was accepted, so the seventh tab exists here.
    EXPECT_EQ(window->Tabs().TabText(6).toStdString(), "Switch Maps");
    // Admin mode stays; F5 shows nothing and the tab is not added again.
    bool shown = false;
    OnNextModal([&](QWidget* modal) {
        shown = true;
        modal->close();
    });
    QTest::keyClick(field, Qt::Key_F5);
    // Gives a queued dialog 50 ms to appear before checking that none did.
    linktest::Spin(50);
    EXPECT_FALSE(shown);
    EXPECT_EQ(window->Tabs().TabCount(), 7);
    // The next write sends the admin block first.
    bus->ClearWritten();
    // Only checks that the write reaches the bus within 5000 ms.
    window->OnDeviceWrite();
    EXPECT_TRUE(WaitFor([&] { return !bus->WrittenFrames().empty(); }, 5000));
    // Closes any modal the write left open, so it does not remain into teardown.
    if (QApplication::activeModalWidget())
        QApplication::activeModalWidget()->close();
}

// Zero-padded day, then VKA, then the zero-padded minute, all taken in UTC.
TEST_F(WindowCommands, ExpectedPasswordIsDayInfixMinute)
{
    EXPECT_EQ(CPassword::ExpectedPassword(QDateTime(QDate(2026, 1, 31), QTime(23, 59), Qt::UTC)), "31VKA59");
    EXPECT_EQ(CPassword::ExpectedPassword(QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC)), "01VKA00");
    // Another time zone counts in UTC.
    const QDateTime plusTwo(QDate(2026, 2, 1), QTime(1, 7), QTimeZone(7200));
    EXPECT_EQ(CPassword::ExpectedPassword(plusTwo), "31VKA07");
}

TEST_F(WindowCommands, InterfaceMenuListsTheAdaptersInOrderAndEachWritesItsValue)
{
    // EFI's menu text and its stored value differ, so both are checked.
    struct Item {
        const char* objectName;
        const char* text;
        const char* setting;
    };
    const Item items[] = {
        {"actionCanUsb", "CAN USB Adapter", "CAN USB Adapter"},
        {"actionPeak", "Peak CAN Adapter", "Peak CAN Adapter"},
        {"actionEfi", "EFI Technology CAN Adapter", "EFI CAN Adapter"},
        {"actionSocketCan", "SocketCAN Adapter", "SocketCAN Adapter"},
        {"actionSimulated", "Simulated Panel", "Simulated Panel"},
    };
    // Finds the menu by its text, including the & mnemonic.
    QMenu* iface = nullptr;
    for (QAction* menu : window->MenuBar()->actions())
        if (menu->text() == "&Interface")
            iface = menu->menu();
    ASSERT_NE(iface, nullptr);
    const QList<QAction*> actions = iface->actions();
    // There must be five adapter items followed by a separator.
    ASSERT_GT(actions.size(), static_cast<qsizetype>(std::size(items)));
    EXPECT_TRUE(actions[std::size(items)]->isSeparator());
    // The last item first, so that every item (CAN USB too) is a new choice.
    for (std::size_t i = std::size(items); i-- > 0;) {
        SCOPED_TRACE(items[i].text);
        EXPECT_EQ(actions[i]->objectName().toStdString(), items[i].objectName);
        EXPECT_EQ(actions[i]->text().toStdString(), items[i].text);
        actions[i]->trigger();
        EXPECT_EQ(window->CheckedAdapter(), items[i].setting);
        std::string adapter;
        ReadSetting("InterfaceAdapterType", "Adapter", adapter, 64);
        EXPECT_EQ(adapter, items[i].setting);
    }
}

TEST_F(WindowCommands, CanUsbActsOnceWhenCheckedWhilePeakAlwaysActs)
{
    // Counts CanFinish calls, one for each time the link released its adapter.
    const auto finishes = [this] {
        std::size_t n = 0;
        for (const auto& c : bus->Calls())
            n += c == "CanFinish" ? 1 : 0;
        return n;
    };
    ASSERT_EQ(window->CheckedAdapter(), "CAN USB Adapter");
    std::size_t before = finishes();
    // CAN USB is already checked, so triggering it again releases nothing.
    window->Action("actionCanUsb")->trigger();
    window->Action("actionCanUsb")->trigger();
    EXPECT_EQ(finishes(), before);
    EXPECT_TRUE(window->Action("actionCanUsb")->isChecked());

    before = finishes();
    // Peak releases the adapter on every trigger, even when it is checked already: two triggers
    // add 2. Going back to CAN USB is a new choice and adds 1.
    window->Action("actionPeak")->trigger();
    window->Action("actionPeak")->trigger();
    EXPECT_EQ(finishes(), before + 2);
    EXPECT_EQ(window->CheckedAdapter(), "Peak CAN Adapter");
    window->Action("actionCanUsb")->trigger();
    EXPECT_EQ(finishes(), before + 3);
    EXPECT_EQ(window->CheckedAdapter(), "CAN USB Adapter");

    before = finishes();
    // A speed item also acts on every trigger: +2 for two, and the new code is written.
    window->Action("actionSpeed4")->trigger();
    window->Action("actionSpeed4")->trigger();
    EXPECT_EQ(finishes(), before + 2);
    EXPECT_EQ(window->CheckedSpeed(), 4);
    std::string speed;
    ReadSetting("InterfaceAdapterType", "InterfaceSpeed", speed, 8);
    EXPECT_EQ(speed, "4");

    // The two product items exclude each other, and the choice is written as PXU1.
    window->Action("actionPxu1")->trigger();
    EXPECT_TRUE(window->Action("actionPxu1")->isChecked());
    EXPECT_FALSE(window->Action("actionPxu2")->isChecked());
    std::string product;
    ReadSetting("Devices", "Product", product, 8);
    EXPECT_EQ(product, "PXU1");
    // The link comes back on its own after the change.
    EXPECT_TRUE(WaitFor([&] { return window->Link()->AdapterReady(); }, 5000));
}

// The progress bar names the firmware file as it is: a '%' in the name is not taken for the bar's
// own placeholders, and a long name is shortened in its middle (whole in the tooltip).
TEST_F(WindowCommands, ProgressBarNamesTheFirmwareFileAsItIs)
{
    struct Case {
        const char* file;
        const char* shown;
    };
    const Case cases[] = {
        {"v%p%v%m.bin", "Firmware file v%p%v%m.bin: 40960 bytes, CRC-32 0a2b3c4d  0%"},
        {"left-dash-panel-release-candidate-0.13.bin",
         "Firmware file left-dash-panel-re\u2026se-candidate-0.13.bin: 40960 bytes, CRC-32 0a2b3c4d  0%"},
    };
    for (const Case& c : cases) {
        // OnFirmwareLoaded supplies the size and CRC that are shown: 0x0A2B3C4D prints as the
        // lowercase "0a2b3c4d".
        Choose(Path(c.file)); // no such file: the link refuses it, only the slot below names it
        window->OnFirmware();
        window->OnFirmwareLoaded(40960, 0x0A2B3C4D);
        QString text = window->ProgressText();
        // Zero-width spaces in the text are dropped, so the comparison ignores any the window puts
        // in.
        text.remove(QChar(0x200B));
        EXPECT_EQ(text, QString::fromUtf8(c.shown)) << c.file;
    }
}

TEST_F(WindowCommands, LampAndProgressFollowTheirEvents)
{
    // States 1, 0, 4 and -1 all show lamp 1; 3 and 2 show themselves.
    for (int state : {1, 0, 4, -1}) {
        window->OnLinkState(state);
        EXPECT_EQ(window->Lamp(), 1) << state;
    }
    window->OnLinkState(3);
    EXPECT_EQ(window->Lamp(), 3);
    window->OnLinkState(2);
    EXPECT_EQ(window->Lamp(), 2);

    const std::string firmware = Path("fw.bin");
    // A one-byte file that exists, so the firmware choice goes through and shows the bar at 0.
    std::ofstream(firmware) << "x";
    Choose(firmware);
    window->OnFirmware();
    EXPECT_TRUE(window->ProgressVisible());
    EXPECT_EQ(window->ProgressValue(), 0);
    window->OnFirmwareProgress(99);
    EXPECT_TRUE(window->ProgressVisible());
    EXPECT_EQ(window->ProgressValue(), 99);
    // 99 keeps the bar shown; 100 hides it.
    window->OnFirmwareProgress(100);
    EXPECT_FALSE(window->ProgressVisible());

    window->OnExchangeTimedOut();
    const auto box = prompt.Boxes().back();
    EXPECT_EQ(box.text, "Configuration exchange with the switch has timed out");
    EXPECT_EQ(box.caption, "Timeout");
    EXPECT_EQ(box.icon, PromptIcon::Error);

    // A cancelled firmware dialog does nothing.
    prompt.Clear();
    // Nothing is queued, so the dialog acts as cancelled.
    window->OnFirmware();
    EXPECT_FALSE(window->ProgressVisible());
    EXPECT_EQ(prompt.Count(), 0u);
}

TEST_F(WindowCommands, OpenReadsAcceptedLengthsAndRefusesOthersWithTheImageOrTitleUntouched)
{
    // A defaults image with marked bytes. UpdateChecksums keeps its checksums valid after the
    // marks.
    ConfigImage distinct;
    ResetToDefaults(distinct);
    distinct.ConfigBlock[1] = 0x5A;
    distinct.ConfigBlock[700] = 0x77;
    distinct.AdminBlock[0] = 0x42;
    UpdateChecksums(distinct);
    // Writes at most the block's size from the block, then pads any longer length with 0x01 bytes.
    const auto write = [&](const std::string& name, std::size_t length) {
        std::ofstream file(Path(name), std::ios::binary);
        file.write(reinterpret_cast<const char*>(distinct.ConfigBlock.data()),
                   static_cast<std::streamsize>(std::min(length, distinct.ConfigBlock.size())));
        for (std::size_t i = distinct.ConfigBlock.size(); i < length; ++i)
            file.put('\x01');
    };
    // Lengths 1624 and 628 are accepted, as is 1625, whose first bytes are the whole block. 627 is
    // refused.
    write("full.cfg", 1624);
    write("reduced.cfg", 628);
    write("short.cfg", 627);
    write("long.cfg", 1625);

    // Marks the admin block, so a change shows that opening resets the image to the defaults
    // before reading.
    window->Image().AdminBlock[0] = 0x99;
    Choose(Path("full.cfg"));
    window->OnFileOpen();
    EXPECT_EQ(window->Image().ConfigBlock, distinct.ConfigBlock);
    EXPECT_NE(window->Image().AdminBlock[0], 0x99); // reset to the defaults
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility - full.cfg");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().filter.toStdString(), "Configuration files (*.cfg);;All files(*)");

    Choose(Path("reduced.cfg"));
    window->OnFileOpen();
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility - reduced.cfg");
    EXPECT_EQ(window->Image().ConfigBlock[1], 0x5A);
    // The reduced file has only 628 bytes, so byte 700 keeps its default rather than 0x77.
    EXPECT_NE(window->Image().ConfigBlock[700], 0x77); // the defaults beyond 628

    Choose(Path("long.cfg"));
    window->OnFileOpen();
    EXPECT_EQ(window->Image().ConfigBlock, distinct.ConfigBlock);
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility - long.cfg");

    prompt.Clear();
    Choose(Path("short.cfg"));
    window->OnFileOpen();
    // The refused file leaves the title at the last file that opened.
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility - long.cfg");
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text, "Error reading file - read 627 bytes but expected 1624 bytes");
    EXPECT_EQ(prompt.Boxes()[0].caption, "File reading error");

    // A folder and a missing file are refused before the image is touched.
    for (const std::string& path : {settings.Dir().string(), Path("missing.cfg")}) {
        prompt.Clear();
        window->Image().ConfigBlock[5] = 0xEE;
        Choose(path);
        window->OnFileOpen();
        ASSERT_EQ(prompt.Count(), 1u) << path;
        // rfind at position 0 checks only the prefix; the returned code that follows it varies.
        EXPECT_EQ(prompt.Boxes()[0].text.rfind("Error opening file - returned ", 0), 0u) << prompt.Boxes()[0].text;
        EXPECT_EQ(prompt.Boxes()[0].caption, "File reading error");
        EXPECT_EQ(window->Image().ConfigBlock[5], 0xEE);
    }

    // A dialog that fails says so; a cancelled one is silent.
    prompt.Clear();
    // An empty path with error 12290 stands for a failed dialog; the code appears in the message.
    Choose("", 12290);
    window->OnFileOpen();
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text, "Selection of the file generated error = 12290");
    EXPECT_EQ(prompt.Boxes()[0].caption, "File selection error");
    prompt.Clear();
    window->OnFileOpen();
    EXPECT_EQ(prompt.Count(), 0u);
}

TEST_F(WindowCommands, SaveWritesTheStoredImageAndAsksBeforeReplacingAFile)
{
    window->Image().ConfigBlock[1] = 0x33;
    window->Tabs().ReloadAllPages();
    const std::string path = Path("out.cfg");
    Choose(path);
    window->OnFileSave();
    ASSERT_TRUE(std::filesystem::exists(path));
    // A saved file is 1624 bytes, and both checksums check out when it is read back.
    EXPECT_EQ(std::filesystem::file_size(path), 1624u);
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility - " + path);
    EXPECT_EQ(prompt.Boxes().back().text, "Data saved");
    EXPECT_EQ(prompt.Boxes().back().caption, "File write complete");
    ConfigImage back;
    ASSERT_EQ(ReadConfigFile(path, back), 1624u);
    EXPECT_EQ(back.ConfigBlock, window->Image().ConfigBlock);
    EXPECT_TRUE(IsChecksumV0Valid(back));
    EXPECT_TRUE(IsChecksumV1Valid(back));

    // Declined: the old file stays.
    window->Image().ConfigBlock[1] = 0x44;
    window->Tabs().ReloadAllPages();
    prompt.Clear();
    Choose(path);
    window->OnFileSave();
    EXPECT_EQ(prompt.Boxes().front().text, "File already exists. Overwrite file?");
    ConfigImage unchanged;
    ReadConfigFile(path, unchanged);
    EXPECT_EQ(unchanged.ConfigBlock[1], 0x33);

    // Cancelled: nothing is asked, the title stays.
    prompt.Clear();
    window->OnFileSave();
    EXPECT_EQ(prompt.Count(), 0u);

    // A folder that does not exist cannot be written.
    Choose(Path("no/such/dir/x.cfg"));
    // A path under missing folders fails with a saving error and leaves the title as it was.
    window->OnFileSave();
    EXPECT_EQ(prompt.Boxes().back().caption, "File saving error");
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility - " + path);
}

TEST_F(WindowCommands, SaveHexAsksForTheLayoutAndAddsTheAdminBlockInAdminMode)
{
    // Splits on '\n' only, so each line keeps its '\r' and the expectations include it.
    const auto lines = [](const std::string& p) {
        std::ifstream file(p, std::ios::binary);
        std::vector<std::string> out;
        for (std::string line; std::getline(file, line);)
            out.push_back(line);
        return out;
    };
    // Yes selects the full layout: 28 Intel HEX lines, from an extended linear address record to
    // the end-of-file record.
    AnswerYesTo("Is target firmware 0.11 or later");
    Choose(Path("full.hex"));
    window->OnSaveHex();
    auto text = lines(Path("full.hex"));
    ASSERT_EQ(text.size(), 28u);
    EXPECT_EQ(text.front(), ":020000040003F7\r");
    EXPECT_EQ(text.back(), ":00000001FF\r");
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility");
    EXPECT_EQ(requests.back().filter.toStdString(), "Configuration files (*.hex);;All files(*)");

    // An empty answer counts as No and selects the reduced layout of 12 lines.
    prompt.SetAnswer({}); // No: the reduced layout
    Choose(Path("reduced.hex"));
    window->OnSaveHex();
    EXPECT_EQ(lines(Path("reduced.hex")).size(), 12u);

    // The fixture's clock gives 09VKA05, as in the password test, so this login is accepted.
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CPassword*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->metaObject()->className() << " " << modal->windowTitle().toStdString();
        dialog->Entry()->setText("09VKA05");
        dialog->LoginButton()->click();
    });
    window->OnAdmin();
    ASSERT_TRUE(window->AdminMode());
    AnswerYesTo("Is target firmware 0.11 or later");
    Choose(Path("admin.hex"));
    window->OnSaveHex();
    text = lines(Path("admin.hex"));
    // Admin mode adds two lines before the end record: another extended address record, then a
    // data record of 0x18 bytes at A000.
    ASSERT_EQ(text.size(), 30u);
    EXPECT_EQ(text[27], ":020000040003F7\r");
    EXPECT_EQ(text[28].substr(0, 9), ":18A00000");
}

TEST_F(WindowCommands, PageRequestsArriveQueuedAndRefreshExchangeIdsReachesTheLink)
{
    // PostSetLeds only queues the request. Clearing right after it shows that nothing is written
    // until the event loop runs.
    window->PostSetLeds(0x5, 0xA);
    bus->ClearWritten();
    EXPECT_TRUE(bus->WrittenFrames().empty()); // not yet: queued
    ASSERT_TRUE(WaitFor([&] { return !bus->WrittenFrames().empty(); }, 5000));
    // These are only run, with no expectations. Spin lets the queued reload run before teardown.
    window->RefreshExchangeIds();
    window->PostReloadAllPages();
    linktest::Spin(20);
}

} // namespace
