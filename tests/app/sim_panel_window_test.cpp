// The simulated panel's picture beside the main window: it follows the "Simulated Panel"
// adapter the Monitor page builds, and a press in it shows on the Switches page.
#include "window_fixture.h"

#include "pages/sim_panel_picture.h"
#include "pages/switch_maps.h"
#include "pages/switches.h"
#include "sim/sim_panel_adapter.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

namespace {

using apptest::WindowFixture;
using apptest::WaitFor;

class SimPanelWindowTest : public WindowFixture {
protected:
    void OpenWithPicture()
    {
        settings.Set("InterfaceAdapterType", "Adapter", "Simulated Panel");
        picture = new CSimPanelPicture; // owned by the window once it exists
        Open(ShowSimulatedPanelsIn(picture, [this](const std::string& name) -> std::unique_ptr<CCanInterface> {
            adapterNames.push_back(name);
            if (name != "Simulated Panel")
                return std::make_unique<apptest::CFakeAdapter>(bus);
            SimPanelOptions options;
            options.bootloaderSeeks = 0;
            options.streamGapUs = 0;
            return std::make_unique<CSimPanelAdapter>(options);
        }));
        picture->SetOwner(window.get());
        window->show();
        // Start-up applies the adapter setting, which builds the adapter once more: wait for the
        // panel that stays, talking on the link.
        ASSERT_TRUE(WaitFor([&] {
            return window->Lamp() == CRelvaneDlg::kLampGreen && picture->Panel() && picture->Tile(0)->isEnabled();
        }));
    }
    CSimPanelPicture* picture = nullptr;
};

TEST_F(SimPanelWindowTest, PressInThePictureShowsOnTheSwitchesPage)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPicture());
    ASSERT_TRUE(picture->isVisible());
    auto* switches = static_cast<CSwitches*>(window->Tabs().Page(1));

    QTest::mousePress(picture->Tile(2), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return switches->Line(2).NewText()->text() == "1"; }));
    ASSERT_TRUE(WaitFor([&] { return switches->Line(2).StatusIcon()->property("ledState").toInt() == 1; }));
    EXPECT_TRUE(picture->Tile(2)->GreenLit());
    QTest::mouseRelease(picture->Tile(2), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return switches->Line(2).NewText()->text() == "0"; }));
}

// The Switch Maps page's LED test goes through the window and the link to the panel, which
// lights the LEDs and reports them: the picture and the icons of both pages show them.
TEST_F(SimPanelWindowTest, LedTestFromSwitchMapsLightsThePanel)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPicture());
    auto* maps = static_cast<CSwitchMaps*>(window->Tabs().Page(6));
    auto* switches = static_cast<CSwitches*>(window->Tabs().Page(1));
    maps->Line(0).GreenBox()->setChecked(true);
    maps->Line(2).GreenBox()->setChecked(true);
    maps->Line(2).RedBox()->setChecked(true);
    maps->OnTest();
    ASSERT_TRUE(WaitFor([&] { return picture->Tile(2)->RedLit(); }));
    EXPECT_TRUE(picture->Tile(0)->GreenLit());
    EXPECT_FALSE(picture->Tile(0)->RedLit());
    EXPECT_TRUE(picture->Tile(2)->GreenLit());
    EXPECT_FALSE(picture->Tile(1)->GreenLit());
    ASSERT_TRUE(WaitFor([&] { return maps->Line(2).StatusIcon()->property("ledState").toInt() == 3; }));
    EXPECT_EQ(maps->Line(0).StatusIcon()->property("ledState").toInt(), 1);
    EXPECT_EQ(switches->Line(2).StatusIcon()->property("ledState").toInt(), 3);
    EXPECT_EQ(switches->Line(1).StatusIcon()->property("ledState").toInt(), 0);
}

TEST_F(SimPanelWindowTest, AnotherAdapterHidesThePicture)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPicture());
    ASSERT_TRUE(WaitFor([&] { return picture->isVisible(); }));
    window->Action("actionCanUsb")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !picture->isVisible(); }));
    EXPECT_FALSE(picture->Panel());
    window->Action("actionSimulated")->trigger();
    ASSERT_TRUE(WaitFor([&] { return picture->isVisible() && picture->Tile(0)->isEnabled(); }));
}

} // namespace
