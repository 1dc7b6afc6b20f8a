// Settings whose connection identifier no frame can carry, as the window meets them at start-up.
#include "window_fixture.h"

#include "config/settings.h"
#include "link/panel_protocol.h"

#include <QAction>

namespace {

using namespace apptest;

class ConnectionIdsWindow : public WindowFixture {
protected:
    std::size_t BoxesCaptioned(const std::string& caption) const
    {
        std::size_t n = 0;
        for (const auto& box : prompt.Boxes())
            n += box.caption == caption ? 1 : 0;
        return n;
    }
};

TEST_F(ConnectionIdsWindow, ImpossibleTxIdIsSaidOnceAndNoFrameIsSent)
{
    // TxId=2048 with TxId29Bits=0, as an older version or a hand edit left it.
    settings.Set("CAN", "TxId", "2048");
    settings.Set("CAN", "TxId29Bits", "0");
    Open();
    window->show();
    ASSERT_TRUE(WaitFor([&] { return BoxesCaptioned("CAN Settings Error") == 1; }, 10000));
    // Many link ticks later (and after the adapter was opened again at start-up): still one.
    linktest::Spin(500);
    EXPECT_EQ(BoxesCaptioned("CAN Settings Error"), 1u);
    const auto first = prompt.Boxes();
    EXPECT_EQ(first.size(), 1u); // and no adapter error from any send
    EXPECT_NE(first[0].text.find("The setting TxId=2048 (0x800) in section [CAN]"), std::string::npos) << first[0].text;
    EXPECT_EQ(bus->CountWith(panel::kPoll), 0u);

    // Device Read: the CAN-Bus page's store refuses the connection field ("800" as 11-bit) and
    // the link refuses the read with the same sentence, once; nothing goes on the bus.
    window->Action("actionRead")->trigger();
    EXPECT_EQ(BoxesCaptioned("CAN Settings Error"), 2u);
    EXPECT_TRUE(bus->WrittenFrames().empty());
    std::string tx;
    ReadSetting("CAN", "TxId", tx, 16);
    EXPECT_EQ(tx, "2048"); // nothing was made up in its place
}

} // namespace
