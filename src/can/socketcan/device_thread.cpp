#include "can/socketcan/device_thread.h"

#include <memory>

namespace socketcan_detail {

void JobRunner::runJobs()
{
    owner_.RunQueuedJobs();
}

DeviceThread::DeviceThread() = default;

DeviceThread::~DeviceThread()
{
    Stop();
}

void DeviceThread::Start()
{
    std::unique_lock lock(mutex_);
    if (started_)
        return;
    started_ = true;
    ended_ = false;
    lock.unlock();
    start();
    lock.lock();
    cv_.wait(lock, [this] { return runner_ != nullptr || ended_; });
}

void DeviceThread::Stop()
{
    std::unique_lock lock(mutex_);
    if (!started_)
        return;
    lock.unlock();
    // quit() needs no event delivery (which stops once the application object is gone, as
    // when the process exits); jobs still queued run after the loop has ended.
    quit();
    lock.lock();
    cv_.wait(lock, [this] { return ended_; });
    started_ = false;
    lock.unlock();
    wait();
}

void DeviceThread::Post(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Posted under the lock: the runner cannot go away meanwhile.
    if (runner_ != nullptr)
        QMetaObject::invokeMethod(runner_, "runJobs", Qt::QueuedConnection);
}

void DeviceThread::Wake(QObject* target, const char* slot)
{
    std::lock_guard lock(mutex_);
    QMetaObject::invokeMethod(target, slot, Qt::QueuedConnection);
}

bool DeviceThread::Call(std::function<void()> job, std::chrono::milliseconds guard)
{
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    Post([job = std::move(job), done] {
        job();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, guard, [&] { return done->done; });
}

void DeviceThread::RunQueuedJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void DeviceThread::run()
{
    // Reports the end of the thread from a thread-exit destructor, which runs after Qt's own
    // clean-up of the thread. Stop() waits for it, so everything the thread did happens before
    // the DeviceThread is destroyed, also as seen by ThreadSanitizer (Qt's own wait is not).
    struct EndSignal {
        DeviceThread* thread;
        ~EndSignal()
        {
            std::lock_guard lock(thread->mutex_);
            thread->ended_ = true;
            thread->cv_.notify_all();
        }
    };
    thread_local EndSignal endSignal{this};

    JobRunner runner(*this);
    {
        std::lock_guard lock(mutex_);
        runner_ = &runner;
    }
    cv_.notify_all();
    RunQueuedJobs();
    exec();
    {
        std::lock_guard lock(mutex_);
        runner_ = nullptr;
    }
    RunQueuedJobs();
}

} // namespace socketcan_detail
