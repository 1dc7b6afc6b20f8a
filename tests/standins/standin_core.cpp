#include "standins/standin_core.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace standin {

bool CallLog::Enter(const char* function, std::string arguments, std::uint32_t& status)
{
    std::lock_guard lock(mutex_);
    // operator[] creates the entry on the first call, so every called function gets counted and
    // recorded.
    Entry& entry = entries_[function];
    ++entry.count;
    entry.lines.push_back(std::move(arguments));
    // Only the latest kHistoryLines lines are kept, and the oldest is dropped first.
    if (entry.lines.size() > kHistoryLines)
        entry.lines.pop_front();
    // status is filled even when nothing is forced. Callers use it only when Enter returns true.
    status = entry.status;
    if (!entry.forced)
        return false;
    // Example: after Force(f, s, 2), the next two calls return true. The second brings forcedCalls
    // to 0 and clears forced, so the third returns false. A negative count is never decremented
    // and stays forced until Unforce.
    if (entry.forcedCalls > 0 && --entry.forcedCalls == 0)
        entry.forced = false;
    return true;
}

void CallLog::Force(const char* function, std::uint32_t status, int calls)
{
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[function];
    // A count of 0 clears any forcing.
    entry.forced = calls != 0;
    entry.forcedCalls = calls;
    entry.status = status;
}

void CallLog::Unforce(const char* function)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(function);
    if (it != entries_.end())
        it->second.forced = false;
}

int CallLog::Count(const char* function)
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(function);
    return it == entries_.end() ? 0 : it->second.count;
}

std::string CallLog::History(const char* function)
{
    std::lock_guard lock(mutex_);
    std::string text;
    auto it = entries_.find(function);
    if (it == entries_.end())
        return text;
    for (const std::string& line : it->second.lines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

void CallLog::Reset()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

CallLog& Calls()
{
    // A function-local static, built on first use. Since C++11 its initialisation is thread-safe.
    static CallLog log;
    return log;
}

namespace {

std::mutex g_peerMutex;
StandinTxCallback g_peerCallback = nullptr;
void* g_peerContext = nullptr;

// Taken during the library's static initialisation, so MicrosSinceLoad counts from load time.
const auto g_loadTime = std::chrono::steady_clock::now();

} // namespace

void DeliverToPeer(const StandinFrame& frame)
{
    // The lock is held while the callback runs, which makes StandinSetPeer wait for a callback in
    // progress. A callback that calls StandinSetPeer would block on this lock.
    std::lock_guard lock(g_peerMutex);
    if (g_peerCallback != nullptr)
        g_peerCallback(g_peerContext, &frame);
}

std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Output longer than 511 characters is cut off.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        // Example: the bytes 0x0A and 0xFF give "0A FF".
        text += Format("%02X", bytes[i]);
    }
    return text;
}

std::uint64_t MicrosSinceLoad()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - g_loadTime).count());
}

} // namespace standin

STANDIN_EXPORT void StandinSetPeer(StandinTxCallback callback, void* context)
{
    std::lock_guard lock(standin::g_peerMutex);
    standin::g_peerCallback = callback;
    // The context is dropped together with the callback, so clearing the callback forgets both.
    standin::g_peerContext = callback != nullptr ? context : nullptr;
}

STANDIN_EXPORT int StandinSetStatus(const char* function, uint32_t status)
{
    if (function == nullptr || !standin::IsEntryPoint(function))
        return 0;
    standin::Calls().Force(function, status);
    return 1;
}

STANDIN_EXPORT int StandinFailCalls(const char* function, uint32_t status, int calls)
{
    if (function == nullptr || !standin::IsEntryPoint(function))
        return 0;
    standin::Calls().Force(function, status, calls);
    return 1;
}

STANDIN_EXPORT void StandinClearStatus(const char* function)
{
    if (function != nullptr)
        standin::Calls().Unforce(function);
}

STANDIN_EXPORT int StandinCallCount(const char* function)
{
    return function == nullptr ? 0 : standin::Calls().Count(function);
}

STANDIN_EXPORT size_t StandinCallHistory(const char* function, char* text, size_t size)
{
    const std::string history = function == nullptr ? std::string() : standin::Calls().History(function);
    if (text != nullptr && size > 0) {
        // Example: a 10-character history with size 4 writes 3 characters and a NUL, and returns
        // 10 so the caller can size a buffer and call again. A null text or size 0 writes nothing.
        const std::size_t n = history.size() < size - 1 ? history.size() : size - 1;
        std::memcpy(text, history.data(), n);
        text[n] = '\0';
    }
    return history.size();
}
