// The entry points of libcanusbdrv.so. The test build leaves one of them out at a time
// (CANUSBDRV_WITHOUT_<name>) to check how the adapter copes with an incomplete library.
#include "can/canusb/canusb_api.h"
#include "can/canusb/canusb_driver.h"

#define CANUSB_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef CANUSBDRV_WITHOUT_canusb_Open
// szID: an adapter name as listed, a device path, a serial number contained in a listed name,
// or null/empty for the first adapter. szBitrate: kbit/s as text ("125") or "0xHHHH" (BTR0,
// BTR1). Returns the handle (1 to 16) or a CANUSB_ERR_* code.
CANUSB_EXPORT int32_t canusb_Open(const char* szID, const char* szBitrate, uint32_t acceptance_code,
                                  uint32_t acceptance_mask, uint32_t flags)
{
    return canusb::DriverOpen(szID, szBitrate, acceptance_code, acceptance_mask, flags);
}
#endif

#ifndef CANUSBDRV_WITHOUT_canusb_Close
CANUSB_EXPORT int32_t canusb_Close(int32_t handle)
{
    return canusb::DriverClose(handle);
}
#endif

#ifndef CANUSBDRV_WITHOUT_canusb_Read
// Never waits: CANUSB_ERR_NO_MESSAGE when nothing is queued; CANUSB_ERR_DEVICE_GONE once the
// device has gone and every frame received before has been handed out.
CANUSB_EXPORT int32_t canusb_Read(int32_t handle, CANMsg* msg)
{
    return canusb::DriverRead(handle, msg);
}
#endif

#ifndef CANUSBDRV_WITHOUT_canusb_Write
// Sends one frame and returns once the device has accepted (CANUSB_OK) or refused it.
CANUSB_EXPORT int32_t canusb_Write(int32_t handle, CANMsg* msg)
{
    return canusb::DriverWrite(handle, msg);
}
#endif

#ifndef CANUSBDRV_WITHOUT_canusb_Flush
// Discards every received frame not yet read. No flag values are defined.
CANUSB_EXPORT int32_t canusb_Flush(int32_t handle, uint32_t flags)
{
    return canusb::DriverFlush(handle, flags);
}
#endif

#ifndef CANUSBDRV_WITHOUT_canusb_getFirstAdapter
// Makes a fresh list of the attached adapters, writes the first name (cut to size - 1
// characters) and returns how many there are; 0 when there is none.
CANUSB_EXPORT int32_t canusb_getFirstAdapter(char* szAdapter, int size)
{
    return canusb::DriverFirstAdapter(szAdapter, size);
}
#endif

#ifndef CANUSBDRV_WITHOUT_canusb_getNextAdapter
// Writes the next name of that list and returns its position (2, 3, ...);
// CANUSB_ERR_NO_DEVICE after the last one.
CANUSB_EXPORT int32_t canusb_getNextAdapter(char* szAdapter, int size)
{
    return canusb::DriverNextAdapter(szAdapter, size);
}
#endif

CANUSB_EXPORT int32_t canusbdrv_GetCounters(int32_t handle, CanUsbDrvCounters* counters)
{
    return canusb::DriverCounters(handle, counters);
}

CANUSB_EXPORT int32_t canusbdrv_GetOpenError(char* device, int size)
{
    return canusb::DriverOpenError(device, size);
}

CANUSB_EXPORT int32_t canusbdrv_SetLineSpeed(const char* baud)
{
    return canusb::DriverSetLineSpeed(baud);
}

CANUSB_EXPORT int32_t canusbdrv_WaitForFrame(int32_t handle, uint32_t timeout_ms)
{
    return canusb::DriverWaitForFrame(handle, timeout_ms);
}

CANUSB_EXPORT int32_t canusbdrv_WakeWaiter(int32_t handle)
{
    return canusb::DriverWakeWaiter(handle);
}
