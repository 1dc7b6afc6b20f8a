#pragma once
// A one-shot time-out that both of the link's threads may start and stop, driven by a QTimer on
// the thread that owns the object (the user-interface thread).
//
// The truth lives in a mutex-guarded deadline: Start() arms it (or moves it on), Stop() disarms
// it. The QTimer only wakes the owner thread; when it fires, the deadline is checked and claimed
// under the mutex, so a time-out whose stop was requested before it was claimed does nothing,
// and each Start() gives at most one expiry. From a foreign thread the QTimer is re-synchronised
// through one queued call on a named slot (coalesced); nothing but the wake crosses through Qt.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

class CLinkTimeout : public QObject {
    Q_OBJECT
public:
    // `onExpired` runs on the owner thread when an armed deadline has passed.
    CLinkTimeout(int intervalMs, std::function<void()> onExpired, QObject* parent = nullptr);

    void Start(); // any thread: (re)arms the deadline interval milliseconds from now
    void Stop(); // any thread
    bool IsRunning() const;
    int IntervalMs() const { return m_intervalMs; }

private slots:
    void syncTimer();
    void onTimer();

private:
    void RequestSync(std::unique_lock<std::mutex>& lock);

    const int m_intervalMs;
    std::function<void()> m_onExpired;
    mutable std::mutex m_mutex;
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_syncPending{false};
    QTimer m_timer;
};
