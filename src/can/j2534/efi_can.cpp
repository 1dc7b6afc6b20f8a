/*
 * Runs a CAN channel through a pass-thru library that is found by device discovery and loaded by
 * PassThruLoader. Initialise picks the matching device entry and loads its library. OpenCanDevice
 * opens the device, connects a CAN channel and sets a filter that passes every frame. Reads fetch
 * messages in batches into rxBuffer and hand them out one at a time; writes collect frames in
 * txQueue and send them in one call. Each library call holds the shared library lock, while
 * CanFinish and a failed open release the library under the exclusive lock. An unplugged device is
 * reported once through notices.
 */
#include "can/j2534/efi_can.h"

#include "can/j2534/passthru_loader.h"
#include "config/debug_log.h"

#include <chrono>
#include <cstring>
#include <shared_mutex>

using passthru_state::Library;
using passthru_state::LibraryMutex;
using passthru_state::LoadedLibrary;

namespace {

// Initialise accepts a discovered entry whose name contains this text.
constexpr const char* kDeviceName = "J2534 for EFI Technology USB-CAN Interfaces";
constexpr const char* kNotLoaded = "The EFI J2534 library is not loaded";
// PassThruReadMsgs waits up to this long for a batch. Half of it, 16 ms, is the threshold that
// tells a real wait from an immediate timeout.
constexpr std::uint32_t kReadTimeoutMs = 32;
// Bytes of a message record that a CAN frame uses: the identifier and eight data bytes.
constexpr std::size_t kFrameBytes = 12;

// The library's description of its last error, cut to 80 characters. The buffer is larger than
// the 80 bytes a library may write, as a margin against one that writes more.
struct LastError {
    char text[256] = {};
};

// Asks the library for its last error text and forces a terminator at kLastErrorSize, so the text
// always ends there at the latest.
LastError FetchLastError(const Library& library)
{
    LastError error;
    library.PassThruGetLastError(error.text);
    error.text[passthru::kLastErrorSize] = '\0';
    return error;
}

// "<sentence><library's text> (J2534 status N: <what N means>)": the library's own words, and
// what the status of the failed call means in SAE J2534-1's terms.
void SetStatusText(char* errText, std::size_t errTextSize, const char* sentence, const char* libraryText,
                   passthru::Status status)
{
    // An unknown status has no meaning text, so only the number is shown. Status 9 gives "...
    // (J2534 status 9: timed out)".
    const char* meaning = CEfiCan::StatusMeaning(status);
    if (*meaning == '\0')
        SetErrText(errText, errTextSize, "%s%s (J2534 status %d)", sentence, libraryText, static_cast<int>(status));
    else
        SetErrText(errText, errTextSize, "%s%s (J2534 status %d: %s)", sentence, libraryText, static_cast<int>(status),
                   meaning);
}

// Clears what a record's user reads: the fixed fields and the frame bytes.
void ClearRecord(passthru::Message& message)
{
    // Only the header and the first 12 data bytes are zeroed, not the whole record. Readers copy
    // data bytes past a frame's length, and these then read as zero instead of bytes left from an
    // earlier message.
    std::memset(&message, 0, offsetof(passthru::Message, Data) + kFrameBytes);
}

// Disconnects the channel and closes the device; the sentence of the last failure stays in
// errText. The library lock is held by the caller.
bool CloseDevice(const Library& library, std::uint32_t channelId, std::uint32_t deviceId, char* errText,
                 std::size_t errTextSize)
{
    bool ok = true;
    // Close is attempted even after a failed disconnect. The later failure's text then overwrites
    // the earlier one.
    if (const passthru::Status status = library.PassThruDisconnect(channelId); status != passthru::kNoError) {
        SetStatusText(errText, errTextSize, "Failed to disconnect with error = ", FetchLastError(library).text, status);
        ok = false;
    }
    if (const passthru::Status status = library.PassThruClose(deviceId); status != passthru::kNoError) {
        SetStatusText(errText, errTextSize, "Failed to close with error = ", FetchLastError(library).text, status);
        return false;
    }
    return ok;
}

} // namespace

// Gives the text for a pass-thru status code. It returns "" for 0 and for any code not listed;
// SetStatusText then leaves the meaning out.
const char* CEfiCan::StatusMeaning(std::int32_t status)
{
    switch (status) {
    case 0x01: return "not supported by the device";
    case 0x02: return "invalid channel";
    case 0x03: return "invalid protocol";
    case 0x04: return "a parameter is missing";
    case 0x05: return "invalid control value";
    case 0x06: return "invalid flags";
    case 0x07: return "undefined error";
    case 0x08: return "the device is not connected";
    case 0x09: return "timed out";
    case 0x0A: return "invalid message";
    case 0x0B: return "invalid time interval";
    case 0x0C: return "a limit was exceeded";
    case 0x0D: return "invalid message identifier";
    case 0x0E: return "the device is in use";
    case 0x0F: return "invalid control identifier";
    case 0x10: return "the receive buffer is empty";
    case 0x11: return "the transmit buffer is full";
    case 0x12: return "the receive buffer overflowed";
    case 0x13: return "invalid pin";
    case 0x14: return "the channel is in use";
    case 0x15: return "the message's protocol does not match the channel's";
    case 0x16: return "invalid filter";
    case 0x17: return "no flow control filter is set";
    case 0x18: return "the filter is not unique";
    case 0x19: return "the bit rate is not supported";
    case 0x1A: return "invalid device";
    default: return "";
    }
}

// Both arrays hold kBatchSize value-initialised records and live as long as the object.
CEfiCan::CEfiCan() : txQueue(new passthru::Message[kBatchSize]()), rxBuffer(new passthru::Message[kBatchSize]()) {}

CEfiCan::~CEfiCan() = default;

bool CEfiCan::Initialise(char* errText, std::size_t errTextSize, int)
{
    ClearErrText(errText, errTextSize);
    // Discovery must report at least one device before the entries are searched.
    if (PassThruDiscovery() < 1) {
        SetErrText(errText, errTextSize, "No EFI J2534 devices found");
        return false;
    }
    int found = -1;
    PassThruDeviceRecord device{};
    // Every one of the kPassThruMaxDevices entries is scanned; when several names match, the last
    // one is kept.
    for (int i = 0; i < kPassThruMaxDevices; ++i) {
        PassThruDeviceRecord record = PassThruDeviceEntry(i);
        if (std::strstr(record.Name, kDeviceName) != nullptr) {
            found = i;
            device = record;
        }
    }
    if (found < 0) {
        SetErrText(errText, errTextSize, "Enumerated EFI device not found");
        return false;
    }
    // Loads the library named by the chosen entry. OpenCanDevice fails with kNotLoaded until this
    // has succeeded.
    if (PassThruLoader(device.FunctionLibrary) != 0) {
        SetErrText(errText, errTextSize, "Failed to load %s, reason %s", device.FunctionLibrary,
                   PassThruLoaderStatus().c_str());
        return false;
    }
    return true;
}

bool CEfiCan::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList)
{
    ClearErrText(errText, errTextSize);
    // No adapter names are offered: the list is left empty with its first entry selected.
    adapterList.Clear();
    adapterList.SelectFirst();
    return true;
}

bool CEfiCan::OpenCanDevice(char* errText, std::size_t errTextSize, const char*, int speedCode)
{
    DebugLine("OpenCanDevice START");
    ClearErrText(errText, errTextSize);
    passthru::Message mask{};
    passthru::Message pattern{};
    // A new open drops any frames buffered from a previous session and any notice raised then, so
    // Lost can be raised again.
    rxRemaining = 0;
    notices.Reset();
    // The device identifier starts at 1 and is then set by PassThruOpen.
    deviceId = 1;
    DebugLine("ptDevId = %d", static_cast<int>(deviceId));

    bool failed = false;
    std::uint64_t generation = 0;
    {
        // The shared lock keeps the library from being released while its functions are called;
        // other calls can hold it at the same time.
        std::shared_lock lock(LibraryMutex());
        const Library& library = LoadedLibrary();
        if (!library.complete) {
            // Nothing is loaded (a failed open released it): Initialise must run again first.
            SetErrText(errText, errTextSize, "%s", kNotLoaded);
            DebugLine("OpenCanDevice END");
            return false;
        }
        // The generation noted here lets the failure path below tell whether the library it would
        // release is still the one used here.
        generation = library.generation;
        {
            std::lock_guard txLock(txMutex);
            // Frames queued but never sent in an earlier session are discarded under txMutex.
            for (std::uint32_t i = 0; i < txCount; ++i)
                ClearRecord(txQueue[i]);
            txCount = 0;
        }

        if (const passthru::Status status = library.PassThruOpen(nullptr, &deviceId); status != passthru::kNoError) {
            SetStatusText(errText, errTextSize, "Failed to open with error ", FetchLastError(library).text, status);
            failed = true;
        } else {
            DebugLine("pass ptDevId = %d", static_cast<int>(deviceId));
            if (const passthru::Status connected = library.PassThruConnect(
                    deviceId, passthru::kProtocolCan, passthru::kCanIdBoth, SpeedCodeToBitRate(speedCode), &channelId);
                connected != passthru::kNoError) {
                DebugLine("fail ptDevId = %d", static_cast<int>(deviceId));
                const LastError error = FetchLastError(library);
                // The error text is fetched before PassThruClose, so the close cannot replace it.
                library.PassThruClose(deviceId);
                SetStatusText(errText, errTextSize, "Failed to connect with error ", error.text, connected);
                failed = true;
            } else {
                // A pass filter lets a message through when (identifier AND mask) equals the
                // pattern; a zero mask with a zero pattern passes every frame.
                for (passthru::Message* record : {&mask, &pattern}) {
                    record->ProtocolID = passthru::kProtocolCan;
                    record->TxFlags = 0;
                    // DataSize 4 covers the identifier bytes, which the value-initialisation above
                    // left at zero.
                    record->DataSize = 4;
                }
                if (const passthru::Status filtered = library.PassThruStartMsgFilter(
                        channelId, passthru::kPassFilter, &mask, &pattern, nullptr, &filterId);
                    filtered != passthru::kNoError) {
                    const LastError error = FetchLastError(library);
                    library.PassThruClose(deviceId);
                    SetStatusText(errText, errTextSize, "Failed to set filters with error ", error.text, filtered);
                    failed = true;
                }
            }
        }
    }

    // The shared lock was dropped when its scope ended; taking the exclusive lock while still
    // holding it would deadlock.
    if (failed) {
        // Release the library, so that a later open needs a new Initialise.
        std::unique_lock lock(LibraryMutex());
        // If another thread released and reloaded the library in between, the generation differs
        // and the newer load is kept.
        if (LoadedLibrary().generation == generation)
            passthru_state::ReleaseLibrary();
    }
    DebugLine("OpenCanDevice END");
    return !failed;
}

// Nothing is flushed, and the call always succeeds.
bool CEfiCan::FlushCanDevice(char*, std::size_t)
{
    return true;
}

bool CEfiCan::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    std::shared_lock lock(LibraryMutex());
    const Library& library = LoadedLibrary();
    if (!library.complete) {
        SetErrText(errText, errTextSize, "%s", kNotLoaded);
        return false;
    }
    // The filter is not stopped here; CanFinish stops it before closing.
    return CloseDevice(library, channelId, deviceId, errText, errTextSize);
}

bool CEfiCan::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    ClearErrText(errText, errTextSize);
    // The library is called only when the previous batch is used up. Until then, buffered messages
    // are handed out without taking the lock.
    if (rxRemaining == 0) {
        std::shared_lock lock(LibraryMutex());
        const Library& library = LoadedLibrary();
        if (!library.complete) {
            SetErrText(errText, errTextSize, "%s", kNotLoaded);
            return false;
        }
        // Records are cleared before each read. A message with fewer than 12 data bytes then
        // leaves zeros behind its data, not bytes from the previous batch.
        for (std::uint32_t i = 0; i < kBatchSize; ++i)
            ClearRecord(rxBuffer[i]);
        // count goes in as the capacity and comes back as the number of messages read.
        std::uint32_t count = kBatchSize;
        rxIndex = 0;
        const auto readStart = std::chrono::steady_clock::now();
        const passthru::Status status = library.PassThruReadMsgs(channelId, rxBuffer.get(), &count, kReadTimeoutMs);
        // A library that answers "timed out" at once has not waited, and is polled instead.
        rxWaitedOut = status == passthru::kErrTimeout && count == 0 &&
            std::chrono::steady_clock::now() - readStart >= std::chrono::milliseconds(kReadTimeoutMs / 2);
        // Never trust a count beyond the buffer the library was given.
        if (count > kBatchSize)
            count = kBatchSize;
        // A timeout that still returned messages counts as success. Buffer-empty, or kNoError with
        // nothing read, gives no frame and no error text. Any other case, a plain timeout
        // included, sets the library's text as the error and passes the status to NoteStatus.
        if ((status == passthru::kNoError || status == passthru::kErrTimeout) && count >= 1) {
            rxRemaining = count;
        } else if (status == passthru::kErrBufferEmpty || status == passthru::kNoError) {
            return false;
        } else {
            NoteStatus(status);
            SetErrText(errText, errTextSize, "%s", FetchLastError(library).text);
            return false;
        }
    }

    // Messages too short for an identifier are skipped, so a batch can end without a frame; the
    // call then returns false.
    while (rxRemaining > 0) {
        const passthru::Message& message = rxBuffer[rxIndex];
        --rxRemaining;
        ++rxIndex;
        // A message too short to hold an identifier is no CAN frame: skip it.
        if (message.DataSize < 4)
            continue;
        // The identifier is stored most significant byte first in the first four data bytes: 00 00
        // 01 23 gives 0x123.
        frame.id = static_cast<std::uint32_t>(message.Data[0]) << 24 |
            static_cast<std::uint32_t>(message.Data[1]) << 16 | static_cast<std::uint32_t>(message.Data[2]) << 8 |
            message.Data[3];
        frame.timeStamp = message.Timestamp;
        frame.flags = (message.RxStatus & passthru::kCan29BitId) != 0 ? kFrameExtended : 0;
        // A classic CAN frame holds at most 8 bytes; callers index data by length.
        const std::uint32_t length = message.DataSize - 4;
        // A DataSize of 14 gives length 10, which is cut to 8.
        frame.length = static_cast<std::uint8_t>(length <= 8 ? length : 8);
        std::memcpy(frame.data, message.Data + 4, sizeof frame.data);
        return true;
    }
    return false;
}

// After a read that really waited out its timeout, the next wait is skipped once. The caller
// therefore does not wait twice for the same empty interval.
void CEfiCan::WaitCanDevice(int timeoutMs)
{
    if (rxWaitedOut)
        rxWaitedOut = false;
    else
        CCanInterface::WaitCanDevice(timeoutMs);
}

bool CEfiCan::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow)
{
    ClearErrText(errText, errTextSize);
    std::shared_lock lock(LibraryMutex());
    const Library& library = LoadedLibrary();
    if (!library.complete) {
        SetErrText(errText, errTextSize, "%s", kNotLoaded);
        return false;
    }

    // txMutex guards txQueue and txCount. txCount is always below kBatchSize on entry, because
    // reaching it sends the batch and resets the count.
    std::lock_guard txLock(txMutex);
    passthru::Message& message = txQueue[txCount];
    message.ProtocolID = passthru::kProtocolCan;
    // Both fields count the four identifier bytes plus the frame's data: length 3 gives 7.
    message.DataSize = frame.length + 4u;
    message.ExtraDataIndex = frame.length + 4u;
    message.Data[0] = static_cast<std::uint8_t>(frame.id >> 24);
    message.Data[1] = static_cast<std::uint8_t>(frame.id >> 16);
    message.Data[2] = static_cast<std::uint8_t>(frame.id >> 8);
    message.Data[3] = static_cast<std::uint8_t>(frame.id);
    // All of frame.data is copied; DataSize tells how many of these bytes belong to the message.
    std::memcpy(message.Data + 4, frame.data, sizeof frame.data);
    message.TxFlags = (frame.flags & kFrameExtended) != 0 ? passthru::kCan29BitId : 0;
    ++txCount;
    // Frames collect until the batch is full or the caller asks to send now.
    if (txCount < kBatchSize && !sendNow)
        return true;

    std::uint32_t count = txCount;
    // The whole batch goes out in one call, with count passed in as the number queued.
    const passthru::Status status = library.PassThruWriteMsgs(channelId, txQueue.get(), &count, 0);
    const bool ok = status == passthru::kNoError || status == passthru::kErrFailed;
    if (!ok) {
        NoteStatus(status);
        SetStatusText(errText, errTextSize, "", FetchLastError(library).text, status);
    }
    // The batch is cleared whether or not the write succeeded.
    for (std::uint32_t i = 0; i < txCount; ++i)
        ClearRecord(txQueue[i]);
    txCount = 0;
    return ok;
}

bool CEfiCan::TakeDeviceNotice(DeviceNotice& notice)
{
    return notices.Take(notice);
}

void CEfiCan::NoteStatus(std::int32_t status)
{
    // Only device-not-connected raises a notice. CDeviceNotices keeps it to one notice until the
    // next open resets it.
    if (status == passthru::kErrDeviceNotConnected)
        notices.RaiseLost(
            "The EFI Technology J2534 interface was unplugged (J2534 status 8: " + std::string(StatusMeaning(status)) +
            "): plug it in again and choose the adapter again in the Interface menu");
}

bool CEfiCan::CanFinish(char* errText, std::size_t errTextSize)
{
    // The exclusive lock waits for every call in progress before the library is released.
    std::unique_lock lock(LibraryMutex());
    const Library& library = LoadedLibrary();
    // Nothing is loaded, so there is nothing to close.
    if (library.handle == nullptr)
        return true;
    // Only a complete library is called; one that is only partly loaded is just released.
    if (library.complete) {
        library.PassThruStopMsgFilter(channelId, filterId);
        ClearErrText(errText, errTextSize);
        CloseDevice(library, channelId, deviceId, errText, errTextSize);
    }
    // The library is released whatever the close reported. The call returns true every time, and
    // errText holds any close failure.
    passthru_state::ReleaseLibrary();
    return true;
}
