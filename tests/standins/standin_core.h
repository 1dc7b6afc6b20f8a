#pragma once
// Parts shared by the stand-in driver libraries: call records with forced statuses, the peer that
// receives written frames, and text formatting. Compiled into each stand-in library separately
// (hidden symbols), so each library has its own state.
#include "standins/standin_control.h"
#include "standins/standin_peer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace standin {

// Counts and argument lines of the calls, and the statuses tests force on them.
class CallLog {
public:
    // Counts a call of `function` and keeps its argument line. Returns true, with the forced
    // status in `status`, when the call must fail with it.
    bool Enter(const char* function, std::string arguments, std::uint32_t& status);
    // `calls` < 0: until Unforce; otherwise only the next `calls` calls fail.
    void Force(const char* function, std::uint32_t status, int calls = -1);
    void Unforce(const char* function);
    int Count(const char* function);
    std::string History(const char* function);
    void Reset();

private:
    static constexpr std::size_t kHistoryLines = 64;
    struct Entry {
        int count = 0;
        std::deque<std::string> lines;
        bool forced = false;
        int forcedCalls = -1; // calls left to fail; -1 = no limit
        std::uint32_t status = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

CallLog& Calls();

// Hands written frames to the peer. Callbacks run under a lock, so setting a new peer waits
// for callbacks in progress, and the peer sees one frame at a time.
void DeliverToPeer(const StandinFrame& frame);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

// Microseconds since the library was loaded.
std::uint64_t MicrosSinceLoad();

// Provided by each stand-in library.
bool IsEntryPoint(const char* function);

} // namespace standin
