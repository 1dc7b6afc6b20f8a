#pragma once
// The kernel's CAN network interfaces as any user may see them: which there are (sysfs), and the
// state and bit rate of one of them (rtnetlink, no privileges needed), turned into the sentence a
// user needs when the interface cannot carry the panel's bus as it is.
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kernel_can {

// The hardware type the kernel gives every CAN network interface (ARPHRD_CAN).
constexpr int kCanHardwareType = 280;

// The network interfaces under `sysClassNet` (normally /sys/class/net) whose "type" is
// kCanHardwareType, in natural order: numbers within names compare by value, so can2 comes
// before can10. Empty when there are none or the folder cannot be read.
std::vector<std::string> ListInterfaces(const std::string& sysClassNet = "/sys/class/net");

// The kernel's controller states, in the kernel's numbering.
enum class ControllerState {
    ErrorActive = 0,
    ErrorWarning = 1,
    ErrorPassive = 2,
    BusOff = 3,
    Stopped = 4,
    Sleeping = 5,
    Unknown = -1,
};

struct InterfaceStatus {
    enum class Found { Yes, NoSuchInterface, Unreadable };
    Found found = Found::Unreadable;
    bool up = false; // brought up by the administrator (IFF_UP)
    bool controller = false; // a CAN controller with a bit rate of its own (not vcan or vxcan)
    std::uint32_t bitRate = 0; // bit/s; 0 when none is set or it was not reported
    ControllerState state = ControllerState::Unknown;
    std::string error; // why it could not be read (Found::Unreadable)
};

using StatusReader = std::function<InterfaceStatus(const std::string& interface)>;

// Calls visit(header, message) for each whole netlink message in data[0, size) (`message` points
// at its header; headers are copied out, so the data need not be aligned), until a malformed
// length or until visit returns false.
template<class Visit> void ForEachNetlinkMessage(const unsigned char* data, std::size_t size, Visit visit)
{
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        std::memcpy(&header, data + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset)
            return;
        if (!visit(header, data + offset))
            return;
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
}

// Asks the kernel (rtnetlink) about `interface`.
InterfaceStatus ReadStatus(const std::string& interface);
// Decodes the kernel's description of one link (an RTM_NEWLINK message: its netlink header,
// interface information and attributes), as ReadStatus receives it.
InterfaceStatus DecodeLinkMessage(const void* message, std::size_t size);

// Sets the bit rate of the CAN controller `interface`, which must be down, and brings it up,
// asking the kernel directly (rtnetlink). Both need CAP_NET_ADMIN. False with the reason in `why`
// when the kernel refused.
bool SetBitRateAndStart(const std::string& interface, std::uint32_t bitRate, std::string& why);
// Brings `interface` up (rtnetlink; needs CAP_NET_ADMIN). False with the reason in `why`.
bool BringUp(const std::string& interface, std::string& why);
using Configurer = std::function<bool(const std::string& interface, std::uint32_t bitRate, std::string& why)>;

// What keeps `interface` from carrying a bus at `wantedBitRate` bit/s (0: any rate) and the
// command that mends it, e.g. "can0 runs at 500 kbit/s, the panel bus at 1000 kbit/s: sudo ip
// link set can0 down && sudo ip link set can0 up type can bitrate 1000000"; "" when nothing does
// or nothing could be read. `present` (the kernel's CAN interfaces) is named when `interface`
// does not exist.
std::string Problem(const std::string& interface, const InterfaceStatus& status, std::uint32_t wantedBitRate,
                    const std::vector<std::string>& present = {});

// "500 kbit/s", "83.333 kbit/s".
std::string FormatBitRate(std::uint32_t bitRate);

} // namespace kernel_can
