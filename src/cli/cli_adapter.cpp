#include "cli/cli_adapter.h"

namespace cli {

CCliAdapter::CCliAdapter(std::unique_ptr<CCanInterface> inner, std::optional<std::string> device,
                         std::optional<int> speedCode, FrameTap tap)
    : m_inner(std::move(inner)), m_device(std::move(device)), m_speed(speedCode), m_tap(std::move(tap))
{
}

bool CCliAdapter::Initialise(char* errText, std::size_t errTextSize, int speedCode)
{
    return m_inner->Initialise(errText, errTextSize, m_speed.value_or(speedCode));
}

bool CCliAdapter::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList)
{
    if (!m_device)
        return m_inner->GetAdapterNames(errText, errTextSize, adapterList);
    CStringAdapterList listed;
    const bool ok = m_inner->GetAdapterNames(errText, errTextSize, listed);
    adapterList.Clear();
    adapterList.Append(*m_device);
    for (const std::string& name : listed.names)
        if (name != *m_device)
            adapterList.Append(name);
    adapterList.SelectFirst();
    return ok;
}

bool CCliAdapter::OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName,
                                int speedCode)
{
    m_openedName = m_device.value_or(adapterName ? adapterName : "");
    return m_inner->OpenCanDevice(errText, errTextSize, m_openedName.c_str(), m_speed.value_or(speedCode));
}

bool CCliAdapter::FlushCanDevice(char* errText, std::size_t errTextSize)
{
    return m_inner->FlushCanDevice(errText, errTextSize);
}

bool CCliAdapter::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    return m_inner->CloseCanDevice(errText, errTextSize);
}

bool CCliAdapter::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    if (!m_inner->ReadCanDevice(errText, errTextSize, frame))
        return false;
    if (m_tap)
        m_tap(frame, true);
    return true;
}

void CCliAdapter::WaitCanDevice(int timeoutMs)
{
    m_inner->WaitCanDevice(timeoutMs);
}

void CCliAdapter::WakeCanDevice()
{
    m_inner->WakeCanDevice();
}

bool CCliAdapter::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow)
{
    if (!m_inner->WriteCanDevice(errText, errTextSize, frame, sendNow))
        return false;
    if (m_tap)
        m_tap(frame, false);
    return true;
}

bool CCliAdapter::CanFinish(char* errText, std::size_t errTextSize)
{
    return m_inner->CanFinish(errText, errTextSize);
}

std::string CCliAdapter::OpenedName() const
{
    return m_openedName;
}

} // namespace cli
