#pragma once
// Puts a simulated panel on the far side of a stand-in driver library (libpcanbasic.so, the
// J2534 stand-in): every frame an adapter writes through the library reaches the panel, and
// every frame the panel transmits is queued in the library for the adapter to read. The
// library is loaded by the same name the adapter loads, so both share one loaded copy.
#include "standins/standin_client.h"
#include "sim/sim_panel.h"

#include <atomic>
#include <cstdint>
#include <string>

class CSimStandinBridge {
public:
    CSimStandinBridge(CSimPanel& panel, const std::string& library);
    ~CSimStandinBridge(); // Stop()
    CSimStandinBridge(const CSimStandinBridge&) = delete;
    CSimStandinBridge& operator=(const CSimStandinBridge&) = delete;

    // False when the library or its hooks were not found (LoadError() says why).
    bool IsLoaded() const { return client_.IsLoaded(); }
    const std::string& LoadError() const { return client_.LoadError(); }

    // Connects both directions and powers the panel on (if it is not running yet). False when
    // the library is not loaded or the bridge already runs.
    bool Start();
    // Disconnects, then powers the panel off.
    void Stop();

    // Panel frames the library dropped (no open channel, queue full).
    std::uint64_t Dropped() const { return dropped_.load(); }

private:
    CSimPanel& panel_;
    CStandinClient client_;
    bool started_ = false;
    std::atomic<std::uint64_t> dropped_{0};
};
