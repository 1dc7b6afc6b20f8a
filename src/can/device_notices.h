#pragma once
// The notices an adapter raises about its device (DeviceNotice): raised on whichever thread
// finds out (a read or a write that failed) and taken by the thread that reads, through
// TakeDeviceNotice. Taking is cheap when there is nothing to take.
#include "can/can_interface.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

class CDeviceNotices {
public:
    // The device went away: raised once until Reset(), however many reads and writes fail.
    void RaiseLost(const std::string& sentence)
    {
        if (m_lostRaised.exchange(true))
            return;
        std::lock_guard lock(m_mutex);
        m_notices.push_back({DeviceNotice::Kind::Lost, sentence});
        m_pending.store(true, std::memory_order_release);
    }

    // Something else the device said (went down, came back up).
    void Raise(DeviceNotice notice)
    {
        if (notice.kind == DeviceNotice::Kind::Lost) {
            RaiseLost(notice.sentence);
            return;
        }
        std::lock_guard lock(m_mutex);
        m_notices.push_back(std::move(notice));
        m_pending.store(true, std::memory_order_release);
    }

    // Whether a notice waits to be taken.
    bool Pending() const { return m_pending.load(std::memory_order_acquire); }

    bool Take(DeviceNotice& notice)
    {
        if (!m_pending.load(std::memory_order_acquire))
            return false;
        std::lock_guard lock(m_mutex);
        if (m_notices.empty()) {
            m_pending.store(false, std::memory_order_relaxed);
            return false;
        }
        notice = std::move(m_notices.front());
        m_notices.pop_front();
        m_pending.store(!m_notices.empty(), std::memory_order_relaxed);
        return true;
    }

    // A new open: nothing raised yet.
    void Reset()
    {
        std::lock_guard lock(m_mutex);
        m_notices.clear();
        m_pending.store(false);
        m_lostRaised.store(false);
    }

private:
    std::mutex m_mutex;
    std::deque<DeviceNotice> m_notices;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_lostRaised{false};
};
