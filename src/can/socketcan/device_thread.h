#pragma once
// A QThread with its own event loop that runs jobs handed to it from other threads. The jobs
// travel through a queue guarded by a standard mutex and the caller waits on a standard
// condition variable; Qt only wakes the thread (a queued call of a slot without arguments), so
// every hand-off is visible to ThreadSanitizer even though Qt itself is not instrumented.
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace socketcan_detail {

class DeviceThread;

// Lives in the device thread; its slot runs the queued jobs.
class JobRunner : public QObject {
    Q_OBJECT
public:
    explicit JobRunner(DeviceThread& owner) : owner_(owner) {}
public slots:
    void runJobs();

private:
    DeviceThread& owner_;
};

class DeviceThread : public QThread {
public:
    DeviceThread();
    ~DeviceThread() override; // stops the thread

    // Starts the thread and waits until it accepts jobs.
    void Start();
    // Ends the event loop, runs the jobs still queued and waits for the thread to end.
    void Stop();

    // Queues a job for the thread. Jobs run in the order they were posted.
    void Post(std::function<void()> job);
    // Calls `slot` (a slot without arguments) of `target`, an object living in this thread,
    // through the event loop. Every post into this thread (jobs and wake-ups) is made under
    // one mutex: Qt's event queue is not visible to ThreadSanitizer, this mutex is.
    void Wake(QObject* target, const char* slot);
    // Queues a job and waits until it has run. False when it did not run within `guard` (a hang
    // guard only: the job may still run later, so it must not refer to the caller's stack).
    bool Call(std::function<void()> job, std::chrono::milliseconds guard);

protected:
    void run() override;

private:
    friend class JobRunner;
    void RunQueuedJobs();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    JobRunner* runner_ = nullptr; // set while the event loop runs
    bool started_ = false; // Start() called and Stop() not yet finished
    bool ended_ = false; // run() has finished its work
};

} // namespace socketcan_detail
