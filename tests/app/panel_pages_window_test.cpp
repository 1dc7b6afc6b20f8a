// The Overview, CAN-Bus and Misc pages inside the main window, on the simulated panel: the
// window carries the panel's announcements, completed writes and analogue readings to the pages,
// and the Overview's type change reloads every page.
#include "window_fixture.h"

#include "config/settings.h"
#include "pages/can_bus.h"
#include "pages/miscellaneous.h"
#include "pages/overview.h"
#include "sim/sim_panel_adapter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

using apptest::WaitFor;

std::uint32_t Key(const char* key)
{
    // The start value is returned if ReadIntSetting stores nothing. None of the identifiers waited
    // for below equals it, so a missing key cannot satisfy a wait.
    std::uint32_t value = 0xFFFFFFFF;
    ReadIntSetting("CAN", key, value);
    return value;
}

template<typename T> T* Control(CTabBaseClass* page, const char* name)
{
    // Looks the control up by its object name. If it is missing, the failure is recorded without
    // stopping the test, and null is returned.
    T* child = page->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr)
        ADD_FAILURE() << "no control " << name;
    return child;
}

class PanelPagesWindowTest : public apptest::WindowFixture {
protected:
    void OpenOnSimulatedPanel()
    {
        settings.Set("InterfaceAdapterType", "Adapter", kSimulatedPanelAdapter);
        SimPanelOptions options;
        options.bootloaderSeeks = 0;
        options.statusPeriodMs = 100;
        // The factory runs each time the window builds an adapter. `simulated` is a non-owning
        // pointer that always follows the latest build, which is the one in use after start-up.
        Open([this, options](const std::string&) -> std::unique_ptr<CCanInterface> {
            auto adapter = std::make_unique<CSimPanelAdapter>(options);
            simulated = adapter.get();
            return adapter;
        });
        // Start-up applies the adapter once more, a moment later: wait for the adapter in use.
        ASSERT_TRUE(WaitFor([this] {
            return simulated != nullptr && simulated->Panel() != nullptr && window->Link() != nullptr &&
                window->Link()->LinkState() == 1;
        }));
    }
    CTabBaseClass* Page(int index) { return window->Tabs().Page(index); }

    CSimPanelAdapter* simulated = nullptr;
};

TEST_F(PanelPagesWindowTest, AnnouncementsWritesAndReadingsReachThePages)
{
    OpenOnSimulatedPanel();
    CSimPanel& panel = *simulated->Panel();
    CTabBaseClass* canBus = Page(2);
    CTabBaseClass* misc = Page(4);

    // Edits a copy of the panel's memory and stores it back. The power cycle makes the panel
    // announce the new identifiers.
    ConfigImage memory = panel.Memory();
    SetPanelId(memory, cfg::kReceiveId1, 0x123);
    SetPanelId(memory, cfg::kSendId1, 0x45);
    panel.SetMemory(memory);
    panel.PowerCycle();
    // The panel's receive identifier becomes TxId and its send identifier becomes RxId, so 0x123
    // and 0x45 swap roles here.
    ASSERT_TRUE(WaitFor([] { return Key("TxId") == 0x123u && Key("RxId") == 0x45u; }));
    // The page shows the identifiers in hex without a prefix: 0x123 appears as "123".
    EXPECT_EQ(Control<QLineEdit>(canBus, "connectionSendId")->text(), "123");
    EXPECT_EQ(Control<QLineEdit>(canBus, "connectionReceiveId")->text(), "45");

    panel.SetAnalogueInputs(0x0102, 0, 0xFFFF, 0x32);
    // 0x0102 is shown in decimal as "258", and the fourth input, 0x32 (50), is shown as "200".
    ASSERT_TRUE(WaitFor([&] { return Control<QLabel>(misc, "analogue1")->text() == "258"; }));
    EXPECT_EQ(Control<QLabel>(misc, "analogue4")->text(), "200");

    // Device Write with new identifiers; the panel takes them, and so do the settings.
    Control<QLineEdit>(canBus, "receiveId1")->setText("3A0");
    // The hex texts "3A0" and "3A1" come back as TxId 0x3A0 and RxId 0x3A1, and as the panel's
    // send identifier 0x3A1.
    Control<QLineEdit>(canBus, "sendId1")->setText("3A1");
    window->OnDeviceWrite();
    ASSERT_TRUE(WaitFor([] { return Key("TxId") == 0x3A0u && Key("RxId") == 0x3A1u; }));
    EXPECT_EQ(GetPanelId(panel.Memory(), cfg::kSendId1), 0x3A1u);
    EXPECT_TRUE(WaitFor([&] { return window->Link()->LinkState() == 1; }));
}

TEST_F(PanelPagesWindowTest, PickingAPanelTypeReloadsEveryPageAndDropsUnstoredEdits)
{
    Open();
    CTabBaseClass* overview = Page(0);
    // Switch 0's name as stored in the image, which the unstored edit below must give way to.
    const std::string stored = cfg::SwitchName(window->Image(), 0);
    auto* switchName = Control<QLineEdit>(Page(1), "switchName1");
    switchName->setText("Unstored");
    // The Overview's own edit survives the reload, as the last check shows, while the Switches
    // page's edit is dropped.
    Control<QLineEdit>(overview, "panelName")->setText("Stored");

    auto* type = Control<QComboBox>(overview, "panelType");
    type->setFocus();
    // Moving down one entry selects type index 1, and that type change is what reloads every page
    // from the image.
    QTest::keyClick(type, Qt::Key_Down);
    ASSERT_TRUE(WaitFor([&] { return switchName->text().toStdString() == stored; }));
    EXPECT_EQ(cfg::PanelTypeIndex(window->Image()), 1);
    EXPECT_EQ(cfg::PanelName(window->Image()), "Stored");
}

} // namespace
