// File > Export DBC...: where it stands in the menu, that it stores the pages before it writes,
// its file dialog and the overwrite question.
#include "window_fixture.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace apptest;

class WindowExportDbc : public WindowFixture {
protected:
    // Sets the name of panel type 0 before the window opens, so the export text can say "Dash
    // Panel (type 0)". Stops the test at once if no action is named actionExportDbc.
    void SetUp() override
    {
        settings.Set("Devices", "DeviceName0", "Dash Panel");
        Open();
        window->show();
        action = window->findChild<QAction*>("actionExportDbc");
        ASSERT_NE(action, nullptr);
    }
    std::string Path(const std::string& name) const { return (settings.Dir() / name).string(); }
    // Reads the whole file in binary mode, so the test compares exactly the bytes that were
    // written.
    static std::string Read(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    QAction* action = nullptr;
};

TEST_F(WindowExportDbc, StandsAfterSaveHexWithoutAShortcut)
{
    QMenu* file = nullptr;
    // The first QMenu among the action's associated objects is the menu that holds it.
    for (QObject* object : action->associatedObjects())
        if ((file = qobject_cast<QMenu*>(object)))
            break;
    ASSERT_NE(file, nullptr);
    QStringList items;
    // Separators are recorded as "-". A shortcut shows in the text after a tab.
    for (QAction* a : file->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(),
              "Open\tF2|Save\tF3|Save Hex\tF4|Export DBC...|Admin\tF5|-|Exit\tF7");
    EXPECT_TRUE(action->shortcut().isEmpty());
}

TEST_F(WindowExportDbc, StoresThePagesThenWritesTheChosenFile)
{
    // A switch name typed on the Switches page, not yet stored: the export stores it first.
    QLineEdit* name = nullptr;
    // Finds the Switches-page edit that still holds the default third-switch name, with its
    // doubled spaces.
    for (QLineEdit* edit : window->Tabs().Page(1)->findChildren<QLineEdit*>())
        if (edit->text() == QLatin1String("Switch  num  03"))
            name = edit;
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("Wipers"));

    const std::string path = Path("car.dbc");
    // Each trigger takes one queued dialog result from the fixture's fileChooser, so every export
    // needs its own entry.
    chosenFiles.push_back({QString::fromStdString(path), 0});
    action->trigger();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogRequest::Save);
    EXPECT_EQ(requests[0].filter.toStdString(), "CAN databases (*.dbc)");
    EXPECT_EQ(requests[0].defaultSuffix.toStdString(), "dbc");
    // Index 2 is the third switch, the one the DBC signal calls Sw03.
    EXPECT_EQ(cfg::SwitchName(window->Image(), 2), "Wipers");
    const std::string text = Read(path);
    EXPECT_NE(text.find(" SG_ Sw03_Wipers m8 : "), std::string::npos);
    EXPECT_NE(text.find("panel type: Dash Panel (type 0)"), std::string::npos);
    ASSERT_FALSE(prompt.Boxes().empty());
    EXPECT_EQ(prompt.Boxes().back().text, "Data saved");
    EXPECT_EQ(prompt.Boxes().back().caption, "File write complete");

    // An existing file is replaced only after Yes to the overwrite question.
    name->setText(QStringLiteral("Horn"));
    prompt.Clear();
    chosenFiles.push_back({QString::fromStdString(path), 0});
    action->trigger();
    ASSERT_FALSE(prompt.Boxes().empty());
    EXPECT_EQ(prompt.Boxes().front().text, "File already exists. Overwrite file?");
    // The prompt's default answer is not Yes, so the file keeps the text of the first export.
    EXPECT_EQ(Read(path), text);
    // Yes is scripted only for text that starts with this question. A new path is queued because
    // the last one was used.
    AnswerYesTo("File already exists. Overwrite file?");
    chosenFiles.push_back({QString::fromStdString(path), 0});
    action->trigger();
    EXPECT_NE(Read(path).find(" SG_ Sw03_Horn m8 : "), std::string::npos);

    // Cancelled: nothing is written or asked.
    prompt.Clear();
    // With no queued result, fileChooser returns an empty FileDialogResult, which counts as a
    // cancel.
    action->trigger();
    EXPECT_EQ(prompt.Count(), 0u);
}

} // namespace
