/*
 * Each setter changes the Snapshot under m_mutex and then calls MarkChanged after releasing it.
 * MarkChanged posts at most one queued flushChanges until that call runs, and flushChanges emits
 * changed() on the model's thread. The nested CComboList writes adapter names and the selection
 * into the same state through its model, so it follows the same lock and notification path.
 * Traffic lines go in newest first.
 */
#include "link/monitor_model.h"

#include "link/post_order.h"

#include <QMetaObject>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Case-insensitive ordering of the list's sorted add.
bool LessNoCase(const std::string& a, const std::string& b)
{
    // Characters are cast to unsigned char before tolower, which is undefined for negative values.
    // For example, "can" sorts before "Data".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

CMonitorModel::CMonitorModel(QObject* parent) : QObject(parent)
{
    // At the start, every control is enabled except the Close button.
    m_state.enabled.fill(true);
    m_state.enabled[kCloseButton] = false;
}

std::string CMonitorModel::FormatMonitorLine(const CanFrame& frame, const char* prefix)
{
    char line[200];
    int used =
        std::snprintf(line, sizeof line, "%s ID = 0x%08X  Time = 0x%08X  Flags = 0x%02X  Len = %d  Data = ", prefix,
                      frame.id, frame.timeStamp, frame.flags, frame.length);
    for (std::uint8_t byte : frame.data) {
        // snprintf returns the length it would have written, so used can pass the buffer's size.
        // This check stops the loop before pointing past the buffer, and the line is then cut
        // short.
        if (used < 0 || static_cast<std::size_t>(used) >= sizeof line)
            break;
        used += std::snprintf(line + used, sizeof line - used, " 0x%02X ", byte);
    }
    return line;
}

void CMonitorModel::AddMonitorLine(const CanFrame& frame, const char* prefix)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.monitorOn)
            return;
        if (m_state.filterOn &&
            std::find(m_state.filterIds.begin(), m_state.filterIds.end(), frame.id) == m_state.filterIds.end())
            return;
        // When the list grows past kMaxLines it is cleared whole. With 25 lines listed, the 26th
        // add empties it, new line included, and the next frame starts the list again.
        m_state.lines.insert(m_state.lines.begin(), FormatMonitorLine(frame, prefix));
        if (m_state.lines.size() > static_cast<std::size_t>(kMaxLines))
            m_state.lines.clear();
    }
    // Frames dropped by the checks above return early, so they cause no wake.
    MarkChanged();
}

void CMonitorModel::AddSortedLine(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        auto& lines = m_state.lines;
        // The new text goes before the first line that sorts after it, ignoring case, so it lands
        // after any equal lines. Adding "b" to "A", "B", "c" gives "A", "B", "b", "c".
        auto at =
            std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return LessNoCase(text, line); });
        lines.insert(at, text);
    }
    MarkChanged();
}

bool CMonitorModel::RemoveLine(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        auto& lines = m_state.lines;
        // Only the first matching line is taken, so duplicates stay.
        const auto at = std::find(lines.begin(), lines.end(), text);
        if (at == lines.end())
            return false;
        lines.erase(at);
    }
    MarkChanged();
    return true;
}

void CMonitorModel::ClearList()
{
    {
        std::lock_guard lock(m_mutex);
        m_state.lines.clear();
    }
    MarkChanged();
}

void CMonitorModel::SetMonitorOn(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_state.monitorOn = on;
    }
    MarkChanged();
}

bool CMonitorModel::MonitorOn() const
{
    std::lock_guard lock(m_mutex);
    return m_state.monitorOn;
}

void CMonitorModel::OnMonitorOn()
{
    {
        std::lock_guard lock(m_mutex);
        RefreshViewLocked();
    }
    MarkChanged();
}

void CMonitorModel::RefreshViewLocked()
{
    if (m_state.monitorOn) {
        m_state.listEnabled = true;
        m_state.loadVisible = false;
        return;
    }
    m_state.loadVisible = true;
    // The notice is added only when it is not already on top, so toggling "Monitor On" off
    // repeatedly does not stack copies.
    if (m_state.lines.empty() || m_state.lines.front() != kDisabledNotice)
        m_state.lines.insert(m_state.lines.begin(), kDisabledNotice);
    m_state.listEnabled = false;
}

void CMonitorModel::SetFilterOn(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_state.filterOn = on;
    }
    MarkChanged();
}

bool CMonitorModel::FilterOn() const
{
    std::lock_guard lock(m_mutex);
    return m_state.filterOn;
}

std::array<std::uint32_t, CMonitorModel::kFilterIdCount> CMonitorModel::FilterIds() const
{
    std::lock_guard lock(m_mutex);
    return m_state.filterIds;
}

void CMonitorModel::SetFilterIds(const std::array<std::uint32_t, kFilterIdCount>& ids)
{
    {
        std::lock_guard lock(m_mutex);
        m_state.filterIds = ids;
    }
    MarkChanged();
}

bool CMonitorModel::PassesFilter(std::uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    return !m_state.filterOn ||
        std::find(m_state.filterIds.begin(), m_state.filterIds.end(), id) != m_state.filterIds.end();
}

void CMonitorModel::SetLoads(int readLoad, int writeLoad)
{
    {
        std::lock_guard lock(m_mutex);
        m_state.readLoad = readLoad;
        m_state.writeLoad = writeLoad;
        // The sum is done in long long so two large loads cannot overflow. For example, read 70
        // and write 50 give a bar of 100 and the texts "70%" and "50%".
        const long long sum = static_cast<long long>(readLoad) + writeLoad;
        m_state.barValue = static_cast<int>(std::clamp<long long>(sum, 0, 100));
        char text[24];
        std::snprintf(text, sizeof text, "%d%%", readLoad);
        m_state.readLoadText = text;
        std::snprintf(text, sizeof text, "%d%%", writeLoad);
        m_state.writeLoadText = text;
    }
    MarkChanged();
}

void CMonitorModel::SetStatusText(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_state.statusText = text;
    }
    MarkChanged();
}

std::string CMonitorModel::StatusText() const
{
    std::lock_guard lock(m_mutex);
    return m_state.statusText;
}

void CMonitorModel::SetEnabled(Control control, bool enabled)
{
    {
        std::lock_guard lock(m_mutex);
        m_state.enabled[control] = enabled;
    }
    MarkChanged();
}

bool CMonitorModel::IsEnabled(Control control) const
{
    std::lock_guard lock(m_mutex);
    return m_state.enabled[control];
}

CAdapterList& CMonitorModel::AdapterList()
{
    return m_comboList;
}

std::string CMonitorModel::SelectedAdapterText() const
{
    std::lock_guard lock(m_mutex);
    const int index = m_state.selectedAdapter;
    // An index of -1, or one beyond the names, yields an empty string.
    return index >= 0 && index < static_cast<int>(m_state.adapterNames.size()) ? m_state.adapterNames[index]
                                                                               : std::string();
}

void CMonitorModel::SelectAdapter(int index)
{
    {
        std::lock_guard lock(m_mutex);
        // An index out of range selects nothing, stored as -1.
        m_state.selectedAdapter = index >= 0 && index < static_cast<int>(m_state.adapterNames.size()) ? index : -1;
    }
    MarkChanged();
}

std::vector<std::string> CMonitorModel::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_state.lines;
}

CMonitorModel::Snapshot CMonitorModel::GetSnapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void CMonitorModel::CComboList::Clear()
{
    {
        std::lock_guard lock(m_model.m_mutex);
        m_model.m_state.adapterNames.clear();
        m_model.m_state.selectedAdapter = -1;
    }
    m_model.MarkChanged();
}

void CMonitorModel::CComboList::Append(const std::string& name)
{
    {
        std::lock_guard lock(m_model.m_mutex);
        m_model.m_state.adapterNames.push_back(name);
    }
    m_model.MarkChanged();
}

void CMonitorModel::CComboList::SelectFirst()
{
    {
        std::lock_guard lock(m_model.m_mutex);
        // An empty list leaves the selection at -1.
        m_model.m_state.selectedAdapter = m_model.m_state.adapterNames.empty() ? -1 : 0;
    }
    m_model.MarkChanged();
}

void CMonitorModel::MarkChanged()
{
    // If a wake is already pending, the queued flushChanges will also cover this change, so
    // nothing more is posted.
    if (m_wakePending.exchange(true, std::memory_order_acq_rel))
        return;
    // Posted under m_wakeMutex, which flushChanges takes before Qt frees the wake: the hand-off
    // of Qt's event object is thus ordered by a standard primitive as well.
    std::lock_guard lock(m_wakeMutex);
    std::lock_guard post(linkpost::PostMutex());
    QMetaObject::invokeMethod(this, "flushChanges", Qt::QueuedConnection);
}

void CMonitorModel::flushChanges()
{
    {
        std::lock_guard lock(m_wakeMutex);
        // The flag is cleared before emitting, so a change made while observers handle changed()
        // posts a fresh wake instead of being lost.
        m_wakePending.store(false, std::memory_order_release);
    }
    emit changed();
}
