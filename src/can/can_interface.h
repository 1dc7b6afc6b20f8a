#pragma once
// The adapter contract: one CAN adapter at a time, reached through eight operations that every
// concrete adapter implements over a driver library loaded at run time. Every operation returns
// true on success; on failure it leaves one NUL-terminated English sentence in errText (never
// more than errTextSize bytes). Callers pass a buffer of kErrTextSize bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kErrTextSize = 300;

// Frame flags.
constexpr std::uint8_t kFrameExtended = 0x01; // 29-bit identifier
constexpr std::uint8_t kFrameRemote = 0x02; // RTR frame
constexpr std::uint8_t kFrameStatus = 0x04; // status frame (PCAN-Basic only)

struct CanFrame {
    std::uint32_t id = 0; // identifier without the 29-bit marker
    std::uint32_t timeStamp = 0; // as the adapter library reports it; ignored on transmit
    std::uint8_t flags = 0; // kFrameExtended | kFrameRemote | kFrameStatus
    std::uint8_t length = 0; // 0-8
    std::uint8_t data[8] = {}; // all eight are copied; bytes beyond length carry no meaning
};

// Something the open device said about itself while the program used it, in words for the user.
struct DeviceNotice {
    enum class Kind {
        Down, // the interface went down: nothing is sent or received until it is up again
        Up, // it is up again; listening goes on
        Lost, // it went away (driver unloaded, adapter unplugged, bus server ended): close it
    };
    Kind kind = Kind::Down;
    std::string sentence;
};

// The adapter list the link shows: cleared, appended to, told to select its first entry.
class CAdapterList {
public:
    virtual ~CAdapterList() = default;
    virtual void Clear() = 0;
    virtual void Append(const std::string& name) = 0;
    virtual void SelectFirst() = 0;
};

// A plain list for the command line and tests.
class CStringAdapterList final : public CAdapterList {
public:
    void Clear() override
    {
        names.clear();
        selected = -1;
    }
    void Append(const std::string& name) override { names.push_back(name); }
    void SelectFirst() override { selected = names.empty() ? -1 : 0; }
    // The selected text, or "" when nothing is selected.
    std::string SelectedText() const
    {
        return selected >= 0 && selected < static_cast<int>(names.size()) ? names[selected] : std::string();
    }

    std::vector<std::string> names;
    int selected = -1;
};

class CCanInterface {
public:
    virtual ~CCanInterface() = default;

    virtual bool Initialise(char* errText, std::size_t errTextSize, int speedCode);
    virtual bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList);
    virtual bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode);
    virtual bool FlushCanDevice(char* errText, std::size_t errTextSize);
    virtual bool CloseCanDevice(char* errText, std::size_t errTextSize);
    // Hands out one received frame; false when none is waiting. Never blocks (J2534: <= 32 ms).
    virtual bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame);
    // Queues a frame; with sendNow false an adapter may hold it back for a later batch.
    // Must be safe to call from two threads at once, and concurrently with ReadCanDevice.
    virtual bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow);
    // Waits until ReadCanDevice may have a frame to hand out, until WakeCanDevice is called, or
    // at most timeoutMs milliseconds; it may return early, and a frame that is already waiting
    // ends it at once. Called between reads by the thread that reads. Adapters whose driver
    // offers nothing to wait on keep this default, which sleeps 1 ms (the reader polls).
    virtual void WaitCanDevice(int timeoutMs);
    // Ends a WaitCanDevice in progress on another thread, or else the next one, at once. Safe
    // from any thread at any time, also after CloseCanDevice. The default has nothing to end.
    virtual void WakeCanDevice();
    virtual bool CanFinish(char* errText, std::size_t errTextSize);

    // What the user should read about the device that the last OpenCanDevice opened although
    // the open succeeded (a test bus rather than a vehicle, a bus the device cannot carry as it
    // is set up); "" when there is nothing. Asked by the thread that opens, after the open.
    virtual std::string OpenNotice() const;
    // Takes the oldest notice the open device raised (went down, came back, went away) that has
    // not been taken yet; false when there is none. Cheap when there is none: the reading thread
    // asks whenever a read found nothing. The default raises none.
    virtual bool TakeDeviceNotice(DeviceNotice& notice);
    // The adapter list entry that a device name typed by the user stands for (for SocketCAN,
    // "can0" is "socketcan:can0"). The default is the name as typed.
    virtual std::string ListEntryFor(const std::string& typed) const;
};

// Writes a printf-formatted sentence into errText, never more than errTextSize bytes.
void SetErrText(char* errText, std::size_t errTextSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Fills all errTextSize bytes with zero.
void ClearErrText(char* errText, std::size_t errTextSize);

// Adapter bit rates by speed code (1-7 = 10, 20, 50, 125, 250, 500, 1000 kbit/s).
constexpr int kMaxSpeedCode = 7;
// Bit rate in bit/s for a speed code; 0 for 0 and every code above 7.
std::uint32_t SpeedCodeToBitRate(int speedCode);
