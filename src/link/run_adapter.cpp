/*
 * Wraps another CAN adapter, which it owns, and changes only what a run's command line fixed: the
 * device name and the speed code. Initialise and OpenCanDevice pass on the run's speed when one
 * was given. GetAdapterNames rebuilds the list around the device. Every other call goes unchanged
 * to the wrapped adapter.
 */
#include "link/run_adapter.h"

CRunAdapter::CRunAdapter(std::unique_ptr<CCanInterface> inner, std::optional<std::string> device,
                         std::optional<int> speedCode)
    : m_inner(std::move(inner)), m_device(std::move(device)), m_speed(speedCode)
{
    // The typed name is replaced once, at construction, by the wrapped adapter's own entry for it,
    // so later list comparisons use that form.
    if (m_device)
        m_device = m_inner->ListEntryFor(*m_device);
}

bool CRunAdapter::Initialise(char* errText, std::size_t errTextSize, int speedCode)
{
    // A speed given for the run wins over the caller's; without one the caller's code passes
    // through.
    return m_inner->Initialise(errText, errTextSize, m_speed.value_or(speedCode));
}

bool CRunAdapter::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList)
{
    if (!m_device)
        return m_inner->GetAdapterNames(errText, errTextSize, adapterList);
    // The names are gathered into a plain list so they can be filtered before the caller's list is
    // rebuilt; the inner call's result is returned even if it failed.
    CStringAdapterList listed;
    const bool ok = m_inner->GetAdapterNames(errText, errTextSize, listed);
    adapterList.Clear();
    adapterList.Append(*m_device);
    // Skipping the device's own entry keeps it from appearing twice.
    for (const std::string& name : listed.names)
        if (name != *m_device)
            adapterList.Append(name);
    adapterList.SelectFirst();
    return ok;
}

bool CRunAdapter::OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode)
{
    return m_inner->OpenCanDevice(errText, errTextSize, adapterName, m_speed.value_or(speedCode));
}

bool CRunAdapter::FlushCanDevice(char* errText, std::size_t errTextSize)
{
    return m_inner->FlushCanDevice(errText, errTextSize);
}

bool CRunAdapter::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    return m_inner->CloseCanDevice(errText, errTextSize);
}

bool CRunAdapter::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    return m_inner->ReadCanDevice(errText, errTextSize, frame);
}

bool CRunAdapter::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow)
{
    return m_inner->WriteCanDevice(errText, errTextSize, frame, sendNow);
}

bool CRunAdapter::CanFinish(char* errText, std::size_t errTextSize)
{
    return m_inner->CanFinish(errText, errTextSize);
}

void CRunAdapter::WaitCanDevice(int timeoutMs)
{
    m_inner->WaitCanDevice(timeoutMs);
}

void CRunAdapter::WakeCanDevice()
{
    m_inner->WakeCanDevice();
}

std::string CRunAdapter::OpenNotice() const
{
    return m_inner->OpenNotice();
}

bool CRunAdapter::TakeDeviceNotice(DeviceNotice& notice)
{
    return m_inner->TakeDeviceNotice(notice);
}

std::string CRunAdapter::ListEntryFor(const std::string& typed) const
{
    return m_inner->ListEntryFor(typed);
}
