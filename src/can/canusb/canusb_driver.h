#pragma once
// The driver behind the exported canusb_* functions (canusbdrv_exports.cpp): a table of open
// channels under small positive handles, and the adapter list. Every function is thread-safe.
#include "can/canusb/canusb_api.h"

#include <cstdint>

namespace canusb {

// Handles run from 1 to kMaxChannels; the lowest free one is given out.
constexpr int kMaxChannels = 16;

std::int32_t DriverOpen(const char* id, const char* bitRate, std::uint32_t acceptanceCode, std::uint32_t acceptanceMask,
                        std::uint32_t flags);
std::int32_t DriverClose(std::int32_t handle);
std::int32_t DriverRead(std::int32_t handle, CANMsg* msg);
std::int32_t DriverWrite(std::int32_t handle, const CANMsg* msg);
std::int32_t DriverFlush(std::int32_t handle, std::uint32_t flags);
std::int32_t DriverFirstAdapter(char* buffer, int size);
std::int32_t DriverNextAdapter(char* buffer, int size);
std::int32_t DriverCounters(std::int32_t handle, CanUsbDrvCounters* counters);
// The line speed for later opens, as text (null or "" = none given); see canusbdrv_SetLineSpeed.
std::int32_t DriverSetLineSpeed(const char* baud);
// See canusbdrv_GetOpenError.
std::int32_t DriverOpenError(char* device, int size);
// See canusbdrv_WaitForFrame and canusbdrv_WakeWaiter.
std::int32_t DriverWaitForFrame(std::int32_t handle, std::uint32_t timeoutMs);
std::int32_t DriverWakeWaiter(std::int32_t handle);

} // namespace canusb
