// The picture of the simulated panel: it shows what the panel does and presses its switches,
// and a press in the picture travels over the link to the Switches page.
#include "config/test_support.h"
#include "link/link_engine.h"
#include "pages/sim_panel_picture.h"
#include "pages/switches.h"
#include "sim/sim_panel.h"
#include "sim/sim_panel_adapter.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::CScriptedPrompt;
using testsupport::ScopedSettings;

namespace {

constexpr int kWaitMs = 20000; // hang guard only: every wait ends on its condition

SimPanelOptions QuickPanel()
{
    SimPanelOptions options;
    options.bootloaderSeeks = 0;
    options.statusPeriodMs = 0;
    options.streamGapUs = 0;
    return options;
}

void Click(QWidget* tile)
{
    QTest::mousePress(tile, Qt::LeftButton);
    QTest::mouseRelease(tile, Qt::LeftButton);
}

} // namespace

TEST(SimPanelPicture, ShowsThePanelAndPressesItsSwitches)
{
    ScopedSettings settings;
    auto panel = std::make_shared<CSimPanel>(QuickPanel());
    ConfigImage image = panel->Memory();
    cfg::SetSwitchName(image, 2, "Wipers");
    cfg::SetSwitchFlags(image, 4, 0x40 | 2); // switch 5 latching, positions 0-2
    panel->SetMemory(image);

    CSimPanelPicture picture;
    EXPECT_EQ(picture.windowTitle(), "Simulated Panel");
    EXPECT_FALSE(picture.Tile(0)->isEnabled()) << "no panel yet";
    picture.Attach(panel);
    EXPECT_FALSE(picture.Tile(0)->isEnabled()) << "the panel is off";
    ASSERT_TRUE(panel->Start());
    picture.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture.Tile(0)->isEnabled(); }, kWaitMs));
    EXPECT_EQ(picture.Tile(2)->Name(), "Wipers");
    EXPECT_TRUE(picture.StatusLine()->text().contains("PXU2"));

    // A momentary switch: held at position 1 with its green LED lit, back to 0 when let go.
    QTest::mousePress(picture.Tile(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture.Tile(2)->Position() == 1; }, kWaitMs));
    EXPECT_EQ(panel->SwitchPosition(2), 1);
    EXPECT_TRUE(picture.Tile(2)->GreenLit());
    EXPECT_FALSE(picture.Tile(2)->RedLit());
    QTest::mouseRelease(picture.Tile(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture.Tile(2)->Position() == 0; }, kWaitMs));
    EXPECT_FALSE(picture.Tile(2)->GreenLit());

    // A latching switch steps through its positions, one a click; position 2 lights red.
    for (int expected : {1, 2, 0}) {
        Click(picture.Tile(4));
        ASSERT_TRUE(QTest::qWaitFor([&] { return picture.Tile(4)->Position() == expected; }, kWaitMs)) << expected;
        EXPECT_EQ(picture.Tile(4)->RedLit(), expected == 2);
    }

    // Switched off, the picture shows it and takes no presses.
    panel->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture.Tile(0)->isEnabled(); }, kWaitMs));
    picture.Attach(nullptr);
    EXPECT_FALSE(picture.Tile(0)->isEnabled());
}

// The whole loop without hardware: a press in the picture reaches the simulated panel, whose
// reports come over the link and show in row 3 of the Switches page.
TEST(SimPanelPicture, PressReachesTheSwitchesPageOverTheLink)
{
    ScopedSettings settings("[InterfaceAdapterType]\nAdapter=Simulated Panel\n");
    ConfigImage image;
    ResetToDefaults(image);
    CScriptedPrompt prompt{PromptAnswer::Yes};
    CSimPanelPicture picture;
    CSwitches page(PageContext{&image, &prompt, nullptr});
    {
        CLinkEngine engine(image, prompt, [&](const std::string&) -> std::unique_ptr<CCanInterface> {
            auto adapter = std::make_unique<CSimPanelAdapter>(QuickPanel());
            adapter->SetPanelStartedCallback([&](const std::shared_ptr<CSimPanel>& panel) { picture.Attach(panel); });
            return adapter;
        });
        QObject::connect(&engine, &CLinkEngine::switchData8, &page, &CSwitches::OnSwitchData8);
        QObject::connect(&engine, &CLinkEngine::switchData9, &page, &CSwitches::OnSwitchData9);
        QObject::connect(&engine, &CLinkEngine::switchStateMask, &page, &CSwitches::OnSwitchStateMask);
        QObject::connect(&engine, &CLinkEngine::switchStatus, &page, &CSwitches::OnSwitchStatus);
        engine.InitialiseInterface();
        ASSERT_TRUE(engine.AdapterReady());
        ASSERT_TRUE(picture.Panel());
        picture.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return picture.Tile(2)->isEnabled(); }, kWaitMs));

        QTest::mousePress(picture.Tile(2), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.Line(2).NewText()->text() == "1"; }, kWaitMs));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return page.Line(2).StatusIcon()->property("ledState").toInt() == 1; }, kWaitMs));
        EXPECT_EQ(page.Line(2).LegText()->text(), "1");
        EXPECT_EQ(page.Line(1).NewText()->text(), "0");
        QTest::mouseRelease(picture.Tile(2), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.Line(2).NewText()->text() == "0"; }, kWaitMs));
        engine.Shutdown();
    }
    // The adapter is gone: the picture shows a panel that is off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture.Tile(2)->isEnabled(); }, kWaitMs));
}

TEST(SimPanelPicture, ListsTheExportMessagesWithTheirBytesNow)
{
    ScopedSettings settings;
    auto panel = std::make_shared<CSimPanel>(QuickPanel());
    ConfigImage image = panel->Memory();
    cfg::SetExportValue(image, 2, 1, 0x0A0B);
    cfg::SetDestinationId(image, 3, 0x2F0);
    cfg::SetExportOnChange(image, 3, true);
    cfg::SetFormatCode(image, 3, 0, 1); // Switch Value LSB, switch 3
    cfg::SetValueIndex(image, 3, 0, 2);
    cfg::SetFormatCode(image, 3, 1, 2); // Switch Value MSB, switch 3
    cfg::SetValueIndex(image, 3, 1, 2);
    panel->SetMemory(image);

    CSimPanelPicture picture;
    picture.Attach(panel);
    EXPECT_FALSE(picture.ExportLines()->isVisibleTo(&picture)) << "the panel is off: nothing is sent";
    ASSERT_TRUE(panel->Start());
    picture.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picture.ExportLines()->isVisible(); }, kWaitMs));
    EXPECT_EQ(picture.ExportLines()->text(), "Export 4: 0x2F0, on change: 00 00 00 00 00 00 00 00");
    QTest::mousePress(picture.Tile(2), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return picture.ExportLines()->text().endsWith("0B 0A 00 00 00 00 00 00"); }, kWaitMs))
        << picture.ExportLines()->text().toStdString();
    QTest::mouseRelease(picture.Tile(2), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return picture.ExportLines()->text().endsWith("00 00 00 00 00 00 00 00"); }, kWaitMs));
    picture.Attach(nullptr);
    EXPECT_FALSE(picture.ExportLines()->isVisibleTo(&picture));
}
