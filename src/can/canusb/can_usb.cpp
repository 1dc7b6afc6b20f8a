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

std::vector<std::string> LibraryCandidates()
{
    const char* overrideDir = std::getenv("RELVANE_DRIVER_DIR");
    if (overrideDir != nullptr && *overrideDir != '\0')
        return {std::string(overrideDir) + "/" + kLibraryName};
    return {ProgramFolderPath() + "../lib/relvane/" + kLibraryName, kLibraryName};
}

// Looks up `name`; false (and the sentence) when the library lacks it.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn& entry, char* errText, std::size_t errTextSize)
{
    entry = reinterpret_cast<Fn>(dlsym(library, name));
    if (entry != nullptr)
        return true;
    SetErrText(errText, errTextSize,
               "Unable to find function %s in canusbdrv.dll - no CAN bus interface available", name);
    return false;
}

// Speed code to the bit-rate text of the driver; 0 and codes above 7 give "".
void BitRateText(int speedCode, char (&text)[30])
{
    static constexpr const char* kTexts[] = {"", "10", "20", "50", "125", "250", "500", "1000"};
    std::memset(text, 0, sizeof text);
    if (speedCode >= 1 && speedCode <= 7)
        std::strcpy(text, kTexts[speedCode]);
}

} // namespace

CCanUsb::~CCanUsb()
{
    if (libraryHandle != nullptr && !libraryReleased)
        dlclose(libraryHandle);
}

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
}

bool CCanUsb::Initialise(char* errText, std::size_t errTextSize, int)
{
    void* library = nullptr;
    for (const std::string& candidate : LibraryCandidates()) {
        library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr)
            break;
        const char* why = dlerror();
        DebugLine("CCanUsb: cannot load %s: %s", candidate.c_str(), why != nullptr ? why : "?");
    }
    if (library == nullptr) {
        SetErrText(errText, errTextSize, "Unable to load canusbdrv.dll - no CAN bus interface available");
        return false;
    }
    // A second Initialise replaces the first load (the same library: only its count drops).
    if (libraryHandle != nullptr && !libraryReleased)
        dlclose(libraryHandle);
    libraryHandle = library;
    libraryReleased = false;
    ForgetEntryPoints();
    setLineSpeedFunc = reinterpret_cast<canusbdrv_SetLineSpeed_Fn>(dlsym(library, CANUSBDRV_SET_LINE_SPEED));
    // Waiting needs both; a library with one of them alone is polled.
    waitForFrameFunc = reinterpret_cast<canusbdrv_WaitForFrame_Fn>(dlsym(library, CANUSBDRV_WAIT_FOR_FRAME));
    wakeWaiterFunc = reinterpret_cast<canusbdrv_WakeWaiter_Fn>(dlsym(library, CANUSBDRV_WAKE_WAITER));
    if (waitForFrameFunc == nullptr || wakeWaiterFunc == nullptr) {
        waitForFrameFunc = nullptr;
        wakeWaiterFunc = nullptr;
    }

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
    name[sizeof name - 1] = '\0';
    adapterList.Append(name);
    for (std::int32_t i = 1; i < count; ++i) {
        std::memset(name, 0, sizeof name);
        if (canusb_getNextAdapter_Func != nullptr)
            canusb_getNextAdapter_Func(name, sizeof name);
        name[sizeof name - 1] = '\0';
        adapterList.Append(name);
    }
    adapterList.SelectFirst();
    return true;
}

bool CCanUsb::OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName,
                            int speedCode)
{
    ClearErrText(errText, errTextSize);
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
    channelHandle = canusb_Open_Func != nullptr
                        ? canusb_Open_Func(adapterName, bitRate, 0, 0xFFFFFFFFu, CANUSB_FLAG_TIMESTAMP)
                        : 0;
    if (channelHandle > 0)
        return true;
    SetErrText(errText, errTextSize, "OpenCanDevice failed returned value was %d", channelHandle);
    return false;
}

bool CCanUsb::FlushCanDevice(char* errText, std::size_t errTextSize)
{
    const std::int32_t result = canusb_Flush_Func != nullptr ? canusb_Flush_Func(channelHandle, 0) : 0;
    if (result > 0)
        return true;
    SetErrText(errText, errTextSize, "Failed to flush CAN device result = %d", result);
    return false;
}

bool CCanUsb::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    const std::int32_t result = canusb_Close_Func != nullptr ? canusb_Close_Func(channelHandle) : 0;
    if (result > 0)
        return true;
    SetErrText(errText, errTextSize, "Failed to close the CAN device result = %d", result);
    return false;
}

bool CCanUsb::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    ClearErrText(errText, errTextSize);
    CANMsg msg{};
    const std::int32_t result = canusb_Read_Func != nullptr ? canusb_Read_Func(channelHandle, &msg) : 0;
    if (result < 1) {
        SetErrText(errText, errTextSize, "ReadCanDevice failed reason %d", result);
        return false;
    }
    frame.id = msg.id;
    frame.timeStamp = msg.timestamp;
    frame.length = msg.len;
    std::memcpy(frame.data, msg.data, sizeof frame.data);
    frame.flags = static_cast<std::uint8_t>(((msg.flags & CANMSG_EXTENDED) ? kFrameExtended : 0) |
                                            ((msg.flags & CANMSG_RTR) ? kFrameRemote : 0));
    return true;
}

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
        SetErrText(errText, errTextSize, "WriteCanDevice failed reason %d", result);
        return false;
    }
    return true;
}

bool CCanUsb::CanFinish(char* errText, std::size_t errTextSize)
{
    int reason = 0;
    bool released = false;
    if (libraryHandle == nullptr || libraryReleased) {
        // dlclose on a handle that was already closed is undefined; report an invalid handle.
        reason = EBADF;
    } else {
        errno = 0;
        released = dlclose(libraryHandle) == 0;
        reason = errno;
        // Whether or not the system let go of it, the entry points are not ours to call now.
        libraryReleased = true;
        ForgetEntryPoints();
    }
    ClearErrText(errText, errTextSize);
    if (!released) {
        SetErrText(errText, errTextSize, "CanFinish failed with reason %d", reason);
        return false;
    }
    return true;
}

void CCanUsb::WaitCanDevice(int timeoutMs)
{
    if (waitForFrameFunc != nullptr && timeoutMs > 0) {
        const std::int32_t result = waitForFrameFunc(channelHandle, static_cast<std::uint32_t>(timeoutMs));
        if (result == CANUSB_OK || result == CANUSB_ERR_NO_MESSAGE)
            return;
    }
    // No open channel, or a library that cannot wait.
    CCanInterface::WaitCanDevice(timeoutMs);
}

void CCanUsb::WakeCanDevice()
{
    if (wakeWaiterFunc != nullptr)
        wakeWaiterFunc(channelHandle);
}
