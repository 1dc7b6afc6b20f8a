// The default adapter factory maps the "Adapter" setting to the adapter classes, exactly.
#include "can/canusb/can_usb.h"
#include "can/j2534/efi_can.h"
#include "can/peak/peak_can.h"
#include "can/socketcan/socket_can.h"
#include "link/link_engine.h"
#include "sim/sim_panel_adapter.h"

#include <gtest/gtest.h>

namespace {

TEST(AdapterFactory, NamesMapToTheirAdapters)
{
    // dynamic_cast gives null unless the created object is of the named adapter class, so each
    // setting name has to build its own class and not just any adapter.
    EXPECT_NE(dynamic_cast<CPeakCan*>(CreateAdapter("Peak CAN Adapter").get()), nullptr);
    EXPECT_NE(dynamic_cast<CCanUsb*>(CreateAdapter("CAN USB Adapter").get()), nullptr);
    EXPECT_NE(dynamic_cast<CEfiCan*>(CreateAdapter("EFI CAN Adapter").get()), nullptr);
    EXPECT_NE(dynamic_cast<CSocketCan*>(CreateAdapter("SocketCAN Adapter").get()), nullptr);
    EXPECT_NE(dynamic_cast<CSimPanelAdapter*>(CreateAdapter("Simulated Panel").get()), nullptr);
    // The matching is exact, so each of these gives null: a change of case, a leading space, an
    // empty name or a longer wording. The failing name is printed with the failure.
    for (const char* other : {"", "Peak CAN adapter", "EFI Technology CAN Adapter", " CAN USB Adapter"})
        EXPECT_EQ(CreateAdapter(other), nullptr) << other;
}

} // namespace
