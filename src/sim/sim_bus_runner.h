#pragma once
// Puts a simulated panel on a bus reached through any adapter (for instance the SocketCAN
// adapter on Qt's virtual CAN bus, or an adapter over a stand-in driver library): a thread of
// its own polls ReadCanDevice and hands every frame to the panel, and the panel's transmissions
// go out through WriteCanDevice on the panel's worker thread. The adapter must be open before
// Start() and stay open until Stop(); the runner neither opens nor closes it.
#include "can/can_interface.h"
#include "sim/sim_panel.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CSimBusRunner {
public:
    CSimBusRunner(CCanInterface& adapter, CSimPanel& panel);
    ~CSimBusRunner(); // Stop()
    CSimBusRunner(const CSimBusRunner&) = delete;
    CSimBusRunner& operator=(const CSimBusRunner&) = delete;

    // Connects the panel's sink to the adapter, starts the read thread and powers the panel on
    // (if it is not running yet). False if already started.
    bool Start();
    // Ends the read thread, powers the panel off and disconnects its sink.
    void Stop();

    std::uint64_t FramesRead() const { return framesRead_.load(); }
    std::uint64_t FramesWritten() const { return framesWritten_.load(); }
    std::uint64_t WriteFailures() const { return writeFailures_.load(); }

private:
    void ReadLoop();

    CCanInterface& adapter_;
    CSimPanel& panel_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> framesRead_{0};
    std::atomic<std::uint64_t> framesWritten_{0};
    std::atomic<std::uint64_t> writeFailures_{0};
};
