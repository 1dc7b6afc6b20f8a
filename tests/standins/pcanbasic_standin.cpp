// Stand-in for PEAK's PCAN-Basic library, built as libpcanbasic.so for tests only. It exports the
// ten entry points the PCAN adapter looks up, with the same binary interface as the real library,
// and puts a peer that the test controls on the far side of the bus (standin_peer.h). Compiling
// with -DSTANDIN_OMIT_<entry point> leaves that entry point out.
#include "can/peak/pcan_basic_abi.h"
#include "standins/standin_core.h"

#include <array>
#include <cstring>
#include <deque>
#include <mutex>

using namespace pcanbasic;

namespace {

// g_channels holds one slot for each handle from kFirstUsbChannel through kLastUsbChannel
// inclusive. FindChannel maps a handle to its slot by subtracting kFirstUsbChannel, so handle
// kFirstUsbChannel + 2 uses index 2.
constexpr Handle kLastUsbChannel = 0x58;
// Cap on the records queued per channel. Queue skips a channel that already holds this many, so
// frames injected while the adapter does not read are dropped instead of growing the queue without
// bound.
constexpr std::size_t kQueueLimit = 4096;

// One received frame as CAN_Read hands it out. The time-stamp is stored with the message, so it
// records when the frame was injected, not when it was read.
struct Received {
    Msg message;
    Timestamp timestamp;
};

// State of one handle. A default-constructed Channel is the closed state, which CAN_Initialize,
// CAN_Uninitialize and StandinReset all assign. busOffAutoReset is the only parameter that
// CAN_GetValue and CAN_SetValue accept.
struct Channel {
    bool initialised = false;
    bool busOffAutoReset = false;
    std::deque<Received> queue;
};

// Guards every Channel in g_channels. The call log and the peer registry use their own locks in
// standin_core.
std::mutex g_mutex;
std::array<Channel, kLastUsbChannel - kFirstUsbChannel + 1> g_channels;

Channel* FindChannel(Handle handle)
{
    // The range check comes before indexing, so an unknown handle yields nullptr instead of an
    // index outside the array.
    if (handle < kFirstUsbChannel || handle > kLastUsbChannel)
        return nullptr;
    return &g_channels[handle - kFirstUsbChannel];
}

// Looks up the channel under g_mutex; the status to return when it is unusable.
Status UsableChannel(Handle handle, Channel*& channel)
{
    channel = FindChannel(handle);
    // An unknown handle is reported before an uninitialised one.
    if (channel == nullptr)
        return kStandinPcanIllegalChannel;
    if (!channel->initialised)
        return kStandinPcanNotInitialized;
    return kStatusOk;
}

Timestamp TimestampNow()
{
    // Example: 5,000,123 microseconds since load gives millis 5000, micros 123 and millis_overflow
    // 0. millis_overflow takes the bits above 32 once the millisecond count passes 2^32 - 1.
    const std::uint64_t micros = standin::MicrosSinceLoad();
    const std::uint64_t millis = micros / 1000;
    Timestamp t{};
    t.millis = static_cast<std::uint32_t>(millis);
    t.millis_overflow = static_cast<std::uint16_t>(millis >> 32);
    t.micros = static_cast<std::uint16_t>(micros % 1000);
    return t;
}

// Queues a record for every initialised channel; 1 when at least one took it.
int Queue(const Received& record)
{
    // Each initialised channel gets its own copy, so every open handle sees the frame. A full
    // channel is skipped, and the call still returns 1 if another channel took the frame.
    std::lock_guard lock(g_mutex);
    int queued = 0;
    for (Channel& channel : g_channels) {
        if (channel.initialised && channel.queue.size() < kQueueLimit) {
            channel.queue.push_back(record);
            queued = 1;
        }
    }
    return queued;
}

} // namespace

namespace standin {

// StandinSetStatus and StandinFailCalls use this to refuse any name that is not one of these ten
// PCAN-Basic entry points.
bool IsEntryPoint(const char* function)
{
    static const char* const kNames[] = {"CAN_Initialize", "CAN_Uninitialize", "CAN_Reset",          "CAN_GetStatus",
                                         "CAN_Read",       "CAN_Write",        "CAN_FilterMessages", "CAN_GetValue",
                                         "CAN_SetValue",   "CAN_GetErrorText"};
    for (const char* name : kNames)
        if (std::strcmp(name, function) == 0)
            return true;
    return false;
}

} // namespace standin

#ifndef STANDIN_OMIT_CAN_Initialize
STANDIN_EXPORT Status CAN_Initialize(Handle channel, Baudrate btr0btr1, HardwareType hwType, std::uint32_t ioPort,
                                     std::uint16_t interrupt)
{
    Status status = kStatusOk;
    // Every entry point records its call first. When a fault is forced for it, Enter fills status
    // and the call returns that status without touching any channel.
    if (standin::Calls().Enter("CAN_Initialize",
                               standin::Format("0x%04X 0x%04X %u %u %u", channel, btr0btr1, hwType, ioPort, interrupt),
                               status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = FindChannel(channel);
    if (c == nullptr)
        return kStandinPcanIllegalChannel;
    // A second initialisation leaves the open channel, its queue and its parameter as they were.
    if (c->initialised)
        return kStandinPcanInUse;
    *c = Channel{};
    // Assigning a fresh Channel just before this clears any leftover queue and parameter. A
    // reopened channel therefore starts empty, with busOffAutoReset false.
    c->initialised = true;
    return kStatusOk;
}
#endif

#ifndef STANDIN_OMIT_CAN_Uninitialize
STANDIN_EXPORT Status CAN_Uninitialize(Handle channel)
{
    Status status = kStatusOk;
    if (standin::Calls().Enter("CAN_Uninitialize", standin::Format("0x%04X", channel), status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = nullptr;
    // Only an open channel can be uninitialised. Its slot then returns to the closed state, and
    // its queued frames are discarded.
    status = UsableChannel(channel, c);
    if (status == kStatusOk)
        *c = Channel{};
    return status;
}
#endif

#ifndef STANDIN_OMIT_CAN_Reset
STANDIN_EXPORT Status CAN_Reset(Handle channel)
{
    Status status = kStatusOk;
    if (standin::Calls().Enter("CAN_Reset", {}, status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = nullptr;
    // The channel stays open and keeps its parameter. Only its queued frames are dropped.
    status = UsableChannel(channel, c);
    if (status == kStatusOk)
        c->queue.clear();
    return status;
}
#endif

#ifndef STANDIN_OMIT_CAN_GetStatus
STANDIN_EXPORT Status CAN_GetStatus(Handle channel)
{
    Status status = kStatusOk;
    if (standin::Calls().Enter("CAN_GetStatus", {}, status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = nullptr;
    // Reports only whether the handle is usable. It never reports a bus state.
    return UsableChannel(channel, c);
}
#endif

#ifndef STANDIN_OMIT_CAN_Read
STANDIN_EXPORT Status CAN_Read(Handle channel, Msg* message, Timestamp* timestamp)
{
    Status status = kStatusOk;
    if (standin::Calls().Enter("CAN_Read", standin::Format("0x%04X", channel), status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = nullptr;
    status = UsableChannel(channel, c);
    if (status != kStatusOk)
        return status;
    if (c->queue.empty())
        return kStatusReceiveQueueEmpty;
    // Either out-pointer may be null. The front record is popped in every case, so a call with
    // both pointers null discards one frame.
    if (message != nullptr)
        *message = c->queue.front().message;
    if (timestamp != nullptr)
        *timestamp = c->queue.front().timestamp;
    c->queue.pop_front();
    return kStatusOk;
}
#endif

#ifndef STANDIN_OMIT_CAN_Write
STANDIN_EXPORT Status CAN_Write(Handle channel, Msg* message)
{
    Status status = kStatusOk;
    // The arguments are formatted before Enter, so forced and refused calls are recorded too. A
    // null message records "null" instead of being dereferenced.
    const std::string arguments = message == nullptr
        ? standin::Format("0x%04X null", channel)
        : standin::Format("0x%04X 0x%X 0x%02X %u", channel, message->ID, message->MSGTYPE, message->LEN);
    if (standin::Calls().Enter("CAN_Write", arguments, status))
        return status;
    {
        // The lock is released before DeliverToPeer. A peer that calls StandinInject from its
        // callback, which locks g_mutex in Queue, therefore does not lock it a second time on this
        // thread.
        std::lock_guard lock(g_mutex);
        Channel* c = nullptr;
        status = UsableChannel(channel, c);
    }
    if (status != kStatusOk)
        return status;
    // The message is checked after the channel, so a bad message on a closed channel returns the
    // channel status.
    if (message == nullptr || message->LEN > 8)
        return 0x8000; // illegal parameter value
    StandinFrame frame{};
    frame.id = message->ID;
    // The MSGTYPE bits become the two flag fields of StandinFrame, and all data bytes are copied
    // whatever LEN says. The peer runs on this thread before CAN_Write returns.
    frame.extended = (message->MSGTYPE & kMsgTypeExtended) != 0 ? 1 : 0;
    frame.remote = (message->MSGTYPE & kMsgTypeRemote) != 0 ? 1 : 0;
    frame.length = message->LEN;
    std::memcpy(frame.data, message->DATA, sizeof frame.data);
    standin::DeliverToPeer(frame);
    return kStatusOk;
}
#endif

#ifndef STANDIN_OMIT_CAN_FilterMessages
STANDIN_EXPORT Status CAN_FilterMessages(Handle channel, std::uint32_t, std::uint32_t, FilterMode)
{
    Status status = kStatusOk;
    if (standin::Calls().Enter("CAN_FilterMessages", {}, status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = nullptr;
    return UsableChannel(channel, c);
}
#endif

#ifndef STANDIN_OMIT_CAN_GetValue
STANDIN_EXPORT Status CAN_GetValue(Handle channel, Parameter parameter, void* buffer, std::uint32_t bufferLength)
{
    Status status = kStatusOk;
    if (standin::Calls().Enter("CAN_GetValue", {}, status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = nullptr;
    status = UsableChannel(channel, c);
    if (status != kStatusOk)
        return status;
    // Only bus-off auto-reset can be read. The value is written as four bytes in host byte order,
    // 1 when set and 0 otherwise.
    if (parameter != kParamBusOffAutoReset || buffer == nullptr || bufferLength < 4)
        return 0x4000; // illegal parameter type
    const std::uint32_t value = c->busOffAutoReset ? 1 : 0;
    std::memcpy(buffer, &value, 4);
    return kStatusOk;
}
#endif

#ifndef STANDIN_OMIT_CAN_SetValue
STANDIN_EXPORT Status CAN_SetValue(Handle channel, Parameter parameter, void* buffer, std::uint32_t bufferLength)
{
    Status status = kStatusOk;
    // The value is read before Enter, so the recorded line shows the bytes passed even when the
    // call is then forced or refused. With bufferLength 1 only the first byte is copied, and the
    // rest of value stays 0.
    std::uint32_t value = 0;
    if (buffer != nullptr)
        std::memcpy(&value, buffer, bufferLength < 4 ? bufferLength : 4);
    if (standin::Calls().Enter("CAN_SetValue",
                               standin::Format("0x%04X %u %u %u", channel, parameter, value, bufferLength), status))
        return status;
    std::lock_guard lock(g_mutex);
    Channel* c = nullptr;
    status = UsableChannel(channel, c);
    if (status != kStatusOk)
        return status;
    // Anything other than exactly four bytes holding 0 or 1 is refused. For example, a value of 2
    // returns 0x4000 and leaves the parameter unchanged.
    if (parameter != kParamBusOffAutoReset || buffer == nullptr || bufferLength != 4 || value > 1)
        return 0x4000; // illegal parameter type
    c->busOffAutoReset = value == 1;
    return kStatusOk;
}
#endif

#ifndef STANDIN_OMIT_CAN_GetErrorText
STANDIN_EXPORT Status CAN_GetErrorText(Status error, std::uint16_t, char* buffer)
{
    Status status = kStatusOk;
    if (standin::Calls().Enter("CAN_GetErrorText", {}, status))
        return status;
    // No channel is checked here. Up to 256 bytes, including the terminating NUL, are written, so
    // the caller's buffer must hold 256.
    if (buffer == nullptr)
        return 0x4000;
    std::snprintf(buffer, 256, "Stand-in status 0x%X", error);
    return kStatusOk;
}
#endif

STANDIN_EXPORT int StandinInject(const StandinFrame* frame)
{
    // A null frame or one longer than 8 bytes returns 0. Otherwise the frame is converted to a
    // PCAN message, time-stamped now and queued on every open channel.
    if (frame == nullptr || frame->length > 8)
        return 0;
    Received record{};
    record.message.ID = frame->id;
    record.message.MSGTYPE =
        static_cast<std::uint8_t>((frame->extended ? kMsgTypeExtended : 0) | (frame->remote ? kMsgTypeRemote : 0));
    record.message.LEN = frame->length;
    std::memcpy(record.message.DATA, frame->data, sizeof record.message.DATA);
    record.timestamp = TimestampNow();
    return Queue(record);
}

STANDIN_EXPORT int StandinInjectRaw(const void* record, size_t size)
{
    // The record is copied byte for byte without checks. Its LEN and time-stamp reach CAN_Read
    // exactly as given, which lets tests feed records that StandinInject refuses.
    if (record == nullptr || size != sizeof(Msg) + sizeof(Timestamp))
        return 0;
    Received received{};
    std::memcpy(&received.message, record, sizeof(Msg));
    std::memcpy(&received.timestamp, static_cast<const std::uint8_t*>(record) + sizeof(Msg), sizeof(Timestamp));
    return Queue(received);
}

STANDIN_EXPORT void StandinReset(void)
{
    // Clears the call log and forced faults, then closes every channel. The registered peer stays
    // in place.
    standin::Calls().Reset();
    std::lock_guard lock(g_mutex);
    for (Channel& channel : g_channels)
        channel = Channel{};
}
