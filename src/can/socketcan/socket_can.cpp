#include "can/socketcan/socket_can.h"
#include "config/text_format.h"

#include "can/device_notices.h"
#include "can/socketcan/device_thread.h"
#include "can/socketcan/kernel_socket.h"
#include "config/debug_log.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace socketcan_detail {

namespace {

using namespace std::chrono_literals;

const QString kSocketCanPlugin = QStringLiteral("socketcan");
const QString kVirtualCanPlugin = QStringLiteral("virtualcan");

// How long a device may take to connect (virtualcan: the TCP connection to the bus server).
constexpr int kOpenTimeoutSeconds = 5;
// How long closing waits for the device to report that it is disconnected.
constexpr int kCloseTimeoutMs = 2000;
// Hang guards for the hand-offs to the device thread; they end a wait only if that thread is
// stuck, so they are far above the device's own time-outs.
constexpr auto kOpenGuard = 30s;
constexpr auto kCloseGuard = 10s;
// A frame that the device refuses (a full socket buffer on a busy bus) is tried again every
// kRetryIntervalMs for kRetryLimit attempts before the waiting frames are given up.
constexpr int kRetryIntervalMs = 2;
constexpr int kRetryLimit = 50;

std::string ToStd(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

bool IsLoopbackVirtualBus(const QString& interface)
{
    // The virtual bus server is started by the first device that connects to a bus on this
    // machine: an interface without host ("can0") or with a loopback host.
    const QString host = QUrl(interface).host();
    return host.isEmpty() || QHostAddress(host).isLoopback();
}

// Converts a received frame. False for frames the contract cannot carry.
bool ToCanFrame(const QCanBusFrame& in, CanFrame& out)
{
    out = CanFrame{};
    const QByteArray payload = in.payload();
    if (payload.size() > 8)
        return false; // a CAN FD frame with more than 8 bytes
    switch (in.frameType()) {
    case QCanBusFrame::DataFrame: break;
    case QCanBusFrame::RemoteRequestFrame: out.flags |= kFrameRemote; break;
    case QCanBusFrame::ErrorFrame: out.flags |= kFrameStatus; break;
    default: return false;
    }
    if (in.frameType() == QCanBusFrame::ErrorFrame)
        out.id = static_cast<std::uint32_t>(in.error().toInt());
    else
        out.id = in.frameId();
    if (in.hasExtendedFrameFormat())
        out.flags |= kFrameExtended;
    out.length = static_cast<std::uint8_t>(payload.size());
    if (in.frameType() != QCanBusFrame::RemoteRequestFrame)
        std::memcpy(out.data, payload.constData(), static_cast<std::size_t>(payload.size()));
    // Milliseconds since the epoch, wrapping at 32 bits (about 49.7 days).
    const QCanBusFrame::TimeStamp stamp = in.timeStamp();
    const auto ms =
        static_cast<std::uint64_t>(stamp.seconds()) * 1000u + static_cast<std::uint64_t>(stamp.microSeconds()) / 1000u;
    out.timeStamp = static_cast<std::uint32_t>(ms);
    return true;
}

QCanBusFrame ToQtFrame(const CanFrame& in)
{
    QCanBusFrame out;
    out.setFrameId(in.id);
    out.setExtendedFrameFormat((in.flags & kFrameExtended) != 0);
    if ((in.flags & kFrameRemote) != 0) {
        // A remote frame carries no data; its payload size is the requested length.
        out.setFrameType(QCanBusFrame::RemoteRequestFrame);
        out.setPayload(QByteArray(in.length, '\0'));
    } else {
        out.setPayload(QByteArray(reinterpret_cast<const char*>(in.data), in.length));
    }
    return out;
}

// The result of an open or close that the device thread completes later.
struct Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string text;
    QObject* worker = nullptr; // the worker created for an open

    void Complete(bool success, std::string sentence)
    {
        std::lock_guard lock(mutex);
        if (done)
            return;
        done = true;
        ok = success;
        text = std::move(sentence);
        cv.notify_all();
    }
    bool Wait(std::chrono::seconds guard)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, guard, [this] { return done; });
    }
};

// The one thread of the process in which every virtualcan device lives. Qt's virtual bus
// server is created inside the thread of the first device that connects and serves the bus
// from that thread's event loop for the rest of the process; were it a device thread that ends
// when its adapter closes, the bus would go silent for every client while connections still
// succeed. So virtualcan devices share this thread, and it runs until the process exits.
std::mutex g_virtualBusMutex;
DeviceThread* g_virtualBusThread = nullptr;
bool g_exitHookRegistered = false;

DeviceThread& VirtualBusThread()
{
    std::lock_guard lock(g_virtualBusMutex);
    if (g_virtualBusThread == nullptr) {
        g_virtualBusThread = new DeviceThread;
        g_virtualBusThread->Start();
    }
    return *g_virtualBusThread;
}

void StopVirtualBusThread()
{
    DeviceThread* thread = nullptr;
    {
        std::lock_guard lock(g_virtualBusMutex);
        std::swap(thread, g_virtualBusThread);
    }
    if (thread != nullptr) {
        thread->Stop();
        delete thread;
    }
}

// Stops the virtual bus thread at exit before Qt's bus server is destroyed. Called once the
// server exists (it is created by the first loopback connect), so that this handler, registered
// later than the server's own clean-up, runs earlier.
void RegisterExitHookOnce()
{
    std::lock_guard lock(g_virtualBusMutex);
    if (!g_exitHookRegistered) {
        g_exitHookRegistered = true;
        std::atexit(&StopVirtualBusThread);
    }
}

} // namespace

// State shared by the adapter (caller threads) and the device: the worker in the device thread
// (Qt's plugins) or the reader thread of a kernel interface's socket.
struct Channel final : kernel_can::RawSocket::Sink {
    explicit Channel(std::size_t limit) : receiveLimit(limit) {}

    const std::size_t receiveLimit;

    // Queues received frames for the reader, up to the limit; the rest are dropped and counted.
    void Frames(const CanFrame* frames, std::size_t count) override
    {
        std::size_t droppedNow = 0;
        bool overflowStarts = false;
        {
            std::lock_guard lock(rxMutex);
            const std::size_t room = rx.size() < receiveLimit ? receiveLimit - rx.size() : 0;
            const std::size_t taken = std::min(room, count);
            rx.insert(rx.end(), frames, frames + taken);
            if (taken > 0)
                rxChanged.notify_one();
            droppedNow = count - taken;
            if (droppedNow > 0) {
                overflowStarts = droppedRecently == 0;
                dropped += droppedNow;
                droppedRecently += droppedNow;
            }
        }
        if (overflowStarts)
            DebugLine("SocketCAN: receive queue full (%zu frames), dropping frames", receiveLimit);
    }

    // Keeps a notice for the reader and ends its wait (raised before the wake, under the lock
    // that the wait checks it under, so that no wake is lost).
    void Notice(DeviceNotice notice) override
    {
        DebugLine("SocketCAN: %s", notice.sentence.c_str());
        notices.Raise(std::move(notice));
        std::lock_guard lock(rxMutex);
        rxChanged.notify_all();
    }

    // Receive side, filled by the device thread.
    std::mutex rxMutex;
    std::condition_variable rxChanged; // frames were queued, or a wake was asked for
    std::vector<CanFrame> rx;
    bool wakeAsked = false; // guarded by rxMutex
    std::uint64_t dropped = 0; // since construction
    std::uint64_t droppedRecently = 0; // since the reader last emptied the queue
    // Set by a flush or close: the reader drops the frames it still holds.
    std::atomic<bool> discardReadBuffer{false};
    CDeviceNotices notices;

    // Transmit side and device state, guarded by txMutex.
    std::mutex txMutex;
    std::vector<CanFrame> tx;
    bool open = false;
    QObject* worker = nullptr; // woken with "flush"; set while open
    DeviceThread* thread = nullptr; // the thread the worker lives in
    std::string deviceName;
    bool lost = false;
    std::string lostText;
    std::string pendingError; // a device error, reported by the next write
    std::atomic<bool> wakePosted{false};
    // The socket of an open kernel interface (writers take a reference under txMutex and write
    // without it); null for Qt's plugins.
    std::shared_ptr<kernel_can::RawSocket> kernel;
};

// Owns the Qt device; lives in the device thread and is used only there.
class DeviceWorker : public QObject {
    Q_OBJECT
public:
    DeviceWorker(std::shared_ptr<Channel> channel, std::string name)
        : channel_(std::move(channel)), name_(std::move(name))
    {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &DeviceWorker::OnTimer);
    }

    ~DeviceWorker() override
    {
        // Destroy the device while this worker is still whole: a device may report its
        // closing from its destructor.
        if (device_ != nullptr) {
            device_->disconnect(this);
            delete device_;
        }
    }

    void BeginOpen(const QString& plugin, const QString& interface, std::uint32_t bitRate,
                   std::shared_ptr<Completion> completion)
    {
        phase_ = Phase::Opening;
        completion_ = std::move(completion);
        QString error;
        device_ = QCanBus::instance()->createDevice(plugin, interface, &error);
        if (device_ == nullptr) {
            Finish(false, FormatText("Unable to create CAN device %s: %s", name_.c_str(), ToStd(error).c_str()));
            return;
        }
        device_->setParent(this);
        if (device_->error() != QCanBusDevice::NoError) {
            // The plugin refused the interface name (e.g. a virtual channel it does not have).
            Finish(
                false,
                FormatText("Unable to create CAN device %s: %s", name_.c_str(), ToStd(device_->errorString()).c_str()));
            return;
        }
        connect(device_, &QCanBusDevice::framesReceived, this, &DeviceWorker::OnFramesReceived);
        connect(device_, &QCanBusDevice::errorOccurred, this, &DeviceWorker::OnError);
        connect(device_, &QCanBusDevice::stateChanged, this, &DeviceWorker::OnStateChanged);

        // Every frame on the bus is wanted: no filter is set. A bit rate is handed to Qt only
        // for plugins other than socketcan (the adapter sets a kernel interface's rate itself
        // before the open); where it cannot be set the open goes on at the device's rate.
        bitRate_ = bitRate;
        if (bitRate != 0)
            device_->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bitRate));

        const bool started = device_->connectDevice();
        if (plugin == kVirtualCanPlugin && IsLoopbackVirtualBus(interface))
            RegisterExitHookOnce();
        if (!started) {
            Finish(false, OpenFailure(device_->errorString()));
            return;
        }
        if (device_->state() == QCanBusDevice::ConnectedState)
            OnStateChanged(QCanBusDevice::ConnectedState);
        else if (phase_ == Phase::Opening)
            timer_.start(kOpenTimeoutSeconds * 1000);
    }

    void BeginClose(std::shared_ptr<Completion> completion)
    {
        completion_ = std::move(completion);
        timer_.stop();
        if (device_ == nullptr || device_->state() != QCanBusDevice::ConnectedState) {
            phase_ = Phase::Closed;
            Finish(true, {});
            return;
        }
        flush(); // what was written before the close still goes out
        backlog_.clear();
        phase_ = Phase::Closing;
        device_->disconnectDevice();
        if (device_->state() == QCanBusDevice::UnconnectedState)
            OnStateChanged(QCanBusDevice::UnconnectedState);
        else if (phase_ == Phase::Closing)
            timer_.start(kCloseTimeoutMs);
    }

public slots:
    // Hands the frames written since the last call to the device.
    void flush()
    {
        channel_->wakePosted.store(false, std::memory_order_release);
        {
            std::lock_guard lock(channel_->txMutex);
            sending_.swap(channel_->tx);
        }
        backlog_.insert(backlog_.end(), sending_.begin(), sending_.end());
        sending_.clear();
        if (!retryTimerActive_)
            SendBacklog();
    }

private:
    enum class Phase { Idle, Opening, Open, Closing, Closed };

    void SendBacklog()
    {
        retryTimerActive_ = false;
        if (device_ == nullptr || device_->state() != QCanBusDevice::ConnectedState) {
            backlog_.clear(); // the write path already reports a lost device
            return;
        }
        while (!backlog_.empty()) {
            writing_ = true;
            const bool written = device_->writeFrame(ToQtFrame(backlog_.front()));
            writing_ = false;
            if (!written) {
                if (++retries_ < kRetryLimit) {
                    retryTimerActive_ = true;
                    QTimer::singleShot(kRetryIntervalMs, this, &DeviceWorker::SendBacklog);
                    return;
                }
                QString reason = device_->errorString();
                if (reason.isEmpty())
                    reason = QStringLiteral("the device did not accept the frame");
                DebugLine("SocketCAN %s: %zu frames not sent: %s", name_.c_str(), backlog_.size(),
                          ToStd(reason).c_str());
                StorePendingError(ToStd(reason));
                backlog_.clear();
                retries_ = 0;
                return;
            }
            retries_ = 0;
            backlog_.pop_front();
        }
    }

    void OnFramesReceived()
    {
        if (device_ == nullptr)
            return;
        received_.clear();
        const QList<QCanBusFrame> frames = device_->readAllFrames();
        for (const QCanBusFrame& frame : frames) {
            CanFrame converted;
            if (frame.hasLocalEcho())
                continue;
            if (!ToCanFrame(frame, converted)) {
                DebugLine("SocketCAN %s: frame dropped (type %d, %d bytes)", name_.c_str(),
                          static_cast<int>(frame.frameType()), static_cast<int>(frame.payload().size()));
                continue;
            }
            if (frame.frameType() == QCanBusFrame::ErrorFrame)
                DebugLine("SocketCAN %s: error frame: %s", name_.c_str(),
                          ToStd(device_->interpretErrorFrame(frame).simplified()).c_str());
            received_.push_back(converted);
        }
        if (received_.empty())
            return;

        channel_->Frames(received_.data(), received_.size());
    }

    void OnError(QCanBusDevice::CanBusError error)
    {
        if (device_ == nullptr)
            return;
        const std::string text = ToStd(device_->errorString());
        switch (phase_) {
        case Phase::Opening:
            if (error == QCanBusDevice::ConfigurationError)
                DebugLine("SocketCAN %s: bit rate %u bit/s not set: %s", name_.c_str(), bitRate_, text.c_str());
            else
                DebugLine("SocketCAN %s: %s", name_.c_str(), text.c_str());
            break;
        case Phase::Open:
            if (writing_ && error == QCanBusDevice::WriteError)
                return; // SendBacklog retries and reports it
            DebugLine("SocketCAN %s: device error %d: %s", name_.c_str(), static_cast<int>(error), text.c_str());
            if (error == QCanBusDevice::ConnectionError)
                MarkLost(text);
            else
                StorePendingError(text);
            break;
        default: DebugLine("SocketCAN %s: %s", name_.c_str(), text.c_str()); break;
        }
    }

    void OnStateChanged(QCanBusDevice::CanBusDeviceState state)
    {
        switch (phase_) {
        case Phase::Opening:
            if (state == QCanBusDevice::ConnectedState) {
                timer_.stop();
                phase_ = Phase::Open;
                Finish(true, {});
            } else if (state == QCanBusDevice::UnconnectedState) {
                timer_.stop();
                Finish(false, OpenFailure(device_->errorString()));
            }
            break;
        case Phase::Open:
            if (state == QCanBusDevice::UnconnectedState)
                MarkLost(ToStd(device_->errorString()));
            break;
        case Phase::Closing:
            if (state == QCanBusDevice::UnconnectedState) {
                timer_.stop();
                phase_ = Phase::Closed;
                Finish(true, {});
            }
            break;
        default: break;
        }
    }

    void OnTimer()
    {
        if (phase_ == Phase::Opening) {
            char text[kErrTextSize];
            std::snprintf(text, sizeof text, "Unable to open CAN device %s: no connection within %d seconds",
                          name_.c_str(), kOpenTimeoutSeconds);
            phase_ = Phase::Idle;
            Finish(false, text);
        } else if (phase_ == Phase::Closing) {
            DebugLine("SocketCAN %s: no disconnect confirmation, closing anyway", name_.c_str());
            phase_ = Phase::Closed;
            Finish(true, {});
        }
    }

    std::string OpenFailure(const QString& reason) const
    {
        return FormatText("Unable to open CAN device %s: %s", name_.c_str(),
                          reason.isEmpty() ? "the device did not connect" : ToStd(reason).c_str());
    }

    void MarkLost(std::string reason)
    {
        if (reason.empty())
            reason = "the connection was closed";
        DebugLine("SocketCAN %s: device lost: %s", name_.c_str(), reason.c_str());
        {
            std::lock_guard lock(channel_->txMutex);
            if (channel_->lost)
                return;
            channel_->lost = true;
            channel_->lostText = reason;
        }
        channel_->Notice({DeviceNotice::Kind::Lost,
                          FormatText("CAN device %s is no longer connected: %s", name_.c_str(), reason.c_str())});
    }

    void StorePendingError(const std::string& text)
    {
        std::lock_guard lock(channel_->txMutex);
        if (channel_->pendingError.empty())
            channel_->pendingError = text.empty() ? "unknown device error" : text;
    }

    void Finish(bool ok, std::string text)
    {
        if (completion_) {
            completion_->Complete(ok, std::move(text));
            completion_.reset();
        }
    }

    std::shared_ptr<Channel> channel_;
    std::string name_;
    QCanBusDevice* device_ = nullptr; // child of this worker
    QTimer timer_;
    Phase phase_ = Phase::Idle;
    std::shared_ptr<Completion> completion_;
    std::uint32_t bitRate_ = 0;
    std::vector<CanFrame> received_;
    std::vector<CanFrame> sending_;
    std::deque<CanFrame> backlog_;
    bool writing_ = false;
    bool retryTimerActive_ = false;
    int retries_ = 0;
};

} // namespace socketcan_detail

using socketcan_detail::Channel;
using socketcan_detail::Completion;
using socketcan_detail::DeviceThread;
using socketcan_detail::DeviceWorker;

CSocketCan::CSocketCan(std::size_t receiveQueueLimit) : CSocketCan(KernelView{}, receiveQueueLimit) {}

CSocketCan::CSocketCan(KernelView kernel, std::size_t receiveQueueLimit)
    : kernel_(std::move(kernel)), channel_(std::make_shared<Channel>(std::max<std::size_t>(receiveQueueLimit, 1)))
{
    if (!kernel_.readStatus)
        kernel_.readStatus = kernel_can::ReadStatus;
    if (!kernel_.configure)
        kernel_.configure = kernel_can::SetBitRateAndStart;
    if (!kernel_.bringUp)
        kernel_.bringUp = kernel_can::BringUp;
}

CSocketCan::~CSocketCan()
{
    char err[kErrTextSize];
    CanFinish(err, sizeof err);
}

bool CSocketCan::Initialise(char* errText, std::size_t errTextSize, int)
{
    ClearErrText(errText, errTextSize);
    // The device threads of Qt's plugins run Qt event loops, which deliver nothing without an
    // application object.
    if (QCoreApplication::instance() == nullptr) {
        SetErrText(errText, errTextSize, "Initialise failed: the program has no Qt application object");
        return false;
    }
    initialised_ = true;
    return true;
}

bool CSocketCan::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList)
{
    ClearErrText(errText, errTextSize);
    adapterList.Clear();
    // The kernel's interfaces first, in natural order: the first entry, which the link opens
    // when nobody chose one, is then a real bus whenever there is one.
    const std::vector<std::string> kernel = kernel_can::ListInterfaces(kernel_.sysClassNet);
    for (const std::string& interface : kernel)
        adapterList.Append(socketcan_detail::ToStd(socketcan_detail::kSocketCanPlugin) + ':' + interface);
    if (QCanBus::instance()->plugins().contains(socketcan_detail::kVirtualCanPlugin)) {
        QString error;
        const QList<QCanBusDeviceInfo> devices =
            QCanBus::instance()->availableDevices(socketcan_detail::kVirtualCanPlugin, &error);
        if (!error.isEmpty())
            DebugLine("SocketCAN: no virtualcan device list: %s", socketcan_detail::ToStd(error).c_str());
        for (const QCanBusDeviceInfo& device : devices)
            adapterList.Append(
                socketcan_detail::ToStd(socketcan_detail::kVirtualCanPlugin + QLatin1Char(':') + device.name()));
    }
    // Qt's virtual bus is a test bus: it is listed to be chosen, never opened unasked, so with
    // no kernel interface nothing is selected and an open without a name says what to do.
    if (!kernel.empty())
        adapterList.SelectFirst();
    return true;
}

bool CSocketCan::OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode)
{
    ClearErrText(errText, errTextSize);
    const std::string name = ListEntryFor(adapterName != nullptr ? adapterName : "");
    DebugLine("SocketCAN OpenCanDevice %s speed code %d", name.c_str(), speedCode);
    if (!initialised_) {
        SetErrText(errText, errTextSize, "OpenCanDevice failed: the adapter is not initialised");
        return false;
    }
    if (speedCode < 1 || speedCode > kMaxSpeedCode) {
        SetErrText(errText, errTextSize, "OpenCanDevice invalid data speed parameter (%d)", speedCode);
        return false;
    }
    if (open_) {
        SetErrText(errText, errTextSize, "OpenCanDevice failed: a CAN device is already open");
        return false;
    }
    if (name.empty() && kernel_can::ListInterfaces(kernel_.sysClassNet).empty()) {
        SetErrText(errText, errTextSize,
                   "OpenCanDevice failed: there is no kernel CAN interface (such as can0) on this computer: plug the "
                   "adapter in and bring its interface up (ip -details link show lists it), or name Qt's virtual "
                   "test bus: --device virtualcan:can0");
        return false;
    }
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size()) {
        SetErrText(errText, errTextSize,
                   "OpenCanDevice failed: \"%s\" is not a CAN device name of the form plugin:interface", name.c_str());
        return false;
    }
    const QString plugin = QString::fromLocal8Bit(name.substr(0, colon));
    const QString interface = QString::fromLocal8Bit(name.substr(colon + 1));

    DiscardReceived();
    {
        std::lock_guard lock(channel_->txMutex);
        channel_->tx.clear();
        channel_->lost = false;
        channel_->lostText.clear();
        channel_->pendingError.clear();
        channel_->wakePosted.store(false);
    }
    channel_->notices.Reset();

    const std::uint32_t bitRate = SpeedCodeToBitRate(speedCode);
    if (plugin == socketcan_detail::kSocketCanPlugin)
        return OpenKernelInterface(errText, errTextSize, name, socketcan_detail::ToStd(interface), bitRate);

    DeviceThread* thread = nullptr;
    if (plugin == socketcan_detail::kVirtualCanPlugin) {
        thread = &socketcan_detail::VirtualBusThread();
    } else {
        if (!ownThread_)
            ownThread_ = std::make_unique<DeviceThread>();
        ownThread_->Start();
        thread = ownThread_.get();
    }

    auto completion = std::make_shared<Completion>();
    std::shared_ptr<Channel> channel = channel_;
    thread->Post([channel, name, plugin, interface, bitRate, completion] {
        auto* worker = new DeviceWorker(channel, name);
        {
            std::lock_guard lock(completion->mutex);
            completion->worker = worker;
        }
        worker->BeginOpen(plugin, interface, bitRate, completion);
    });
    if (!completion->Wait(socketcan_detail::kOpenGuard)) {
        thread->Post([completion] {
            std::lock_guard lock(completion->mutex);
            delete completion->worker;
            completion->worker = nullptr;
        });
        SetErrText(errText, errTextSize, "OpenCanDevice failed: the CAN device thread does not answer");
        return false;
    }
    QObject* worker = nullptr;
    bool ok = false;
    std::string text;
    {
        std::lock_guard lock(completion->mutex);
        worker = completion->worker;
        ok = completion->ok;
        text = completion->text;
    }
    if (!ok) {
        thread->Call([worker] { delete worker; }, socketcan_detail::kCloseGuard);
        DebugLine("%s", text.c_str());
        SetErrText(errText, errTextSize, "%s", text.c_str());
        return false;
    }
    if (plugin == socketcan_detail::kVirtualCanPlugin) {
        notice_ = name + " is Qt's virtual CAN bus on this computer: a test bus, not a vehicle";
        const std::vector<std::string> present = kernel_can::ListInterfaces(kernel_.sysClassNet);
        if (present.empty())
            notice_ += " (there is no kernel CAN interface, such as can0, to open instead)";
    } else {
        notice_.clear();
    }
    if (!notice_.empty())
        DebugLine("SocketCAN %s: %s", name.c_str(), notice_.c_str());
    {
        std::lock_guard lock(channel_->txMutex);
        channel_->open = true;
        channel_->worker = worker;
        channel_->thread = thread;
        channel_->deviceName = name;
    }
    deviceThread_ = thread;
    open_ = true;
    DebugLine("SocketCAN %s open (bit rate %u bit/s requested)", name.c_str(), bitRate);
    return true;
}

bool CSocketCan::OpenKernelInterface(char* errText, std::size_t errTextSize, const std::string& name,
                                     const std::string& interface, std::uint32_t bitRate)
{
    // A controller that is down is given the bit rate and brought up, where the user may; an
    // interface that stays down cannot carry a frame, so the open fails at once with the mend.
    std::string refusal;
    PrepareKernelInterface(interface, bitRate, refusal);
    std::string why;
    std::shared_ptr<kernel_can::RawSocket> socket = kernel_can::RawSocket::Open(interface, bitRate, *channel_, why);
    const kernel_can::InterfaceStatus status = kernel_.readStatus(interface);
    const std::string problem = KernelProblem(interface, status, bitRate);
    const bool down = status.found == kernel_can::InterfaceStatus::Found::Yes && !status.up;
    if (!socket || down) {
        std::string text = "Unable to open CAN device " + name + ": ";
        if (!socket)
            text += why;
        else if (refusal.empty())
            text += "it is down";
        else
            text += "it is down and could not be brought up (" + refusal + ")";
        if (!problem.empty())
            text += "; " + problem;
        socket.reset();
        DebugLine("%s", text.c_str());
        SetErrText(errText, errTextSize, "%s", text.c_str());
        return false;
    }
    notice_ = problem;
    if (!notice_.empty())
        DebugLine("SocketCAN %s: %s", name.c_str(), notice_.c_str());
    {
        std::lock_guard lock(channel_->txMutex);
        channel_->open = true;
        channel_->kernel = std::move(socket);
        channel_->deviceName = name;
    }
    open_ = true;
    DebugLine("SocketCAN %s open (panel bus at %u bit/s)", name.c_str(), bitRate);
    return true;
}

bool CSocketCan::FlushCanDevice(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    DiscardReceived();
    return true;
}

bool CSocketCan::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    CloseDevice();
    // A reader waiting for the next frame has nothing more to wait for.
    WakeCanDevice();
    return true;
}

bool CSocketCan::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    Channel& channel = *channel_;
    if (channel.discardReadBuffer.load(std::memory_order_relaxed) &&
        channel.discardReadBuffer.exchange(false, std::memory_order_acq_rel)) {
        readBuffer_.clear();
        readPos_ = 0;
    }
    if (readPos_ >= readBuffer_.size()) {
        // Take everything received so far in one swap; the device thread gets the emptied
        // vector (with its capacity) back.
        readBuffer_.clear();
        readPos_ = 0;
        std::uint64_t dropped = 0;
        {
            std::lock_guard lock(channel.rxMutex);
            readBuffer_.swap(channel.rx);
            std::swap(dropped, channel.droppedRecently);
        }
        if (dropped > 0)
            DebugLine("SocketCAN receive queue overflow: %llu frames dropped",
                      static_cast<unsigned long long>(dropped));
        if (readBuffer_.empty()) {
            std::lock_guard lock(channel.txMutex);
            if (!channel.open)
                SetErrText(errText, errTextSize, "ReadCanDevice failed: no CAN device is open");
            else if (channel.lost)
                SetErrText(errText, errTextSize, "ReadCanDevice failed: CAN device %s is no longer connected: %s",
                           channel.deviceName.c_str(), channel.lostText.c_str());
            else
                SetErrText(errText, errTextSize, "ReadCanDevice: no CAN frame received");
            return false;
        }
    }
    frame = readBuffer_[readPos_++];
    return true;
}

void CSocketCan::WaitCanDevice(int timeoutMs)
{
    if (readPos_ < readBuffer_.size())
        return;
    Channel& channel = *channel_;
    std::unique_lock lock(channel.rxMutex);
    channel.rxChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&channel] {
        return !channel.rx.empty() || channel.wakeAsked || channel.notices.Pending();
    });
    channel.wakeAsked = false;
}

void CSocketCan::WakeCanDevice()
{
    std::lock_guard lock(channel_->rxMutex);
    channel_->wakeAsked = true;
    channel_->rxChanged.notify_all();
}

bool CSocketCan::TakeDeviceNotice(DeviceNotice& notice)
{
    return channel_->notices.Take(notice);
}

bool CSocketCan::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool)
{
    // Every frame is handed to the device at once, so sendNow makes no difference.
    if (frame.length > 8) {
        SetErrText(errText, errTextSize, "WriteCanDevice invalid data length (%u)", frame.length);
        return false;
    }
    const bool extended = (frame.flags & kFrameExtended) != 0;
    if (frame.id > (extended ? 0x1FFFFFFFu : 0x7FFu)) {
        SetErrText(errText, errTextSize, "WriteCanDevice invalid identifier 0x%X for a%s frame",
                   static_cast<unsigned>(frame.id), extended ? "n extended" : " standard");
        return false;
    }
    Channel& channel = *channel_;
    std::shared_ptr<kernel_can::RawSocket> kernel;
    {
        std::lock_guard lock(channel.txMutex);
        if (!channel.open) {
            SetErrText(errText, errTextSize, "WriteCanDevice failed: no CAN device is open");
            return false;
        }
        if (channel.lost) {
            SetErrText(errText, errTextSize, "WriteCanDevice failed: CAN device %s is no longer connected: %s",
                       channel.deviceName.c_str(), channel.lostText.c_str());
            return false;
        }
        kernel = channel.kernel;
        if (!kernel) {
            if (!channel.pendingError.empty()) {
                SetErrText(errText, errTextSize, "WriteCanDevice failed: CAN device %s reported an error: %s",
                           channel.deviceName.c_str(), channel.pendingError.c_str());
                channel.pendingError.clear();
                return false;
            }
            if (channel.tx.size() >= kTransmitQueueLimit) {
                SetErrText(errText, errTextSize, "WriteCanDevice failed: the transmit queue of %s is full",
                           channel.deviceName.c_str());
                return false;
            }
            channel.tx.push_back(frame);
            // One wake-up is enough for all frames queued before the device thread empties the
            // queue. Posted under the lock, so the worker cannot be destroyed meanwhile.
            if (!channel.wakePosted.exchange(true, std::memory_order_acq_rel))
                channel.thread->Wake(channel.worker, "flush");
            return true;
        }
    }
    // A kernel interface takes the frame now, outside the lock: a write that waits for room in
    // the transmit queue holds up no other writer's check.
    std::string why;
    if (kernel->Write(frame, why))
        return true;
    SetErrText(errText, errTextSize, "WriteCanDevice failed: %s", why.c_str());
    return false;
}

bool CSocketCan::CanFinish(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    CloseDevice();
    if (ownThread_) {
        ownThread_->Stop();
        ownThread_.reset();
    }
    initialised_ = false;
    return true;
}

std::string CSocketCan::OpenNotice() const
{
    return open_ ? notice_ : std::string();
}

std::string CSocketCan::ListEntryFor(const std::string& typed) const
{
    // A bare interface name is a kernel interface, as can-utils and python-can take it.
    if (typed.empty() || typed.find(':') != std::string::npos)
        return typed;
    return socketcan_detail::ToStd(socketcan_detail::kSocketCanPlugin) + ':' + typed;
}

void CSocketCan::PrepareKernelInterface(const std::string& interface, std::uint32_t bitRate, std::string& refusal) const
{
    const kernel_can::InterfaceStatus status = kernel_.readStatus(interface);
    // The kernel takes a bit rate only while the controller is down; one that is up keeps its
    // rate (other programs may be using it) and the notice after the open says how to change it.
    if (status.found != kernel_can::InterfaceStatus::Found::Yes || status.up)
        return;
    if (status.controller) {
        if (kernel_.configure(interface, bitRate, refusal))
            DebugLine("SocketCAN %s: bit rate set to %u bit/s and interface brought up", interface.c_str(), bitRate);
        else
            DebugLine("SocketCAN %s: bit rate %u bit/s not set: %s", interface.c_str(), bitRate, refusal.c_str());
    } else if (kernel_.bringUp(interface, refusal)) {
        DebugLine("SocketCAN %s: brought up", interface.c_str());
    } else {
        DebugLine("SocketCAN %s: not brought up: %s", interface.c_str(), refusal.c_str());
    }
}

std::string CSocketCan::KernelProblem(const std::string& interface, const kernel_can::InterfaceStatus& status,
                                      std::uint32_t bitRate) const
{
    if (status.found == kernel_can::InterfaceStatus::Found::Unreadable) {
        DebugLine("SocketCAN %s: state not read: %s", interface.c_str(), status.error.c_str());
        return {};
    }
    DebugLine("SocketCAN %s: %s, bit rate %u bit/s, controller state %d", interface.c_str(),
              status.found == kernel_can::InterfaceStatus::Found::Yes ? (status.up ? "up" : "down") : "absent",
              status.bitRate, static_cast<int>(status.state));
    std::vector<std::string> present;
    if (status.found == kernel_can::InterfaceStatus::Found::NoSuchInterface)
        present = kernel_can::ListInterfaces(kernel_.sysClassNet);
    return kernel_can::Problem(interface, status, bitRate, present);
}

std::uint64_t CSocketCan::DroppedFrameCount() const
{
    std::lock_guard lock(channel_->rxMutex);
    return channel_->dropped;
}

void CSocketCan::CloseDevice()
{
    if (!open_)
        return;
    QObject* worker = nullptr;
    std::string name;
    std::shared_ptr<kernel_can::RawSocket> kernel;
    {
        std::lock_guard lock(channel_->txMutex);
        worker = channel_->worker;
        name = channel_->deviceName;
        kernel = std::move(channel_->kernel);
        channel_->kernel.reset();
        channel_->worker = nullptr;
        channel_->thread = nullptr;
        channel_->open = false;
    }
    // The kernel socket's reader thread ends here (no write is in progress during a close).
    kernel.reset();
    if (deviceThread_ != nullptr) {
        auto completion = std::make_shared<Completion>();
        auto* deviceWorker = static_cast<DeviceWorker*>(worker);
        deviceThread_->Post([deviceWorker, completion] { deviceWorker->BeginClose(completion); });
        if (!completion->Wait(socketcan_detail::kCloseGuard))
            DebugLine("SocketCAN %s: device thread did not confirm the close", name.c_str());
        if (!deviceThread_->Call([deviceWorker] { delete deviceWorker; }, socketcan_detail::kCloseGuard))
            DebugLine("SocketCAN %s: device thread did not release the device", name.c_str());
    }
    {
        std::lock_guard lock(channel_->txMutex);
        channel_->tx.clear();
        channel_->lost = false;
        channel_->lostText.clear();
        channel_->pendingError.clear();
    }
    channel_->notices.Reset();
    DiscardReceived();
    deviceThread_ = nullptr;
    open_ = false;
    notice_.clear();
    DebugLine("SocketCAN %s closed", name.c_str());
}

void CSocketCan::DiscardReceived()
{
    std::lock_guard lock(channel_->rxMutex);
    channel_->rx.clear();
    channel_->droppedRecently = 0;
    channel_->discardReadBuffer.store(true, std::memory_order_release);
}

#include "socket_can.moc"
