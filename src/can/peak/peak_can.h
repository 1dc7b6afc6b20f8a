#pragma once
// CAN adapter over PEAK's PCAN-Basic library for Linux ("libpcanbasic.so"), for PEAK USB CAN
// adapters. The library is loaded at run time through the normal library search path and every
// function is looked up by name; nothing of it is linked in.
#include "can/can_interface.h"
#include "can/device_notices.h"
#include "can/peak/pcan_basic_abi.h"

#include <atomic>
#include <cstdint>
#include <string>

class CPeakCan : public CCanInterface {
public:
    CPeakCan() = default;
    ~CPeakCan() override;
    CPeakCan(const CPeakCan&) = delete;
    CPeakCan& operator=(const CPeakCan&) = delete;

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;
    bool CanFinish(char* errText, std::size_t errTextSize) override;
    // The adapter was unplugged while open (an invalid hardware handle on a read or a write).
    bool TakeDeviceNotice(DeviceNotice& notice) override;

    // Bit-timing word for a speed code; 0 for 0 and every code above 7.
    static std::uint16_t BitTimingWord(int speedCode);
    // The channel an adapter name selects: 0x50 + the number after "Peak CAN - USB ", as a byte.
    static std::uint8_t ChannelForName(const char* adapterName);
    // What a PCAN-Basic status means, in PEAK's documented words, for the sentences that carry
    // it; the parts of a combined status are joined with ", ". "" for 0 and for a status with
    // bits of no documented meaning.
    static std::string StatusMeaning(pcanbasic::Status status);
    // The channel in use, 0 when none is open.
    std::uint8_t ChannelHandle() const { return channelHandle.load(std::memory_order_acquire); }

private:
    // True when the entry points are known; otherwise leaves the "not loaded" sentence.
    bool Ready(char* errText, std::size_t errTextSize) const;
    void Forget();
    // Tells once that the open adapter went away when `status` says so.
    void NoteStatus(pcanbasic::Status status);

    void* libraryHandle = nullptr;
    // Read on the receive thread while the window thread writes, so kept atomic.
    std::atomic<std::uint8_t> channelHandle{0};

    pcanbasic::InitializeFn CAN_Initialize = nullptr;
    pcanbasic::UninitializeFn CAN_Uninitialize = nullptr;
    pcanbasic::ResetFn CAN_Reset = nullptr;
    pcanbasic::GetStatusFn CAN_GetStatus = nullptr;
    pcanbasic::ReadFn CAN_Read = nullptr;
    pcanbasic::WriteFn CAN_Write = nullptr;
    pcanbasic::FilterMessagesFn CAN_FilterMessages = nullptr;
    pcanbasic::GetValueFn CAN_GetValue = nullptr;
    pcanbasic::SetValueFn CAN_SetValue = nullptr;
    pcanbasic::GetErrorTextFn CAN_GetErrorText = nullptr;
    CDeviceNotices notices;
};
