/*
 * Drives a PEAK USB CAN adapter through the PCAN-Basic shared library, which is loaded at run
 * time. Initialise opens the library and resolves its ten entry points, keeping either all of them
 * or none. Each device call first checks Ready, then calls through those pointers on the channel
 * that OpenCanDevice derived from the adapter name and stored in channelHandle. Failures become
 * texts in errText, with StatusMeaning spelling out the status bits. An invalid hardware handle
 * seen while reading or writing raises an unplug notice, which TakeDeviceNotice hands out.
 * CanFinish and the destructor unload the library.
 */
#include "can/peak/peak_can.h"

#include "config/debug_log.h"
#include "config/prompt.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// Adapter names are this prefix, a blank and a number from 1 to kAdapterCount; ChannelForName
// reads that number back.
constexpr const char* kAdapterNamePrefix = "Peak CAN - USB";
// A fixed number of names is offered; nothing checks which adapters are plugged in.
constexpr int kAdapterCount = 8;
// "Peak CAN - USB" and one blank come before the adapter number.
constexpr std::size_t kNumberOffset = 15;
// At most this many characters after kNumberOffset are parsed as the number.
constexpr std::size_t kNumberMaxChars = 19;

constexpr const char* kBoxCaption = "CAN Interface Error";

// Whether the box about the missing library has been shown in this run since the library was
// last found. Every adapter built while it stays missing says so in its sentence; the box is
// shown once (start-up initialises the adapter twice).
std::atomic<bool> g_missingLibraryShown{false};

// The status as the signed number the sentences show.
int Signed(pcanbasic::Status status)
{
    // Reinterpreting the value as 32-bit signed makes a status with the top bit set print as
    // negative; for example, 0xFFFFFFFF prints as -1.
    return static_cast<int>(static_cast<std::int32_t>(status));
}

// "<sentence> <status> (<what it means>)", or without the brackets for a status without a
// documented meaning.
void SetStatusText(char* errText, std::size_t errTextSize, const char* sentence, pcanbasic::Status status)
{
    // An empty meaning marks a status that has bits with no documented meaning, so only the number
    // is shown.
    const std::string meaning = CPeakCan::StatusMeaning(status);
    if (meaning.empty())
        SetErrText(errText, errTextSize, "%s %d", sentence, Signed(status));
    else
        SetErrText(errText, errTextSize, "%s %d (%s)", sentence, Signed(status), meaning.c_str());
}

// Sets fn even when it is null and logs each missing name, which lets Initialise try all ten
// lookups.
template<class Fn> bool Lookup(void* library, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (fn == nullptr)
        DebugLine("PCANBasic: entry point %s missing", name);
    return fn != nullptr;
}

} // namespace

// Unloads a library still loaded when the object goes; CanFinish leaves nothing here to close.
CPeakCan::~CPeakCan()
{
    if (libraryHandle != nullptr)
        dlclose(libraryHandle);
}

// Speed codes 1 to kMaxSpeedCode index the table directly. Zero, negative and larger codes give
// 0x0000, the same word as slot 0.
std::uint16_t CPeakCan::BitTimingWord(int speedCode)
{
    static constexpr std::uint16_t kWords[] = {0x0000, 0x672F, 0x532F, 0x472F, 0x031C, 0x011C, 0x001C, 0x0014};
    return speedCode >= 1 && speedCode <= kMaxSpeedCode ? kWords[speedCode] : 0x0000;
}

// Examples: "Peak CAN - USB 3" reads 3 and gives 0x53. A name ending after "USB" reads 0 and gives
// 0x50. "Peak CAN - USB -1" wraps n to 0xFFFFFFFF, and 0x50 + n keeps the low byte 0x4F.
std::uint8_t CPeakCan::ChannelForName(const char* adapterName)
{
    // The number is read like C's atoi: blanks, an optional sign, then digits; anything else ends
    // it. Arithmetic wraps, only the low byte of 0x50 + n is kept. A name too short to hold a
    // number reads as 0.
    char digits[kNumberMaxChars + 1] = {};
    // The length test requires at least one character after the blank. Since strncpy writes at
    // most kNumberMaxChars, the zeroed last byte keeps the buffer NUL-terminated.
    if (adapterName != nullptr && std::strlen(adapterName) > kNumberOffset)
        std::strncpy(digits, adapterName + kNumberOffset, kNumberMaxChars);
    const char* p = digits;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    std::uint32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + static_cast<std::uint32_t>(*p - '0');
    if (negative)
        n = 0 - n;
    return static_cast<std::uint8_t>(0x50 + n);
}

// Example: 0x1410 has handle bits 0x1400, giving "invalid hardware handle…", and leaves 0x10,
// which adds "bus off…". By contrast, 0x1000 matches no handle case and no table bit, so it yields
// an empty string.
std::string CPeakCan::StatusMeaning(pcanbasic::Status status)
{
    // PCAN-Basic's status values are bits that may come together; the hardware handle errors
    // share the bits of 0x1C00.
    struct Bit {
        pcanbasic::Status mask;
        const char* meaning;
    };
    static constexpr Bit kBits[] = {
        {0x00001, "the transmit buffer of the CAN controller is full"},
        {0x00002, "the CAN controller was read too late"},
        {0x00004, "bus error: an error counter reached the light limit"},
        {0x00008, "bus error: an error counter reached the heavy limit"},
        {0x00010, "bus off: the CAN controller left the bus"},
        {0x00020, "the receive queue is empty"},
        {0x00040, "the receive queue was read too late"},
        {0x00080, "the transmit queue is full"},
        {0x00100, "the test of the CAN controller's registers failed"},
        {0x00200, "PEAK's driver is not loaded"},
        {0x00400, "the adapter is in use by another program"},
        {0x00800, "a client is already connected to the net"},
        {0x02000, "a resource (queue, client, time-out) cannot be created"},
        {0x04000, "invalid parameter"},
        {0x08000, "invalid parameter value"},
        {0x10000, "unknown error"},
        {0x20000, "invalid data, function or action"},
        {0x40000, "bus error: the CAN controller is error passive"},
        {0x80000, "the operation is not allowed in the channel's mode"},
        {0x2000000, "carried out, with irregularities"},
        {0x4000000, "the channel is not initialised"},
        {0x8000000, "invalid operation"},
    };
    constexpr pcanbasic::Status kHandleBits = 0x1C00;
    std::string meaning;
    const auto add = [&meaning](const char* text) {
        if (!meaning.empty())
            meaning += ", ";
        meaning += text;
    };
    pcanbasic::Status left = status;
    // The three handle cases are matched as one group of bits, so their bits are never tested
    // singly in the table below.
    switch (status & kHandleBits) {
    case 0x1400:
        add("invalid hardware handle: no PEAK adapter on this channel");
        left &= ~kHandleBits;
        break;
    case 0x1800:
        add("invalid net handle");
        left &= ~kHandleBits;
        break;
    case 0x1C00:
        add("invalid client handle");
        left &= ~kHandleBits;
        break;
    default: break;
    }
    // Each named bit is cleared, so whatever remains afterwards is exactly the set of unexplained
    // bits.
    for (const Bit& bit : kBits) {
        if ((left & bit.mask) != 0) {
            add(bit.meaning);
            left &= ~bit.mask;
        }
    }
    // A value with bits of no documented meaning is not explained at all.
    return left != 0 ? std::string() : meaning;
}

// Clears the handle and every entry point without calling dlclose; each caller either closes first
// or restores the handle afterwards. The stored channel also returns to 0.
void CPeakCan::Forget()
{
    libraryHandle = nullptr;
    channelHandle.store(0, std::memory_order_release);
    CAN_Initialize = nullptr;
    CAN_Uninitialize = nullptr;
    CAN_Reset = nullptr;
    CAN_GetStatus = nullptr;
    CAN_Read = nullptr;
    CAN_Write = nullptr;
    CAN_FilterMessages = nullptr;
    CAN_GetValue = nullptr;
    CAN_SetValue = nullptr;
    CAN_GetErrorText = nullptr;
}

bool CPeakCan::Ready(char* errText, std::size_t errTextSize) const
{
    // Initialise leaves either all ten entry points or none.
    if (CAN_Initialize != nullptr)
        return true;
    SetErrText(errText, errTextSize, "%s is not loaded", pcanbasic::kLibraryName);
    return false;
}

// The third argument is ignored.
bool CPeakCan::Initialise(char* errText, std::size_t errTextSize, int)
{
    ClearErrText(errText, errTextSize);
    if (libraryHandle != nullptr)
        dlclose(libraryHandle); // a second Initialise does not keep the first load alive
    Forget();

    libraryHandle = dlopen(pcanbasic::kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (libraryHandle == nullptr) {
        const char* why = dlerror();
        DebugLine("PCANBasic: %s", why != nullptr ? why : "cannot load");
        SetErrText(errText, errTextSize, "Unable to find the DLL %s", pcanbasic::kLibraryName);
        // exchange returns the previous flag, so only the first failure in a row opens the box,
        // and the store after a successful load re-arms it.
        if (!g_missingLibraryShown.exchange(true))
            CurrentPrompt().Ask(errText, kBoxCaption, PromptIcon::Error, PromptButtons::Ok);
        return false;
    }
    g_missingLibraryShown.store(false);

    bool found = true;
    found &= Lookup(libraryHandle, "CAN_Initialize", CAN_Initialize);
    found &= Lookup(libraryHandle, "CAN_Uninitialize", CAN_Uninitialize);
    found &= Lookup(libraryHandle, "CAN_Reset", CAN_Reset);
    found &= Lookup(libraryHandle, "CAN_GetStatus", CAN_GetStatus);
    found &= Lookup(libraryHandle, "CAN_Read", CAN_Read);
    found &= Lookup(libraryHandle, "CAN_Write", CAN_Write);
    found &= Lookup(libraryHandle, "CAN_FilterMessages", CAN_FilterMessages);
    found &= Lookup(libraryHandle, "CAN_GetValue", CAN_GetValue);
    found &= Lookup(libraryHandle, "CAN_SetValue", CAN_SetValue);
    found &= Lookup(libraryHandle, "CAN_GetErrorText", CAN_GetErrorText);
    if (!found) {
        // The library stays loaded, but no entry point is kept, so no later call reaches it.
        void* handle = libraryHandle;
        Forget();
        libraryHandle = handle;
        SetErrText(errText, errTextSize, "InitialiseCanDevice could not find a function in %s",
                   pcanbasic::kLibraryName);
        return false;
    }
    return true;
}

// Always succeeds and always lists the same eight names with the first one selected, whatever is
// plugged in.
bool CPeakCan::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList)
{
    ClearErrText(errText, errTextSize);
    adapterList.Clear();
    for (int n = 1; n <= kAdapterCount; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "%s %d", kAdapterNamePrefix, n);
        adapterList.Append(name);
    }
    adapterList.SelectFirst();
    return true;
}

bool CPeakCan::OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode)
{
    ClearErrText(errText, errTextSize);
    // The channel is stored before the Ready check, so even a failed open leaves it for NoteStatus
    // and CloseCanDevice to use.
    const std::uint8_t channel = ChannelForName(adapterName);
    channelHandle.store(channel, std::memory_order_release);
    notices.Reset();
    if (!Ready(errText, errTextSize))
        return false;

    // Hardware type, I/O port and interrupt are passed as 0.
    pcanbasic::Status status = CAN_Initialize(channel, BitTimingWord(speedCode), 0, 0, 0);
    if (status != pcanbasic::kStatusOk) {
        SetStatusText(errText, errTextSize, "OpenCanDevice failed with error", status);
        return false;
    }
    // Bus-off auto reset takes a 4-byte value, and 1 switches it on.
    std::uint32_t on = 1;
    status = CAN_SetValue(channel, pcanbasic::kParamBusOffAutoReset, &on, sizeof on);
    if (status != pcanbasic::kStatusOk) {
        const std::string meaning = StatusMeaning(status);
        if (meaning.empty())
            SetErrText(errText, errTextSize, "Unable to set Bus off auto reset (error %d)", Signed(status));
        else
            SetErrText(errText, errTextSize, "Unable to set Bus off auto reset (error %d: %s)", Signed(status),
                       meaning.c_str());
        return false;
    }
    return true;
}

// Nothing is flushed; the call always succeeds.
bool CPeakCan::FlushCanDevice(char*, std::size_t)
{
    return true;
}

bool CPeakCan::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    if (!Ready(errText, errTextSize))
        return false;
    const pcanbasic::Status status = CAN_Uninitialize(ChannelHandle());
    if (status != pcanbasic::kStatusOk) {
        SetStatusText(errText, errTextSize, "Failed to close the CAN device result =", status);
        return false;
    }
    // The channel is cleared only after a successful uninitialise, so a failed close keeps it for
    // another try.
    channelHandle.store(0, std::memory_order_release);
    return true;
}

bool CPeakCan::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    ClearErrText(errText, errTextSize);
    if (!Ready(errText, errTextSize))
        return false;
    pcanbasic::Msg message{};
    pcanbasic::Timestamp timestamp{};
    const pcanbasic::Status status = CAN_Read(ChannelHandle(), &message, &timestamp);
    // An empty queue is not passed to NoteStatus, so a poll cannot raise an unplug notice.
    if (status == pcanbasic::kStatusReceiveQueueEmpty) {
        // The normal outcome of a poll: no text to build.
        SetErrText(errText, errTextSize, "ReadCanDevice failed reason %d (the receive queue is empty)", Signed(status));
        return false;
    }
    if (status != pcanbasic::kStatusOk) {
        // Any other failure may mean the adapter is gone, so it is checked for the invalid
        // hardware handle first.
        NoteStatus(status);
        SetStatusText(errText, errTextSize, "ReadCanDevice failed reason", status);
        return false;
    }
    frame.id = message.ID;
    // Only the millisecond counter is copied; millis_overflow and micros are not used.
    frame.timeStamp = timestamp.millis;
    // Each PCAN-Basic type bit maps to one frame flag, and WriteCanDevice applies the reverse
    // mapping.
    frame.flags =
        static_cast<std::uint8_t>(((message.MSGTYPE & pcanbasic::kMsgTypeExtended) != 0 ? kFrameExtended : 0) |
                                  ((message.MSGTYPE & pcanbasic::kMsgTypeRemote) != 0 ? kFrameRemote : 0) |
                                  ((message.MSGTYPE & pcanbasic::kMsgTypeStatus) != 0 ? kFrameStatus : 0));
    // A classic CAN frame holds at most 8 bytes; callers index data by length.
    frame.length = message.LEN <= 8 ? message.LEN : 8;
    std::memcpy(frame.data, message.DATA, sizeof frame.data);
    return true;
}

bool CPeakCan::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool)
{
    ClearErrText(errText, errTextSize);
    if (!Ready(errText, errTextSize))
        return false;
    pcanbasic::Msg message{};
    message.ID = frame.id;
    message.MSGTYPE =
        static_cast<std::uint8_t>(((frame.flags & kFrameExtended) != 0 ? pcanbasic::kMsgTypeExtended : 0) |
                                  ((frame.flags & kFrameRemote) != 0 ? pcanbasic::kMsgTypeRemote : 0) |
                                  ((frame.flags & kFrameStatus) != 0 ? pcanbasic::kMsgTypeStatus : 0));
    // The length is passed on as the frame gives it, with no clamp here.
    message.LEN = frame.length;
    std::memcpy(message.DATA, frame.data, sizeof message.DATA);
    const pcanbasic::Status status = CAN_Write(ChannelHandle(), &message);
    if (status != pcanbasic::kStatusOk) {
        NoteStatus(status);
        SetStatusText(errText, errTextSize, "WriteCanDevice failed reason", status);
        return false;
    }
    return true;
}

bool CPeakCan::TakeDeviceNotice(DeviceNotice& notice)
{
    return notices.Take(notice);
}

// Example: on channel 0x53 with status 0x1400, the notice names "Peak CAN - USB 3", since 0x53 -
// 0x50 = 3, and quotes StatusMeaning's invalid hardware handle text.
void CPeakCan::NoteStatus(pcanbasic::Status status)
{
    // The hardware handle errors share the bits of 0x1C00; 0x1400 is an invalid hardware
    // handle: the adapter of the open channel is not there any more.
    if ((status & 0x1C00u) == 0x1400u)
        notices.RaiseLost("The PEAK adapter \"" + std::string(kAdapterNamePrefix) + " " +
                          std::to_string(ChannelHandle() - 0x50) + "\" was unplugged (" + StatusMeaning(status) +
                          "): plug it in again, then Refresh and Open on the Monitor page");
}

// Unloads the library and clears every entry point, so later calls fail in Ready; it always
// returns true.
bool CPeakCan::CanFinish(char*, std::size_t)
{
    if (libraryHandle != nullptr)
        dlclose(libraryHandle);
    Forget();
    return true;
}
