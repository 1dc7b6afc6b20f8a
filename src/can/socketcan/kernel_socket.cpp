/*
 * Wraps one kernel CAN interface as a raw CAN socket plus a route netlink socket, with a reader
 * thread that turns both into calls on a Sink. Open checks the name, finds its index, opens and
 * binds the CAN socket, subscribes to link events where the kernel allows, creates the stop
 * eventfd, reads the starting status and only then starts the reader. Run waits on the stop, CAN
 * and link descriptors, and DrainFrames and DrainLinkEvents empty them, reporting changes through
 * SayDown, SayUp and SayLost, whose down_ and lost_ flags allow one notice per change. Write runs
 * on the caller's thread and shares those flags with the reader; the destructor signals the
 * eventfd, joins the reader, then closes the descriptors.
 */
#include "can/socketcan/kernel_socket.h"

#include "can/socketcan/kernel_can.h"
#include "config/debug_log.h"

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace kernel_can {

namespace {

// Frames taken from the socket in one call.
constexpr unsigned kBatch = 64;
// The receive buffer asked for: room for a few thousand frames while the reader is busy (the
// kernel caps it at net.core.rmem_max unless the program may exceed that).
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

std::string ErrorText(int error)
{
    // Copied into a string at once, since the text strerror returns may be overwritten by a later
    // call.
    return std::strerror(error);
}

void CloseFd(int& fd)
{
    // Setting -1 makes a second call a no-op, so the destructor may close descriptors that a
    // failed Open already closed or never opened.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Milliseconds since 1970, cut to 32 bits, as every adapter of this program stamps frames.
std::uint32_t StampOf(const timeval& time)
{
    // Example: tv_sec 2 and tv_usec 999999 give 2000 + 999 = 2999 ms, so the sub-millisecond part
    // is dropped. Cutting to 32 bits wraps the stamp every 2^32 ms, about 49.7 days.
    const auto ms = static_cast<std::uint64_t>(time.tv_sec) * 1000u + static_cast<std::uint64_t>(time.tv_usec) / 1000u;
    return static_cast<std::uint32_t>(ms);
}

CanFrame ToCanFrame(const can_frame& in)
{
    CanFrame out;
    // The error flag is tested first, so an error frame takes the status flag and its class bits
    // as id, whatever other flag bits it carries.
    if ((in.can_id & CAN_ERR_FLAG) != 0) {
        // The error class bits of linux/can/error.h, the details in the data.
        out.flags = kFrameStatus;
        out.id = in.can_id & CAN_ERR_MASK;
    } else if ((in.can_id & CAN_EFF_FLAG) != 0) {
        out.flags = kFrameExtended;
        out.id = in.can_id & CAN_EFF_MASK;
    } else {
        out.id = in.can_id & CAN_SFF_MASK;
    }
    // Remote is set only for non-error frames, since an error frame's id holds class bits rather
    // than a request.
    if ((in.can_id & CAN_RTR_FLAG) != 0 && (in.can_id & CAN_ERR_FLAG) == 0)
        out.flags |= kFrameRemote;
    // The length is capped at 8, so the copy never reads past the kernel frame's 8 data bytes; a
    // remote frame keeps its length but copies no data.
    out.length = std::min<std::uint8_t>(in.len, 8);
    if ((out.flags & kFrameRemote) == 0)
        std::memcpy(out.data, in.data, out.length);
    return out;
}

can_frame ToKernelFrame(const CanFrame& in)
{
    can_frame out{};
    // The id goes in unmasked, and the extended and remote flags are ORed on top of it.
    out.can_id = in.id;
    if ((in.flags & kFrameExtended) != 0)
        out.can_id |= CAN_EFF_FLAG;
    // The same cap of 8 bounds the copy from the caller's data; for a remote frame the length is
    // the one requested.
    out.len = std::min<std::uint8_t>(in.length, 8);
    if ((in.flags & kFrameRemote) != 0)
        out.can_id |= CAN_RTR_FLAG; // a remote frame carries its length and no data
    else
        std::memcpy(out.data, in.data, out.len);
    return out;
}

} // namespace

std::string RawSocket::DownSentence(const std::string& interface, std::uint32_t bitRate)
{
    // The status is read again, so the sentence describes the interface as the kernel sees it now;
    // a missing or unreadable interface gets only the short sentence.
    InterfaceStatus status = ReadStatus(interface);
    if (status.found != InterfaceStatus::Found::Yes)
        return interface + " is down";
    status.up = false; // whatever the kernel says by now: the frame met a down interface
    return Problem(interface, status, bitRate);
}

// Built from the name alone, with no kernel query, because the interface it describes no longer
// exists.
std::string RawSocket::LostSentence(const std::string& interface)
{
    return interface +
        " has gone away (its driver was unloaded, or the adapter unplugged): nothing more is sent or received "
        "on it; plug it in again and open it again";
}

RawSocket::RawSocket(std::string interface, std::uint32_t bitRate, int index, Sink& sink)
    : interface_(std::move(interface)), bitRate_(bitRate), index_(index), sink_(sink)
{}

std::unique_ptr<RawSocket> RawSocket::Open(const std::string& interface, std::uint32_t bitRate, Sink& sink,
                                           std::string& why)
{
    // Rejected before any system call: an empty name, one too long for IF_NAMESIZE with its
    // terminator, or one holding '/', all reported as ENODEV. "can0" passes.
    if (interface.empty() || interface.size() >= IF_NAMESIZE || interface.find('/') != std::string::npos) {
        why = ErrorText(ENODEV);
        return nullptr;
    }
    const unsigned index = if_nametoindex(interface.c_str());
    if (index == 0) {
        // if_nametoindex may return 0 without setting errno, so ENODEV stands in for a zero errno.
        why = ErrorText(errno != 0 ? errno : ENODEV);
        return nullptr;
    }
    // Owned at once, so every early return below closes what was already opened through the
    // destructor; the reader is not yet started, so nothing is joined.
    std::unique_ptr<RawSocket> socket(new RawSocket(interface, bitRate, static_cast<int>(index), sink));
    // Non-blocking, so the drain loops end on EAGAIN instead of blocking the reader.
    socket->canFd_ = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (socket->canFd_ < 0) {
        why = ErrorText(errno); // e.g. "Address family not supported by protocol": no CAN in this kernel
        return nullptr;
    }
    const int fd = socket->canFd_;
    // Every error frame the controller reports; frames of our own are not handed back.
    const can_err_mask_t errors = CAN_ERR_MASK;
    // Results are not checked: without these options the socket still works, only without error
    // frames, SCM_TIMESTAMP stamps or drop counts.
    setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN; without it the plain option is tried, which the kernel
    // caps at rmem_max.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    // Binding to this index limits the socket to this one interface.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = ErrorText(errno);
        return nullptr;
    }

    // The kernel's link events: the interface going down, coming up, going away. Without them
    // (a kernel that refuses) a down interface is still noticed by the next frame sent.
    socket->linkFd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket->linkFd_ >= 0) {
        sockaddr_nl groups{};
        groups.nl_family = AF_NETLINK;
        groups.nl_groups = RTMGRP_LINK;
        // On failure linkFd_ goes back to -1, and Run then polls only the stop and CAN
        // descriptors.
        if (::bind(socket->linkFd_, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
            DebugLine("SocketCAN %s: no link events: %s", interface.c_str(), std::strerror(errno));
            CloseFd(socket->linkFd_);
        }
    } else {
        DebugLine("SocketCAN %s: no link events: %s", interface.c_str(), std::strerror(errno));
    }
    // Unlike the netlink socket this one is required: without it the destructor has no way to end
    // the reader's poll.
    socket->stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (socket->stopFd_ < 0) {
        why = ErrorText(errno);
        return nullptr;
    }
    // Read after the events are subscribed to, so that no change falls between the two.
    const InterfaceStatus status = ReadStatus(interface);
    // down_ starts true only for an interface that is found and not up; a missing or unreadable
    // one starts false, so a later down is still reported.
    socket->down_.store(status.found == InterfaceStatus::Found::Yes && !status.up);
    // Started last, so every descriptor is set before Run reads them; they stay unchanged until
    // the destructor has joined the thread.
    socket->reader_ = std::thread(&RawSocket::Run, socket.get());
    return socket;
}

RawSocket::~RawSocket()
{
    // Open's failure paths return before the thread starts, so only a started reader is signalled
    // and joined.
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        // One write makes the eventfd readable, which Run checks first on each wake.
        if (::write(stopFd_, &one, sizeof one) < 0)
            DebugLine("SocketCAN %s: the reader was not told to stop: %s", interface_.c_str(), std::strerror(errno));
        reader_.join();
    }
    // Closed only after the join, so the reader never polls a closed descriptor.
    CloseFd(canFd_);
    CloseFd(linkFd_);
    CloseFd(stopFd_);
}

bool RawSocket::Write(const CanFrame& frame, std::string& why)
{
    // After loss no system call is made; every later write gets the same sentence.
    if (lost_.load()) {
        why = LostSentence(interface_);
        return false;
    }
    const can_frame out = ToKernelFrame(frame);
    // The deadline is fixed once per frame: with 100 ms and 2 ms waits that is about 50 attempts.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryForMs);
    for (;;) {
        const ssize_t written = ::write(canFd_, &out, sizeof out);
        if (written == static_cast<ssize_t>(sizeof out))
            return true;
        // A short write is treated as EIO and falls to the last branch.
        const int error = written < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (error == ENOBUFS || error == EAGAIN) {
            // No room in the interface's transmit queue (or the socket's buffer): the bus is busy,
            // or nothing on it acknowledges frames. Tried again for a while, then given up.
            if (std::chrono::steady_clock::now() < giveUpAt) {
                pollfd room{canFd_, POLLOUT, 0};
                // EAGAIN from the non-blocking socket waits up to 2 ms for POLLOUT; ENOBUFS is
                // waited out with a plain sleep.
                if (error == EAGAIN)
                    ::poll(&room, 1, kRetryEveryMs);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryEveryMs));
                continue;
            }
            why = interface_ + " had no room for the frame for " + std::to_string(kRetryForMs) + " ms (" +
                ErrorText(error) + "): its transmit queue stays full (is anything on the bus acknowledging frames?)";
            return false;
        }
        if (error == ENETDOWN) {
            // SayDown reports the change once, however many writes fail on the down interface.
            SayDown();
            why = DownSentence(interface_, bitRate_);
            return false;
        }
        if (error == ENODEV || error == ENXIO) {
            SayLost();
            why = LostSentence(interface_);
            return false;
        }
        why = ErrorText(error);
        return false;
    }
}

void RawSocket::Run()
{
    // The stop descriptor comes first, so a stop request wins over waiting frames or events.
    pollfd fds[3] = {{stopFd_, POLLIN, 0}, {canFd_, POLLIN, 0}, {linkFd_, POLLIN, 0}};
    const nfds_t count = linkFd_ >= 0 ? 3 : 2;
    for (;;) {
        // No timeout: only readiness on one of the descriptors ends the wait.
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            DebugLine("SocketCAN %s: the reader stops: %s", interface_.c_str(), std::strerror(errno));
            return;
        }
        // Any revents, POLLERR or POLLHUP included, ends the thread.
        if (fds[0].revents != 0)
            return;
        // Link events first: a frame error that follows a change is then told after it.
        if (count > 2 && fds[2].revents != 0 && !DrainLinkEvents())
            return;
        // False means the interface is gone; the thread then ends and the object waits for its
        // destructor.
        if (fds[1].revents != 0 && !DrainFrames())
            return;
    }
}

bool RawSocket::DrainFrames()
{
    // Buffers for one batch of 64 on the reader's stack, each frame with its own control buffer.
    can_frame frames[kBatch];
    iovec vectors[kBatch];
    mmsghdr messages[kBatch];
    // Each message's ancillary data: its time stamp and the kernel's drop count.
    alignas(cmsghdr) unsigned char control[kBatch][CMSG_SPACE(sizeof(timeval)) + CMSG_SPACE(sizeof(std::uint32_t))];
    std::vector<CanFrame> batch;
    batch.reserve(kBatch);
    for (;;) {
        // Rebuilt each round because recvmmsg overwrites msg_len and msg_controllen.
        for (unsigned i = 0; i < kBatch; ++i) {
            vectors[i] = {&frames[i], sizeof frames[i]};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = control[i];
            messages[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        const int received = ::recvmmsg(canFd_, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return true;
            if (error == EINTR)
                continue;
            // Reading goes on after a down, so frames queued before it are still delivered.
            if (error == ENETDOWN) {
                // Told once per change; what was queued before may still follow.
                SayDown();
                continue;
            }
            if (error == ENODEV || error == ENXIO) {
                SayLost();
                return false;
            }
            // Other errors end this drain only; poll wakes the reader again while the socket stays
            // readable.
            DebugLine("SocketCAN %s: read failed: %s", interface_.c_str(), std::strerror(error));
            return true;
        }
        batch.clear();
        for (int i = 0; i < received; ++i) {
            // Any message of another length is skipped.
            if (messages[i].msg_len != sizeof(can_frame))
                continue; // not a classic CAN frame
            CanFrame frame = ToCanFrame(frames[i]);
            for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
                if (c->cmsg_level != SOL_SOCKET)
                    continue;
                if (c->cmsg_type == SCM_TIMESTAMP && c->cmsg_len >= CMSG_LEN(sizeof(timeval))) {
                    timeval stamp{};
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                    frame.timeStamp = StampOf(stamp);
                } else if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
                    std::uint32_t drops = 0;
                    std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                    // SO_RXQ_OVFL reports a running total, so only the growth is added: last 10
                    // and now 13 add 3. Unsigned subtraction stays right when the 32-bit total
                    // wraps.
                    if (drops != lastDropCount_) {
                        kernelDrops_.fetch_add(drops - lastDropCount_, std::memory_order_relaxed);
                        DebugLine("SocketCAN %s: the kernel dropped %u frames (receive buffer full)",
                                  interface_.c_str(), drops - lastDropCount_);
                        lastDropCount_ = drops;
                    }
                }
            }
            if ((frame.flags & kFrameStatus) != 0)
                DebugLine("SocketCAN %s: error frame, class 0x%X", interface_.c_str(), frame.id);
            batch.push_back(frame);
        }
        // The sink is called once per batch, and only when some frame was kept.
        if (!batch.empty())
            sink_.Frames(batch.data(), batch.size());
        // Fewer than 64 means the queue is empty; a full batch may leave more, so the loop reads
        // again.
        if (static_cast<unsigned>(received) < kBatch)
            return true;
    }
}

bool RawSocket::DrainLinkEvents()
{
    // One receive may hold several netlink messages; all are walked below.
    alignas(nlmsghdr) unsigned char buffer[16384];
    for (;;) {
        const ssize_t received = ::recv(linkFd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return true;
            if (error == EINTR)
                continue;
            // ENOBUFS on a netlink socket means events overflowed and some are lost.
            if (error == ENOBUFS) {
                // Events were lost: ask the kernel how the interface is now.
                const InterfaceStatus status = ReadStatus(interface_);
                // An Unreadable status changes nothing; only a definite answer is reported.
                if (status.found == InterfaceStatus::Found::NoSuchInterface) {
                    SayLost();
                    return false;
                }
                if (status.found == InterfaceStatus::Found::Yes) {
                    if (status.up)
                        SayUp();
                    else
                        SayDown();
                }
                continue;
            }
            DebugLine("SocketCAN %s: link events stop: %s", interface_.c_str(), std::strerror(error));
            return true;
        }
        bool gone = false;
        // The callback returns false on deletion, and gone carries that out of it to end the
        // reader.
        ForEachNetlinkMessage(buffer, static_cast<std::size_t>(received),
                              [&](const nlmsghdr& header, const unsigned char* message) {
                                  // Other message types, and messages too short for an ifinfomsg,
                                  // are passed over before anything is copied.
                                  if ((header.nlmsg_type != RTM_NEWLINK && header.nlmsg_type != RTM_DELLINK) ||
                                      header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                                      return true;
                                  ifinfomsg info{};
                                  // Copied out rather than cast, so the buffer's alignment after
                                  // the header does not matter.
                                  std::memcpy(&info, message + NLMSG_HDRLEN, sizeof info);
                                  // Every interface's link events arrive on this group; only this
                                  // index counts.
                                  if (info.ifi_index != index_)
                                      return true;
                                  if (header.nlmsg_type == RTM_DELLINK) {
                                      SayLost();
                                      gone = true;
                                      return false;
                                  }
                                  // IFF_UP is the administrative flag: up or down as set with ip
                                  // link.
                                  if ((info.ifi_flags & IFF_UP) != 0)
                                      SayUp();
                                  else
                                      SayDown();
                                  return true;
                              });
        if (gone)
            return false;
    }
}

void RawSocket::SayDown()
{
    // Both the reader and a writer may call this; exchange lets only the caller that flips down_
    // from false to true send the notice, and nothing is said once the interface is lost.
    if (lost_.load() || down_.exchange(true))
        return;
    const std::string mend = DownSentence(interface_, bitRate_);
    DebugLine("SocketCAN %s: down", interface_.c_str());
    // "can0 is down: sudo ip link set can0 up ..." becomes "can0 went down ...: sudo ...".
    const std::string prefix = interface_ + " is down";
    std::string sentence = interface_ + " went down: nothing is sent or received until it is up again";
    // Example: mend "can0 is down: sudo ip link set can0 up" appends ": sudo ip link set can0 up"
    // to the sentence; a mend of just "can0 is down" adds nothing.
    if (mend.rfind(prefix, 0) == 0 && mend.size() > prefix.size())
        sentence += mend.substr(prefix.size());
    sink_.Notice({DeviceNotice::Kind::Down, sentence});
}

void RawSocket::SayUp()
{
    // A notice goes out only when down_ was true, so an up event for an interface already up says
    // nothing.
    if (lost_.load() || !down_.exchange(false))
        return;
    DebugLine("SocketCAN %s: up again", interface_.c_str());
    std::string sentence = interface_ + " is up again; listening goes on";
    // The fresh status may show a problem such as another bit rate; an empty result adds nothing.
    if (const std::string problem = Problem(interface_, ReadStatus(interface_), bitRate_); !problem.empty())
        sentence += "; " + problem;
    sink_.Notice({DeviceNotice::Kind::Up, sentence});
}

void RawSocket::SayLost()
{
    // Loss is final: the first caller sends the notice, and lost_ then silences SayDown and SayUp.
    if (lost_.exchange(true))
        return;
    DebugLine("SocketCAN %s: gone", interface_.c_str());
    sink_.Notice({DeviceNotice::Kind::Lost, LostSentence(interface_)});
}

} // namespace kernel_can
