// Timing program of the device link (a Qt event loop is needed, so not Google Benchmark):
//
//   transfer  a whole configuration write and read between the link engine and the simulated
//             panel on the in-process bus, with the product's timings; the write is set beside
//             its pacing floor (20 ms after the first data frame, PacketDelayMs after every later
//             one, 10 ms before the block end), the read beside the panel's own streaming time
//   receive   the receive path at a saturated 1 Mbit/s bus (8,800 standard 8-byte frames per
//             second; half of them panel frames that are routed to the user-interface thread,
//             half other traffic) with the monitor list on: frames handled against offered,
//             frames lost, routed events delivered, the user-interface thread's timer lateness,
//             CPU time (getrusage) of the receive thread, the user-interface thread and the process
//   idle      an open adapter on a silent bus: CPU time of the receive thread
//
//   receive and idle run twice: with an adapter that can wait for a frame (WaitCanDevice, as the
//   CANUSB, SocketCAN, J2534 and simulated panel adapters) and with one that is polled (1 ms
//   sleeps, as PCAN-Basic)
//
//   replay    a saturated 1 Mbit/s candump log (8,800 standard 8-byte frames per second, 5 s)
//             read with the log parser and replayed with its recorded timing: once into an
//             adapter that notes the time of every write (send span against recorded length,
//             lateness of each frame against its due time), once through the SocketCAN adapter
//             onto the virtual CAN bus with a second adapter receiving (frames received, receive
//             span against recorded length)
//
//   soak      (--minutes N, only that) the simulated panel on the virtual CAN bus, other traffic
//             at 8,800 frames/s, the monitor list on, and configuration write + read cycles in a
//             loop for N minutes: cycles done, failed transfers, traffic frames lost, resident
//             memory after the first cycle and at the end
//
// Every figure is the median of --runs runs (default 5).
//   relvane_link_bench [--runs N] [transfer] [receive] [idle] [replay]
//   relvane_link_bench --minutes N
#include "adapters/adapter_catalogue.h"
#include "cli/candump_format.h"
#include "config/settings.h"
#include "link/frame_replay.h"
#include "link/link_engine.h"
#include "sim/sim_bus_runner.h"
#include "sim/sim_panel_adapter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include "bench_support.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

double CpuSeconds(const rusage& usage)
{
    // Seconds and microseconds are summed apart, so a microsecond sum above one million still
    // converts as a fraction: 0.6 s + 0.7 s gives 1.3.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread, or of the whole process.
double ThreadCpu()
{
    rusage usage{};
    // RUSAGE_THREAD counts only the calling thread, so this must run on the thread being measured;
    // CFloodAdapter calls it from inside ReadCanDevice for that reason.
    getrusage(RUSAGE_THREAD, &usage);
    return CpuSeconds(usage);
}

double ProcessCpu()
{
    rusage usage{};
    // RUSAGE_SELF adds up all threads of the process, the producer thread included.
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// The timing runs' settings: the bench adapter at 1 Mbit/s.
class CBenchSettings : public bench::CTempSettings {
public:
    // The base constructor installs the temporary file before these writes, so they land in it;
    // they pick the adapter named Bench and the speed setting the figures assume.
    CBenchSettings() : CTempSettings("link-bench")
    {
        WriteSetting("InterfaceAdapterType", "Adapter", "Bench");
        WriteSetting("InterfaceAdapterType", "InterfaceSpeed", "7");
    }
};

// ---- transfer -------------------------------------------------------------------------------------

// The simulated panel's adapter with the start of every write call of a configuration data or
// block end frame recorded.
class CTimedAdapter final : public CCanInterface {
public:
    // Takes ownership of the wrapped adapter; every call below is forwarded to it unchanged.
    explicit CTimedAdapter(std::unique_ptr<CCanInterface> inner) : m_inner(std::move(inner)) {}
    bool Initialise(char* e, std::size_t n, int speed) override { return m_inner->Initialise(e, n, speed); }
    bool GetAdapterNames(char* e, std::size_t n, CAdapterList& list) override
    {
        return m_inner->GetAdapterNames(e, n, list);
    }
    bool OpenCanDevice(char* e, std::size_t n, const char* name, int speed) override
    {
        return m_inner->OpenCanDevice(e, n, name, speed);
    }
    bool FlushCanDevice(char* e, std::size_t n) override { return m_inner->FlushCanDevice(e, n); }
    bool CloseCanDevice(char* e, std::size_t n) override { return m_inner->CloseCanDevice(e, n); }
    bool ReadCanDevice(char* e, std::size_t n, CanFrame& frame) override { return m_inner->ReadCanDevice(e, n, frame); }
    bool WriteCanDevice(char* e, std::size_t n, const CanFrame& frame, bool sendNow) override
    {
        // The time is taken before the inner write, so it marks when the call started, not when it
        // returned.
        const auto now = Clock::now();
        // Only frames passing this test are recorded; all others are forwarded without a time.
        if (frame.data[0] == 43 || (frame.data[0] == 3 && frame.data[1] == 0)) {
            // The list is locked because TakeWrites may run on another thread while writes come
            // in.
            std::lock_guard lock(m_mutex);
            m_writes.push_back(now);
        }
        return m_inner->WriteCanDevice(e, n, frame, sendNow);
    }
    bool CanFinish(char* e, std::size_t n) override { return m_inner->CanFinish(e, n); }

    std::vector<Clock::time_point> TakeWrites()
    {
        std::lock_guard lock(m_mutex);
        // Hands over the collected times and leaves the list empty, so each block's gaps start
        // fresh.
        return std::exchange(m_writes, {});
    }

private:
    std::unique_ptr<CCanInterface> m_inner;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_writes;
};

struct GapFigures {
    double shortestLaterMs = 0; // shortest gap after a data frame other than the first
    double meanLaterMs = 0; // and their mean
    double longestLaterMs = 0; // and the longest
    int shortGaps = 0; // gaps shorter than their pause
    int gaps = 0;
};

// The gaps of one block: `writes` holds its data frames and then its block end frame.
GapFigures CheckGaps(const std::vector<Clock::time_point>& writes, double packetDelayMs)
{
    GapFigures f;
    // Starts high so the first later gap replaces it; with fewer than four writes no later gap
    // exists and it stays at 1e9.
    f.shortestLaterMs = 1e9;
    for (std::size_t i = 1; i < writes.size(); ++i) {
        const double gap = std::chrono::duration<double, std::milli>(writes[i] - writes[i - 1]).count();
        const bool last = i + 1 == writes.size();
        // With packetDelayMs 2 and five writes the four gaps are held to 20, 2, 2 and 12 ms: first
        // gap 20, middle ones the delay, last one the delay plus 10.
        const double pause = i == 1 ? 20 : packetDelayMs + (last ? 10 : 0);
        if (i > 1 && !last) {
            f.shortestLaterMs = std::min(f.shortestLaterMs, gap);
            f.longestLaterMs = std::max(f.longestLaterMs, gap);
            // Only gaps other than the first and last are averaged, writes.size() − 3 of them:
            // five writes give the two gaps at i = 2 and 3.
            f.meanLaterMs += gap / static_cast<double>(writes.size() - 3);
        }
        // Every gap, first and last included, counts toward the short gaps and the total.
        f.shortGaps += gap < pause ? 1 : 0;
        ++f.gaps;
    }
    return f;
}

void Transfer(int runs)
{
    std::printf("== transfer: whole configuration through the in-process simulated panel (PacketDelayMs 2)\n");
    std::printf("%-8s %8s %10s %10s %7s %15s %9s %7s | %9s %11s %7s\n", "version", "frames", "write ms", "floor ms",
                "ratio", "(min-max)", "min gap", "short", "read ms", "stream ms", "ratio");
    // Three panel versions, each with its own settings file, engine and simulated panel.
    for (const int minor : {12, 11, 10}) {
        CBenchSettings settings;
        SimPanelOptions options;
        options.productCode = 4;
        options.versionMinor = static_cast<std::uint8_t>(minor);
        options.switchReports = false;
        ConfigImage image;
        ResetToDefaults(image);
        bench::CSilentPrompt prompt;
        // Set by the factory when the engine creates its adapter; the engine owns the adapter, so
        // this pointer lives only as long as the engine keeps it.
        CTimedAdapter* timed = nullptr;
        CLinkEngine engine(image, prompt, [options, &timed](const std::string&) {
            auto adapter = std::make_unique<CTimedAdapter>(std::make_unique<CSimPanelAdapter>(options));
            timed = adapter.get();
            return adapter;
        });
        int acks = 0;
        int reads = 0;
        QObject::connect(&engine, &CLinkEngine::writeAcknowledged, [&] { ++acks; });
        QObject::connect(&engine, &CLinkEngine::readCompleted, [&] { ++reads; });
        engine.InitialiseInterface();
        // Spin gives up after its default 60 s; the run then stops with a message and no figures
        // for the remaining versions.
        if (!Spin([&] { return engine.LinkState() == 1; })) {
            std::printf("the simulated panel did not answer\n");
            return;
        }
        const bool full = minor >= 11;
        // Version 12 carries 4 bytes per frame and the older ones 5; versions 11 and up send the
        // full block.
        const int bytesPerFrame = minor >= 12 ? 4 : 5;
        const int configBytes = full ? 1624 : 628;
        // Rounded-up frame counts: version 12 gives 1624 / 4 = 406 frames and 6 admin frames;
        // version 10 gives 628 / 5 → 126 frames and 5 admin frames.
        const int frames = (configBytes + bytesPerFrame - 1) / bytesPerFrame;
        const int adminFrames = (24 + bytesPerFrame - 1) / bytesPerFrame;
        // Pacing floor: 20 ms, then the delay for each later frame, then 10 ms; version 12 with
        // delay 2 gives 20 + 405 × 2 + 10 = 840 ms.
        const double floorMs = 20 + (frames - 1) * static_cast<double>(engine.PacketDelayMs()) + 10;
        // The panel's streaming time is the frame count of block and admin data times its gap
        // between frames.
        const double streamMs = (frames + adminFrames) * options.streamGapUs / 1000.0;

        std::vector<double> writes;
        std::vector<double> readTimes;
        std::vector<double> shortestGaps;
        std::vector<double> shortGaps;
        int gapCount = 0;
        for (int run = 0; run < runs; ++run) {
            const int acksBefore = acks;
            auto start = Clock::now();
            // The call returns before the acknowledgment arrives; `sent` marks that return, and
            // the wait that follows covers the rest.
            engine.DeviceWrite(false);
            const auto sent = Clock::now();
            // The Spin result is not checked: a write that times out still enters the figures with
            // its elapsed time.
            Spin([&] { return acks > acksBefore; });
            writes.push_back(Seconds(Clock::now() - start) * 1000);
            const GapFigures gaps = CheckGaps(timed->TakeWrites(), engine.PacketDelayMs());
            shortestGaps.push_back(gaps.shortestLaterMs);
            shortGaps.push_back(gaps.shortGaps);
            gapCount = gaps.gaps;
            // Only the variable's presence is tested, not its value.
            if (std::getenv("LINK_BENCH_DETAIL"))
                std::printf("  gaps after later data frames: shortest %.3f ms, mean %.3f ms, longest %.3f ms\n",
                            gaps.shortestLaterMs, gaps.meanLaterMs, gaps.longestLaterMs);
            if (std::getenv("LINK_BENCH_DETAIL"))
                std::printf("  write: sending %.1f ms, acknowledgment %.1f ms\n", Seconds(sent - start) * 1000,
                            Seconds(Clock::now() - sent) * 1000);

            const int readsBefore = reads;
            start = Clock::now();
            engine.DeviceRead();
            Spin([&] { return reads > readsBefore; });
            readTimes.push_back(Seconds(Clock::now() - start) * 1000);
        }
        const double write = Median(writes);
        const double read = Median(readTimes);
        // The fastest and slowest write are shown as ratios of the floor.
        const auto [low, high] = std::minmax_element(writes.begin(), writes.end());
        std::printf("0.%-6d %8d %10.1f %10.1f %7.3f (%5.3f-%5.3f) %9.3f %3.0f/%-3d | %9.1f %11.1f %7.2f\n", minor,
                    frames, write, floorMs, write / floorMs, *low / floorMs, *high / floorMs, Median(shortestGaps),
                    Median(shortGaps), gapCount, read, streamMs, read / streamMs);
        // The engine is shut down before it, the simulated panel's adapter and the settings file
        // leave scope at the end of this iteration.
        engine.Shutdown();
    }
}

// ---- receive and idle: an adapter fed by a paced producer ------------------------------------------

class CFloodAdapter final : public CFloodAdapterBase {
public:
    // With canWait false the base class's WaitCanDevice is used instead of the condition variable
    // below.
    explicit CFloodAdapter(bool canWait) : m_canWait(canWait) {}
    bool ReadCanDevice(char* errText, std::size_t size, CanFrame& frame) override
    {
        // The CPU time of the reading thread (the link's receive thread), taken every 5 ms.
        const auto now = Clock::now().time_since_epoch().count();
        // Samples at most once per 5,000,000 clock ticks, 5 ms with nanosecond ticks, so getrusage
        // does not add a call to every read.
        if (now - m_lastSample.load(std::memory_order_relaxed) >= 5'000'000) {
            m_lastSample.store(now, std::memory_order_relaxed);
            // The first store replaces the −1 that ReceiveRun waits on before taking its
            // baselines.
            m_receiveCpu.store(ThreadCpu());
        }
        std::lock_guard lock(m_mutex);
        // An empty queue is a failed read with error text; the caller then waits or polls.
        if (m_queue.empty()) {
            SetErrText(errText, size, "no frame");
            return false;
        }
        frame = m_queue.front();
        m_queue.pop_front();
        ++m_read;
        return true;
    }

    void WaitCanDevice(int timeoutMs) override
    {
        if (!m_canWait)
            return CCanInterface::WaitCanDevice(timeoutMs);
        std::unique_lock lock(m_mutex);
        // Returns on a queued frame, a wake request or the time-out; clearing m_wake afterwards
        // means one WakeCanDevice ends one wait, and a wake sent while nobody waits ends the next
        // wait at once.
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_queue.empty() || m_wake; });
        m_wake = false;
    }
    void WakeCanDevice() override
    {
        std::lock_guard lock(m_mutex);
        m_wake = true;
        m_changed.notify_all();
    }

    void Push(const CanFrame& frame)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(frame);
        // Wakes one waiter blocked in WaitCanDevice.
        m_changed.notify_one();
    }
    std::uint64_t Read()
    {
        std::lock_guard lock(m_mutex);
        // Frames read so far; ReceiveRun turns it into the handled rate and the loss count.
        return m_read;
    }
    std::size_t Backlog()
    {
        // Frames pushed but not yet read.
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }
    // CPU seconds of the receive thread so far (-1 before its first read).
    double ReceiveCpu() const { return m_receiveCpu.load(); }

private:
    const bool m_canWait;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_wake = false;
    std::deque<CanFrame> m_queue;
    std::uint64_t m_read = 0;
    std::atomic<Clock::rep> m_lastSample{0};
    // −1 means no read has happened yet.
    std::atomic<double> m_receiveCpu{-1};
};

struct ReceiveFigures {
    double offeredPerSecond = 0;
    double handledPerSecond = 0;
    double lost = 0;
    double routedMissing = 0;
    double uiLateMaxMs = 0;
    double uiLateP99Ms = 0;
    double receiveCpu = 0;
    double uiCpu = 0;
    double processCpu = 0;
    double producerCpu = 0;
};

ReceiveFigures ReceiveRun(double framesPerSecond, std::chrono::milliseconds duration, bool monitorOn, bool canWait)
{
    CBenchSettings settings;
    ConfigImage image;
    ResetToDefaults(image);
    bench::CSilentPrompt prompt;
    CFloodAdapter* adapter = nullptr;
    CLinkEngine engine(image, prompt, [&adapter, canWait](const std::string&) {
        auto a = std::make_unique<CFloodAdapter>(canWait);
        adapter = a.get();
        return a;
    });
    std::uint64_t routed = 0;
    // Each switch-state event counts as one routed panel frame.
    QObject::connect(&engine, &CLinkEngine::switchStateMask, [&](const panel::SwitchStateMask&) { ++routed; });
    engine.InitialiseInterface();
    // The model's flag is set first and the engine's handler called after, the same order the soak
    // uses.
    engine.Model().SetMonitorOn(monitorOn);
    engine.OnMonitorOn();

    // The user-interface thread's own work: a 10 ms timer whose lateness shows starvation.
    QTimer uiTimer;
    // A precise timer keeps timer slack out of the lateness, which should show only event-loop
    // delay.
    uiTimer.setTimerType(Qt::PreciseTimer);
    uiTimer.setInterval(10);
    auto lastTick = Clock::now();
    std::vector<double> late;
    QObject::connect(&uiTimer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        // Lateness is the tick interval minus 10 ms, never below zero: a tick 13.4 ms after the
        // last gives 3.4 ms.
        late.push_back(std::max(0.0, Seconds(now - lastTick) * 1000 - 10));
        lastTick = now;
    });

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> offered{0};
    std::atomic<std::uint64_t> offeredPanel{0};
    std::atomic<double> producerCpu{0};
    std::thread producer([&] {
        // Frames at an even pace, in 1 ms steps.
        const auto start = Clock::now();
        std::uint64_t sent = 0;
        while (!stop.load()) {
            // Frames owed so far: at 8,800 per second and 2.5 ms elapsed, 22 are due and the inner
            // loop sends until `sent` reaches them, catching up after any oversleep.
            const double due = Seconds(Clock::now() - start) * framesPerSecond;
            while (sent < due) {
                CanFrame frame;
                frame.length = 8;
                // Even frames are panel frames and odd ones other traffic, so each is half the
                // offered rate.
                if (sent % 2 == 0) {
                    frame.id = 0x60; // the panel's Send ID 1: switch states, routed to the window
                    frame.data[0] = 7;
                    offeredPanel.fetch_add(1);
                } else {
                    frame.id = 0x123; // someone else's traffic
                }
                // The low byte of the sequence varies the payload; nothing here checks it.
                frame.data[7] = static_cast<std::uint8_t>(sent);
                adapter->Push(frame);
                ++sent;
                // Stored after each push, so the count the main thread sees is never ahead of the
                // queue.
                offered.store(sent);
            }
            // The next frame's due time; the 1e12 µs cap keeps very low rates from overflowing the
            // 64-bit count.
            const auto next = start +
                std::chrono::microseconds(
                                  static_cast<std::int64_t>(std::min((sent + 1) * 1e6 / framesPerSecond, 1e12)));
            // Sleeping at most 1 ms keeps the stop flag checked often even when the next frame is
            // far off.
            std::this_thread::sleep_until(std::min(next, Clock::now() + 1ms));
        }
        // Taken on the producer's own thread as it ends.
        producerCpu.store(ThreadCpu());
    });

    // The receive thread must have read once so its CPU baseline is a real sample, not −1.
    Spin([&] { return adapter->ReceiveCpu() >= 0; });
    const double receive0 = adapter->ReceiveCpu();
    // The main thread runs the event loop, so its CPU time is the user-interface thread's.
    const double ui0 = ThreadCpu();
    const double process0 = ProcessCpu();
    const auto start = Clock::now();
    uiTimer.start();
    // Restarted here so time spent before the timer ran is not counted as lateness.
    lastTick = Clock::now();
    // A nested event loop keeps the timer and queued signals running during the measured time.
    SpinFor(duration);
    const double wall = Seconds(Clock::now() - start);
    // Counts and CPU times are taken before the producer stops, so only the measured window
    // counts; the receive figure can lag by up to one 5 ms sample.
    const std::uint64_t readAtEnd = adapter->Read();
    const double receiveCpu = adapter->ReceiveCpu() - receive0;
    const double uiCpu = ThreadCpu() - ui0;
    const double processCpu = ProcessCpu() - process0;
    uiTimer.stop();
    stop.store(true);
    producer.join();

    // Everything offered must be read and every panel frame must reach the window.
    Spin([&] { return adapter->Backlog() == 0 && routed == offeredPanel.load(); }, 5s);
    ReceiveFigures f;
    f.offeredPerSecond = framesPerSecond;
    f.handledPerSecond = static_cast<double>(readAtEnd) / wall;
    // Counted after the drain of up to 5 s; frames still queued then count as lost.
    f.lost = static_cast<double>(offered.load() - adapter->Read());
    f.routedMissing = static_cast<double>(offeredPanel.load() - routed);
    std::sort(late.begin(), late.end());
    f.uiLateMaxMs = late.empty() ? 0 : late.back();
    // The 99th percentile by index: 500 ticks give element 495 of the sorted list.
    f.uiLateP99Ms = late.empty() ? 0 : late[late.size() * 99 / 100];
    // Dividing by wall time gives a share of one core.
    f.receiveCpu = receiveCpu / wall;
    f.uiCpu = uiCpu / wall;
    f.processCpu = processCpu / wall;
    f.producerCpu = producerCpu.load() / wall;
    engine.Shutdown();
    return f;
}

const char* AdapterKind(bool canWait)
{
    return canWait ? "adapter that waits for a frame" : "polled adapter (1 ms sleeps)";
}

void Receive(int runs, bool canWait)
{
    std::printf("== receive: 8,800 frames/s (1 Mbit/s, 8-byte standard frames), monitor list on, 5 s per run, %s\n",
                AdapterKind(canWait));
    std::vector<double> handled, lost, missing, late, late99, rx, ui, process, producer;
    for (int run = 0; run < runs; ++run) {
        // 8,800 frames per second for 5 s with the monitor list on.
        const ReceiveFigures f = ReceiveRun(8800, 5s, true, canWait);
        handled.push_back(f.handledPerSecond);
        lost.push_back(f.lost);
        missing.push_back(f.routedMissing);
        late.push_back(f.uiLateMaxMs);
        late99.push_back(f.uiLateP99Ms);
        rx.push_back(f.receiveCpu);
        ui.push_back(f.uiCpu);
        process.push_back(f.processCpu);
        producer.push_back(f.producerCpu);
    }
    std::printf("offered 8800 frames/s, handled %.0f frames/s (ratio %.4f), lost %.0f (max %.0f), routed events "
                "missing %.0f (max %.0f)\n",
                Median(handled), Median(handled) / 8800, Median(lost), *std::max_element(lost.begin(), lost.end()),
                Median(missing), *std::max_element(missing.begin(), missing.end()));
    std::printf("user-interface 10 ms timer: lateness 99th percentile %.2f ms, worst %.1f ms (medians of runs)\n",
                Median(late99), Median(late));
    std::printf("CPU (share of one core): receive thread %.1f%%, user-interface thread %.1f%%, process %.1f%% "
                "(of which the bench's frame producer %.1f%%)\n",
                Median(rx) * 100, Median(ui) * 100, Median(process) * 100, Median(producer) * 100);
}

void Idle(int runs, bool canWait)
{
    std::printf("== idle: open adapter, silent bus, 5 s per run, %s\n", AdapterKind(canWait));
    std::vector<double> rx, process, late99, late;
    for (int run = 0; run < runs; ++run) {
        // A rate of 0.0001 per second keeps the producer thread running while it sends next to
        // nothing.
        const ReceiveFigures f = ReceiveRun(0.0001, 5s, false, canWait);
        rx.push_back(f.receiveCpu);
        // The producer's share is removed, leaving what the open link costs on its own.
        process.push_back(f.processCpu - f.producerCpu);
        late99.push_back(f.uiLateP99Ms);
        late.push_back(f.uiLateMaxMs);
    }
    std::printf("CPU (share of one core): receive thread %.2f%%, process without the producer %.2f%%\n",
                Median(rx) * 100, Median(process) * 100);
    std::printf("user-interface 10 ms timer (baseline for the receive figures): lateness 99th percentile %.2f ms, "
                "worst %.1f ms\n",
                Median(late99), Median(late));
}

// ---- soak: read/write cycles against the simulated panel on the virtual bus, for minutes --------

// The link's adapter, counting the traffic generator's frames as the link reads them: each carries
// a sequence number, so a gap is a lost frame. Lists the soak's device first.
class CCountingAdapter final : public CCanInterface {
public:
    static constexpr std::uint32_t kTrafficId = 0x123;

    // The device name is what GetAdapterNames lists, so the engine opens the soak's bus.
    CCountingAdapter(std::unique_ptr<CCanInterface> inner, std::string device)
        : m_inner(std::move(inner)), m_device(std::move(device))
    {}
    bool Initialise(char* e, std::size_t n, int speed) override { return m_inner->Initialise(e, n, speed); }
    // The wrapped adapter's own list is ignored; only the soak's device is offered.
    bool GetAdapterNames(char*, std::size_t, CAdapterList& list) override
    {
        list.Clear();
        list.Append(m_device);
        list.SelectFirst();
        return true;
    }
    bool OpenCanDevice(char* e, std::size_t n, const char* name, int speed) override
    {
        return m_inner->OpenCanDevice(e, n, name, speed);
    }
    bool FlushCanDevice(char* e, std::size_t n) override { return m_inner->FlushCanDevice(e, n); }
    bool CloseCanDevice(char* e, std::size_t n) override { return m_inner->CloseCanDevice(e, n); }
    bool CanFinish(char* e, std::size_t n) override { return m_inner->CanFinish(e, n); }
    bool WriteCanDevice(char* e, std::size_t n, const CanFrame& frame, bool now) override
    {
        return m_inner->WriteCanDevice(e, n, frame, now);
    }
    void WaitCanDevice(int timeoutMs) override { m_inner->WaitCanDevice(timeoutMs); }
    void WakeCanDevice() override { m_inner->WakeCanDevice(); }
    bool ReadCanDevice(char* e, std::size_t n, CanFrame& frame) override
    {
        if (!m_inner->ReadCanDevice(e, n, frame))
            return false;
        // Only 8-byte frames with the traffic ID are counted; all others pass through untouched.
        if (frame.id == kTrafficId && frame.length == 8) {
            std::uint32_t sequence;
            // The first four bytes hold the sender's sequence, written by memcpy in the same
            // process, so the byte order matches.
            std::memcpy(&sequence, frame.data, sizeof sequence);
            const std::uint32_t expected = m_next.load(std::memory_order_relaxed);
            // Expected 100 and got 103 adds 3 lost and sets the next to 104; a lower sequence adds
            // nothing but moves the next back.
            if (sequence > expected)
                m_lost.fetch_add(sequence - expected, std::memory_order_relaxed);
            m_next.store(sequence + 1, std::memory_order_relaxed);
            m_traffic.fetch_add(1, std::memory_order_relaxed);
        }
        return true;
    }
    std::uint64_t Traffic() const { return m_traffic.load(); }
    std::uint64_t Lost() const { return m_lost.load(); }
    std::uint32_t Next() const { return m_next.load(); }

private:
    std::unique_ptr<CCanInterface> m_inner;
    std::string m_device;
    std::atomic<std::uint32_t> m_next{0};
    std::atomic<std::uint64_t> m_lost{0};
    std::atomic<std::uint64_t> m_traffic{0};
};

class CCountingPrompt final : public IPrompt {
public:
    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override
    {
        // Errors and warnings are counted with the latest text; the answer follows the same rule
        // as CSilentPrompt.
        if (icon == PromptIcon::Error || icon == PromptIcon::Warning) {
            std::lock_guard lock(m_mutex);
            ++m_errors;
            m_last = caption + ": " + text;
        }
        return buttons == PromptButtons::Ok || buttons == PromptButtons::OkCancel ? PromptAnswer::Ok : PromptAnswer::No;
    }
    int Errors()
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    std::string Last()
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    int m_errors = 0;
    std::string m_last;
};

// Resident memory of the process in KiB.
long ResidentKiB()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
        // The second field of statm is resident pages; a failed read leaves zero.
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    // Pages times the page size in KiB: with 4096-byte pages, 1000 pages give 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int FreeLoopbackPort()
{
    // Binding port 0 on loopback lets the system choose a free port, read back with getsockname;
    // if any step fails, 35500 is used.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 35500;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

std::unique_ptr<CCanInterface> OpenOnBus(const std::string& device)
{
    // Initialise and open use the same speed setting as the timing settings; on failure the error
    // text is printed and null returned.
    std::unique_ptr<CCanInterface> adapter = CreateAdapter("SocketCAN Adapter");
    char errText[kErrTextSize] = {};
    if (!adapter || !adapter->Initialise(errText, sizeof errText, 7) ||
        !adapter->OpenCanDevice(errText, sizeof errText, device.c_str(), 7)) {
        std::printf("cannot open %s: %s\n", device.c_str(), errText);
        return nullptr;
    }
    return adapter;
}

int Soak(double minutes)
{
    const std::string device = "virtualcan:tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/can0";
    std::printf("== soak: PXU2 0.12 simulated on %s, other traffic at 8,800 frames/s, monitor list on, "
                "write and read cycles for %.1f min\n",
                device.c_str(), minutes);
    // Turns off every logging category under qt.canbus.
    QLoggingCategory::setFilterRules("qt.canbus*=false"); // the virtual bus's connection notes
    CBenchSettings settings;
    // Stored in the temporary settings so the link works with this adapter kind.
    WriteSetting("InterfaceAdapterType", "Adapter", "SocketCAN Adapter");

    // The panel first: its adapter serves the virtual bus.
    std::unique_ptr<CCanInterface> panelAdapter = OpenOnBus(device);
    if (!panelAdapter)
        return 1;
    SimPanelOptions options;
    CSimPanel simPanel(options);
    // The runner serves the panel on its adapter and is started before the engine, so the panel
    // can answer the first exchange.
    CSimBusRunner runner(*panelAdapter, simPanel);
    runner.Start();

    ConfigImage image;
    ResetToDefaults(image);
    CCountingPrompt prompt;
    CCountingAdapter* counting = nullptr;
    // Whatever adapter the name creates is wrapped, so every frame the link reads passes the
    // sequence check.
    CLinkEngine engine(image, prompt, [&](const std::string& name) {
        auto adapter = std::make_unique<CCountingAdapter>(CreateAdapter(name), device);
        counting = adapter.get();
        return adapter;
    });
    int acks = 0;
    int reads = 0;
    int timeouts = 0;
    QObject::connect(&engine, &CLinkEngine::writeAcknowledged, [&] { ++acks; });
    QObject::connect(&engine, &CLinkEngine::readCompleted, [&] { ++reads; });
    QObject::connect(&engine, &CLinkEngine::exchangeTimedOut, [&] { ++timeouts; });
    engine.InitialiseInterface();
    engine.Model().SetMonitorOn(true);
    engine.OnMonitorOn();
    // A 10 s guard, shorter than Spin's default.
    if (!Spin([&] { return engine.LinkState() == 1; }, 10s)) {
        std::printf("the simulated panel did not answer\n");
        return 1;
    }

    // Other traffic on the bus, with a sequence number in every frame.
    std::unique_ptr<CCanInterface> trafficAdapter = OpenOnBus(device);
    if (!trafficAdapter)
        return 1;
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> offered{0};
    std::atomic<std::uint64_t> refused{0};
    // Writes with sendNow true; a refused write is counted but still advances the sequence, so it
    // also shows up as a gap.
    std::thread producer([&] {
        const auto start = Clock::now();
        std::uint32_t sent = 0;
        char errText[kErrTextSize];
        while (!stop.load()) {
            const double due = Seconds(Clock::now() - start) * 8800;
            while (sent < due) {
                CanFrame frame;
                frame.id = CCountingAdapter::kTrafficId;
                frame.length = 8;
                std::memcpy(frame.data, &sent, sizeof sent);
                if (!trafficAdapter->WriteCanDevice(errText, sizeof errText, frame, true))
                    refused.fetch_add(1);
                offered.store(++sent);
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    // True only if the counter grew; a time-out signal ends the wait early as a failure, and 30 s
    // is the outer guard.
    const auto waitFor = [&](int& counter, int before) {
        return Spin([&] { return counter > before || timeouts > 0; }, 30s) && counter > before;
    };
    long rssStart = 0;
    long rssMax = 0;
    int cycles = 0;
    int failed = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    while (Clock::now() < end) {
        // A different name each cycle makes every write change the panel's block.
        cfg::SetPanelName(image, "Soak " + std::to_string(cycles));
        UpdateChecksums(image);
        const ConfigImage written = image;
        timeouts = 0;
        const int errorsBefore = prompt.Errors();
        engine.DeviceWrite(false);
        bool ok = waitFor(acks, acks);
        if (ok) {
            // Changing the local copy first means a read that does not refill the image fails the
            // comparison.
            cfg::SetPanelName(image, "changed here");
            engine.DeviceRead();
            ok = waitFor(reads, reads) && image.ConfigBlock == written.ConfigBlock;
        }
        // Any error or warning prompt during the cycle also fails it.
        ok = ok && prompt.Errors() == errorsBefore;
        if (!ok) {
            ++failed;
            std::printf("cycle %d failed%s%s\n", cycles, prompt.Last().empty() ? "" : ": ", prompt.Last().c_str());
            // The image goes back to what was written, so the next cycle starts from a known
            // block.
            image = written;
        }
        ++cycles;
        if (cycles == 1)
            rssStart = ResidentKiB(); // after the first cycle has warmed every buffer up
        // The highest resident size seen after any cycle.
        rssMax = std::max(rssMax, ResidentKiB());
        // Progress every 50 cycles.
        if (cycles % 50 == 0)
            std::printf("  %5.1f min: %d cycles, %d failed, %llu frames lost, resident %ld KiB\n",
                        Seconds(Clock::now() - start) / 60, cycles, failed,
                        static_cast<unsigned long long>(counting->Lost()), ResidentKiB());
    }
    stop.store(true);
    producer.join();
    // The last frames on their way.
    Spin([&] { return counting->Next() >= offered.load(); }, 5s);
    const long rssEnd = ResidentKiB();
    const double elapsed = Seconds(Clock::now() - start);
    std::printf("cycles %d (%.2f s each), failed transfers %d, read/write time-outs %d\n", cycles,
                cycles ? elapsed / cycles : 0.0, failed, timeouts);
    // Lost frames are the gaps seen plus those never read: offered minus the next expected
    // sequence.
    std::printf("traffic frames offered %u, read by the link %llu, lost %llu, refused by the sender %llu\n",
                offered.load(), static_cast<unsigned long long>(counting->Traffic()),
                static_cast<unsigned long long>(counting->Lost() + (offered.load() - counting->Next())),
                static_cast<unsigned long long>(refused.load()));
    std::printf("resident memory: %ld KiB after the first cycle, %ld KiB at the end (%+ld KiB), highest %ld KiB\n",
                rssStart, rssEnd, rssEnd - rssStart, rssMax);
    // The engine stops first, then the panel's runner, then both bus adapters are closed.
    engine.Shutdown();
    runner.Stop();
    char errText[kErrTextSize];
    trafficAdapter->CloseCanDevice(errText, sizeof errText);
    panelAdapter->CloseCanDevice(errText, sizeof errText);
    return failed == 0 ? 0 : 1;
}

// ---- replay ---------------------------------------------------------------------------------------

// A saturated 1 Mbit/s log as candump -l writes it: frames 1/8800 s apart, stamps in whole
// microseconds.
std::vector<TimedFrame> SaturatedLog(double seconds)
{
    std::string text;
    // Five seconds give 44,000 frames.
    const int count = static_cast<int>(seconds * 8800);
    for (int i = 0; i < count; ++i) {
        CanFrame frame;
        // IDs cycle through 0x600 values starting at 0x100.
        frame.id = 0x100 + static_cast<std::uint32_t>(i % 0x600);
        frame.length = 8;
        for (int b = 0; b < 8; ++b)
            frame.data[b] = static_cast<std::uint8_t>(i >> (b % 4 * 8));
        // i × 113.63… µs truncated to whole microseconds, as the log writes them: i = 3 gives 340;
        // the large base offset is removed again at the first frame.
        const std::int64_t micros = 1700000000000000LL + static_cast<std::int64_t>(i * (1e6 / 8800));
        // Seconds and microseconds go into separate fields of the line.
        text += cli::FormatCandumpLine(frame, "can0", micros / 1000000, static_cast<std::uint32_t>(micros % 1000000));
        text += '\n';
    }
    std::vector<TimedFrame> frames;
    std::size_t begin = 0;
    std::int64_t first = -1;
    // Each formatted line is parsed back; a refused line ends the program. Every line ends with a
    // newline, so `find` always finds one.
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        cli::CandumpRecord record;
        std::string why;
        if (!cli::ParseCandumpLine(std::string_view(text).substr(begin, end - begin), record, why)) {
            std::printf("log line refused: %s\n", why.c_str());
            std::exit(1);
        }
        if (first < 0)
            first = record.micros;
        // Offsets count from the first frame, so the first is zero.
        frames.push_back({record.micros - first, record.frame});
        begin = end + 1;
    }
    return frames;
}

class CWriteTimes final : public CCanInterface {
public:
    bool WriteCanDevice(char*, std::size_t, const CanFrame&, bool) override
    {
        // Every write is noted and accepted; reads always fail.
        writes.push_back(Clock::now());
        return true;
    }
    bool ReadCanDevice(char*, std::size_t, CanFrame&) override { return false; }
    std::vector<Clock::time_point> writes;
};

void Replay(int runs)
{
    const std::vector<TimedFrame> log = SaturatedLog(5);
    // The last offset: 43,999 × 113.63… µs truncated gives 4.999886 s.
    const double recorded = static_cast<double>(log.back().offsetMicros) / 1e6;
    std::printf("== replay: %zu frames, recorded length %.6f s (8,800 frames/s, 1 Mbit/s saturated)\n", log.size(),
                recorded);

    std::vector<double> ratio, late50, late99, lateMax, cpu;
    for (int run = 0; run < runs; ++run) {
        CWriteTimes adapter;
        adapter.writes.reserve(log.size());
        const double cpuBefore = ThreadCpu();
        // The replay runs on this thread, so ThreadCpu brackets its work.
        const ReplayResult result = ReplayFrames(adapter, log, {}, {});
        const double cpuUsed = ThreadCpu() - cpuBefore;
        // An incomplete run is skipped and adds nothing to the medians.
        if (result.sent != log.size()) {
            std::printf("sent %llu of %zu\n", static_cast<unsigned long long>(result.sent), log.size());
            continue;
        }
        const Clock::time_point start = adapter.writes.front();
        std::vector<double> lateness;
        for (std::size_t i = 0; i < log.size(); ++i)
            lateness.push_back(Seconds(adapter.writes[i] - start) * 1e6 - static_cast<double>(log[i].offsetMicros));
        std::sort(lateness.begin(), lateness.end());
        ratio.push_back(Seconds(adapter.writes.back() - start) / recorded);
        // Middle element of the sorted lateness as its median.
        late50.push_back(lateness[lateness.size() / 2]);
        late99.push_back(lateness[lateness.size() * 99 / 100]);
        lateMax.push_back(lateness.back());
        cpu.push_back(cpuUsed / Seconds(adapter.writes.back() - start));
    }
    std::printf("into an adapter: send span / recorded length %.5f (runs %.5f-%.5f); frame lateness median %.0f us, "
                "99th percentile %.0f us, worst %.0f us; sending thread CPU %.1f%% of a core\n",
                Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), Median(late50), Median(late99), Median(lateMax),
                Median(cpu) * 100);

    // Through the virtual CAN bus: a receiving adapter serves the bus, the replaying one joins it.
    const std::string device = "virtualcan:tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/can0";
    std::unique_ptr<CCanInterface> receiver = OpenOnBus(device);
    if (!receiver)
        return;
    std::vector<double> busRatio, received;
    for (int run = 0; run < runs; ++run) {
        // A new sender each run, while the receiver stays on the bus for all runs.
        std::unique_ptr<CCanInterface> sender = OpenOnBus(device);
        if (!sender)
            return;
        std::this_thread::sleep_for(500ms); // the server registers the new device
        std::atomic<bool> done{false};
        std::vector<Clock::time_point> times;
        times.reserve(log.size());
        // Reads until every log frame has arrived, or until `done` is set and a read finds
        // nothing, waiting up to 100 ms between empty reads.
        std::thread reader([&] {
            char errText[kErrTextSize];
            CanFrame frame;
            while (times.size() < log.size()) {
                if (receiver->ReadCanDevice(errText, sizeof errText, frame)) {
                    times.push_back(Clock::now());
                    continue;
                }
                if (done.load())
                    break;
                receiver->WaitCanDevice(100);
            }
        });
        const ReplayResult result = ReplayFrames(*sender, log, {}, {});
        // Frames still on their way get two seconds to arrive.
        const auto guard = Clock::now() + 2s;
        while (Clock::now() < guard)
            std::this_thread::sleep_for(50ms);
        done.store(true);
        // Ends a wait in progress, so the reader sees `done` without sitting out its 100 ms.
        receiver->WakeCanDevice();
        reader.join();
        char errText[kErrTextSize] = {};
        sender->CloseCanDevice(errText, sizeof errText);
        sender->CanFinish(errText, sizeof errText);
        if (result.failed)
            std::printf("replay failed after %llu frames: %s\n", static_cast<unsigned long long>(result.sent),
                        result.error.c_str());
        received.push_back(static_cast<double>(times.size()));
        // A span needs at least two received frames.
        if (times.size() >= 2)
            busRatio.push_back(Seconds(times.back() - times.front()) / recorded);
    }
    char errText[kErrTextSize] = {};
    receiver->CloseCanDevice(errText, sizeof errText);
    receiver->CanFinish(errText, sizeof errText);
    if (busRatio.empty())
        return;
    std::printf("virtual CAN bus: received %.0f of %zu frames (min %.0f); receive span / recorded length %.5f "
                "(runs %.5f-%.5f)\n",
                Median(received), log.size(), *std::min_element(received.begin(), received.end()), Median(busRatio),
                *std::min_element(busRatio.begin(), busRatio.end()),
                *std::max_element(busRatio.begin(), busRatio.end()));
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before any event loop, timer or signal is used.
    QCoreApplication app(argc, argv);
    int runs = 5;
    double minutes = 0;
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // `--runs` is at least 1, so a non-number gives 1; `--minutes` is at least 0.1. A flag
        // without a value falls through to the parts and so to the usage text.
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--minutes" && i + 1 < argc)
            minutes = std::max(0.1, std::atof(argv[++i]));
        else
            parts.push_back(arg);
    }
    // A soak ignores any parts named beside it.
    if (minutes > 0) // the soak run only: --minutes N
        return Soak(minutes);
    if (parts.empty())
        parts = {"transfer", "receive", "idle", "replay"};
    for (const std::string& part : parts) {
        if (part == "transfer")
            Transfer(runs);
        else if (part == "receive") {
            // Each of receive and idle runs with the waiting adapter first, then the polled one.
            Receive(runs, true);
            Receive(runs, false);
        } else if (part == "idle") {
            Idle(runs, true);
            Idle(runs, false);
        } else if (part == "replay") {
            Replay(runs);
        } else {
            // An unknown part prints the usage and exits with 2, after the parts before it have
            // already run.
            std::fprintf(stderr,
                         "usage: relvane_link_bench [--runs N] [transfer] [receive] [idle] [replay]\n"
                         "       relvane_link_bench --minutes N\n");
            return 2;
        }
    }
    return 0;
}
