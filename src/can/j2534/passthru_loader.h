#pragma once
// The process-wide pass-thru library and its entry points, shared by PassThruLoader and CEfiCan.
// Calls into the library hold the lock shared; loading and releasing hold it exclusively, so no
// call runs while the library is swapped or unloaded.
#include "can/j2534/passthru_abi.h"

#include <cstdint>
#include <shared_mutex>

namespace passthru_state {

struct Library {
    void* handle = nullptr;
    bool complete = false; // all 14 entry points found
    std::uint64_t generation = 0; // counts loads, so a stale release can be told apart

    passthru::OpenFn PassThruOpen = nullptr;
    passthru::CloseFn PassThruClose = nullptr;
    passthru::ConnectFn PassThruConnect = nullptr;
    passthru::DisconnectFn PassThruDisconnect = nullptr;
    passthru::ReadMsgsFn PassThruReadMsgs = nullptr;
    passthru::WriteMsgsFn PassThruWriteMsgs = nullptr;
    passthru::StartPeriodicMsgFn PassThruStartPeriodicMsg = nullptr;
    passthru::StopPeriodicMsgFn PassThruStopPeriodicMsg = nullptr;
    passthru::StartMsgFilterFn PassThruStartMsgFilter = nullptr;
    passthru::StopMsgFilterFn PassThruStopMsgFilter = nullptr;
    passthru::SetProgrammingVoltageFn PassThruSetProgrammingVoltage = nullptr;
    passthru::ReadVersionFn PassThruReadVersion = nullptr;
    passthru::GetLastErrorFn PassThruGetLastError = nullptr;
    passthru::IoctlFn PassThruIoctl = nullptr;
};

std::shared_mutex& LibraryMutex();
// Guarded by LibraryMutex().
Library& LoadedLibrary();
// Unloads the library and forgets its entry points; LibraryMutex() held exclusively.
void ReleaseLibrary();

} // namespace passthru_state
