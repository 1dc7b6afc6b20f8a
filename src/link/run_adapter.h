#pragma once
// The adapter as one run asks for it from its command line (the window's and relvane-cli's
// --device and --speed): a device name put first in the adapter list (also a name the adapter
// does not list, such as a virtual bus URL) and selected, so that the link opens it; the name is
// listed as the adapter's own entry for it ("socketcan:can0" for "can0"); and a bit
// rate that replaces the "InterfaceSpeed" setting when the adapter is initialised and opened.
// Every other operation, the wait for a frame included, goes to the adapter it wraps.
#include "can/can_interface.h"

#include <memory>
#include <optional>
#include <string>

class CRunAdapter : public CCanInterface {
public:
    CRunAdapter(std::unique_ptr<CCanInterface> inner, std::optional<std::string> device, std::optional<int> speedCode);

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    // Opens the entry the caller names (the window lets the user choose another entry).
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;
    bool CanFinish(char* errText, std::size_t errTextSize) override;
    void WaitCanDevice(int timeoutMs) override;
    void WakeCanDevice() override;
    std::string OpenNotice() const override;
    bool TakeDeviceNotice(DeviceNotice& notice) override;
    std::string ListEntryFor(const std::string& typed) const override;

    CCanInterface& Inner() { return *m_inner; }

protected:
    const std::optional<std::string>& Device() const { return m_device; }

private:
    std::unique_ptr<CCanInterface> m_inner;
    std::optional<std::string> m_device;
    std::optional<int> m_speed;
};
