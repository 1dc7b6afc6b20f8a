/*
 * Lists the kernel's CAN interfaces from sysfs, asks rtnetlink about one of them and, with
 * privileges, sets its bit rate and brings it up. ReadStatus sends an RTM_GETLINK request for one
 * interface index and hands the matching RTM_NEWLINK answer to DecodeLinkMessage, which walks the
 * nested attributes into an InterfaceStatus. Problem then turns that status, together with
 * ListInterfaces' names, into one sentence with a shell command. The change path builds
 * RTM_NEWLINK requests with LinkChange and AppendAttribute and waits in SendChange for the
 * kernel's acknowledgment. Each request opens its own netlink socket, which a Descriptor closes on
 * every return path.
 */
#include "can/socketcan/kernel_can.h"

#include <linux/can/netlink.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace kernel_can {

namespace {

// Compares names so that runs of digits compare by value ("can2" < "can10"); equal values with
// different spellings ("can01", "can1") and everything else fall back to plain byte order.
bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        // Both sides start a digit run here, so the whole runs are compared as numbers. Example:
        // in "can2" against "can10", the runs "2" and "10" have lengths 1 and 2, so "can2" sorts
        // first.
        if (std::isdigit(ca) && std::isdigit(cb)) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            // Leading zeros do not make a number larger.
            std::size_t startA = i;
            std::size_t startB = j;
            // The `startA + 1 < endA` bound always keeps one digit, so a run of zeros such as
            // "000" still compares as "0" rather than as an empty run.
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const std::size_t lengthA = endA - startA;
            const std::size_t lengthB = endB - startB;
            // Once leading zeros are stripped, a longer run is a larger number, so length decides
            // without converting. This also means runs too long for any integer type never
            // overflow.
            if (lengthA != lengthB)
                return lengthA < lengthB;
            const int order = a.compare(startA, lengthA, b, startB, lengthB);
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (ca != cb)
            return ca < cb;
        ++i;
        ++j;
    }
    // One name ran out first. The shorter remainder sorts first, so "can" comes before "can0".
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // Only equal-valued spellings reach this point. Example: "can01" and "can1" both end with
    // empty remainders, and byte order puts "can01" first because '0' < '1'.
    return a < b;
}

bool IsCanInterface(const std::filesystem::path& folder)
{
    std::ifstream file(folder / "type");
    int type = 0;
    // An unreadable "type" file, or one that does not start with a number, counts as not CAN.
    return static_cast<bool>(file >> type) && type == kCanHardwareType;
}

// Calls visit(type, payload, payloadSize) for each netlink attribute in data[0, size). Headers
// are copied out, so the data need not be aligned; a malformed length ends the walk.
template<class Visit> void ForEachAttribute(const unsigned char* data, std::size_t size, Visit visit)
{
    std::size_t offset = 0;
    while (size - offset >= sizeof(rtattr)) {
        rtattr attribute{};
        std::memcpy(&attribute, data + offset, sizeof attribute);
        // A length shorter than a bare header would never move the offset forward, and one past
        // the end would read outside the data; either ends the walk.
        if (attribute.rta_len < RTA_LENGTH(0) || attribute.rta_len > size - offset)
            return;
        // NLA_TYPE_MASK strips the kernel's nested and byte-order flag bits, so nested attributes
        // still match their plain IFLA_* numbers.
        visit(attribute.rta_type & NLA_TYPE_MASK, data + offset + RTA_LENGTH(0),
              static_cast<std::size_t>(attribute.rta_len - RTA_LENGTH(0)));
        offset += RTA_ALIGN(attribute.rta_len);
        // The padded step can pass `size` on the last attribute. Stopping here keeps the unsigned
        // `size - offset` in the loop condition from wrapping to a huge value.
        if (offset > size)
            return;
    }
}

InterfaceStatus Unreadable(std::string why)
{
    InterfaceStatus status;
    status.found = InterfaceStatus::Found::Unreadable;
    status.error = std::move(why);
    return status;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::vector<std::string> ListInterfaces(const std::string& sysClassNet)
{
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(sysClassNet, error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error))
        if (IsCanInterface(it->path()))
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

InterfaceStatus DecodeLinkMessage(const void* message, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(message);
    // The attributes begin after the netlink header and the 4-byte-aligned ifinfomsg. Both the
    // buffer size and nlmsg_len must reach this far before anything is copied out.
    constexpr std::size_t kAttributesAt = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg));
    nlmsghdr header{};
    if (size < kAttributesAt)
        return Unreadable("the kernel's link description is too short");
    std::memcpy(&header, bytes, sizeof header);
    // A length beyond the bytes received means a truncated message. The attribute walk below is
    // limited to nlmsg_len, not `size`, so trailing messages in the same datagram are not read as
    // attributes.
    if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len < kAttributesAt || header.nlmsg_len > size)
        return Unreadable("the kernel's answer is not a link description");
    ifinfomsg info{};
    std::memcpy(&info, bytes + NLMSG_HDRLEN, sizeof info);

    InterfaceStatus status;
    status.found = InterfaceStatus::Found::Yes;
    status.up = (info.ifi_flags & IFF_UP) != 0;
    ForEachAttribute(
        bytes + kAttributesAt, header.nlmsg_len - kAttributesAt,
        [&](unsigned type, const unsigned char* payload, std::size_t length) {
            if (type != IFLA_LINKINFO)
                return;
            ForEachAttribute(
                payload, length, [&](unsigned infoType, const unsigned char* infoPayload, std::size_t infoLength) {
                    // The kind string is bounded with strnlen by the payload length, so a kind
                    // without a terminating NUL is not read past its attribute. The kind "can"
                    // marks a real controller; vcan and vxcan report other kinds.
                    if (infoType == IFLA_INFO_KIND) {
                        const std::string kind(reinterpret_cast<const char*>(infoPayload),
                                               strnlen(reinterpret_cast<const char*>(infoPayload), infoLength));
                        if (kind == "can")
                            status.controller = true;
                        return;
                    }
                    if (infoType != IFLA_INFO_DATA)
                        return;
                    ForEachAttribute(infoPayload, infoLength,
                                     [&](unsigned canType, const unsigned char* canPayload, std::size_t canLength) {
                                         // A CAN payload shorter than the kernel structure is
                                         // ignored rather than copied in part. Any reported bit
                                         // timing or state also marks the interface as a
                                         // controller.
                                         if (canType == IFLA_CAN_BITTIMING && canLength >= sizeof(can_bittiming)) {
                                             can_bittiming timing{};
                                             std::memcpy(&timing, canPayload, sizeof timing);
                                             status.bitRate = timing.bitrate;
                                             status.controller = true;
                                         } else if (canType == IFLA_CAN_STATE && canLength >= sizeof(std::uint32_t)) {
                                             std::uint32_t state = 0;
                                             std::memcpy(&state, canPayload, sizeof state);
                                             // Numbers above Sleeping (5) become Unknown, so later
                                             // switches only ever see the named enum values.
                                             status.state =
                                                 state <= static_cast<std::uint32_t>(ControllerState::Sleeping)
                                                 ? static_cast<ControllerState>(state)
                                                 : ControllerState::Unknown;
                                             status.controller = true;
                                         }
                                     });
                });
        });
    return status;
}

InterfaceStatus ReadStatus(const std::string& interface)
{
    // Names the kernel could never hold, and names with '/', are reported as absent without asking
    // it. The '/' test matters because such a name could reach outside a path it is joined to.
    if (interface.empty() || interface.size() >= IF_NAMESIZE || interface.find('/') != std::string::npos) {
        InterfaceStatus status;
        status.found = InterfaceStatus::Found::NoSuchInterface;
        return status;
    }
    // if_nametoindex does not always set errno when the name is simply unknown. Clearing errno
    // first lets 0 or ENODEV mean "absent", while any other errno means the lookup itself failed.
    errno = 0;
    const unsigned index = if_nametoindex(interface.c_str());
    if (index == 0) {
        if (errno != ENODEV && errno != 0)
            return Unreadable(std::string("the interface list cannot be read: ") + std::strerror(errno));
        InterfaceStatus status;
        status.found = InterfaceStatus::Found::NoSuchInterface;
        return status;
    }

    Descriptor socket{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (socket.fd < 0)
        return Unreadable(std::string("no route netlink socket: ") + std::strerror(errno));
    // A kernel that does not answer must not hold up the open.
    const timeval limit{1, 0};
    setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    constexpr std::uint32_t kSequence = 1;
    // Without NLM_F_DUMP, the kernel describes only the link whose ifi_index is set.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = kSequence;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = static_cast<int>(index);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return Unreadable(std::string("the kernel was not asked: ") + std::strerror(errno));

    // Room for the largest link description (statistics and all); 4-byte aligned for the headers.
    constexpr std::size_t kBufferWords = 16 * 1024;
    const auto buffer = std::make_unique<std::uint32_t[]>(kBufferWords);
    // At most eight datagrams are read, and an EINTR also uses up one attempt. When the one-second
    // receive timeout expires, recv fails with a non-EINTR errno, which ends the loop as "did not
    // answer".
    for (int answers = 0; answers < 8; ++answers) {
        const ssize_t received = ::recv(socket.fd, buffer.get(), kBufferWords * sizeof(std::uint32_t), 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return Unreadable(std::string("the kernel did not answer: ") + std::strerror(errno));
        }
        std::optional<InterfaceStatus> answered;
        ForEachNetlinkMessage(
            reinterpret_cast<const unsigned char*>(buffer.get()), static_cast<std::size_t>(received),
            [&](const nlmsghdr& header, const unsigned char* message) {
                // Messages that do not carry this request's sequence number are skipped.
                if (header.nlmsg_seq != kSequence)
                    return true;
                // An NLMSG_ERROR carrying 0 is a plain acknowledgment. It leaves `answered` empty,
                // so the search continues for the link description.
                if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    nlmsgerr answer{};
                    std::memcpy(&answer, message + NLMSG_HDRLEN, sizeof answer);
                    if (answer.error == -ENODEV) {
                        answered = InterfaceStatus{};
                        answered->found = InterfaceStatus::Found::NoSuchInterface;
                    } else if (answer.error != 0) {
                        answered = Unreadable(std::string("the kernel refused: ") + std::strerror(-answer.error));
                    }
                } else if (header.nlmsg_type == RTM_NEWLINK) {
                    answered = DecodeLinkMessage(message, header.nlmsg_len);
                }
                // Returning false stops ForEachNetlinkMessage at the first message that settled
                // the answer.
                return !answered;
            });
        if (answered)
            return *answered;
    }
    return Unreadable("the kernel did not describe the interface");
}

namespace {

// Appends one netlink attribute (header and payload, padded to the next 4 bytes) to `message`;
// returns its offset, so that a nested attribute's length can be set once its content is in.
std::size_t AppendAttribute(std::vector<unsigned char>& message, unsigned short type, const void* payload,
                            std::size_t size)
{
    const std::size_t at = message.size();
    rtattr attribute{};
    attribute.rta_type = type;
    // Example: the kind "can" with its NUL is 4 bytes, so rta_len = RTA_LENGTH(4) = 8 and
    // RTA_SPACE(4) = 8. A 3-byte payload would also take 8 bytes, the last one zero padding.
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    // Growing the vector with zeros makes the padding bytes zero. A nest opened with no payload is
    // a bare header whose length CloseNest rewrites later.
    message.resize(at + RTA_SPACE(size), 0);
    std::memcpy(message.data() + at, &attribute, sizeof attribute);
    if (size > 0)
        std::memcpy(message.data() + at + RTA_LENGTH(0), payload, size);
    return at;
}

// Closes a nested attribute begun at `at`: its length covers everything appended since.
void CloseNest(std::vector<unsigned char>& message, std::size_t at)
{
    // The length counts every byte appended since `at`, including the inner attributes' padding,
    // so it must be taken after the nest's last attribute is in.
    const auto length = static_cast<unsigned short>(message.size() - at);
    std::memcpy(message.data() + at + offsetof(rtattr, rta_len), &length, sizeof length);
}

// A change request for the link `index`: its netlink header (length set by SendChange), and the
// interface information with the flags to change.
std::vector<unsigned char> LinkChange(int index, unsigned flags, unsigned change)
{
    // The buffer starts as the header plus the aligned interface information, and attributes are
    // appended after it. nlmsg_len stays 0 until SendChange writes it from the final size.
    std::vector<unsigned char> message(NLMSG_SPACE(sizeof(ifinfomsg)), 0);
    nlmsghdr header{};
    header.nlmsg_type = RTM_NEWLINK;
    // NLM_F_ACK makes the kernel answer even on success, which is what SendChange waits for.
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    header.nlmsg_seq = 1;
    std::memcpy(message.data(), &header, sizeof header);
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    info.ifi_flags = flags;
    // ifi_change selects which flag bits the kernel updates. LinkChange(index, 0, 0) therefore
    // changes no flags and only carries attributes.
    info.ifi_change = change;
    std::memcpy(message.data() + NLMSG_HDRLEN, &info, sizeof info);
    return message;
}

// Sends a change request to the kernel and waits for its acknowledgment: 0, or the kernel's
// error number (positive).
int SendChange(std::vector<unsigned char> message)
{
    const auto length = static_cast<std::uint32_t>(message.size());
    // The header's length is written only here, after every attribute has been appended.
    std::memcpy(message.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
    Descriptor socket{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (socket.fd < 0)
        return errno != 0 ? errno : EIO;
    const timeval limit{1, 0};
    setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return errno != 0 ? errno : EIO;
    std::uint32_t buffer[2048];
    for (int answers = 0; answers < 8; ++answers) {
        const ssize_t received = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return errno != 0 ? errno : EIO;
        }
        std::optional<int> error;
        ForEachNetlinkMessage(reinterpret_cast<const unsigned char*>(buffer), static_cast<std::size_t>(received),
                              [&](const nlmsghdr& header, const unsigned char* message) {
                                  if (header.nlmsg_type == NLMSG_ERROR &&
                                      header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                                      nlmsgerr answer{};
                                      std::memcpy(&answer, message + NLMSG_HDRLEN, sizeof answer);
                                      // The kernel reports a negative errno, or 0 for success.
                                      // Once negated, a success is an engaged optional holding 0,
                                      // which also ends the search and is returned as success.
                                      error = -answer.error;
                                  }
                                  return !error;
                              });
        if (error)
            return *error;
    }
    // Eight datagrams without an acknowledgment are reported as a timeout.
    return ETIMEDOUT;
}

// The interface's index, or 0 with the reason in `why`.
int InterfaceIndex(const std::string& interface, std::string& why)
{
    if (interface.empty() || interface.size() >= IF_NAMESIZE || interface.find('/') != std::string::npos) {
        why = "there is no network interface " + interface;
        return 0;
    }
    const unsigned index = if_nametoindex(interface.c_str());
    // Unlike ReadStatus, any lookup failure here is reported as an absent interface.
    if (index == 0)
        why = "there is no network interface " + interface;
    return static_cast<int>(index);
}

std::string KernelRefusal(const char* what, int error)
{
    std::string text = std::string(what) + ": " + std::strerror(error);
    if (error == EPERM || error == EACCES)
        text += " (only root, or a program with CAP_NET_ADMIN, may)";
    return text;
}

} // namespace

bool SetBitRateAndStart(const std::string& interface, std::uint32_t bitRate, std::string& why)
{
    const int index = InterfaceIndex(interface, why);
    if (index == 0)
        return false;
    // The controller's bit rate: IFLA_LINKINFO { IFLA_INFO_KIND "can", IFLA_INFO_DATA {
    // IFLA_CAN_BITTIMING } }; the kernel works the timing out from the rate alone.
    std::vector<unsigned char> message = LinkChange(index, 0, 0);
    const std::size_t linkInfo = AppendAttribute(message, IFLA_LINKINFO, nullptr, 0);
    // The 4 bytes include the terminating NUL of "can".
    AppendAttribute(message, IFLA_INFO_KIND, "can", 4);
    const std::size_t infoData = AppendAttribute(message, IFLA_INFO_DATA, nullptr, 0);
    can_bittiming timing{};
    timing.bitrate = bitRate;
    AppendAttribute(message, IFLA_CAN_BITTIMING, &timing, sizeof timing);
    CloseNest(message, infoData);
    CloseNest(message, linkInfo);
    // The bit-rate request carries no flag change. If it succeeds but BringUp then fails, the new
    // rate stays set while the interface stays down.
    if (const int error = SendChange(std::move(message)); error != 0) {
        why = KernelRefusal("the kernel did not take the bit rate", error);
        return false;
    }
    return BringUp(interface, why);
}

bool BringUp(const std::string& interface, std::string& why)
{
    const int index = InterfaceIndex(interface, why);
    if (index == 0)
        return false;
    if (const int error = SendChange(LinkChange(index, IFF_UP, IFF_UP)); error != 0) {
        why = KernelRefusal("the kernel did not bring the interface up", error);
        return false;
    }
    return true;
}

std::string FormatBitRate(std::uint32_t bitRate)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros. Examples: 500000 gives "500
    // kbit/s", 83333 gives "83.333 kbit/s", and 1000000 gives "1000 kbit/s".
    std::snprintf(text, sizeof text, "%g kbit/s", bitRate / 1000.0);
    return text;
}

std::string Problem(const std::string& interface, const InterfaceStatus& status, std::uint32_t wantedBitRate,
                    const std::vector<std::string>& present)
{
    using Found = InterfaceStatus::Found;
    // A status that could not be read yields no sentence, because nothing is known about the
    // interface.
    if (status.found == Found::Unreadable)
        return {};
    if (status.found == Found::NoSuchInterface) {
        if (present.empty())
            return "there is no network interface " + interface +
                " and no CAN interface at all: plug the adapter in (its kernel driver makes the interface) and "
                "look with ip -details link show";
        std::string names;
        for (const std::string& name : present)
            names += (names.empty() ? "" : ", ") + name;
        return "there is no network interface " + interface + "; the CAN interfaces here are " + names;
    }

    // The "type can bitrate" part is added only for a real controller with a wanted rate, since
    // vcan takes no bit rate. Example: for can1, down, wanting 250000, the result is "can1 is
    // down: sudo ip link set can1 up type can bitrate 250000".
    const std::string bringUp = "sudo ip link set " + interface + " up" +
        (status.controller && wantedBitRate != 0 ? " type can bitrate " + std::to_string(wantedBitRate)
                                                 : std::string());
    const std::string takeDown = "sudo ip link set " + interface + " down && ";
    // The checks run in a fixed order. A down interface is reported first, then a rate mismatch
    // (only when both rates are known), then the controller state.
    if (!status.up)
        return interface + " is down: " + bringUp;
    if (status.controller && wantedBitRate != 0 && status.bitRate != 0 && status.bitRate != wantedBitRate)
        return interface + " runs at " + FormatBitRate(status.bitRate) + ", the panel bus at " +
            FormatBitRate(wantedBitRate) + ": " + takeDown + bringUp;
    switch (status.state) {
    case ControllerState::BusOff:
        return interface +
            " is bus-off (its controller stopped after too many errors: check the wiring, the "
            "termination and the bit rate): sudo ip link set " +
            interface + " type can restart";
    case ControllerState::Stopped:
    case ControllerState::Sleeping: return interface + " is up but its controller is stopped: " + takeDown + bringUp;
    // The error-active, warning and passive states, as well as Unknown, can still carry a bus, so
    // they yield no sentence.
    default: return {};
    }
}

} // namespace kernel_can
