/*
 * Connects a simulated panel running in this process to the adapter interface the utility also
 * uses for real buses. Initialise builds the panel from fixed options or from the settings, names
 * it and points the panel's sink at OnPanelFrame. After OpenCanDevice, frames from the panel queue
 * in rx_; ReadCanDevice takes them one at a time and WaitCanDevice sleeps until one arrives.
 * Frames written go straight to the panel's Receive. rx_, openedAt_ and wakeAsked_ are shared
 * under rxMutex_ with whatever thread calls the sink, while open_ is an atomic read without the
 * lock.
 */
#include "sim/sim_panel_adapter.h"

#include "config/debug_log.h"
#include "config/settings.h"

#include <cstdio>

namespace {

constexpr std::size_t kMaxPendingFrames = 100000; // frames beyond are lost, like an overrun

} // namespace

CSimPanelAdapter::CSimPanelAdapter() = default;

// Setting useOptions_ here makes Initialise skip the settings entirely and use these options as
// given.
CSimPanelAdapter::CSimPanelAdapter(const SimPanelOptions& options) : useOptions_(true), options_(options) {}

CSimPanelAdapter::~CSimPanelAdapter()
{
    // A panel is still attached only if Initialise created it and CanFinish has not released it.
    if (panel_) {
        panel_->Stop();
        panel_->SetSink({}); // a holder of the shared panel must not reach this adapter
    }
}

std::string CSimPanelAdapter::AdapterName() const
{
    return name_;
}

bool CSimPanelAdapter::Initialise(char* errText, std::size_t errTextSize, int)
{
    ClearErrText(errText, errTextSize);
    if (panel_) {
        SetErrText(errText, errTextSize, "Initialise the simulated panel is already running");
        return false;
    }
    // Settings are applied to a copy, so options_ keeps its values; with the default constructor
    // they are the SimPanelOptions defaults.
    SimPanelOptions options = options_;
    if (!useOptions_) {
        std::string product;
        if (ReadSetting(kSimSettingsSection, "Product", product, 31)) {
            const std::uint8_t code = SimProductCode(product);
            // SimProductCode gives 0 for a name it does not know, and that fails Initialise
            // instead of falling back to the default product.
            if (code == 0) {
                SetErrText(errText, errTextSize, "Initialise unknown simulated product %s (PXU1, PXU2 or KLB)",
                           product.c_str());
                return false;
            }
            options.productCode = code;
        }
        std::string version;
        // A missing Version key keeps the default version, but a value that ParseSimVersion
        // rejects fails Initialise.
        if (ReadSetting(kSimSettingsSection, "Version", version, 31) &&
            !ParseSimVersion(version, options.versionMajor, options.versionMinor)) {
            SetErrText(errText, errTextSize, "Initialise invalid simulated panel version %s (major.minor expected)",
                       version.c_str());
            return false;
        }
    }
    char name[64];
    // For the PXU2 product at version 0.12 this gives "Simulated PXU2 0.12", the only name
    // GetAdapterNames offers; snprintf cuts anything past 63 characters.
    std::snprintf(name, sizeof name, "Simulated %s %u.%u", SimProductName(options.productCode), options.versionMajor,
                  options.versionMinor);
    name_ = name;
    panel_ = std::make_shared<CSimPanel>(options);
    // The sink holds a raw this, which is why CanFinish and the destructor clear it before the
    // adapter can go away.
    panel_->SetSink([this](const CanFrame& frame) { OnPanelFrame(frame); });
    // The sink is set before Start, so the panel's first frames reach OnPanelFrame, which drops
    // them until OpenCanDevice sets open_.
    panel_->Start();
    DebugLine("Simulated panel started: %s", name);
    // The callback receives the shared handle, so its holder can keep the panel alive after
    // CanFinish.
    if (panelStarted_)
        panelStarted_(panel_);
    return true;
}

bool CSimPanelAdapter::GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList)
{
    ClearErrText(errText, errTextSize);
    adapterList.Clear();
    if (!panel_) {
        SetErrText(errText, errTextSize, "GetAdapterNames the simulated panel is not initialised");
        return false;
    }
    adapterList.Append(name_);
    adapterList.SelectFirst();
    return true;
}

bool CSimPanelAdapter::OpenCanDevice(char* errText, std::size_t errTextSize, const char*, int)
{
    // The in-process bus has no bit timing: every speed code, and any adapter name, is taken.
    ClearErrText(errText, errTextSize);
    if (!panel_) {
        SetErrText(errText, errTextSize, "OpenCanDevice the simulated panel is not initialised");
        return false;
    }
    {
        // The queue is emptied and openedAt_ reset under the lock, so time stamps of frames read
        // after opening count from zero at this call.
        std::lock_guard<std::mutex> lock(rxMutex_);
        rx_.clear();
        openedAt_ = std::chrono::steady_clock::now();
    }
    // open_ is set only once the queue is ready; until then OnPanelFrame discards frames.
    open_.store(true);
    return true;
}

bool CSimPanelAdapter::FlushCanDevice(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    // Neither open_ nor panel_ is checked; this only drops frames that were queued and not yet
    // read.
    std::lock_guard<std::mutex> lock(rxMutex_);
    rx_.clear();
    return true;
}

bool CSimPanelAdapter::CloseCanDevice(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    // open_ is cleared first so OnPanelFrame stops queueing before the queue is emptied; otherwise
    // a frame could land after the clear.
    open_.store(false);
    {
        std::lock_guard<std::mutex> lock(rxMutex_);
        rx_.clear();
    }
    // A reader waiting for the next frame has nothing more to wait for.
    WakeCanDevice();
    return true;
}

bool CSimPanelAdapter::ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame)
{
    // This never blocks: an empty queue returns false at once, and callers sleep in WaitCanDevice
    // instead.
    if (!open_.load()) {
        SetErrText(errText, errTextSize, "ReadCanDevice the simulated bus is not open");
        return false;
    }
    std::lock_guard<std::mutex> lock(rxMutex_);
    if (rx_.empty()) {
        SetErrText(errText, errTextSize, "ReadCanDevice no frame received");
        return false;
    }
    frame = rx_.front();
    rx_.pop_front();
    return true;
}

bool CSimPanelAdapter::WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool)
{
    ClearErrText(errText, errTextSize);
    if (!open_.load() || !panel_) {
        SetErrText(errText, errTextSize, "WriteCanDevice the simulated bus is not open");
        return false;
    }
    // A frame longer than 8 data bytes is refused before the panel sees it.
    if (frame.length > 8) {
        SetErrText(errText, errTextSize, "WriteCanDevice invalid frame length %u", frame.length);
        return false;
    }
    // Nothing goes into rx_ here, so the writer never reads back its own frame.
    panel_->Receive(frame);
    return true;
}

bool CSimPanelAdapter::CanFinish(char* errText, std::size_t errTextSize)
{
    ClearErrText(errText, errTextSize);
    // open_ goes false before the panel stops, so any frame sent while it stops is dropped rather
    // than queued.
    open_.store(false);
    if (panel_) {
        panel_->Stop();
        panel_->SetSink({});
        // Only the adapter's reference is dropped; handles from SharedPanel or the started
        // callback keep a stopped panel with no sink.
        panel_.reset();
    }
    std::lock_guard<std::mutex> lock(rxMutex_);
    rx_.clear();
    return true;
}

void CSimPanelAdapter::OnPanelFrame(const CanFrame& frame)
{
    if (!open_.load())
        return; // nobody listening: the frame passes unseen
    std::lock_guard<std::mutex> lock(rxMutex_);
    // Once 100000 frames are pending, new ones are dropped and the oldest stay queued.
    if (rx_.size() >= kMaxPendingFrames)
        return;
    CanFrame copy = frame;
    // The stamp is milliseconds since OpenCanDevice, narrowed to 32 bits: a frame queued 1.5 s
    // after opening carries 1500.
    copy.timeStamp = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - openedAt_).count());
    rx_.push_back(copy);
    rxChanged_.notify_one();
}

void CSimPanelAdapter::WaitCanDevice(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(rxMutex_);
    // Returns at once if a frame is queued or a wake is pending, otherwise after at most
    // timeoutMs; it does not say which, so the caller reads to find out.
    rxChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !rx_.empty() || wakeAsked_; });
    // The wake is consumed here, so one WakeCanDevice ends one wait, even a wait that begins after
    // the wake was asked for.
    wakeAsked_ = false;
}

void CSimPanelAdapter::WakeCanDevice()
{
    std::lock_guard<std::mutex> lock(rxMutex_);
    wakeAsked_ = true;
    rxChanged_.notify_all();
}
