// The adapters the "Adapter" setting can name. Each adapter is compiled in when its library
// target is part of the build (RELVANE_HAVE_* definitions from CMakeLists.txt).
#include "link/link_engine.h"

#if defined(RELVANE_HAVE_PEAK)
#include "can/peak/peak_can.h"
#endif
#if defined(RELVANE_HAVE_CANUSB)
#include "can/canusb/can_usb.h"
#endif
#if defined(RELVANE_HAVE_J2534)
#include "can/j2534/efi_can.h"
#endif
#if defined(RELVANE_HAVE_SOCKETCAN)
#include "can/socketcan/socket_can.h"
#endif
#if defined(RELVANE_HAVE_SIM)
#include "sim/sim_panel_adapter.h"
#endif

std::unique_ptr<CCanInterface> CreateAdapter(const std::string& adapterSetting)
{
#if defined(RELVANE_HAVE_PEAK)
    if (adapterSetting == "Peak CAN Adapter")
        return std::make_unique<CPeakCan>();
#endif
#if defined(RELVANE_HAVE_CANUSB)
    if (adapterSetting == "CAN USB Adapter")
        return std::make_unique<CCanUsb>();
#endif
#if defined(RELVANE_HAVE_J2534)
    if (adapterSetting == "EFI CAN Adapter")
        return std::make_unique<CEfiCan>();
#endif
#if defined(RELVANE_HAVE_SOCKETCAN)
    if (adapterSetting == "SocketCAN Adapter")
        return std::make_unique<CSocketCan>();
#endif
#if defined(RELVANE_HAVE_SIM)
    if (adapterSetting == "Simulated Panel")
        return std::make_unique<CSimPanelAdapter>();
#endif
    (void)adapterSetting;
    return nullptr;
}
