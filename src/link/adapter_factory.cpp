// The adapters the "Adapter" setting can name. Each adapter is compiled in when its library
// target is part of the build (RELVANE_HAVE_* definitions from CMakeLists.txt).
#include "link/link_engine.h"

#if defined(RELVANE_HAVE_CANUSB)
#include "can/canusb/can_usb.h"
#endif

std::unique_ptr<CCanInterface> CreateAdapter(const std::string& adapterSetting)
{
#if defined(RELVANE_HAVE_CANUSB)
    if (adapterSetting == "CAN USB Adapter")
        return std::make_unique<CCanUsb>();
#endif
    (void)adapterSetting;
    return nullptr;
}
