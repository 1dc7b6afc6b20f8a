#pragma once
// One open adapter: the serial device, a reader thread that turns incoming lines into a queue of
// received frames and into answers to commands, and the commands themselves.
//
// Threads: Read and Flush may run while Write runs on one or two other threads. Writes go to the
// device one command at a time (a command and its answer are never mixed with another command).
// Open and Close are called by one thread while no other call uses the channel.
#include "can/canusb/canusb_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace canusb {

// How long a command waits for the device's answer, and a write for room in the device.
constexpr std::chrono::milliseconds kAnswerTimeout{2000};

// The serial line speed of the adapters: FT232-based ones run their ASCII protocol at
// 3,000,000 baud (a full 1 Mbit/s bus needs about 2.4 Mbit/s of line); adapters whose USB chip
// is a FIFO ignore the setting.
constexpr std::uint32_t kDefaultLineSpeed = 3000000;

// A line speed as text ("3000000"): true for a standard speed the driver can set.
bool ParseLineSpeed(std::string_view text, std::uint32_t& baud);

class Channel {
public:
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Opens the serial device at `path` at `lineSpeed` baud (a speed ParseLineSpeed accepts),
    // sets it up and opens the CAN channel with the given bit-rate command ("S4", "s031C").
    // CANUSB_OK with `channel` set, or a CANUSB_ERR_* code (CANUSB_ERR_OPEN when the device
    // refuses the line speed). `systemError` is the errno behind a CANUSB_ERR_OPEN or
    // CANUSB_ERR_NO_DEVICE, else 0.
    static std::int32_t Open(const std::string& path, std::uint32_t lineSpeed, const std::string& bitRateCommand,
                             std::uint32_t acceptanceCode, std::uint32_t acceptanceMask, std::uint32_t flags,
                             std::unique_ptr<Channel>& channel, int& systemError);

    std::int32_t Read(CANMsg& msg);
    // Waits for a received frame: CANUSB_OK when one is queued, CANUSB_ERR_NO_MESSAGE after
    // the time-out, on WakeWaiter, when the device goes or when the channel closes.
    std::int32_t WaitForFrame(std::uint32_t timeoutMs);
    void WakeWaiter();
    std::int32_t Write(const CANMsg& msg);
    std::int32_t Flush();
    // Closes the CAN channel on the device (when it is still there), stops the reader thread and
    // closes the serial device. Later calls get CANUSB_ERR_NOT_OPEN.
    std::int32_t Close();

    CanUsbDrvCounters Counters() const;
    dev_t Device() const { return device_; }

private:
    enum class Outcome { Ok, Refused, Timeout, Gone, Closed };

    Channel() = default;
    std::int32_t Setup(const std::string& bitRateCommand, std::uint32_t acceptanceCode, std::uint32_t acceptanceMask,
                       std::uint32_t flags);
    // Sends one command and waits for its answer. Caller holds txMutex_.
    Outcome ExchangeLocked(std::string_view command);
    Outcome Exchange(std::string_view command);
    Outcome WriteAllLocked(const std::string& bytes, bool& partial);
    void StopReader();
    void ReaderLoop();
    void Feed(const char* bytes, std::size_t count);
    void EndLine();
    void OnAnswer(bool ok);
    void MarkGone();
    static std::int32_t CodeOf(Outcome outcome);

    int fd_ = -1;
    int wakePipe_[2] = {-1, -1};
    dev_t device_ = 0;
    std::thread reader_;
    std::chrono::steady_clock::time_point openedAt_ = std::chrono::steady_clock::now();

    // Transmit side: one command on the wire at a time.
    std::mutex txMutex_;
    std::atomic<bool> closed_{false}; // set under txMutex_, read anywhere
    bool resyncNeeded_ = false; // a command was cut short on the wire; guarded by txMutex_

    // Answer hand-off from the reader thread to the waiting command.
    std::mutex stateMutex_;
    std::condition_variable answerArrived_;
    bool awaiting_ = false;
    bool answered_ = false;
    bool answerOk_ = false;
    int skipAnswers_ = 0;
    bool gone_ = false;

    // Receive side.
    std::mutex rxMutex_;
    std::condition_variable rxChanged_; // signals the waiter of WaitForFrame
    std::deque<CANMsg> rxQueue_;
    bool wakeAsked_ = false; // guarded by rxMutex_
    bool rxGoneNews_ = false; // guarded by rxMutex_: the device went, not yet told to a waiter
    bool rxClosed_ = false; // guarded by rxMutex_

    // Reader thread only.
    std::string line_;
    bool lineBad_ = false;

    std::atomic<std::uint32_t> bytesReceived_{0};
    std::atomic<std::uint32_t> framesReceived_{0};
    std::atomic<std::uint32_t> rxOverruns_{0};
    std::atomic<std::uint32_t> garbledLines_{0};
    std::atomic<std::uint32_t> strayAnswers_{0};
    std::atomic<std::uint32_t> framesSent_{0};
};

} // namespace canusb
