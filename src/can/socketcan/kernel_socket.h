#pragma once
// A kernel CAN interface (can0, slcan0, vcan0, ...) reached through a raw CAN socket of our own,
// with the kernel's link events beside it.
//
// A reader thread waits on the socket and on a route netlink socket that hears the kernel's link
// events, and hands what it reads to a sink: the frames (converted to CanFrame) in batches, and
// notices when the interface goes down, comes back up or goes away (its driver unloaded, the
// adapter unplugged). Writes go to the socket at once from the calling thread, so a write that
// returns true was taken by the kernel; one the kernel refuses for want of room (a full
// transmit queue on a busy bus) is tried again for about 100 ms.
#include "can/can_interface.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kernel_can {

class RawSocket {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // Called on the reader thread with every batch of frames received.
        virtual void Frames(const CanFrame* frames, std::size_t count) = 0;
        // Called on the reader thread, or on a writer's thread (a write that found the
        // interface down), once per change.
        virtual void Notice(DeviceNotice notice) = 0;
    };

    // How long a frame that the kernel has no room for is tried again, and how often.
    static constexpr int kRetryForMs = 100;
    static constexpr int kRetryEveryMs = 2;

    // Opens a raw CAN socket on `interface` (every frame, error frames included, not our own)
    // and starts the reader thread; `bitRate` (bit/s, 0 for none) is the rate the panel's bus
    // runs at, named in the sentence when the interface comes back at another. Null with the
    // reason in `why` when the socket cannot be opened.
    static std::unique_ptr<RawSocket> Open(const std::string& interface, std::uint32_t bitRate, Sink& sink,
                                           std::string& why);
    ~RawSocket(); // stops the reader thread and closes the sockets
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Sends one frame; safe from any thread, also from two at once. False with the sentence in
    // `why` when it did not go to the kernel: then it is not on the bus either.
    bool Write(const CanFrame& frame, std::string& why);

    const std::string& Interface() const { return interface_; }
    // Frames the kernel dropped because the socket's receive buffer was full.
    std::uint64_t KernelDrops() const { return kernelDrops_.load(std::memory_order_relaxed); }

    // The sentences, also used by the adapter.
    static std::string DownSentence(const std::string& interface, std::uint32_t bitRate);
    static std::string LostSentence(const std::string& interface);

private:
    RawSocket(std::string interface, std::uint32_t bitRate, int index, Sink& sink);
    void Run();
    // Reads everything waiting on the CAN socket; false once the interface is gone.
    bool DrainFrames();
    // Reads the link events waiting on the netlink socket; false once the interface is gone.
    bool DrainLinkEvents();
    void SayDown();
    void SayUp();
    void SayLost();

    const std::string interface_;
    const std::uint32_t bitRate_;
    const int index_;
    Sink& sink_;
    int canFd_ = -1;
    int linkFd_ = -1; // route netlink, RTMGRP_LINK; -1 when the kernel would not give one
    int stopFd_ = -1; // eventfd that ends the reader thread
    std::atomic<bool> down_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> kernelDrops_{0};
    std::uint32_t lastDropCount_ = 0; // reader thread only
    std::thread reader_;
};

} // namespace kernel_can
