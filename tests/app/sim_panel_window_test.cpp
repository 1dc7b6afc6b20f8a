// The simulated panel's picture beside the main window: it follows the "Simulated Panel"
// adapter the Monitor page builds, and a press in it shows on the Switches page.
#include "window_fixture.h"

#include "pages/sim_panel_picture.h"
#include "pages/switches.h"
#include "sim/sim_panel_adapter.h"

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
    }
    CSimPanelPicture* picture = nullptr;
};

TEST_F(SimPanelWindowTest, PressInThePictureShowsOnTheSwitchesPage)
{
    OpenWithPicture();
    ASSERT_TRUE(picture->Panel());
    ASSERT_TRUE(WaitFor([&] { return picture->isVisible() && picture->Tile(2)->isEnabled(); }));
    auto* switches = static_cast<CSwitches*>(window->Tabs().Page(1));

    QTest::mousePress(picture->Tile(2), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return switches->Line(2).NewText()->text() == "1"; }));
    ASSERT_TRUE(WaitFor([&] { return switches->Line(2).StatusIcon()->property("ledState").toInt() == 1; }));
    EXPECT_TRUE(picture->Tile(2)->GreenLit());
    QTest::mouseRelease(picture->Tile(2), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return switches->Line(2).NewText()->text() == "0"; }));
}

TEST_F(SimPanelWindowTest, AnotherAdapterHidesThePicture)
{
    OpenWithPicture();
    ASSERT_TRUE(WaitFor([&] { return picture->isVisible(); }));
    window->OnSelectAdapter(CRelvaneDlg::kCanUsb);
    ASSERT_TRUE(WaitFor([&] { return !picture->isVisible(); }));
    EXPECT_FALSE(picture->Panel());
    window->OnSelectAdapter(CRelvaneDlg::kSimulated);
    ASSERT_TRUE(WaitFor([&] { return picture->isVisible() && picture->Tile(0)->isEnabled(); }));
}

} // namespace
