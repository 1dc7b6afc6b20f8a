// Timing program of the window (a Qt event loop and widgets are needed, so not Google Benchmark):
//
//   monitor   the main window with the Monitor page shown at a saturated 1 Mbit/s bus (8,800
//             standard 8-byte frames a second, half of them panel switch frames that are routed to
//             every page, half other traffic), once with "Monitor On" (traffic list) and once with
//             it clear (load view), alternately in one run: the lateness of a 10 ms timer on the
//             window's thread (mean and 99th percentile), the period ratio on/off, and how often
//             the page refreshed itself from the model
//   startup   from starting a process to the first paint of its window: relvane's main window
//             (on the in-process simulated panel) beside a bare Qt window of the same size, each
//             in a fresh process of this program, alternately
//
// Every figure is the median of --runs runs (default 5). Without a display the offscreen
// platform is used; under xvfb-run the X11 one.
//   relvane_window_bench [--runs N] [monitor] [startup]
#include "app/relvane_dlg.h"
#include "config/settings.h"
#include "pages/can_monitor.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "bench_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// An adapter whose received frames a producer thread pushes.
class CFloodAdapter final : public CFloodAdapterBase {
public:
    bool ReadCanDevice(char* errText, std::size_t size, CanFrame& frame) override
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            SetErrText(errText, size, "no frame");
            return false;
        }
        frame = m_queue.front();
        m_queue.pop_front();
        return true;
    }
    void Push(const CanFrame& frame)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(frame);
    }

private:
    std::mutex m_mutex;
    std::deque<CanFrame> m_queue;
};

// ---- monitor ----------------------------------------------------------------------------------

struct LatenessFigures {
    double meanLateMs = 0;
    double p99LateMs = 0;
    double meanPeriodMs = 0;
    double refreshesPerSecond = 0;
};

void Monitor(int runs)
{
    CTempSettings settings("window-bench");
    WriteSetting("InterfaceAdapterType", "Adapter", "Bench");
    CSilentPrompt prompt;
    std::atomic<CFloodAdapter*> adapter{nullptr};
    WindowOptions options;
    options.prompt = &prompt;
    options.factory = [&adapter](const std::string&) {
        auto a = std::make_unique<CFloodAdapter>();
        adapter = a.get();
        return a;
    };
    CRelvaneDlg window(std::move(options));
    window.show();
    window.Tabs().SetCurrentIndex(CConfigTabs::kMonitorPage);
    CCanMonitor* page = window.Monitor();
    // Start-up's adapter choice reopens the adapter a second later.
    Spin([&] { return window.Link()->AdapterReady() && window.Link()->IsReceiving(); });
    SpinFor(1500ms);
    Spin([&] { return window.Link()->AdapterReady(); });

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        constexpr double kFramesPerSecond = 8800;
        const auto start = Clock::now();
        std::uint64_t sent = 0;
        while (!stop.load()) {
            const double due = Seconds(Clock::now() - start) * kFramesPerSecond;
            while (sent < due) {
                CanFrame frame;
                frame.length = 8;
                if (sent % 2 == 0) {
                    frame.id = 0x60; // the panel's Send ID 1: switch states, broadcast to the pages
                    frame.data[0] = 7;
                    frame.data[7] = static_cast<std::uint8_t>(sent >> 1);
                } else {
                    frame.id = 0x123;
                    frame.data[7] = static_cast<std::uint8_t>(sent);
                }
                if (CFloodAdapter* a = adapter.load())
                    a->Push(frame);
                ++sent;
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    const auto measure = [&](bool monitorOn) {
        page->MonitorOnBox()->setChecked(monitorOn);
        SpinFor(300ms);
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        std::vector<double> late;
        auto last = Clock::now();
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            late.push_back(std::max(0.0, Seconds(now - last) * 1000 - 10));
            last = now;
        });
        const int refreshes = page->RefreshCount();
        const auto start = Clock::now();
        timer.start();
        last = Clock::now();
        SpinFor(3s);
        timer.stop();
        const double wall = Seconds(Clock::now() - start);
        LatenessFigures f;
        double sum = 0;
        for (double l : late)
            sum += l;
        f.meanLateMs = late.empty() ? 0 : sum / late.size();
        f.p99LateMs = Percentile(late, 0.99);
        f.meanPeriodMs = late.empty() ? 0 : wall * 1000 / late.size();
        f.refreshesPerSecond = (page->RefreshCount() - refreshes) / wall;
        return f;
    };

    std::printf("== monitor: Monitor page shown, 8,800 frames/s, 3 s per view and run\n");
    std::vector<double> onMean, offMean, onP99, offP99, onPeriod, offPeriod, onRefresh, offRefresh;
    for (int run = 0; run < runs; ++run) {
        const LatenessFigures on = measure(true);
        const LatenessFigures off = measure(false);
        onMean.push_back(on.meanLateMs);
        offMean.push_back(off.meanLateMs);
        onP99.push_back(on.p99LateMs);
        offP99.push_back(off.p99LateMs);
        onPeriod.push_back(on.meanPeriodMs);
        offPeriod.push_back(off.meanPeriodMs);
        onRefresh.push_back(on.refreshesPerSecond);
        offRefresh.push_back(off.refreshesPerSecond);
    }
    stop.store(true);
    producer.join();
    std::printf("%-12s %14s %14s %16s %14s\n", "view", "mean late ms", "p99 late ms", "timer period ms", "refreshes/s");
    std::printf("%-12s %14.3f %14.3f %16.3f %14.1f\n", "Monitor On", Median(onMean), Median(onP99), Median(onPeriod),
                Median(onRefresh));
    std::printf("%-12s %14.3f %14.3f %16.3f %14.1f\n", "Monitor Off", Median(offMean), Median(offP99),
                Median(offPeriod), Median(offRefresh));
    std::printf("ratio on/off: timer period %.3f, 10 ms + p99 lateness %.3f\n", Median(onPeriod) / Median(offPeriod),
                (10 + Median(onP99)) / (10 + Median(offP99)));
    window.Tabs().Broadcast([](CTabBaseClass& p) { p.Shutdown(); });
}

// ---- startup ----------------------------------------------------------------------------------

// Prints the steady clock (the same in every process) at the first paint of `widget`.
class CFirstPaint : public QObject {
public:
    explicit CFirstPaint(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            // After this paint has been handled and the window's contents handed to the platform.
            QTimer::singleShot(0, [this] {
                const auto now = Clock::now().time_since_epoch();
                std::printf("painted %lld size %d %d\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                            m_widget->width(), m_widget->height());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QWidget* m_widget;
    bool m_done = false;
};

int Child(int argc, char** argv, const std::string& kind, const std::string& settings, int width, int height)
{
    QApplication app(argc, argv);
    if (kind == "window") {
        // The settings of a workstation where the utility has run before (the warm-up run wrote them).
        SetSettingsFileOverride(settings);
        CSilentPrompt prompt;
        WindowOptions options;
        options.prompt = &prompt;
        options.adapter = "Simulated Panel";
        const auto t0 = Clock::now();
        CRelvaneDlg window(std::move(options));
        if (qEnvironmentVariableIsSet("WINDOW_BENCH_DETAIL"))
            std::fprintf(stderr, "window built in %.1f ms\n", Seconds(Clock::now() - t0) * 1000);
        CFirstPaint watch(&window);
        window.show();
        const int code = app.exec();
        window.Tabs().Broadcast([](CTabBaseClass& p) { p.Shutdown(); });
        return code;
    }
    QDialog bare;
    bare.setWindowTitle(QStringLiteral("bare"));
    bare.setFixedSize(width, height);
    CFirstPaint watch(&bare);
    bare.show();
    return app.exec();
}

bool RunChild(const QString& self, const QStringList& args, double& ms, int& width, int& height)
{
    QProcess process;
    const auto start = Clock::now();
    process.start(self, args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    const std::string out = process.readAllStandardOutput().toStdString();
    long long painted = 0;
    const auto at = out.find("painted ");
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "painted %lld size %d %d", &painted, &width, &height) != 3)
        return false;
    const auto startUs = std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
    ms = static_cast<double>(painted - startUs) / 1000.0;
    return true;
}

void Startup(int runs, const QString& self)
{
    std::printf("== startup: process start to the first paint of its window\n");
    CTempSettings settingsFile("window-bench");
    const QString settings = QString::fromStdString(settingsFile.Path());
    int width = 0;
    int height = 0;
    double ms = 0;
    if (!RunChild(self, {"--child", "window", settings}, ms, width, height)) { // warm-up, and the window's size
        std::printf("the window did not paint\n");
        return;
    }
    std::vector<double> window;
    std::vector<double> bare;
    for (int run = 0; run < runs; ++run) {
        int w = 0;
        int h = 0;
        if (RunChild(self, {"--child", "window", settings}, ms, w, h))
            window.push_back(ms);
        if (RunChild(self, {"--child", "bare", settings, QString::number(width), QString::number(height)}, ms, w, h))
            bare.push_back(ms);
    }
    std::printf("window %dx%d: relvane %.1f ms, bare Qt window %.1f ms, ratio %.3f (medians of %zu and %zu)\n", width,
                height, Median(window), Median(bare), Median(window) / Median(bare), window.size(), bare.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 4 && std::string(argv[1]) == "--child")
        return Child(argc, argv, argv[2], argv[3], argc >= 6 ? std::atoi(argv[4]) : 0,
                     argc >= 6 ? std::atoi(argv[5]) : 0);

    int runs = 5;
    bool monitor = false;
    bool startup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "monitor")
            monitor = true;
        else if (arg == "startup")
            startup = true;
    }
    if (!monitor && !startup)
        monitor = startup = true;
    if (startup) {
        QCoreApplication app(argc, argv);
        Startup(runs, QCoreApplication::applicationFilePath());
    }
    if (monitor) {
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        Monitor(runs);
    }
    return 0;
}
