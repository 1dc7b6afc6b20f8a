// The kernel's CAN interfaces: the list from a sysfs tree (a fake one in a temporary folder), the
// decoding of the kernel's link description, the real rtnetlink question, and the sentence that
// tells the user what is wrong with an interface and how to mend it.
#include "can/socketcan/kernel_can.h"
#include "config/test_support.h"

#include <linux/can/netlink.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using kernel_can::ControllerState;
using kernel_can::InterfaceStatus;
using Found = InterfaceStatus::Found;

// A sysfs folder of network interfaces: one folder per interface, with its "type" file.
void AddInterface(const testsupport::TempDir& root, const std::string& name, const std::string& type)
{
    std::filesystem::create_directories(root.path() / name);
    if (!type.empty())
        std::ofstream(root.path() / name / "type") << type << "\n";
}

TEST(KernelCan, ListsTheCanInterfacesInNaturalOrder)
{
    testsupport::TempDir root;
    AddInterface(root, "can10", "280");
    AddInterface(root, "eth0", "1");
    AddInterface(root, "vcan0", "280");
    AddInterface(root, "can2", "280");
    AddInterface(root, "lo", "772");
    AddInterface(root, "slcan0", "280");
    AddInterface(root, "can0", "280");
    AddInterface(root, "notype", ""); // no type file
    AddInterface(root, "garbled", "two"); // unreadable type
    AddInterface(root, "can280", "2800"); // another type that starts with the same digits
    EXPECT_EQ(kernel_can::ListInterfaces(root.path().string()),
              (std::vector<std::string>{"can0", "can2", "can10", "slcan0", "vcan0"}));

    // No folder (no sysfs) and an empty one: no interface, no failure.
    EXPECT_TRUE(kernel_can::ListInterfaces((root.path() / "missing").string()).empty());
    testsupport::TempDir empty;
    EXPECT_TRUE(kernel_can::ListInterfaces(empty.path().string()).empty());
}

// Builds netlink attributes the way the kernel lays them out (4-byte aligned, nested).
class Attributes {
public:
    Attributes& Add(unsigned short type, const void* payload, std::size_t size)
    {
        rtattr header{};
        header.rta_type = type;
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + RTA_SPACE(size));
        std::memcpy(m_bytes.data() + at, &header, sizeof header);
        if (size > 0)
            std::memcpy(m_bytes.data() + at + RTA_LENGTH(0), payload, size);
        return *this;
    }
    Attributes& Add(unsigned short type, const std::string& text) { return Add(type, text.c_str(), text.size() + 1); }
    Attributes& Add(unsigned short type, std::uint32_t value) { return Add(type, &value, sizeof value); }
    Attributes& Add(unsigned short type, const Attributes& nested)
    {
        return Add(type, nested.m_bytes.data(), nested.m_bytes.size());
    }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

// An RTM_NEWLINK message as the kernel sends it.
std::vector<std::uint32_t> LinkMessage(unsigned flags, const Attributes& attributes, unsigned short type = RTM_NEWLINK)
{
    const std::size_t size = NLMSG_LENGTH(sizeof(ifinfomsg)) + attributes.Bytes().size();
    std::vector<std::uint32_t> words((size + 3) / 4);
    auto* bytes = reinterpret_cast<unsigned char*>(words.data());
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(size);
    header.nlmsg_type = type;
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_flags = flags;
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + NLMSG_HDRLEN, &info, sizeof info);
    std::memcpy(bytes + NLMSG_LENGTH(sizeof(ifinfomsg)), attributes.Bytes().data(), attributes.Bytes().size());
    return words;
}

InterfaceStatus Decode(const std::vector<std::uint32_t>& message, std::size_t cut = 0)
{
    return kernel_can::DecodeLinkMessage(message.data(), message.size() * 4 - cut);
}

Attributes CanLinkInfo(std::uint32_t bitRate, std::uint32_t state)
{
    can_bittiming timing{};
    timing.bitrate = bitRate;
    timing.sample_point = 875;
    Attributes data;
    data.Add(IFLA_CAN_STATE, state).Add(IFLA_CAN_BITTIMING, &timing, sizeof timing);
    Attributes info;
    info.Add(IFLA_INFO_KIND, std::string("can")).Add(IFLA_INFO_DATA, data);
    return info;
}

TEST(KernelCan, DecodesTheKernelsLinkDescription)
{
    // A controller that is up, at 500 kbit/s, bus-off; the link information comes after others.
    Attributes link;
    link.Add(IFLA_IFNAME, std::string("can0"))
        .Add(IFLA_MTU, std::uint32_t{16})
        .Add(IFLA_LINKINFO, CanLinkInfo(500000, 3));
    InterfaceStatus status = Decode(LinkMessage(IFF_UP | IFF_RUNNING, link));
    EXPECT_EQ(status.found, Found::Yes);
    EXPECT_TRUE(status.up);
    EXPECT_TRUE(status.controller);
    EXPECT_EQ(status.bitRate, 500000u);
    EXPECT_EQ(status.state, ControllerState::BusOff);

    // Down, stopped, no bit rate set yet: the kernel leaves the bit timing out.
    Attributes stopped;
    Attributes stoppedData;
    stoppedData.Add(IFLA_CAN_STATE, std::uint32_t{4});
    Attributes stoppedInfo;
    stoppedInfo.Add(IFLA_INFO_KIND, std::string("can")).Add(IFLA_INFO_DATA, stoppedData);
    stopped.Add(IFLA_LINKINFO, stoppedInfo);
    status = Decode(LinkMessage(0, stopped));
    EXPECT_EQ(status.found, Found::Yes);
    EXPECT_FALSE(status.up);
    EXPECT_TRUE(status.controller);
    EXPECT_EQ(status.bitRate, 0u);
    EXPECT_EQ(status.state, ControllerState::Stopped);

    // A virtual interface: a kind, no controller data.
    Attributes vcanInfo;
    vcanInfo.Add(IFLA_INFO_KIND, std::string("vcan"));
    Attributes vcan;
    vcan.Add(IFLA_LINKINFO, vcanInfo);
    status = Decode(LinkMessage(IFF_UP, vcan));
    EXPECT_EQ(status.found, Found::Yes);
    EXPECT_TRUE(status.up);
    EXPECT_FALSE(status.controller);
    EXPECT_EQ(status.state, ControllerState::Unknown);

    // An unknown state number is not taken for one of the kernel's states.
    Attributes odd;
    odd.Add(IFLA_LINKINFO, CanLinkInfo(125000, 77));
    EXPECT_EQ(Decode(LinkMessage(IFF_UP, odd)).state, ControllerState::Unknown);
}

TEST(KernelCan, MalformedDescriptionsAreRefusedOrCutShort)
{
    Attributes link;
    link.Add(IFLA_LINKINFO, CanLinkInfo(250000, 0));
    const auto message = LinkMessage(IFF_UP, link);

    EXPECT_EQ(Decode(LinkMessage(IFF_UP, link, RTM_DELLINK)).found, Found::Unreadable);
    // Shorter than its own header says, or than a header at all.
    EXPECT_EQ(Decode(message, 4).found, Found::Unreadable);
    EXPECT_EQ(kernel_can::DecodeLinkMessage(message.data(), 8).found, Found::Unreadable);

    // A nested attribute whose length runs past its parent: the walk stops, nothing is invented.
    auto broken = message;
    auto* bytes = reinterpret_cast<unsigned char*>(broken.data());
    const std::size_t innerAt = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_LENGTH(0); // IFLA_INFO_KIND
    rtattr inner{};
    std::memcpy(&inner, bytes + innerAt, sizeof inner);
    inner.rta_len = 0xFFF0;
    std::memcpy(bytes + innerAt, &inner, sizeof inner);
    const InterfaceStatus status = Decode(broken);
    EXPECT_EQ(status.found, Found::Yes);
    EXPECT_TRUE(status.up);
    EXPECT_EQ(status.bitRate, 0u);
}

TEST(KernelCan, AsksTheKernel)
{
    // The loopback interface exists everywhere: found, up, no CAN controller.
    const InterfaceStatus lo = kernel_can::ReadStatus("lo");
    ASSERT_EQ(lo.found, Found::Yes) << lo.error;
    EXPECT_TRUE(lo.up);
    EXPECT_FALSE(lo.controller);
    for (const char* absent : {"rvnone9", "", "a/b", "averyverylongname0"})
        EXPECT_EQ(kernel_can::ReadStatus(absent).found, Found::NoSuchInterface) << absent;
}

// Asked of the kernel through rtnetlink: an interface that is not there is neither
// given a bit rate nor brought up, and the reason is told.
TEST(KernelCan, SettingTheBitRateOfAMissingInterfaceFailsWithAReason)
{
    std::string why;
    EXPECT_FALSE(kernel_can::SetBitRateAndStart("rvnone9", 500000, why));
    EXPECT_FALSE(why.empty());
}

// Runs only where the machine has a kernel CAN interface (such as vcan0, which needs the vcan
// module and root to create).
TEST(KernelCan, RealCanInterfaceIsDescribed)
{
    const std::vector<std::string> interfaces = kernel_can::ListInterfaces();
    if (interfaces.empty())
        GTEST_SKIP() << "no kernel CAN interface on this machine";
    const InterfaceStatus status = kernel_can::ReadStatus(interfaces.front());
    EXPECT_EQ(status.found, Found::Yes) << interfaces.front() << ": " << status.error;
}

InterfaceStatus Status(bool up, bool controller, std::uint32_t bitRate,
                       ControllerState state = ControllerState::ErrorActive)
{
    InterfaceStatus status;
    status.found = Found::Yes;
    status.up = up;
    status.controller = controller;
    status.bitRate = bitRate;
    status.state = state;
    return status;
}

TEST(KernelCan, ProblemSentences)
{
    InterfaceStatus absent;
    absent.found = Found::NoSuchInterface;
    InterfaceStatus unreadable;
    unreadable.found = Found::Unreadable;
    unreadable.error = "no netlink";

    struct Case {
        const char* what;
        std::string interface;
        InterfaceStatus status;
        std::uint32_t wanted;
        std::vector<std::string> present;
        std::string sentence;
    };
    const Case cases[] = {
        {"ready", "can0", Status(true, true, 1000000), 1000000, {}, ""},
        {"another rate",
         "can0",
         Status(true, true, 500000),
         1000000,
         {},
         "can0 runs at 500 kbit/s, the panel bus at 1000 kbit/s: sudo ip link set can0 down && sudo ip link set "
         "can0 up type can bitrate 1000000"},
        {"odd rate",
         "can1",
         Status(true, true, 83333),
         125000,
         {},
         "can1 runs at 83.333 kbit/s, the panel bus at 125 kbit/s: sudo ip link set can1 down && sudo ip link set "
         "can1 up type can bitrate 125000"},
        {"down",
         "can0",
         Status(false, true, 500000, ControllerState::Stopped),
         250000,
         {},
         "can0 is down: sudo ip link set can0 up type can bitrate 250000"},
        {"down, never set up",
         "can0",
         Status(false, true, 0, ControllerState::Stopped),
         1000000,
         {},
         "can0 is down: sudo ip link set can0 up type can bitrate 1000000"},
        {"virtual and down",
         "vcan0",
         Status(false, false, 0, ControllerState::Unknown),
         1000000,
         {},
         "vcan0 is down: sudo ip link set vcan0 up"},
        {"serial, rate set by slcand", "slcan0", Status(true, false, 0, ControllerState::Unknown), 500000, {}, ""},
        {"bus-off",
         "can0",
         Status(true, true, 500000, ControllerState::BusOff),
         500000,
         {},
         "can0 is bus-off (its controller stopped after too many errors: check the wiring, the termination and "
         "the bit rate): sudo ip link set can0 type can restart"},
        {"rate first, then bus-off",
         "can0",
         Status(true, true, 250000, ControllerState::BusOff),
         500000,
         {},
         "can0 runs at 250 kbit/s, the panel bus at 500 kbit/s: sudo ip link set can0 down && sudo ip link set "
         "can0 up type can bitrate 500000"},
        {"passive is no fault of the set-up",
         "can0",
         Status(true, true, 500000, ControllerState::ErrorPassive),
         500000,
         {},
         ""},
        {"up but stopped",
         "can0",
         Status(true, true, 500000, ControllerState::Stopped),
         500000,
         {},
         "can0 is up but its controller is stopped: sudo ip link set can0 down && sudo ip link set can0 up type "
         "can bitrate 500000"},
        {"no rate asked", "can0", Status(true, true, 500000), 0, {}, ""},
        {"absent, others there",
         "can0",
         absent,
         500000,
         {"can1", "slcan0"},
         "there is no network interface can0; the CAN interfaces here are can1, slcan0"},
        {"absent, none at all",
         "can0",
         absent,
         500000,
         {},
         "there is no network interface can0 and no CAN interface at all: plug the adapter in (its kernel driver "
         "makes the interface) and look with ip -details link show"},
        {"unreadable", "can0", unreadable, 500000, {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kernel_can::Problem(c.interface, c.status, c.wanted, c.present), c.sentence) << c.what;
}

} // namespace
