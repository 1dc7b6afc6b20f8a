/*
 * Gives the adapter contract its base behaviour: each of the eight operations fails with a
 * sentence naming itself, so an adapter that does not override one reports that instead of acting.
 * The wait, wake, notice, open-notice and list-entry hooks have harmless defaults that adapters
 * may keep. The two error-text helpers and the speed-code table are shared by every adapter.
 */
#include "can/can_interface.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

// Does nothing without a buffer; vsnprintf truncates to errTextSize - 1 characters and always
// terminates, so a 10-byte buffer given "Initialise not supported by the base class" holds
// "Initialis".
void SetErrText(char* errText, std::size_t errTextSize, const char* format, ...)
{
    if (errText == nullptr || errTextSize == 0)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(errText, errTextSize, format, args);
    va_end(args);
}

void ClearErrText(char* errText, std::size_t errTextSize)
{
    if (errText != nullptr && errTextSize > 0)
        std::memset(errText, 0, errTextSize);
}

namespace {

// The whole buffer is zeroed before the sentence is written, so no bytes of an earlier, longer
// sentence remain after its terminator.
bool NotSupported(char* errText, std::size_t errTextSize, const char* operation)
{
    ClearErrText(errText, errTextSize);
    SetErrText(errText, errTextSize, "%s not supported by the base class", operation);
    return false;
}

} // namespace

bool CCanInterface::Initialise(char* errText, std::size_t errTextSize, int)
{
    return NotSupported(errText, errTextSize, "Initialise");
}

bool CCanInterface::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList&)
{
    return NotSupported(errText, errTextSize, "GetAdapterNames");
}

bool CCanInterface::OpenCanDevice(char* errText, std::size_t errTextSize, const char*, int)
{
    return NotSupported(errText, errTextSize, "OpenCanDevice");
}

bool CCanInterface::FlushCanDevice(char* errText, std::size_t errTextSize)
{
    return NotSupported(errText, errTextSize, "FlushCanDevice");
}

bool CCanInterface::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    return NotSupported(errText, errTextSize, "CloseCanDevice");
}

bool CCanInterface::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame&)
{
    return NotSupported(errText, errTextSize, "ReadCanDevice");
}

bool CCanInterface::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame&, bool)
{
    return NotSupported(errText, errTextSize, "WriteCanDevice");
}

void CCanInterface::WaitCanDevice(int timeoutMs)
{
    // Sleeps 1 ms whatever the timeout, and not at all for zero or a negative timeout, so a
    // polling reader comes back quickly.
    if (timeoutMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CCanInterface::WakeCanDevice() {}

bool CCanInterface::TakeDeviceNotice(DeviceNotice&)
{
    return false;
}

bool CCanInterface::CanFinish(char* errText, std::size_t errTextSize)
{
    return NotSupported(errText, errTextSize, "CanFinish");
}

std::uint32_t SpeedCodeToBitRate(int speedCode)
{
    // Indexed by speed code, so code 5 gives 250000; entry 0 is never read because the check
    // starts at 1, and the table's eight entries match kMaxSpeedCode.
    static constexpr std::uint32_t kRates[] = {0, 10000, 20000, 50000, 125000, 250000, 500000, 1000000};
    return speedCode >= 1 && speedCode <= kMaxSpeedCode ? kRates[speedCode] : 0;
}

std::string CCanInterface::OpenNotice() const
{
    return {};
}

std::string CCanInterface::ListEntryFor(const std::string& typed) const
{
    return typed;
}
