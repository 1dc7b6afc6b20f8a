#pragma once
// A simulated CANUSB on a pseudo-terminal: the driver opens Path() as its serial device, the
// fixture sits on the master side, answers the adapter's ASCII commands (CR = done, BEL =
// refused), records what it was told, and sends whatever received-frame lines a test asks for.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class FakeCanUsbDevice {
public:
    FakeCanUsbDevice();
    ~FakeCanUsbDevice();
    FakeCanUsbDevice(const FakeCanUsbDevice&) = delete;
    FakeCanUsbDevice& operator=(const FakeCanUsbDevice&) = delete;

    // The slave side, for the driver to open.
    const std::string& Path() const { return path_; }

    // --- behaviour
    // Commands beginning with `prefix` are answered with BEL.
    void Refuse(const std::string& prefix);
    // Only the next command beginning with `prefix` is answered with BEL.
    void RefuseNext(const std::string& prefix);
    // Every transmit command the device accepts also goes to `peer` (without its CR), on the
    // device's thread, after the answer was sent: the far side of the bus.
    void SetTransmitPeer(std::function<void(const std::string&)> peer);
    // A silent device reads its commands but answers none.
    void SetSilent(bool silent);
    // Answer transmit commands with a bare CR, as SLCAN devices other than the CANUSB do.
    void SetPlainTransmitAnswers(bool plain);

    // --- the far side of the bus
    // Writes raw bytes to the driver (lines must carry their own "\r").
    void Send(std::string_view bytes);
    // Closes the master side: the driver sees the device disappear. Later sends are ignored.
    void Vanish();

    // --- what the device was told (commands without their CR)
    std::vector<std::string> Commands() const;
    // The transmit commands (t, T, r, R) accepted while the channel was open.
    std::vector<std::string> Transmitted() const;
    bool IsOpen() const;
    std::string BitRate() const; // the last "Sn"/"sxxxx" command, "" before any
    bool TimeStamps() const; // "Z1" seen
    unsigned LineSpeed() const; // the terminal's output speed in baud as last set (0 if unknown)

    // Waits (at most `timeout`, a hang guard) until `done` holds; `done` runs under the
    // fixture's lock whenever a command arrives.
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool WaitForCommand(const std::string& command) const;

private:
    void Run();
    void Handle(const std::string& command);
    void WriteMaster(std::string_view bytes);

    std::string path_;
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex writeMutex_; // answers and test lines never interleave on the wire
    std::vector<std::string> refused_;
    std::vector<std::string> refusedOnce_;
    std::function<void(const std::string&)> transmitPeer_;
    bool silent_ = false;
    bool plainTransmitAnswers_ = false;
    std::vector<std::string> commands_;
    std::vector<std::string> transmitted_;
    bool open_ = false;
    std::string bitRate_;
    bool timeStamps_ = false;
    bool vanished_ = false;
};
