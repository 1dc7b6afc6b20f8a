#pragma once
// The SocketCAN adapter: the kernel's CAN interfaces, and Qt's virtual CAN bus for tests. Adapter
// names have the form "plugin:interface": "socketcan:can0" (a kernel CAN interface: a native
// controller, a PEAK adapter under the kernel's own driver, slcan0 for a serial adapter attached
// with slcand, vcan0) or "virtualcan:can0" (Qt's virtual CAN bus over TCP on this machine; the
// interface may also be a URL such as "virtualcan:tcp://127.0.0.1:35500/can0" to use another
// port); other Qt SerialBus plugins are opened by their names too.
//
// A kernel interface is a raw CAN socket of our own (kernel_socket.h): a reader thread fills the
// receive queue and tells when the interface goes down, comes back or goes away
// (TakeDeviceNotice); a write goes to the kernel at once, so a frame the kernel did not take is
// never reported as sent. A Qt CAN device may only be used from the thread it lives in, so it
// lives in a thread of its own with an event loop: ReadCanDevice pops frames from the receive
// queue that the device thread fills, WriteCanDevice pushes onto a transmit queue and wakes the
// device thread. Reads and writes may be called from any thread at any time; the other
// operations are called from one thread while no read or write is in progress.
#include "can/can_interface.h"
#include "can/socketcan/kernel_can.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Value of the "Adapter" setting that selects this adapter.
inline constexpr const char* kSocketCanAdapterSetting = "SocketCAN Adapter";

namespace socketcan_detail {
struct Channel;
class DeviceThread;
} // namespace socketcan_detail

class CSocketCan : public CCanInterface {
public:
    // Frames received while nobody reads are kept up to this count; later ones are dropped
    // and counted (DroppedFrameCount).
    static constexpr std::size_t kDefaultReceiveQueueLimit = 65536;
    // Frames written and not yet handed to the device; WriteCanDevice refuses more.
    static constexpr std::size_t kTransmitQueueLimit = 65536;

    // The kernel's CAN interfaces: the sysfs folder of network interfaces, the reader of an
    // interface's state, what sets the bit rate of a controller that is down and brings it up,
    // and what brings up an interface without a bit rate of its own (other ones in tests; empty
    // functions stand for the real ones).
    struct KernelView {
        std::string sysClassNet = "/sys/class/net";
        kernel_can::StatusReader readStatus = kernel_can::ReadStatus;
        kernel_can::Configurer configure = kernel_can::SetBitRateAndStart;
        std::function<bool(const std::string& interface, std::string& why)> bringUp = kernel_can::BringUp;
    };

    explicit CSocketCan(std::size_t receiveQueueLimit = kDefaultReceiveQueueLimit);
    explicit CSocketCan(KernelView kernel, std::size_t receiveQueueLimit = kDefaultReceiveQueueLimit);
    ~CSocketCan() override;
    CSocketCan(const CSocketCan&) = delete;
    CSocketCan& operator=(const CSocketCan&) = delete;

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    // Waits for the receive queue that the device thread fills.
    void WaitCanDevice(int timeoutMs) override;
    void WakeCanDevice() override;
    // A kernel interface that went down, came back up or went away; Qt's virtual bus whose server
    // ended.
    bool TakeDeviceNotice(DeviceNotice& notice) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;
    bool CanFinish(char* errText, std::size_t errTextSize) override;
    std::string OpenNotice() const override;
    std::string ListEntryFor(const std::string& typed) const override;

    // Received frames dropped because the receive queue was full, since construction.
    std::uint64_t DroppedFrameCount() const;

private:
    void CloseDevice();
    bool OpenKernelInterface(char* errText, std::size_t errTextSize, const std::string& name,
                             const std::string& interface, std::uint32_t bitRate);
    // Brings a kernel interface that is down up, a controller at `bitRate`, where the user may;
    // `refusal` says why not when the kernel refused.
    void PrepareKernelInterface(const std::string& interface, std::uint32_t bitRate, std::string& refusal) const;
    // What the user should know about the kernel interface `interface` in `status` for a bus at
    // `bitRate`: "" when it is ready.
    std::string KernelProblem(const std::string& interface, const kernel_can::InterfaceStatus& status,
                              std::uint32_t bitRate) const;

    KernelView kernel_;
    std::string notice_; // OpenNotice() of the device open now
    void DiscardReceived();

    std::shared_ptr<socketcan_detail::Channel> channel_;
    // Own device thread for every plugin but virtualcan (whose devices share one thread for the
    // whole process, see socket_can.cpp). Started on first use, stopped by CanFinish.
    std::unique_ptr<socketcan_detail::DeviceThread> ownThread_;
    socketcan_detail::DeviceThread* deviceThread_ = nullptr; // thread of the open device
    bool initialised_ = false;
    bool open_ = false;

    // Reader-side buffer: frames taken from the receive queue in one swap, handed out one at a
    // time. Touched only by the thread that calls ReadCanDevice.
    std::vector<CanFrame> readBuffer_;
    std::size_t readPos_ = 0;
};
