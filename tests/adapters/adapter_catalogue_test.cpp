// The adapter catalogue: the "Adapter" values build their adapter classes, exactly; the names
// people type (the values, the menu's texts, the short names) map to those values; the lists of
// names that messages show.
#include "adapters/adapter_catalogue.h"

#include "can/canusb/can_usb.h"
#include "can/j2534/efi_can.h"
#include "can/peak/peak_can.h"
#include "can/socketcan/socket_can.h"
#include "sim/sim_panel_adapter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Builds the adapter for `setting` and reports whether it is an object of class `Adapter` or one
// derived from it. A null result from CreateAdapter also gives false, since dynamic_cast of a null
// pointer is null. The built adapter is freed at the end of the statement.
template<typename Adapter> bool Builds(const std::string& setting)
{
    return dynamic_cast<Adapter*>(CreateAdapter(setting).get()) != nullptr;
}

TEST(AdapterCatalogue, SettingValuesBuildTheirAdaptersExactly)
{
    EXPECT_TRUE(Builds<CPeakCan>("Peak CAN Adapter"));
    EXPECT_TRUE(Builds<CCanUsb>("CAN USB Adapter"));
    EXPECT_TRUE(Builds<CEfiCan>("EFI CAN Adapter"));
    EXPECT_TRUE(Builds<CSocketCan>("SocketCAN Adapter"));
    EXPECT_TRUE(Builds<CSimPanelAdapter>("Simulated Panel"));
    // Only the exact values: a short name is turned into its value before it reaches a setting.
    for (const char* other :
         {"", "Peak CAN adapter", "EFI Technology CAN Adapter", " CAN USB Adapter", "peak", "sim"}) {
        // Case differences, a leading space, the EFI menu text and the short names are all refused
        // by both functions.
        EXPECT_EQ(CreateAdapter(other), nullptr) << other;
        EXPECT_EQ(FindAdapter(other), nullptr) << other;
    }
}

TEST(AdapterCatalogue, EntriesInMenuOrderWithDistinctNames)
{
    struct Expected {
        const char* setting;
        const char* menuText;
        const char* key;
        bool hardware;
    };
    // Rows are in menu order, with CAN USB first. The Peak-first order of the messages is checked
    // in the last test.
    const Expected expected[] = {
        {"CAN USB Adapter", "CAN USB Adapter", "CanUsb", true},
        {"Peak CAN Adapter", "Peak CAN Adapter", "Peak", true},
        {"EFI CAN Adapter", "EFI Technology CAN Adapter", "Efi", true},
        {"SocketCAN Adapter", "SocketCAN Adapter", "SocketCan", true},
        {"Simulated Panel", "Simulated Panel", "Simulated", false},
    };
    const auto catalogue = AdapterCatalogue();
    // A fatal check, so indexing `expected[i]` below can never run past the table.
    ASSERT_EQ(catalogue.size(), std::size(expected));
    std::set<int> namingOrders;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        SCOPED_TRACE(expected[i].setting);
        EXPECT_STREQ(catalogue[i].setting, expected[i].setting);
        EXPECT_STREQ(catalogue[i].menuText, expected[i].menuText);
        EXPECT_STREQ(catalogue[i].key, expected[i].key);
        EXPECT_EQ(catalogue[i].hardware, expected[i].hardware);
        // Comparing addresses only passes if what AdapterCatalogue returns refers to the same
        // entries FindAdapter searches, and not to a copy of them.
        EXPECT_EQ(FindAdapter(expected[i].setting), &catalogue[i]);
        // insert's second member is false for a value already in the set, so a repeated
        // namingOrder fails here.
        EXPECT_TRUE(namingOrders.insert(catalogue[i].namingOrder).second);
    }
}

TEST(AdapterCatalogue, NamesOfTheSettingsAndTheMenuGiveTheSettingValue)
{
    struct Case {
        const char* name;
        const char* setting; // "": refused
    };
    // Leading and trailing spaces are trimmed, and case is ignored. "simulated" is refused even
    // though it is the last entry's key, so keys do not count as names.
    const Case cases[] = {
        {"EFI CAN Adapter", "EFI CAN Adapter"},
        {"EFI Technology CAN Adapter", "EFI CAN Adapter"},
        {"efi technology can adapter", "EFI CAN Adapter"},
        {"  Peak CAN Adapter ", "Peak CAN Adapter"},
        {"peak can adapter", "Peak CAN Adapter"},
        {"CAN USB ADAPTER", "CAN USB Adapter"},
        {"socketcan adapter", "SocketCAN Adapter"},
        {"simulated panel", "Simulated Panel"},
        // The short names, in any case.
        {"socketcan", "SocketCAN Adapter"},
        {"SocketCAN", "SocketCAN Adapter"},
        {"peak", "Peak CAN Adapter"},
        {"PCAN", "Peak CAN Adapter"},
        {"canusb", "CAN USB Adapter"},
        {"SLCAN", "CAN USB Adapter"},
        {"j2534", "EFI CAN Adapter"},
        {"Efi", "EFI CAN Adapter"},
        {"sim", "Simulated Panel"},
        {" Sim ", "Simulated Panel"},
        {"simulated", ""},
        {"pcan-usb", ""},
        {"can", ""},
        {"vcan", ""},
        {"", ""},
        {"CAN USB Adapter 2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> setting = AdapterSettingFromName(c.name);
        // An empty expected setting is detected by its first character. The streamed `*setting` is
        // evaluated only when the expectation fails, which is exactly when the optional holds a
        // value.
        if (*c.setting == 0)
            EXPECT_FALSE(setting.has_value()) << *setting;
        else
            EXPECT_EQ(setting, std::string(c.setting));
    }
}

TEST(AdapterCatalogue, MessagesNameTheAdaptersPeakFirst)
{
    // EFI is the only entry that also lists its menu text, because that text differs from its
    // setting value. Short names are written in lower case here even though any case is accepted.
    EXPECT_EQ(AdapterNamesList(),
              "\"Peak CAN Adapter\" (or peak, pcan), \"CAN USB Adapter\" (or canusb, slcan), \"EFI CAN Adapter\" (or "
              "\"EFI Technology CAN Adapter\", j2534, efi), \"SocketCAN Adapter\" (or socketcan), \"Simulated Panel\" "
              "(or sim)");
    // Only entries marked as hardware are listed, so the simulated panel is left out. The last
    // name is joined with "or" instead of a comma.
    EXPECT_EQ(HardwareAdapterNames(),
              "\"Peak CAN Adapter\", \"CAN USB Adapter\", \"EFI CAN Adapter\" or \"SocketCAN Adapter\"");
}

} // namespace
