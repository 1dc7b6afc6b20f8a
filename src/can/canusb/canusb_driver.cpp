/*
 * Exposes the driver's C entry points through one process-wide Registry that maps handles 1 to
 * kMaxChannels onto open channels. Open checks the bit rate and line speed, resolves the adapter
 * id to a serial device path, rejects a device that is already open, reserves the lowest free slot
 * and only then opens the channel, whose handle is the slot index plus one. The table holds
 * shared_ptr, so Find gives each caller a reference that keeps its channel alive while Close on
 * another thread removes it. Adapter listing keeps its own snapshot and cursor under listMutex_,
 * apart from the channel table.
 */
#include "can/canusb/canusb_driver.h"

#include "can/canusb/canusb_channel.h"
#include "can/canusb/serial_devices.h"
#include "can/canusb/slcan_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace canusb {
namespace {

class Registry {
public:
    // Closing every channel when the library is unloaded (or the program ends) stops the reader
    // threads before their code goes away.
    ~Registry()
    {
        // Runs during static destruction: closing each handle sends the close command and joins
        // that channel's reader thread.
        for (int handle = 1; handle <= kMaxChannels; ++handle)
            (void)Close(handle);
    }

    std::int32_t Open(const char* id, const char* bitRate, std::uint32_t code, std::uint32_t mask, std::uint32_t flags)
    {
        // Converted before the lock is taken; text that BitRateCommand rejects makes Open return
        // CANUSB_ERR_INVALID_PARAM once the error state has been reset.
        const std::optional<std::string> bitRateCommand = BitRateCommand(bitRate);
        std::lock_guard openLock(openMutex_);
        // Reset before any check, so GetOpenError describes only this call, even when it fails
        // early.
        lastOpenError_ = 0;
        lastOpenDevice_.clear();
        if (!bitRateCommand)
            return CANUSB_ERR_INVALID_PARAM;
        std::uint32_t lineSpeed = kDefaultLineSpeed;
        const char* baud = std::getenv("CANUSB_BAUD");
        // A non-empty CANUSB_BAUD overrides the SetLineSpeed text, and when both are empty
        // lineSpeed stays at kDefaultLineSpeed; CANUSB_BAUD=921600 gives 921600, while
        // CANUSB_BAUD=1000 fails.
        const std::string text = baud != nullptr && *baud != '\0' ? std::string(baud) : lineSpeedText_;
        if (!text.empty() && !ParseLineSpeed(text, lineSpeed))
            return CANUSB_ERR_INVALID_PARAM;
        std::string path;
        if (!ResolveSerialDevice(id, ListSerialDevices(), path))
            return CANUSB_ERR_NO_DEVICE;
        lastOpenDevice_ = path;

        int slot = -1;
        {
            struct stat st {};
            // Comparing device numbers catches one tty reached through two paths; a path that is
            // not a character device skips the check.
            const bool isDevice = ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            std::lock_guard lock(tableMutex_);
            // The lowest free slot is remembered, but the scan goes on so a busy device is found
            // in any slot.
            for (int i = 0; i < kMaxChannels; ++i) {
                if (channels_[i] == nullptr) {
                    if (slot < 0)
                        slot = i;
                } else if (isDevice && channels_[i]->Device() == st.st_rdev) {
                    return CANUSB_ERR_BUSY;
                }
            }
        }
        // Every slot is in use.
        if (slot < 0)
            return CANUSB_ERR_GENERAL;

        std::unique_ptr<Channel> channel;
        int systemError = 0;
        // Opened without tableMutex_ because setup waits on the device; openMutex_ keeps any other
        // Open from taking the chosen slot in the meantime.
        const std::int32_t result =
            Channel::Open(path, lineSpeed, *bitRateCommand, code, mask, flags, channel, systemError);
        if (result != CANUSB_OK) {
            lastOpenError_ = systemError;
            return result;
        }
        std::lock_guard lock(tableMutex_);
        channels_[slot] = std::move(channel);
        // Slot 0 becomes handle 1, so handle 0 never names a channel.
        return slot + 1;
    }

    std::int32_t OpenError(char* device, int size)
    {
        std::lock_guard openLock(openMutex_);
        if (device != nullptr && size > 0) {
            // Copies at most size - 1 characters and terminates the string, so a 12-character path
            // with size 8 yields its first 7 characters.
            const std::size_t count = std::min(lastOpenDevice_.size(), static_cast<std::size_t>(size - 1));
            std::memcpy(device, lastOpenDevice_.data(), count);
            device[count] = '\0';
        }
        return lastOpenError_;
    }

    std::int32_t SetLineSpeed(const char* baud)
    {
        std::lock_guard openLock(openMutex_);
        lineSpeedText_ = baud != nullptr ? baud : "";
        return CANUSB_OK;
    }

    std::int32_t Close(std::int32_t handle)
    {
        // Checked before the table is indexed; 0 and negative handles are never valid.
        if (handle < 1 || handle > kMaxChannels)
            return CANUSB_ERR_NOT_OPEN;
        std::lock_guard openLock(openMutex_);
        std::shared_ptr<Channel> channel;
        {
            std::lock_guard lock(tableMutex_);
            // Moving the pointer out under tableMutex_ makes Find return null from then on; the
            // channel is closed outside that lock and lives on while other callers still hold it.
            channel = std::move(channels_[handle - 1]);
        }
        return channel ? channel->Close() : CANUSB_ERR_NOT_OPEN;
    }

    std::shared_ptr<Channel> Find(std::int32_t handle)
    {
        if (handle < 1 || handle > kMaxChannels)
            return nullptr;
        std::lock_guard lock(tableMutex_);
        return channels_[handle - 1];
    }

    std::int32_t FirstAdapter(char* buffer, int size)
    {
        if (buffer == nullptr || size < 1)
            return CANUSB_ERR_INVALID_PARAM;
        std::lock_guard lock(listMutex_);
        // Each call takes a fresh snapshot and rewinds the cursor, so NextAdapter walks the list
        // made by the latest FirstAdapter.
        devices_ = ListSerialDevices();
        next_ = 0;
        buffer[0] = '\0';
        if (devices_.empty())
            return 0;
        (void)NextLocked(buffer, size);
        // Returns the number of adapters, not CANUSB_OK: with three attached it returns 3 and
        // copies the first name.
        return static_cast<std::int32_t>(devices_.size());
    }

    std::int32_t NextAdapter(char* buffer, int size)
    {
        if (buffer == nullptr || size < 1)
            return CANUSB_ERR_INVALID_PARAM;
        std::lock_guard lock(listMutex_);
        return NextLocked(buffer, size);
    }

private:
    std::int32_t NextLocked(char* buffer, int size)
    {
        // Past the end, the buffer is emptied; the cursor stays there until the next FirstAdapter.
        if (next_ >= devices_.size()) {
            buffer[0] = '\0';
            return CANUSB_ERR_NO_DEVICE;
        }
        const std::string& name = devices_[next_++].name;
        const std::size_t count = std::min(name.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, name.data(), count);
        buffer[count] = '\0';
        // The 1-based position of the name just copied: after FirstAdapter found three,
        // NextAdapter returns 2, then 3, then CANUSB_ERR_NO_DEVICE.
        return static_cast<std::int32_t>(next_);
    }

    std::mutex openMutex_; // one Open or Close at a time
    std::string lineSpeedText_; // canusbdrv_SetLineSpeed; guarded by openMutex_
    int lastOpenError_ = 0; // canusbdrv_GetOpenError; guarded by openMutex_
    std::string lastOpenDevice_; // guarded by openMutex_
    std::mutex tableMutex_;
    // shared_ptr rather than unique_ptr, so Find can share ownership with callers outside the
    // lock.
    std::shared_ptr<Channel> channels_[kMaxChannels];
    std::mutex listMutex_;
    std::vector<SerialDevice> devices_;
    std::size_t next_ = 0;
};

// Built at load time; its destruction at unload or exit closes any channels still open.
Registry g_registry;

} // namespace

std::int32_t DriverOpen(const char* id, const char* bitRate, std::uint32_t acceptanceCode, std::uint32_t acceptanceMask,
                        std::uint32_t flags)
{
    return g_registry.Open(id, bitRate, acceptanceCode, acceptanceMask, flags);
}

std::int32_t DriverClose(std::int32_t handle)
{
    return g_registry.Close(handle);
}

std::int32_t DriverRead(std::int32_t handle, CANMsg* msg)
{
    if (msg == nullptr)
        return CANUSB_ERR_INVALID_PARAM;
    const std::shared_ptr<Channel> channel = g_registry.Find(handle);
    return channel ? channel->Read(*msg) : CANUSB_ERR_NOT_OPEN;
}

std::int32_t DriverWaitForFrame(std::int32_t handle, std::uint32_t timeoutMs)
{
    // The shared handle keeps the channel alive while a close on another thread removes it.
    const std::shared_ptr<Channel> channel = g_registry.Find(handle);
    return channel ? channel->WaitForFrame(timeoutMs) : CANUSB_ERR_NOT_OPEN;
}

std::int32_t DriverWakeWaiter(std::int32_t handle)
{
    const std::shared_ptr<Channel> channel = g_registry.Find(handle);
    if (!channel)
        return CANUSB_ERR_NOT_OPEN;
    channel->WakeWaiter();
    return CANUSB_OK;
}

std::int32_t DriverWrite(std::int32_t handle, const CANMsg* msg)
{
    if (msg == nullptr)
        return CANUSB_ERR_INVALID_PARAM;
    const std::shared_ptr<Channel> channel = g_registry.Find(handle);
    return channel ? channel->Write(*msg) : CANUSB_ERR_NOT_OPEN;
}

// The flags are ignored; Flush only empties the receive queue.
std::int32_t DriverFlush(std::int32_t handle, std::uint32_t)
{
    const std::shared_ptr<Channel> channel = g_registry.Find(handle);
    return channel ? channel->Flush() : CANUSB_ERR_NOT_OPEN;
}

std::int32_t DriverFirstAdapter(char* buffer, int size)
{
    return g_registry.FirstAdapter(buffer, size);
}

std::int32_t DriverNextAdapter(char* buffer, int size)
{
    return g_registry.NextAdapter(buffer, size);
}

std::int32_t DriverOpenError(char* device, int size)
{
    return g_registry.OpenError(device, size);
}

std::int32_t DriverSetLineSpeed(const char* baud)
{
    return g_registry.SetLineSpeed(baud);
}

std::int32_t DriverCounters(std::int32_t handle, CanUsbDrvCounters* counters)
{
    if (counters == nullptr)
        return CANUSB_ERR_INVALID_PARAM;
    const std::shared_ptr<Channel> channel = g_registry.Find(handle);
    if (!channel)
        return CANUSB_ERR_NOT_OPEN;
    *counters = channel->Counters();
    return CANUSB_OK;
}

} // namespace canusb
