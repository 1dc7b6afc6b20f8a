/*
 * Implements the adapter contract by loading the CANUSB driver library with dlopen and calling it
 * through function pointers that Initialise resolves. Before Initialise every pointer is null, and
 * open, read, write, flush and close then fall back to a result of 0, which is reported as "the
 * driver library is not loaded". OpenCanDevice stores the channel handle that reads, writes,
 * flush, close, wait and wake all pass to the driver. Failing results are put into words by
 * CodeMeaning or ResultMeaning, and an unplug result becomes a Lost notice that TakeDeviceNotice
 * hands out. CanFinish releases the library and forgets every entry point, after which the
 * operations fail as they do before Initialise.
 */
#include "can/canusb/can_usb.h"

#include "config/debug_log.h"
#include "config/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

constexpr const char* kLibraryName = "libcanusbdrv.so";
constexpr const char* kLineSpeedSection = "InterfaceAdapterType";
constexpr const char* kLineSpeedKey = "CanUsbLineSpeed";

// The second path is formed by appending directly to ProgramFolderPath(), so that result must end
// with a separator; the bare name last is resolved by dlopen through the library search path.
std::vector<std::string> LibraryCandidates()
{
    const char* overrideDir = std::getenv("RELVANE_DRIVER_DIR");
    if (overrideDir != nullptr && *overrideDir != '\0')
        return {std::string(overrideDir) + "/" + kLibraryName};
    return {ProgramFolderPath() + "../lib/relvane/" + kLibraryName, kLibraryName};
}

// Looks up `name`; false (and the sentence) when the library lacks it.
template<typename Fn> bool Resolve(void* library, const char* name, Fn& entry, char* errText, std::size_t errTextSize)
{
    // The pointer is assigned even when dlsym finds nothing, so a missing symbol leaves it null
    // rather than holding an earlier value.
    entry = reinterpret_cast<Fn>(dlsym(library, name));
    if (entry != nullptr)
        return true;
    SetErrText(errText, errTextSize, "Unable to find function %s in %s - no CAN bus interface available", name,
               kLibraryName);
    return false;
}

// Speed code to the bit-rate text of the driver; 0 and codes above 7 give "".
void BitRateText(int speedCode, char (&text)[30])
{
    // Positions line up with speed codes, so code 4 gives "125"; the text is zeroed first, so any
    // code outside 1-7, negative ones included, leaves it empty.
    static constexpr const char* kTexts[] = {"", "10", "20", "50", "125", "250", "500", "1000"};
    std::memset(text, 0, sizeof text);
    if (speedCode >= 1 && speedCode <= 7)
        std::strcpy(text, kTexts[speedCode]);
}

} // namespace

const char* CCanUsb::CodeMeaning(std::int32_t result)
{
    switch (result) {
    // Callers substitute 0 for a call whose entry point is null, which is why 0 means the library
    // is not loaded.
    case 0: return "the driver library is not loaded";
    case CANUSB_ERR_GENERAL: return "out of resources";
    case CANUSB_ERR_OPEN: return "the serial device could not be opened or set up, or did not take the line speed";
    case CANUSB_ERR_COMMAND: return "the adapter refused a command";
    case CANUSB_ERR_NOT_OPEN: return "the adapter is not open";
    case CANUSB_ERR_BUSY: return "the device is already open in this program";
    case CANUSB_ERR_INVALID_PARAM:
        return "bad argument: no bit rate for the speed setting, a line speed that is not a standard one, "
               "or a frame that does not fit";
    case CANUSB_ERR_NO_MESSAGE: return "nothing received";
    case CANUSB_ERR_NO_DEVICE: return "no adapter found";
    case CANUSB_ERR_DEVICE_GONE: return "the adapter was unplugged";
    case CANUSB_ERR_TIMEOUT: return "the adapter did not answer within 2 s";
    default: return "";
    }
}

std::string CCanUsb::ResultMeaning(std::int32_t result, int systemError, const std::string& device)
{
    // Only open, busy and timeout results get device-specific wording; when the driver named no
    // device, the generic meaning is used for every result.
    if (device.empty())
        return CodeMeaning(result);
    switch (result) {
    case CANUSB_ERR_OPEN:
        // For example, an open refused with EACCES on a serial device the user may not access
        // yields the permission sentence with the group to join.
        if (systemError == EACCES || systemError == EPERM)
            return "permission denied on " + device +
                ": add yourself to the group dialout (sudo usermod -aG dialout $USER) and log in again";
        if (systemError == EBUSY)
            return device + " is in use by another program";
        if (systemError != 0)
            return "the serial device " + device + " could not be opened or set up: " + std::strerror(systemError);
        // An open failure that came with no errno keeps the generic wording.
        return CodeMeaning(result);
    case CANUSB_ERR_BUSY: return device + " is already open in this program";
    case CANUSB_ERR_TIMEOUT: return std::string(CodeMeaning(result)) + " on " + device;
    default: return CodeMeaning(result);
    }
}

namespace {

// "<sentence> <number> (<what the number means>)", or without the brackets for a number without
// a known meaning.
void SetResultText(char* errText, std::size_t errTextSize, const char* sentence, std::int32_t result,
                   const char* meaning)
{
    // A result of -8 gives "<sentence> -8 (no adapter found)"; a result without a known meaning,
    // such as -99, gives "<sentence> -99".
    if (*meaning == '\0')
        SetErrText(errText, errTextSize, "%s %d", sentence, static_cast<int>(result));
    else
        SetErrText(errText, errTextSize, "%s %d (%s)", sentence, static_cast<int>(result), meaning);
}

void SetResultText(char* errText, std::size_t errTextSize, const char* sentence, std::int32_t result)
{
    SetResultText(errText, errTextSize, sentence, result, CCanUsb::CodeMeaning(result));
}

} // namespace

CCanUsb::~CCanUsb()
{
    // CanFinish keeps the handle after releasing it, so the flag prevents a second dlclose of the
    // same load.
    if (libraryHandle != nullptr && !libraryReleased)
        dlclose(libraryHandle);
}

// Called on every reload and on release, so no pointer into an earlier or released library can be
// called.
void CCanUsb::ForgetEntryPoints()
{
    canusb_Open_Func = nullptr;
    canusb_getFirstAdapter_Func = nullptr;
    canusb_getNextAdapter_Func = nullptr;
    canusb_Close_Func = nullptr;
    canusb_Flush_Func = nullptr;
    canusb_Read_Func = nullptr;
    canusb_Write_Func = nullptr;
    setLineSpeedFunc = nullptr;
    waitForFrameFunc = nullptr;
    wakeWaiterFunc = nullptr;
    openErrorFunc = nullptr;
}

bool CCanUsb::Initialise(char* errText, std::size_t errTextSize, int)
{
    void* library = nullptr;
    for (const std::string& candidate : LibraryCandidates()) {
        // RTLD_NOW resolves all of the library's symbols at load time, so missing dependencies
        // fail here rather than at a first call; RTLD_LOCAL keeps its symbols out of later symbol
        // lookups.
        library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr)
            break;
        // dlerror returns and clears the last error, so each failed candidate is logged with its
        // own reason.
        const char* why = dlerror();
        DebugLine("CCanUsb: cannot load %s: %s", candidate.c_str(), why != nullptr ? why : "?");
    }
    if (library == nullptr) {
        SetErrText(errText, errTextSize, "Unable to load %s - no CAN bus interface available", kLibraryName);
        return false;
    }
    // A second Initialise replaces the first load (the same library: only its count drops).
    if (libraryHandle != nullptr && !libraryReleased)
        dlclose(libraryHandle);
    libraryHandle = library;
    libraryReleased = false;
    // Cleared before resolving, so a symbol missing from this library cannot leave a pointer from
    // the previous load behind.
    ForgetEntryPoints();
    setLineSpeedFunc = reinterpret_cast<canusbdrv_SetLineSpeed_Fn>(dlsym(library, CANUSBDRV_SET_LINE_SPEED));
    // Optional lookups never fail Initialise; a null result only turns off line speed, open-error
    // detail, or waiting.
    openErrorFunc = reinterpret_cast<canusbdrv_GetOpenError_Fn>(dlsym(library, CANUSBDRV_GET_OPEN_ERROR));
    // Waiting needs both; a library with one of them alone is polled.
    waitForFrameFunc = reinterpret_cast<canusbdrv_WaitForFrame_Fn>(dlsym(library, CANUSBDRV_WAIT_FOR_FRAME));
    wakeWaiterFunc = reinterpret_cast<canusbdrv_WakeWaiter_Fn>(dlsym(library, CANUSBDRV_WAKE_WAITER));
    if (waitForFrameFunc == nullptr || wakeWaiterFunc == nullptr) {
        waitForFrameFunc = nullptr;
        wakeWaiterFunc = nullptr;
    }

    // Stops at the first missing required symbol; pointers resolved before it stay set and the
    // library stays loaded, so CanFinish or the destructor still releases it.
    return Resolve(library, "canusb_Open", canusb_Open_Func, errText, errTextSize) &&
        Resolve(library, "canusb_getFirstAdapter", canusb_getFirstAdapter_Func, errText, errTextSize) &&
        Resolve(library, "canusb_getNextAdapter", canusb_getNextAdapter_Func, errText, errTextSize) &&
        Resolve(library, "canusb_Close", canusb_Close_Func, errText, errTextSize) &&
        Resolve(library, "canusb_Flush", canusb_Flush_Func, errText, errTextSize) &&
        Resolve(library, "canusb_Read", canusb_Read_Func, errText, errTextSize) &&
        Resolve(library, "canusb_Write", canusb_Write_Func, errText, errTextSize);
}

bool CCanUsb::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList)
{
    ClearErrText(errText, errTextSize);
    adapterList.Clear();
    char name[100] = {};
    // Without the library (or the entry point) there is nothing to list.
    const std::int32_t count =
        canusb_getFirstAdapter_Func != nullptr ? canusb_getFirstAdapter_Func(name, sizeof name) : 0;
    if (count < 1) {
        SetErrText(errText, errTextSize, "canusb_getFirstAdapter_Func returned zero adapters");
        return false;
    }
    // Forces a terminator in case the driver filled all 100 bytes.
    name[sizeof name - 1] = '\0';
    adapterList.Append(name);
    for (std::int32_t i = 1; i < count; ++i) {
        // Cleared before each call, so when getNextAdapter is missing or writes nothing an empty
        // entry is appended and the list still holds count entries.
        std::memset(name, 0, sizeof name);
        if (canusb_getNextAdapter_Func != nullptr)
            canusb_getNextAdapter_Func(name, sizeof name);
        name[sizeof name - 1] = '\0';
        adapterList.Append(name);
    }
    adapterList.SelectFirst();
    return true;
}

bool CCanUsb::OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode)
{
    ClearErrText(errText, errTextSize);
    // Only 0 is refused here; any other code outside 1-7 goes to the driver with an empty bit-rate
    // text.
    if (speedCode == 0) {
        SetErrText(errText, errTextSize, "OpenCanDevice invalid data speed parameter (%d)", speedCode);
        return false;
    }
    char bitRate[30];
    BitRateText(speedCode, bitRate);
    if (setLineSpeedFunc != nullptr) {
        std::string lineSpeed;
        ReadSetting(kLineSpeedSection, kLineSpeedKey, lineSpeed, 29);
        setLineSpeedFunc(lineSpeed.c_str()); // "" when the key is missing: the library's default
    }
    // The acceptance code 0 with the mask 0xFFFFFFFF lets every frame through; flag 1 asks for
    // the device's time stamps.
    notices.Reset();
    // Recorded before the open so that NoteResult's unplug sentence names the adapter; a null
    // adapterName gives "".
    openedName = adapterName != nullptr ? adapterName : "";
    channelHandle =
        canusb_Open_Func != nullptr ? canusb_Open_Func(adapterName, bitRate, 0, 0xFFFFFFFFu, CANUSB_FLAG_TIMESTAMP) : 0;
    // Only a positive handle means open; zero or a negative driver result is a failure and stays
    // in channelHandle.
    if (channelHandle > 0)
        return true;
    // The driver tells which serial device it tried and why the system refused it.
    int systemError = 0;
    char device[256] = {};
    // Asked only when the open entry point exists, since otherwise no open was attempted; the
    // device then stays empty and ResultMeaning gives the generic wording.
    if (openErrorFunc != nullptr && canusb_Open_Func != nullptr)
        systemError = openErrorFunc(device, sizeof device);
    SetResultText(errText, errTextSize, "OpenCanDevice failed returned value was", channelHandle,
                  ResultMeaning(channelHandle, systemError, device).c_str());
    return false;
}

bool CCanUsb::FlushCanDevice(char* errText, std::size_t errTextSize)
{
    // Flush and close count only a positive result as success; a missing entry point gives 0,
    // reported as the library not being loaded.
    const std::int32_t result = canusb_Flush_Func != nullptr ? canusb_Flush_Func(channelHandle, 0) : 0;
    if (result > 0)
        return true;
    SetResultText(errText, errTextSize, "Failed to flush CAN device result =", result);
    return false;
}

bool CCanUsb::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    const std::int32_t result = canusb_Close_Func != nullptr ? canusb_Close_Func(channelHandle) : 0;
    if (result > 0)
        return true;
    SetResultText(errText, errTextSize, "Failed to close the CAN device result =", result);
    return false;
}

bool CCanUsb::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    ClearErrText(errText, errTextSize);
    CANMsg msg{};
    const std::int32_t result = canusb_Read_Func != nullptr ? canusb_Read_Func(channelHandle, &msg) : 0;
    // Any result below 1, nothing received included, returns false with a sentence; NoteResult
    // runs first so an unplug becomes a notice even when the caller ignores the text.
    if (result < 1) {
        NoteResult(result);
        SetResultText(errText, errTextSize, "ReadCanDevice failed reason", result);
        return false;
    }
    frame.id = msg.id;
    frame.timeStamp = msg.timestamp;
    frame.length = msg.len;
    std::memcpy(frame.data, msg.data, sizeof frame.data);
    // Only the extended and remote bits are carried over; this adapter never sets kFrameStatus.
    frame.flags = static_cast<std::uint8_t>(((msg.flags & CANMSG_EXTENDED) ? kFrameExtended : 0) |
                                            ((msg.flags & CANMSG_RTR) ? kFrameRemote : 0));
    return true;
}

// sendNow is ignored: each frame is handed to canusb_Write within this call.
bool CCanUsb::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool)
{
    ClearErrText(errText, errTextSize);
    CANMsg msg{};
    msg.id = frame.id;
    msg.timestamp = frame.timeStamp;
    msg.len = frame.length;
    std::memcpy(msg.data, frame.data, sizeof msg.data);
    msg.flags = static_cast<std::uint8_t>(((frame.flags & kFrameExtended) ? CANMSG_EXTENDED : 0) |
                                          ((frame.flags & kFrameRemote) ? CANMSG_RTR : 0));
    const std::int32_t result = canusb_Write_Func != nullptr ? canusb_Write_Func(channelHandle, &msg) : 0;
    if (result < 1) {
        NoteResult(result);
        SetResultText(errText, errTextSize, "WriteCanDevice failed reason", result);
        return false;
    }
    return true;
}

bool CCanUsb::CanFinish(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    // A driver that was never loaded, or has been released already, holds nothing to release:
    // that is success, not a failure to report.
    if (libraryHandle == nullptr || libraryReleased)
        return true;
    // Cleared first so that reason is 0 when dlclose fails without setting errno.
    errno = 0;
    const bool released = dlclose(libraryHandle) == 0;
    // Read straight after dlclose, before ForgetEntryPoints or anything else can change errno.
    const int reason = errno;
    // Whether or not the system let go of it, the entry points are not ours to call now.
    libraryReleased = true;
    ForgetEntryPoints();
    if (!released) {
        SetErrText(errText, errTextSize, "CanFinish failed with reason %d", reason);
        return false;
    }
    return true;
}

void CCanUsb::WaitCanDevice(int timeoutMs)
{
    // A zero or negative timeout skips the driver and, through the base, does not sleep either.
    if (waitForFrameFunc != nullptr && timeoutMs > 0) {
        const std::int32_t result = waitForFrameFunc(channelHandle, static_cast<std::uint32_t>(timeoutMs));
        // A frame ready and a timeout both end the wait normally; any other result, such as no
        // open channel, falls through to the 1 ms sleep so a failing wait cannot make the reader
        // spin.
        if (result == CANUSB_OK || result == CANUSB_ERR_NO_MESSAGE)
            return;
    }
    // No open channel, or a library that cannot wait.
    CCanInterface::WaitCanDevice(timeoutMs);
}

bool CCanUsb::TakeDeviceNotice(DeviceNotice& notice)
{
    return notices.Take(notice);
}

void CCanUsb::NoteResult(std::int32_t result)
{
    // Only the unplug result raises a notice; every other failing result, nothing received
    // included, raises none.
    if (result == CANUSB_ERR_DEVICE_GONE)
        notices.RaiseLost("The CAN USB adapter " + openedName +
                          " was unplugged: plug it in again, then Refresh and Open on the Monitor page");
}

void CCanUsb::WakeCanDevice()
{
    // Without the wait and wake pair there is nothing to wake, because the fallback wait only
    // sleeps 1 ms.
    if (wakeWaiterFunc != nullptr)
        wakeWaiterFunc(channelHandle);
}
