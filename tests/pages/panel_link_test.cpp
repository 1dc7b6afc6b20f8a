// The CAN-Bus and Misc pages on a link to the simulated panel: the connection identifiers
// follow the panel's announcements and its completed writes, and analogue readings show as
// they arrive.
#include "pages/can_bus.h"
#include "pages/miscellaneous.h"

#include "link/link_engine.h"
#include "page_test_support.h"
#include "sim/sim_panel_adapter.h"
#include "support/event_loop.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

using pagetest::Find;

namespace {

using namespace std::chrono_literals;

using testsupport::WaitFor;

// The window as the pages and the link see it: identifier changes go to the link at once.
class CLinkHost final : public IPageHost {
public:
    CLinkEngine* link = nullptr;
    void PostReloadAllPages() override {}
    void PostSetLeds(std::uint32_t, std::uint32_t) override {}
    void RefreshExchangeIds() override
    {
        if (link != nullptr)
            link->RefreshExchangeIds();
    }
    bool AdminMode() const override { return false; }
};

class PanelLinkTest : public pagetest::PageFixture {
protected:
    PanelLinkTest() : PageFixture("[InterfaceAdapterType]\nInterfaceSpeed=7\n")
    {
        options.bootloaderSeeks = 0;
        options.statusPeriodMs = 100;
        prompt.SetFallback(PromptAnswer::No); // "Restart the switch now?"
    }

    std::uint32_t Key(const char* key)
    {
        std::uint32_t value = 0xFFFFFFFF;
        ReadIntSetting("CAN", key, value);
        return value;
    }

    SimPanelOptions options;
    CLinkHost linkHost;
};

TEST_F(PanelLinkTest, ConnectionIdentifiersFollowThePanel)
{
    CSimPanelAdapter* adapter = nullptr;
    CLinkEngine link(image, prompt, [&](const std::string&) -> std::unique_ptr<CCanInterface> {
        auto simulated = std::make_unique<CSimPanelAdapter>(options);
        adapter = simulated.get();
        return simulated;
    });
    linkHost.link = &link;
    const PageContext context{&image, &prompt, &linkHost};
    CCanBus canBus(context);
    CMiscellaneous misc(context);
    // Announcements of the panel's own identifiers (the one at power-on, with the factory
    // identifiers, may or may not come through while the adapter opens).
    int announcements = 0;
    int writes = 0;
    int reads = 0;
    int timeOuts = 0;
    QObject::connect(&link, &CLinkEngine::panelAnnounced, [&](const panel::PanelAnnouncement& announcement) {
        if (announcement.receiveId == 0x98FF0001u)
            ++announcements;
        canBus.OnPanelAnnounced(announcement);
    });
    QObject::connect(&link, &CLinkEngine::writeAcknowledged, [&] {
        ++writes;
        canBus.OnWriteAcknowledged();
    });
    QObject::connect(&link, &CLinkEngine::readCompleted, [&] { ++reads; });
    QObject::connect(&link, &CLinkEngine::exchangeTimedOut, [&] { ++timeOuts; });
    QObject::connect(&link, &CLinkEngine::analogueInputs, &misc, &CMiscellaneous::ShowAnalogueInputs);

    link.InitialiseInterface();
    ASSERT_TRUE(WaitFor([&] { return link.AdapterReady() && adapter != nullptr && adapter->Panel() != nullptr; }));
    CSimPanel& panel = *adapter->Panel();
    // A panel whose identifiers are not the factory ones: 29-bit, listening on 0x18FF0001 and
    // sending on 0x18FF0002.
    ConfigImage memory = panel.Memory();
    SetPanelId(memory, cfg::kReceiveId1, 0x98FF0001);
    SetPanelId(memory, cfg::kSendId1, 0x98FF0002);
    panel.SetMemory(memory);

    // Auto detection off: an announcement changes nothing.
    Find<QCheckBox>(&canBus, "autoDetectIds")->click();
    panel.PowerCycle();
    ASSERT_TRUE(WaitFor([&] { return announcements == 1; }));
    EXPECT_EQ(Find<QLineEdit>(&canBus, "connectionSendId")->text(), "790");
    EXPECT_EQ(Key("TxId"), 0xFFFFFFFFu); // still missing

    // Auto detection on: the announced identifiers become the connection identifiers, and the
    // panel answers on them.
    Find<QCheckBox>(&canBus, "autoDetectIds")->click();
    panel.PowerCycle();
    ASSERT_TRUE(WaitFor([&] { return announcements == 2; }));
    EXPECT_EQ(Find<QLineEdit>(&canBus, "connectionSendId")->text(), "18FF0001");
    EXPECT_EQ(Find<QLineEdit>(&canBus, "connectionReceiveId")->text(), "18FF0002");
    EXPECT_TRUE(Find<QCheckBox>(&canBus, "connectionReceiveId29Bit")->isChecked());
    EXPECT_EQ(Key("TxId"), 0x18FF0001u);
    EXPECT_EQ(Key("TxId29Bits"), 1u);
    EXPECT_EQ(Key("RxId"), 0x18FF0002u);
    EXPECT_EQ(Key("RxId29Bits"), 1u);
    ASSERT_TRUE(WaitFor([&] { return link.LinkState() == 1; }));

    // Analogue readings show as they arrive.
    panel.SetAnalogueInputs(0x0102, 0x0000, 0xFFFF, 0x32);
    ASSERT_TRUE(WaitFor([&] { return Find<QLabel>(&misc, "analogue4")->text() == "200"; }));
    EXPECT_EQ(Find<QLabel>(&misc, "analogue1")->text(), "258");
    EXPECT_EQ(Find<QLabel>(&misc, "analogue2")->text(), "0");
    EXPECT_EQ(Find<QLabel>(&misc, "analogue3")->text(), "65535");

    // Writing new panel identifiers: once the panel has accepted them, the connection
    // identifiers follow, so the next read still reaches it.
    Find<QLineEdit>(&canBus, "receiveId1")->setText("321");
    Find<QLineEdit>(&canBus, "sendId1")->setText("54");
    canBus.StoreToImage();
    misc.StoreToImage();
    UpdateChecksums(image);
    link.DeviceWrite(false);
    ASSERT_TRUE(WaitFor([&] { return writes == 1 || timeOuts > 0; }));
    ASSERT_EQ(writes, 1);
    EXPECT_EQ(GetPanelId(panel.Memory(), cfg::kReceiveId1), 0x321u);
    EXPECT_EQ(Key("TxId"), 0x321u);
    EXPECT_EQ(Key("TxId29Bits"), 0u);
    EXPECT_EQ(Key("RxId"), 0x54u);
    EXPECT_EQ(Key("RxId29Bits"), 0u);

    cfg::SetPanelName(image, "changed here");
    link.DeviceRead();
    ASSERT_TRUE(WaitFor([&] { return reads == 1 || timeOuts > 0; }));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(timeOuts, 0);
    EXPECT_EQ(cfg::PanelName(image), cfg::PanelName(panel.Memory()));
    link.Shutdown();
}

} // namespace
