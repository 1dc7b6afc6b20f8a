// Start-up of the main window: what it reads from the settings file, what it checks in the
// menus and what it writes back; the adapter and speed overrides of the command line.
#include "window_fixture.h"

#include "config/settings.h"

#include <QAction>
#include <QComboBox>

#include <fstream>

namespace {

using apptest::WindowFixture;
using apptest::WaitFor;

// Reads one key back from the settings file through ReadSetting, with 64 as the size, so the
// expectations check what start-up wrote to disk rather than what the window shows.
std::string Setting(const char* section, const char* key)
{
    std::string value;
    ReadSetting(section, key, value, 64);
    return value;
}

class StartupTest : public WindowFixture {};

// With nothing stored, start-up checks CAN USB, speed code 7 and PXU2, and writes all three back
// to the file as its values.
TEST_F(StartupTest, EmptySettingsStartWithCanUsbOneMegabitAndPxu2AndWriteThem)
{
    Open();
    EXPECT_EQ(window->CheckedAdapter(), "CAN USB Adapter");
    EXPECT_EQ(window->CheckedSpeed(), 7);
    EXPECT_TRUE(window->Action("actionPxu2")->isChecked());
    EXPECT_FALSE(window->Action("actionPxu1")->isChecked());
    EXPECT_EQ(Setting("InterfaceAdapterType", "Adapter"), "CAN USB Adapter");
    EXPECT_EQ(Setting("InterfaceAdapterType", "InterfaceSpeed"), "7");
    EXPECT_EQ(Setting("Devices", "Product"), "PXU2");
    EXPECT_EQ(window->windowTitle().toStdString(), "VKT PXU Configuration Utility");
    EXPECT_FALSE(window->AdminMode());
    EXPECT_FALSE(window->ProgressVisible());
    EXPECT_EQ(window->Lamp(), CRelvaneDlg::kLampRed);
}

TEST_F(StartupTest, SettingsChooseItemsByExactValues)
{
    // One stored adapter, speed and product, and what start-up should make of them; item differs
    // from adapter when the stored value matches no menu item and start-up falls back to CAN USB.
    struct Case {
        const char* adapter;
        const char* speed;
        const char* product;
        const char* item; // the checked item's value, which start-up writes
        int code;
        bool pxu1;
    };
    // Matching is exact. "pxu1" in lower case, "PXU12", "peak can adapter" and the menu text "EFI
    // Technology CAN Adapter" all fall back. "07" reads as 7, and 1 and 4 are kept, while "0",
    // "8", "-1" and "7a" all give 7.
    const Case cases[] = {
        {"Peak CAN Adapter", "4", "PXU1", "Peak CAN Adapter", 4, true},
        {"EFI CAN Adapter", "07", "PXU2", "EFI CAN Adapter", 7, false},
        {"SocketCAN Adapter", "1", "pxu1", "SocketCAN Adapter", 1, false},
        {"Simulated Panel", "0", "", "Simulated Panel", 7, false},
        {"peak can adapter", "8", "PXU12", "CAN USB Adapter", 7, false},
        {"EFI Technology CAN Adapter", "7a", "x", "CAN USB Adapter", 7, false},
        {"", "-1", "PXU1", "CAN USB Adapter", 7, true},
    };
    // Each case reopens the window against the same settings file after setting all three keys.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        settings.Set("InterfaceAdapterType", "Adapter", c.adapter);
        settings.Set("InterfaceAdapterType", "InterfaceSpeed", c.speed);
        settings.Set("Devices", "Product", c.product);
        Open();
        EXPECT_EQ(window->CheckedAdapter(), c.item);
        EXPECT_EQ(window->CheckedSpeed(), c.code);
        EXPECT_EQ(window->Action("actionPxu1")->isChecked(), c.pxu1);
        EXPECT_EQ(Setting("InterfaceAdapterType", "Adapter"), c.item);
        EXPECT_EQ(Setting("InterfaceAdapterType", "InterfaceSpeed"), std::to_string(c.code));
        EXPECT_EQ(Setting("Devices", "Product"), c.pxu1 ? "PXU1" : "PXU2");
        // Drops the window before the next case, so each Open builds a new one from that case's
        // settings.
        window.reset();
    }
}

TEST_F(StartupTest, GarbledSettingsFileStartsWithTheDefaults)
{
    {
        // Binary mode writes these bytes unchanged. No line here is a well-formed section header
        // or key, so start-up must read past it and fall back to the same defaults as an empty
        // file.
        std::ofstream file(settings.Path(), std::ios::binary);
        file << "\x01\x02 no sections here =\n[InterfaceAdapterType\nAdapter\n=7\n\xff\xfe";
    }
    Open();
    EXPECT_EQ(window->CheckedAdapter(), "CAN USB Adapter");
    EXPECT_EQ(window->CheckedSpeed(), 7);
    EXPECT_TRUE(window->Action("actionPxu2")->isChecked());
    EXPECT_EQ(Setting("Devices", "Product"), "PXU2");
}

// The command line's adapter and speed check their items for this run only: the file keeps Peak
// and 5. The factory records each adapter name it builds, so the last name shows what the link
// opened.
TEST_F(StartupTest, CommandLineAdapterAndSpeedApplyToThisRunOnly)
{
    settings.Set("InterfaceAdapterType", "Adapter", "Peak CAN Adapter");
    settings.Set("InterfaceAdapterType", "InterfaceSpeed", "5");
    // Built by hand rather than through Open, because the options must carry the adapter and
    // speed.
    WindowOptions options;
    options.prompt = &prompt;
    options.timings = apptest::FastTimings();
    options.adapter = "Simulated Panel";
    options.speed = 3;
    options.factory = [this](const std::string& name) -> std::unique_ptr<CCanInterface> {
        adapterNames.push_back(name);
        return std::make_unique<apptest::CFakeAdapter>(bus);
    };
    window = std::make_unique<CRelvaneDlg>(std::move(options));
    EXPECT_EQ(window->CheckedAdapter(), "Simulated Panel");
    EXPECT_EQ(window->CheckedSpeed(), 3);
    EXPECT_EQ(Setting("InterfaceAdapterType", "Adapter"), "Peak CAN Adapter");
    EXPECT_EQ(Setting("InterfaceAdapterType", "InterfaceSpeed"), "5");
    ASSERT_FALSE(adapterNames.empty());
    EXPECT_EQ(adapterNames.back(), "Simulated Panel");

    // The user's choice replaces the command line's and is written.
    window->Action("actionSpeed6")->trigger();
    // A menu choice writes its value at once, replacing the command line's for later runs.
    EXPECT_EQ(Setting("InterfaceAdapterType", "InterfaceSpeed"), "6");
    window->Action("actionEfi")->trigger();
    EXPECT_EQ(Setting("InterfaceAdapterType", "Adapter"), "EFI CAN Adapter");
    // The link rebuilds its adapter a moment later, so this waits up to 5000 ms for the factory to
    // be asked for it.
    ASSERT_TRUE(WaitFor([&] { return adapterNames.back() == "EFI CAN Adapter"; }, 5000));
}

} // namespace

namespace {

// Names a device through Customise, so the Monitor page's adapter opens that device before any
// other.
class DeviceOption : public apptest::WindowFixture {
protected:
    void Customise(WindowOptions& options) override { options.device = "virtualcan:tcp://127.0.0.1:1/can0"; }
};

TEST_F(DeviceOption, OpensTheNamedDeviceFirstAndLeavesTheOthersToChoose)
{
    Open();
    ASSERT_TRUE(WaitFor([&] { return window->Link()->AdapterReady(); }, 5000));
    CCanMonitor* page = window->Monitor();
    // RefreshNow fills the combo at once: the named device first and selected, then two more
    // entries.
    page->RefreshNow();
    ASSERT_EQ(page->AdapterCombo()->count(), 3);
    EXPECT_EQ(page->AdapterCombo()->itemText(0).toStdString(), "virtualcan:tcp://127.0.0.1:1/can0");
    EXPECT_EQ(page->AdapterCombo()->currentIndex(), 0);
    EXPECT_EQ(bus->openedName, "virtualcan:tcp://127.0.0.1:1/can0");

    // Closing, picking index 2 and reopening shows that the combo's choice decides the name the
    // bus opens.
    page->OnCloseAdapter();
    page->AdapterCombo()->setCurrentIndex(2);
    page->OnOpenAdapter();
    EXPECT_EQ(bus->openedName, "fake1");
}

} // namespace
