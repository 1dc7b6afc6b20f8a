// Stand-in for an SAE J2534 (04.04) pass-thru library, built for tests only. It exports the
// fourteen PassThru entry points with the binary interface the J2534 adapter declares, serves one
// device with one CAN channel, and puts a peer that the test controls on the far side of the bus
// (standin_peer.h). Compiling with -DSTANDIN_OMIT_<entry point> leaves that entry point out.
#include "can/j2534/passthru_abi.h"
#include "standins/standin_core.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

using namespace passthru;

namespace {

// These are the only device and channel ids that are accepted. Any other id, or a valid one used
// while the device is closed or the channel is disconnected, fails with an invalid-id status.
constexpr std::uint32_t kDeviceId = 0x1001;
constexpr std::uint32_t kChannelId = 0x2001;
// Filter ids count up from here. Close and Connect empty the filter list but do not restart the
// count; only StandinReset does.
constexpr std::uint32_t kFirstFilterId = 0x3001;
// A filter compares at most 12 leading bytes of Data. That covers the four id bytes plus up to
// eight data bytes, the same 4..12 range that PassThruWriteMsgs accepts.
constexpr std::size_t kMaxFilters = 10;
constexpr std::size_t kMaxFilterBytes = 12;
// Once this many messages are waiting, Queue refuses new ones and returns 0 rather than dropping
// old ones.
constexpr std::size_t kQueueLimit = 4096;

// One pass filter. A message matches when each of its first `size` Data bytes, ANDed with mask,
// equals pattern.
struct Filter {
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    std::uint8_t mask[kMaxFilterBytes] = {};
    std::uint8_t pattern[kMaxFilterBytes] = {};
};

// g_mutex guards every variable below. g_received is notified on each queued message and on close,
// disconnect and reset, so a blocked PassThruReadMsgs wakes up and sees the change.
std::mutex g_mutex;
std::condition_variable g_received;
bool g_deviceOpen = false;
bool g_connected = false;
std::vector<Filter> g_filters;
std::uint32_t g_nextFilterId = kFirstFilterId;
std::deque<Message> g_queue;
std::string g_lastError;
// Set through StandinSetLastError. While it is non-empty, it replaces the description of every
// failure.
std::string g_lastErrorOverride;

// Sets the last error text (under g_mutex) and returns the status.
Status Fail(Status status, const char* description)
{
    // A non-empty override wins, so a test can fix the text that PassThruGetLastError returns no
    // matter which check failed.
    g_lastError = g_lastErrorOverride.empty() ? std::string(description) : g_lastErrorOverride;
    return status;
}

// A forced status: the call does nothing else.
Status Forced(Status status)
{
    // Forced takes g_mutex itself, so callers use it before they lock, right after the call log
    // reports a forced status.
    std::lock_guard lock(g_mutex);
    return Fail(status, "Forced failure");
}

// Runs with g_mutex held, called from Queue. Filters are OR-ed and bytes within one filter are
// AND-ed. With no filters nothing passes. Example: mask 00 00 07 FF and pattern 00 00 07 90 pass
// id 0x790 but reject 0x791.
bool PassesFilters(const Message& message)
{
    for (const Filter& filter : g_filters) {
        bool pass = true;
        for (std::uint32_t i = 0; i < filter.size && pass; ++i)
            pass = (message.Data[i] & filter.mask[i]) == filter.pattern[i];
        if (pass)
            return true;
    }
    return false;
}

// Returns 1 when the message was queued and 0 when the channel is disconnected, the queue is full,
// or a filtered message matches no filter. When `filtered` is false the filters are skipped, but
// the connection and the limit still apply.
int Queue(const Message& message, bool filtered)
{
    std::lock_guard lock(g_mutex);
    if (!g_connected || g_queue.size() >= kQueueLimit || (filtered && !PassesFilters(message)))
        return 0;
    g_queue.push_back(message);
    g_received.notify_all();
    return 1;
}

} // namespace

namespace standin {

// Exact, case-sensitive match against the fourteen exported names.
bool IsEntryPoint(const char* function)
{
    static const char* const kNames[] = {"PassThruOpen",
                                         "PassThruClose",
                                         "PassThruConnect",
                                         "PassThruDisconnect",
                                         "PassThruReadMsgs",
                                         "PassThruWriteMsgs",
                                         "PassThruStartPeriodicMsg",
                                         "PassThruStopPeriodicMsg",
                                         "PassThruStartMsgFilter",
                                         "PassThruStopMsgFilter",
                                         "PassThruSetProgrammingVoltage",
                                         "PassThruReadVersion",
                                         "PassThruGetLastError",
                                         "PassThruIoctl"};
    for (const char* name : kNames)
        if (std::strcmp(name, function) == 0)
            return true;
    return false;
}

} // namespace standin

#ifndef STANDIN_OMIT_PassThruOpen
// Each entry point first reports its name and argument text to the call log. When Enter returns
// true, the call returns the status placed in `forced` and changes no state. A null name is logged
// as "null".
STANDIN_EXPORT Status PassThruOpen(void* name, std::uint32_t* deviceId)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruOpen", name == nullptr ? "null" : static_cast<const char*>(name), forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    // The null pointer is checked before the open state. Only one open is allowed until Close or
    // StandinReset.
    if (deviceId == nullptr)
        return Fail(kErrNullParameter, "PassThruOpen: no device id pointer");
    if (g_deviceOpen)
        return Fail(kErrDeviceInUse, "Device already open");
    g_deviceOpen = true;
    *deviceId = kDeviceId;
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruClose
// Closing also drops the channel, filters and queued messages, and wakes any blocked read so it
// returns instead of waiting out its timeout.
STANDIN_EXPORT Status PassThruClose(std::uint32_t deviceId)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruClose", standin::Format("%u", deviceId), forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    if (!g_deviceOpen || deviceId != kDeviceId)
        return Fail(kErrInvalidDeviceId, "Invalid device id");
    g_deviceOpen = false;
    g_connected = false;
    g_filters.clear();
    g_queue.clear();
    g_received.notify_all();
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruConnect
// Checks run in this order: device, pointer, protocol, channel in use. That order decides which
// error a call with several faults gets. Flags and baud rate are only logged.
STANDIN_EXPORT Status PassThruConnect(std::uint32_t deviceId, std::uint32_t protocolId, std::uint32_t flags,
                                      std::uint32_t baudRate, std::uint32_t* channelId)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruConnect",
                               standin::Format("%u %u 0x%X %u", deviceId, protocolId, flags, baudRate), forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    if (!g_deviceOpen || deviceId != kDeviceId)
        return Fail(kErrInvalidDeviceId, "Invalid device id");
    if (channelId == nullptr)
        return Fail(kErrNullParameter, "PassThruConnect: no channel id pointer");
    if (protocolId != kProtocolCan)
        return Fail(kErrInvalidProtocolId, "Only CAN is served");
    if (g_connected)
        return Fail(kErrChannelInUse, "Channel in use");
    g_connected = true;
    // A new channel starts with no filters, so filtered injections are dropped until
    // PassThruStartMsgFilter adds one.
    g_filters.clear();
    g_queue.clear();
    *channelId = kChannelId;
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruDisconnect
STANDIN_EXPORT Status PassThruDisconnect(std::uint32_t channelId)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruDisconnect", standin::Format("%u", channelId), forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    if (!g_connected || channelId != kChannelId)
        return Fail(kErrInvalidChannelId, "Invalid channel id");
    g_connected = false;
    g_filters.clear();
    g_queue.clear();
    g_received.notify_all();
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruReadMsgs
STANDIN_EXPORT Status PassThruReadMsgs(std::uint32_t channelId, Message* messages, std::uint32_t* count,
                                       std::uint32_t timeoutMs)
{
    std::uint32_t forced = 0;
    // The wanted count is read before logging because count may be null. The forced path still
    // zeroes it.
    const std::uint32_t wanted = count != nullptr ? *count : 0;
    if (standin::Calls().Enter("PassThruReadMsgs", standin::Format("%u %u %u", channelId, wanted, timeoutMs), forced)) {
        if (count != nullptr)
            *count = 0;
        return Forced(static_cast<Status>(forced));
    }
    std::unique_lock lock(g_mutex);
    // count is zeroed once the pointers are known to be valid, so every later failure reports zero
    // messages read.
    if (count == nullptr || messages == nullptr)
        return Fail(kErrNullParameter, "PassThruReadMsgs: null parameter");
    *count = 0;
    if (!g_connected || channelId != kChannelId)
        return Fail(kErrInvalidChannelId, "Invalid channel id");
    // A request for zero messages returns at once without waiting.
    if (wanted == 0)
        return kNoError;
    // The wait ends as soon as one message is queued or the channel closes. A timeout of 0
    // therefore only checks the predicate once.
    g_received.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !g_queue.empty() || !g_connected; });
    std::uint32_t delivered = 0;
    // Messages are handed out in arrival order, at most `wanted` of them.
    while (delivered < wanted && !g_queue.empty()) {
        messages[delivered++] = g_queue.front();
        g_queue.pop_front();
    }
    *count = delivered;
    // Example: wanted 5 with 2 queued. With timeout 0 this gives count 2 and kNoError; with
    // timeout 100 the wait ends at once because the queue is not empty, giving count 2 and
    // kErrTimeout.
    if (delivered == wanted)
        return kNoError;
    if (timeoutMs == 0)
        return delivered == 0 ? Fail(kErrBufferEmpty, "Receive buffer empty") : kNoError;
    // A partial read returns kErrTimeout without calling Fail, so the last error text is left
    // unchanged.
    return delivered == 0 ? Fail(kErrTimeout, "Read timed out") : kErrTimeout;
}
#endif

#ifndef STANDIN_OMIT_PassThruWriteMsgs
STANDIN_EXPORT Status PassThruWriteMsgs(std::uint32_t channelId, Message* messages, std::uint32_t* count,
                                        std::uint32_t timeoutMs)
{
    std::uint32_t forced = 0;
    const std::uint32_t wanted = count != nullptr ? *count : 0;
    if (standin::Calls().Enter("PassThruWriteMsgs", standin::Format("%u %u %u", channelId, wanted, timeoutMs),
                               forced)) {
        if (count != nullptr)
            *count = 0;
        return Forced(static_cast<Status>(forced));
    }
    {
        // The lock covers only the checks; it is released before the delivery loop below.
        std::lock_guard lock(g_mutex);
        if (count == nullptr || messages == nullptr)
            return Fail(kErrNullParameter, "PassThruWriteMsgs: null parameter");
        *count = 0;
        if (!g_connected || channelId != kChannelId)
            return Fail(kErrInvalidChannelId, "Invalid channel id");
    }
    // The peer may inject an answer from its callback, so it is called without g_mutex held.
    for (std::uint32_t i = 0; i < wanted; ++i) {
        const Message& message = messages[i];
        // DataSize must be 4 id bytes plus 0 to 8 data bytes. An invalid message stops the loop.
        // Example: of three messages with the second invalid, count stays 1 and kErrInvalidMsg is
        // returned.
        if (message.ProtocolID != kProtocolCan || message.DataSize < 4 || message.DataSize > 12) {
            std::lock_guard lock(g_mutex);
            return Fail(kErrInvalidMsg, "Invalid CAN message");
        }
        StandinFrame frame{};
        // The id is big-endian in Data[0..3]: 00 00 07 90 gives 0x790.
        frame.id = static_cast<std::uint32_t>(message.Data[0]) << 24 |
            static_cast<std::uint32_t>(message.Data[1]) << 16 | static_cast<std::uint32_t>(message.Data[2]) << 8 |
            message.Data[3];
        frame.extended = (message.TxFlags & kCan29BitId) != 0 ? 1 : 0;
        // Example: DataSize 12 gives length 8, and DataSize 4 gives a frame with no data.
        frame.length = static_cast<std::uint8_t>(message.DataSize - 4);
        std::memcpy(frame.data, message.Data + 4, sizeof frame.data);
        // count grows after each delivery, so the caller sees how many frames reached the peer
        // before any failure.
        standin::DeliverToPeer(frame);
        *count = i + 1;
    }
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruStartPeriodicMsg
// The arguments are unnamed and not logged; the call only records itself and fails as not
// supported.
STANDIN_EXPORT Status PassThruStartPeriodicMsg(std::uint32_t, Message*, std::uint32_t*, std::uint32_t)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruStartPeriodicMsg", {}, forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    return Fail(kErrNotSupported, "Periodic messages are not supported");
}
#endif

#ifndef STANDIN_OMIT_PassThruStopPeriodicMsg
STANDIN_EXPORT Status PassThruStopPeriodicMsg(std::uint32_t, std::uint32_t)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruStopPeriodicMsg", {}, forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    return Fail(kErrNotSupported, "Periodic messages are not supported");
}
#endif

#ifndef STANDIN_OMIT_PassThruStartMsgFilter
// The call log shows up to 12 bytes of mask and pattern, or "null". flowControl is only logged as
// set or null and has no other effect.
STANDIN_EXPORT Status PassThruStartMsgFilter(std::uint32_t channelId, std::uint32_t filterType, Message* mask,
                                             Message* pattern, Message* flowControl, std::uint32_t* filterId)
{
    auto bytes = [](const Message* message) {
        if (message == nullptr)
            return std::string("null");
        const std::uint32_t n = message->DataSize < kMaxFilterBytes ? message->DataSize : kMaxFilterBytes;
        return standin::HexBytes(message->Data, n);
    };
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruStartMsgFilter",
                               standin::Format("%u %u mask=%s pattern=%s flow=%s", channelId, filterType,
                                               bytes(mask).c_str(), bytes(pattern).c_str(),
                                               flowControl == nullptr ? "null" : "set"),
                               forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    // Checks run in this order: channel, null pointers, filter type, sizes, filter count.
    if (!g_connected || channelId != kChannelId)
        return Fail(kErrInvalidChannelId, "Invalid channel id");
    if (mask == nullptr || pattern == nullptr || filterId == nullptr)
        return Fail(kErrNullParameter, "PassThruStartMsgFilter: null parameter");
    if (filterType != kPassFilter)
        return Fail(kErrNotSupported, "Only pass filters are supported");
    // Mask and pattern must have equal length between 1 and 12 bytes.
    if (mask->DataSize != pattern->DataSize || mask->DataSize == 0 || mask->DataSize > kMaxFilterBytes)
        return Fail(kErrInvalidMsg, "Mask and pattern do not match");
    if (g_filters.size() >= kMaxFilters)
        return Fail(kErrExceededLimit, "Too many filters");
    Filter filter;
    filter.id = g_nextFilterId++;
    filter.size = mask->DataSize;
    std::memcpy(filter.mask, mask->Data, filter.size);
    std::memcpy(filter.pattern, pattern->Data, filter.size);
    g_filters.push_back(filter);
    *filterId = filter.id;
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruStopMsgFilter
// Filters are found by id. An unknown or already stopped id fails with an invalid filter id.
STANDIN_EXPORT Status PassThruStopMsgFilter(std::uint32_t channelId, std::uint32_t filterId)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruStopMsgFilter", standin::Format("%u %u", channelId, filterId), forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    if (!g_connected || channelId != kChannelId)
        return Fail(kErrInvalidChannelId, "Invalid channel id");
    for (auto it = g_filters.begin(); it != g_filters.end(); ++it) {
        if (it->id == filterId) {
            g_filters.erase(it);
            return kNoError;
        }
    }
    return Fail(kErrInvalidFilterId, "Invalid filter id");
}
#endif

#ifndef STANDIN_OMIT_PassThruSetProgrammingVoltage
// Arguments are ignored; the call records itself and fails as not supported.
STANDIN_EXPORT Status PassThruSetProgrammingVoltage(std::uint32_t, std::uint32_t, std::uint32_t)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruSetProgrammingVoltage", {}, forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    return Fail(kErrNotSupported, "Programming voltage is not supported");
}
#endif

#ifndef STANDIN_OMIT_PassThruReadVersion
// Fixed version strings are copied into the caller's buffers, which must be large enough for them.
// The device must be open.
STANDIN_EXPORT Status PassThruReadVersion(std::uint32_t deviceId, char* firmwareVersion, char* dllVersion,
                                          char* apiVersion)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruReadVersion", {}, forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    if (!g_deviceOpen || deviceId != kDeviceId)
        return Fail(kErrInvalidDeviceId, "Invalid device id");
    if (firmwareVersion == nullptr || dllVersion == nullptr || apiVersion == nullptr)
        return Fail(kErrNullParameter, "PassThruReadVersion: null parameter");
    std::strcpy(firmwareVersion, "1.0");
    std::strcpy(dllVersion, "1.0");
    std::strcpy(apiVersion, "04.04");
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruGetLastError
STANDIN_EXPORT Status PassThruGetLastError(char* errorDescription)
{
    std::uint32_t forced = 0;
    // The forced status is returned directly instead of through Forced, and the null check does
    // not call Fail. Both leave the stored error text intact, so it can still be read afterwards.
    if (standin::Calls().Enter("PassThruGetLastError", {}, forced))
        return static_cast<Status>(forced);
    if (errorDescription == nullptr)
        return kErrNullParameter;
    std::lock_guard lock(g_mutex);
    // Text longer than kLastErrorSize - 1 characters is cut, and the result is always
    // NUL-terminated.
    const std::size_t n = g_lastError.size() < kLastErrorSize - 1 ? g_lastError.size() : kLastErrorSize - 1;
    std::memcpy(errorDescription, g_lastError.data(), n);
    errorDescription[n] = '\0';
    return kNoError;
}
#endif

#ifndef STANDIN_OMIT_PassThruIoctl
// Arguments are ignored; the call records itself and fails as not supported.
STANDIN_EXPORT Status PassThruIoctl(std::uint32_t, std::uint32_t, void*, void*)
{
    std::uint32_t forced = 0;
    if (standin::Calls().Enter("PassThruIoctl", {}, forced))
        return Forced(static_cast<Status>(forced));
    std::lock_guard lock(g_mutex);
    return Fail(kErrNotSupported, "Ioctl is not supported");
}
#endif

// Turns a peer frame into the Message layout that PassThruWriteMsgs decodes: four big-endian id
// bytes, then the data, with DataSize 4 + length. A length above 8 is rejected with 0.
STANDIN_EXPORT int StandinInject(const StandinFrame* frame)
{
    if (frame == nullptr || frame->length > 8)
        return 0;
    Message message{};
    message.ProtocolID = kProtocolCan;
    message.RxStatus = frame->extended ? kCan29BitId : 0;
    // Microseconds are cut to 32 bits, so the timestamp wraps after 2^32 µs, about 71.6 minutes
    // after load.
    message.Timestamp = static_cast<std::uint32_t>(standin::MicrosSinceLoad());
    message.DataSize = 4u + frame->length;
    message.Data[0] = static_cast<std::uint8_t>(frame->id >> 24);
    message.Data[1] = static_cast<std::uint8_t>(frame->id >> 16);
    message.Data[2] = static_cast<std::uint8_t>(frame->id >> 8);
    message.Data[3] = static_cast<std::uint8_t>(frame->id);
    // All eight data bytes are copied whatever the length; DataSize limits what is counted.
    std::memcpy(message.Data + 4, frame->data, sizeof frame->data);
    // Peer frames go through the pass filters, as they would on a real channel.
    return Queue(message, true);
}

// Accepts only a record of exactly sizeof(Message) bytes. It is queued as is, skipping the filters
// but still subject to the connection and the queue limit.
STANDIN_EXPORT int StandinInjectRaw(const void* record, size_t size)
{
    if (record == nullptr || size != sizeof(Message))
        return 0;
    Message message;
    std::memcpy(&message, record, sizeof message);
    return Queue(message, false);
}

STANDIN_EXPORT void StandinSetLastError(const char* text)
{
    std::lock_guard lock(g_mutex);
    // A null or empty text clears the override, so failures report their own descriptions again.
    // Longer text is cut to fit the PassThruGetLastError buffer.
    g_lastErrorOverride = text == nullptr ? std::string() : std::string(text).substr(0, kLastErrorSize - 1);
}

// Brings the library back to its state at load: the call log is reset, every flag and list is
// cleared, filter ids restart at kFirstFilterId, and blocked reads are woken.
STANDIN_EXPORT void StandinReset(void)
{
    standin::Calls().Reset();
    std::lock_guard lock(g_mutex);
    g_deviceOpen = false;
    g_connected = false;
    g_filters.clear();
    g_nextFilterId = kFirstFilterId;
    g_queue.clear();
    g_lastError.clear();
    g_lastErrorOverride.clear();
    g_received.notify_all();
}
