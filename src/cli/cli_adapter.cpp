/*
 * Wraps the run's adapter so that the --device name overrides the name the engine opens, records
 * that name, and hands every frame successfully read or written to the tap.
 */
#include "cli/cli_adapter.h"

namespace cli {

CCliAdapter::CCliAdapter(std::unique_ptr<CCanInterface> inner, std::optional<std::string> device,
                         std::optional<int> speedCode, FrameTap tap)
    : CRunAdapter(std::move(inner), std::move(device), speedCode), m_tap(std::move(tap))
{}

bool CCliAdapter::OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode)
{
    // --device wins over the engine's name, and a null name with no --device opens "". It is
    // stored before the open, so OpenedName holds it even after a failure.
    m_openedName = Device().value_or(adapterName ? adapterName : "");
    return CRunAdapter::OpenCanDevice(errText, errTextSize, m_openedName.c_str(), speedCode);
}

bool CCliAdapter::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    if (!CRunAdapter::ReadCanDevice(errText, errTextSize, frame))
        return false;
    // The tap sees only frames the inner read returned. received is true here and false for
    // writes.
    if (m_tap)
        m_tap(frame, true);
    return true;
}

bool CCliAdapter::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow)
{
    if (!CRunAdapter::WriteCanDevice(errText, errTextSize, frame, sendNow))
        return false;
    if (m_tap)
        m_tap(frame, false);
    return true;
}

std::string CCliAdapter::OpenedName() const
{
    return m_openedName;
}

} // namespace cli
