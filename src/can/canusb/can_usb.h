#pragma once
// The "CAN USB Adapter": the adapter contract over the CANUSB driver library, loaded at run time.
//
// Where the library is looked for (the first that loads wins):
//  1. when the environment variable RELVANE_DRIVER_DIR is set (not empty):
//     $RELVANE_DRIVER_DIR/libcanusbdrv.so, and nothing else;
//  2. otherwise <folder of the running program>/../lib/relvane/libcanusbdrv.so (programs live in
//     bin/, driver libraries in lib/relvane/, in the build tree and when installed),
//  3. then "libcanusbdrv.so" through the library search path (LD_LIBRARY_PATH, ld.so.cache).
//
// The serial line speed: the settings key "CanUsbLineSpeed" (section "InterfaceAdapterType"),
// when present, is handed to the library at every open (canusbdrv_SetLineSpeed, where the library
// has it); the library's own rules (CANUSB_BAUD, else that value, else 3000000) decide.
#include "can/can_interface.h"
#include "can/device_notices.h"
#include "can/canusb/canusb_api.h"

#include <cstdint>
#include <string>

class CCanUsb : public CCanInterface {
public:
    CCanUsb() = default;
    // Releases the library if CanFinish was not called.
    ~CCanUsb() override;
    CCanUsb(const CCanUsb&) = delete;
    CCanUsb& operator=(const CCanUsb&) = delete;

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;
    // Succeeds when there is nothing to release (never loaded, or released already); "CanFinish
    // failed with reason %d" carries errno after a failed dlclose (0 when the system gave none).
    bool CanFinish(char* errText, std::size_t errTextSize) override;
    // Waits in the library (canusbdrv_WaitForFrame) where it can; polls otherwise.
    void WaitCanDevice(int timeoutMs) override;
    void WakeCanDevice() override;
    // The adapter was unplugged while open (the driver's -9 on a read or a write).
    bool TakeDeviceNotice(DeviceNotice& notice) override;

    // What a result of the driver means, for the sentences that carry it ("no adapter found"
    // for -8); "" for a number without a known meaning.
    static const char* CodeMeaning(std::int32_t result);
    // The same for a failed open, told more precisely where the driver named the serial `device`
    // it tried and the system's reason (`systemError`, an errno): permission denied (with the
    // group that gives access), a device in use, or the system's own words.
    static std::string ResultMeaning(std::int32_t result, int systemError, const std::string& device);

private:
    void ForgetEntryPoints();
    // Tells once that the open adapter went away when `result` says so.
    void NoteResult(std::int32_t result);

    void* libraryHandle = nullptr;
    bool libraryReleased = false; // CanFinish has released libraryHandle (which is kept)
    std::int32_t channelHandle = 0;
    canusb_Open_Fn canusb_Open_Func = nullptr;
    canusb_getFirstAdapter_Fn canusb_getFirstAdapter_Func = nullptr;
    canusb_getNextAdapter_Fn canusb_getNextAdapter_Func = nullptr;
    canusb_Close_Fn canusb_Close_Func = nullptr;
    canusb_Flush_Fn canusb_Flush_Func = nullptr;
    canusb_Read_Fn canusb_Read_Func = nullptr;
    canusb_Write_Fn canusb_Write_Func = nullptr;
    canusbdrv_SetLineSpeed_Fn setLineSpeedFunc = nullptr; // optional
    canusbdrv_WaitForFrame_Fn waitForFrameFunc = nullptr; // optional, with wakeWaiterFunc
    canusbdrv_WakeWaiter_Fn wakeWaiterFunc = nullptr; // optional
    canusbdrv_GetOpenError_Fn openErrorFunc = nullptr; // optional
    std::string openedName; // the adapter opened (set by the open, read by reads and writes)
    CDeviceNotices notices;
};
