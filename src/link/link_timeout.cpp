/*
 * Keeps a single-shot deadline under a mutex and lets a QTimer on the owner thread carry it out.
 * Start and Stop change only the armed flag and the deadline. RequestSync then brings the QTimer
 * in line, directly on the owner thread or else through one queued syncTimer call. When the QTimer
 * fires, onTimer checks the deadline again under the mutex before running the callback.
 */
#include "link/link_timeout.h"

#include "link/post_order.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

CLinkTimeout::CLinkTimeout(int intervalMs, std::function<void()> onExpired, QObject* parent)
    : QObject(parent), m_intervalMs(intervalMs), m_onExpired(std::move(onExpired)), m_timer(this)
{
    m_timer.setSingleShot(true);
    // PreciseTimer keeps expiry close to the millisecond interval.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CLinkTimeout::onTimer);
}

void CLinkTimeout::Start()
{
    std::unique_lock lock(m_mutex);
    m_armed = true;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_intervalMs);
    RequestSync(lock);
}

void CLinkTimeout::Stop()
{
    std::unique_lock lock(m_mutex);
    m_armed = false;
    RequestSync(lock);
}

bool CLinkTimeout::IsRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_armed;
}

void CLinkTimeout::RequestSync(std::unique_lock<std::mutex>& lock)
{
    // The mutex is released first because syncTimer takes it again.
    if (QThread::currentThread() == thread()) {
        lock.unlock();
        syncTimer();
        return;
    }
    // Posted under the mutex that syncTimer takes before Qt frees the wake, so that the hand-off
    // of Qt's event object is ordered by a standard primitive as well.
    if (!m_syncPending.exchange(true, std::memory_order_acq_rel)) {
        std::lock_guard post(linkpost::PostMutex());
        QMetaObject::invokeMethod(this, "syncTimer", Qt::QueuedConnection);
    }
}

void CLinkTimeout::syncTimer()
{
    m_syncPending.store(false, std::memory_order_release);
    bool armed;
    std::chrono::steady_clock::time_point deadline;
    {
        std::lock_guard lock(m_mutex);
        armed = m_armed;
        deadline = m_deadline;
    }
    if (!armed) {
        m_timer.stop();
        return;
    }
    // The wait is rounded up so the timer never fires early. A deadline already passed starts the
    // timer at 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    m_timer.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

void CLinkTimeout::onTimer()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_armed)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now < m_deadline) {
            // Moved on by a later Start(): wait for the rest.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
            m_timer.start(static_cast<int>(left.count()));
            return;
        }
        // The flag is cleared under the lock, but the callback runs after the lock is released.
        // The callback may therefore call Start or Stop without deadlocking on m_mutex.
        m_armed = false;
    }
    m_onExpired();
}
