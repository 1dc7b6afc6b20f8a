#pragma once
// CAN adapter over an SAE J2534 (04.04) pass-thru library, for EFI Technology USB-CAN
// interfaces. The library is not named in the program: PassThruDiscovery finds the interface's
// registration and PassThruLoader loads the library named there and looks up its functions by
// name.
//
// Registration on Linux: one JSON file per device in ~/.passthru/ and then /usr/share/passthru/
// (or the folders of RELVANE_PASSTHRU_DIRS, separated by ':', or of SetPassThruSearchFolders).
// A file "<name>.json" is the device entry "<name>"; its members "VENDOR", "NAME" and
// "FUNCTION_LIB" (the library path, a leading "~" is the home folder) are the device's texts, and
// "CAN" (true, or a whole number of at least 1) says the device serves CAN.
#include "can/can_interface.h"
#include "can/device_notices.h"
#include "can/j2534/passthru_abi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int kPassThruMaxDevices = 20;
constexpr std::size_t kLoaderStatusSize = 256;

struct PassThruDeviceRecord {
    char Vendor[256];
    char Name[256];
    char FunctionLibrary[512];
};

// Fills the process-wide device table from the registration files: entry i of the enumeration
// (files sorted by name, the user folder's first, at most 20) goes to record i when it is named
// "EFI Technology - J2534" and usable. Returns the number of usable devices, or -1 when no search
// folder can be opened. Sets the loader status.
int PassThruDiscovery();
// Loads the pass-thru library at `functionLibrary` (releasing one loaded before) and looks up its
// 14 entry points. Returns 0, -1 (no path, or the library cannot be loaded) or -2 (an entry
// point is missing; the library stays loaded). Sets the loader status.
int PassThruLoader(const char* functionLibrary);
// Copies of the process-wide state.
std::string PassThruLoaderStatus();
PassThruDeviceRecord PassThruDeviceEntry(int index);
// Folders searched for registration files; an empty list restores the defaults.
void SetPassThruSearchFolders(const std::vector<std::string>& folders);
std::vector<std::string> PassThruSearchFolders();

class CEfiCan : public CCanInterface {
public:
    static constexpr std::uint32_t kBatchSize = 32;

    CEfiCan();
    ~CEfiCan() override;
    CEfiCan(const CEfiCan&) = delete;
    CEfiCan& operator=(const CEfiCan&) = delete;

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;
    bool CanFinish(char* errText, std::size_t errTextSize) override;

    // What a J2534 status means (SAE J2534-1, 04.04), for the sentences that carry it; "" for
    // success and for a status the standard does not define.
    static const char* StatusMeaning(std::int32_t status);
    // The library's read already waits for a frame (its read time-out); this polls only after a
    // read that did not wait.
    void WaitCanDevice(int timeoutMs) override;
    // The interface was unplugged while open (J2534 status 8 on a read or a write).
    bool TakeDeviceNotice(DeviceNotice& notice) override;

private:
    // Tells once that the open interface went away when `status` says so.
    void NoteStatus(std::int32_t status);
    CDeviceNotices notices;

    // Set by OpenCanDevice before the receive thread starts; read by the other operations.
    std::uint32_t deviceId = 0;
    std::uint32_t channelId = 0;
    std::uint32_t filterId = 0;

    // Transmit state: frames held back for the next batch. Two threads may write at once, so
    // the queue and the batch write are guarded together.
    std::mutex txMutex;
    std::unique_ptr<passthru::Message[]> txQueue;
    std::uint32_t txCount = 0;

    // Receive state, used by ReadCanDevice alone (the receive thread).
    std::unique_ptr<passthru::Message[]> rxBuffer;
    std::uint32_t rxRemaining = 0;
    std::uint32_t rxIndex = 0;
    bool rxWaitedOut = false; // the last library read waited out its time-out without a frame
};
