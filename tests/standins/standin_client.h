#pragma once
// A small C++ handle on a stand-in driver library (libpcanbasic.so, the J2534 stand-in), for
// tests and the simulated panel. It loads the library exactly as an adapter does (a bare name
// through the library search path, or a path), so both share one loaded copy, and reaches the
// hooks of standin_peer.h and standin_control.h.
#include "can/can_interface.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CStandinClient {
public:
    using Peer = std::function<void(const CanFrame& frame)>;

    explicit CStandinClient(const std::string& library);
    ~CStandinClient();
    CStandinClient(const CStandinClient&) = delete;
    CStandinClient& operator=(const CStandinClient&) = delete;

    // True when the library and its peer hooks were found; otherwise LoadError() says why.
    bool IsLoaded() const { return setPeer_ != nullptr && inject_ != nullptr; }
    const std::string& LoadError() const { return error_; }

    // Frames the adapter writes reach `peer` on the thread that wrote them, one frame at a time
    // (timeStamp 0, flags: extended and remote bits). An empty function removes the peer; this
    // waits for a callback in progress, so it must not be called from inside the peer.
    bool SetPeer(Peer peer);
    // Queues a frame for the adapter to read (flags: extended and remote bits; timeStamp is the
    // library's). False when the library dropped it (no open channel, filtered, queue full).
    bool Inject(const CanFrame& frame);

    // Fault and recording hooks (standin_control.h). Without them in the library these return
    // false, 0 or nothing.
    bool SetStatus(const std::string& function, std::uint32_t status);
    void ClearStatus(const std::string& function);
    // Only the next `calls` calls of `function` return `status`.
    bool FailCalls(const std::string& function, std::uint32_t status, int calls);
    void SetLastError(const std::string& text);
    int CallCount(const std::string& function) const;
    std::vector<std::string> CallHistory(const std::string& function) const;
    bool InjectRaw(const void* record, std::size_t size);
    void Reset();

private:
    static void Trampoline(void* context, const struct StandinFrame* frame);

    void* handle_ = nullptr;
    std::string error_;
    std::unique_ptr<Peer> peer_;

    void (*setPeer_)(void (*)(void*, const struct StandinFrame*), void*) = nullptr;
    int (*inject_)(const struct StandinFrame*) = nullptr;
    int (*setStatus_)(const char*, std::uint32_t) = nullptr;
    void (*clearStatus_)(const char*) = nullptr;
    int (*failCalls_)(const char*, std::uint32_t, int) = nullptr;
    void (*setLastError_)(const char*) = nullptr;
    int (*callCount_)(const char*) = nullptr;
    std::size_t (*callHistory_)(const char*, char*, std::size_t) = nullptr;
    int (*injectRaw_)(const void*, std::size_t) = nullptr;
    void (*reset_)() = nullptr;
};
