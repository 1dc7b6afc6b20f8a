#pragma once
// The adapter as the window's command line asks for it for one run: --device puts that entry
// first in the adapter list (also a name the adapter does not list, such as a virtual bus URL)
// and selects it, so that the Monitor page opens it; the user may still choose and open another
// entry. --speed replaces the "InterfaceSpeed" setting when the adapter is initialised and opened.
#include "can/can_interface.h"

#include <memory>
#include <optional>
#include <string>

class CRunAdapter final : public CCanInterface {
public:
    CRunAdapter(std::unique_ptr<CCanInterface> inner, std::optional<std::string> device, std::optional<int> speedCode);

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;
    bool CanFinish(char* errText, std::size_t errTextSize) override;

    CCanInterface& Inner() { return *m_inner; }

private:
    std::unique_ptr<CCanInterface> m_inner;
    std::optional<std::string> m_device;
    std::optional<int> m_speed;
};
