/*
 * Supplies the doubles that an engine test drives the link through: a shared FakeBus holds
 * everything both sides see, and CFakeAdapter implements CCanInterface on top of it. A test queues
 * incoming frames with Inject. The adapter's ReadCanDevice pops them only while the device is
 * open, and WriteCanDevice records each frame in tx and then calls the bus's responder, which may
 * inject answers. The fail flags make the matching adapter call report an error text instead. With
 * waits set, WaitCanDevice blocks until a frame, a device notice or a wake arrives. TempSettings
 * points the settings file at a per-test directory for as long as it lives.
 */
#pragma once
// Test doubles for the link: a scripted adapter whose "bus" the test controls and a per-test
// settings file, beside the shelf's scripted prompt and event loop waits.
#include "can/can_interface.h"
#include "config/prompt.h"
#include "config/settings.h"
#include "support/event_loop.h"
#include "support/scripted_prompt.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

// The frame's length is the number of bytes given. Each int is cut to its low eight bits (0x1FF is
// stored as 0xFF), and nothing checks that the list fits in the data array.
inline CanFrame Frame(std::uint32_t id, std::initializer_list<int> bytes, std::uint8_t flags = 0)
{
    CanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    int i = 0;
    for (int b : bytes)
        frame.data[i++] = static_cast<std::uint8_t>(b);
    return frame;
}

// The far side of the scripted adapter. Everything is thread-safe: the engine writes from two
// threads and reads on its receive thread while the test injects frames and reads what was written.
struct FakeBus {
    // One write as the adapter saw it; only a successful write is recorded.
    struct Written {
        CanFrame frame;
        bool sendNow;
        // True when the write came from the application's main thread rather than another thread.
        bool onMainThread;
        std::chrono::steady_clock::time_point at; // when the write call began
    };

    // Also wakes a WaitCanDevice that is blocked in waits mode, so the receive side picks the
    // frame up without polling.
    void Inject(const CanFrame& frame)
    {
        std::lock_guard lock(mutex);
        rx.push_back(frame);
        rxChanged.notify_all();
    }
    void Inject(const std::vector<CanFrame>& frames)
    {
        std::lock_guard lock(mutex);
        rx.insert(rx.end(), frames.begin(), frames.end());
        rxChanged.notify_all();
    }
    // The open device says something about itself (went down, came back, went away).
    void RaiseNotice(DeviceNotice::Kind kind, const std::string& sentence)
    {
        // TakeDeviceNotice hands notices over only while the device is open; until then they stay
        // queued.
        std::lock_guard lock(mutex);
        notices.push_back({kind, sentence});
        rxChanged.notify_all();
    }
    // Returns a copy taken under the lock, so the test can inspect it while the engine keeps
    // writing.
    std::vector<Written> WrittenFrames() const
    {
        std::lock_guard lock(mutex);
        return tx;
    }
    // Frames written with command byte d0 (the poll frames of the link tick are thus left out).
    std::vector<CanFrame> WrittenWith(std::uint8_t d0) const
    {
        std::vector<CanFrame> out;
        std::lock_guard lock(mutex);
        for (const auto& w : tx)
            if (w.frame.data[0] == d0)
                out.push_back(w.frame);
        return out;
    }
    std::size_t CountWith(std::uint8_t d0) const { return WrittenWith(d0).size(); }
    // Clears only the write log; queued incoming frames and the call log stay.
    void ClearWritten()
    {
        std::lock_guard lock(mutex);
        tx.clear();
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool RxEmpty() const
    {
        std::lock_guard lock(mutex);
        return rx.empty();
    }
    // Called after each successful write, on the writing thread, without the lock held.
    void SetResponder(std::function<void(const CanFrame&)> fn)
    {
        // WriteCanDevice copies the responder under the lock and calls it after releasing it. A
        // responder may therefore call Inject, which takes the same lock, without deadlocking.
        std::lock_guard lock(mutex);
        responder = std::move(fn);
    }

    // Guards every plain field below, including open and wakeAsked; the atomics are read without
    // it.
    mutable std::mutex mutex;
    std::deque<CanFrame> rx;
    std::deque<DeviceNotice> notices;
    std::vector<Written> tx;
    std::vector<std::string> calls;
    std::function<void(const CanFrame&)> responder;
    bool open = false;
    std::vector<std::string> names{"fake0", "fake1"};
    std::string openedName;
    std::string notice; // the adapter's OpenNotice() while open
    // Each fail flag turns the matching adapter call into a failure with a fixed error text.
    std::atomic<bool> failWrites{false};
    std::atomic<bool> failInitialise{false};
    std::atomic<bool> failOpen{false};
    std::atomic<bool> failList{false};
    std::atomic<bool> failFinish{false};
    // The adapter's constructor raises this and its destructor lowers it, so it counts how many
    // adapters exist at once.
    std::atomic<int> adaptersAlive{0};
    // With `waits` set the adapter waits for frames, and only a frame or a wake ends the wait
    // (no time-out); otherwise it keeps the polling default.
    std::atomic<bool> waits{false};
    std::condition_variable rxChanged;
    bool wakeAsked = false; // guarded by mutex
    std::atomic<bool> waiting{false}; // a wait is in progress
    std::atomic<int> wakes{0};
};

class CFakeAdapter final : public CCanInterface {
public:
    explicit CFakeAdapter(std::shared_ptr<FakeBus> bus) : m_bus(std::move(bus)) { ++m_bus->adaptersAlive; }
    ~CFakeAdapter() override { --m_bus->adaptersAlive; }

    bool Initialise(char* errText, std::size_t size, int) override
    {
        Record("Initialise");
        if (m_bus->failInitialise) {
            SetErrText(errText, size, "Fake library not found");
            return false;
        }
        return true;
    }
    bool GetAdapterNames(char* errText, std::size_t size, CAdapterList& list) override
    {
        Record("GetAdapterNames");
        // On failure the list is emptied before returning false, so no stale names remain.
        if (m_bus->failList) {
            list.Clear();
            SetErrText(errText, size, "Fake adapters not found");
            return false;
        }
        std::vector<std::string> names;
        {
            std::lock_guard lock(m_bus->mutex);
            names = m_bus->names;
        }
        list.Clear();
        for (const auto& name : names)
            list.Append(name);
        list.SelectFirst();
        return true;
    }
    bool OpenCanDevice(char* errText, std::size_t size, const char* name, int) override
    {
        Record("OpenCanDevice");
        if (m_bus->failOpen) {
            SetErrText(errText, size, "Fake adapter could not be opened");
            return false;
        }
        std::lock_guard lock(m_bus->mutex);
        // While open is false, reads, notices and writes all fail. The name passed in is kept in
        // openedName.
        m_bus->open = true;
        m_bus->openedName = name;
        return true;
    }
    std::string OpenNotice() const override
    {
        std::lock_guard lock(m_bus->mutex);
        return m_bus->open ? m_bus->notice : std::string();
    }
    bool FlushCanDevice(char*, std::size_t) override
    {
        Record("FlushCanDevice");
        return true;
    }
    bool CloseCanDevice(char*, std::size_t) override
    {
        Record("CloseCanDevice");
        std::lock_guard lock(m_bus->mutex);
        m_bus->open = false;
        return true;
    }
    bool ReadCanDevice(char*, std::size_t, CanFrame& frame) override
    {
        std::lock_guard lock(m_bus->mutex);
        // A closed device or an empty queue returns false and leaves frame untouched.
        if (!m_bus->open || m_bus->rx.empty())
            return false;
        frame = m_bus->rx.front();
        m_bus->rx.pop_front();
        return true;
    }
    void WaitCanDevice(int timeoutMs) override
    {
        // Without waits, the base class's timed wait is used unchanged.
        if (!m_bus->waits)
            return CCanInterface::WaitCanDevice(timeoutMs);
        std::unique_lock lock(m_bus->mutex);
        m_bus->waiting = true;
        // The wait ends on an incoming frame (only while open), on any queued notice, or on a wake
        // request. There is no time-out, so a test that sets waits must make one of these happen.
        m_bus->rxChanged.wait(lock, [this] {
            return (m_bus->open && !m_bus->rx.empty()) || !m_bus->notices.empty() || m_bus->wakeAsked;
        });
        // A wake asked for while no wait runs ends the next wait at once. Clearing the request
        // here means each request ends one wait.
        m_bus->wakeAsked = false;
        m_bus->waiting = false;
    }
    bool TakeDeviceNotice(DeviceNotice& notice) override
    {
        std::lock_guard lock(m_bus->mutex);
        if (!m_bus->open || m_bus->notices.empty())
            return false;
        notice = m_bus->notices.front();
        m_bus->notices.pop_front();
        return true;
    }
    void WakeCanDevice() override
    {
        std::lock_guard lock(m_bus->mutex);
        ++m_bus->wakes;
        m_bus->wakeAsked = true;
        m_bus->rxChanged.notify_all();
    }
    bool WriteCanDevice(char* errText, std::size_t size, const CanFrame& frame, bool sendNow) override
    {
        // The time is taken before the lock, so it marks when the call began even if the lock was
        // contended.
        const auto at = std::chrono::steady_clock::now();
        std::function<void(const CanFrame&)> responder;
        {
            std::lock_guard lock(m_bus->mutex);
            // A failed write is not recorded, and the responder is not called.
            if (!m_bus->open || m_bus->failWrites) {
                SetErrText(errText, size, "Fake write failed");
                return false;
            }
            m_bus->tx.push_back({frame, sendNow, QThread::currentThread() == qApp->thread(), at});
            responder = m_bus->responder;
        }
        if (responder)
            responder(frame);
        return true;
    }
    bool CanFinish(char* errText, std::size_t size) override
    {
        Record("CanFinish");
        if (m_bus->failFinish) {
            SetErrText(errText, size, "Fake library still busy");
            return false;
        }
        return true;
    }

private:
    void Record(const char* call)
    {
        std::lock_guard lock(m_bus->mutex);
        m_bus->calls.push_back(call);
    }
    std::shared_ptr<FakeBus> m_bus;
};

using testsupport::CScriptedPrompt;
using testsupport::Spin;
using testsupport::WaitFor;

// A settings file of the test's own, removed afterwards.
class TempSettings {
public:
    // m_dir is declared before m_path, so it is constructed first and the path can be built from
    // it.
    TempSettings() : m_path(m_dir / "Relvane.ini") { SetSettingsFileOverride(m_path); }
    // The override is dropped in the body, before m_dir is destroyed along with the other members.
    ~TempSettings() { SetSettingsFileOverride({}); }
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        WriteSetting(section, key, value);
    }
    const std::string& Path() const { return m_path; }
    std::filesystem::path Dir() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir;
    std::string m_path;
};

} // namespace linktest
