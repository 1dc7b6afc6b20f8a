#include "link/link_engine.h"
#include "config/text_format.h"

#include "config/debug_log.h"
#include "link/frame_pacer.h"
#include "config/settings.h"
#include "link/link_timeout.h"
#include "link/panel_protocol.h"
#include "link/post_order.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kSectionAdapter = "InterfaceAdapterType";
constexpr const char* kNoCommsText = "No communications with the PXU";
// The longest one wait of the receive thread for a frame on an adapter that can wait; a frame,
// the load tick and the stop handshake end it sooner.
constexpr int kReceiveWaitMs = 100;

std::uint32_t ReadSpeedCode()
{
    std::uint32_t speed = 0;
    ReadIntSetting(kSectionAdapter, "InterfaceSpeed", speed);
    return speed;
}

// The seven bytes d1..d7 as a NUL-terminated text (for the bootloader's debug lines).
void ReceivedText(const CanFrame& frame, char (&text)[8])
{
    std::memcpy(text, frame.data + 1, 7);
    text[7] = '\0';
}

// Compares d1..d7 with a seven-character word: -1, 0 or 1.
int CompareWord(const char* word, const CanFrame& frame)
{
    const int result = std::memcmp(word, frame.data + 1, 7);
    return (result > 0) - (result < 0);
}

} // namespace

CLinkEngine::CLinkEngine(ConfigImage& image, IPrompt& prompt, AdapterFactory factory, LinkTimings timings,
                         QObject* parent)
    : QObject(parent),
      m_image(image),
      m_prompt(prompt),
      m_factory(std::move(factory)),
      m_timings(std::move(timings)),
      m_model(this),
      m_linkTick(this),
      m_loadTick(this),
      m_reinitTimer(this)
{
    m_state.rxBuffer.assign(panel::kReceiveBufferSize, 0);
    m_state.firmware.assign(panel::kFirmwareImageSize, 0);

    m_linkTick.setInterval(m_timings.linkTickMs);
    m_loadTick.setInterval(m_timings.loadTickMs);
    m_reinitTimer.setInterval(m_timings.reinitDelayMs);
    m_reinitTimer.setSingleShot(true);
    connect(&m_linkTick, &QTimer::timeout, this, &CLinkEngine::onLinkTick);
    connect(&m_loadTick, &QTimer::timeout, this, &CLinkEngine::onLoadTick);
    connect(&m_reinitTimer, &QTimer::timeout, this, &CLinkEngine::onReinitTimer);
    m_readTimeout = new CLinkTimeout(m_timings.readTimeoutMs, [this] { OnReadTimeout(); }, this);
    m_writeTimeout = new CLinkTimeout(m_timings.writeTimeoutMs, [this] { OnWriteTimeout(); }, this);
    m_firmwareTimeout = new CLinkTimeout(m_timings.firmwareTimeoutMs, [this] { OnFirmwareTimeout(); }, this);

    std::uint32_t delay = 0;
    if (ReadIntSetting(kSectionAdapter, "PacketDelayMs", delay) && delay != 0)
        m_packetDelayMs = delay;
    RefreshExchangeIds();
}

CLinkEngine::~CLinkEngine()
{
    DebugLine("~CCanMonitor()");
    m_linkTick.stop();
    m_loadTick.stop();
    m_reinitTimer.stop();
    if (m_thread)
        m_thread->Stop();
    for (auto& lingering : m_lingering)
        lingering->Stop();
    ReapThreads(true);
    if (m_thread && m_thread->thread.joinable())
        m_thread->thread.join();
}

// ------------------------------------------------------------------------------------------
// Event queue: plain structs under a mutex; Qt only wakes the engine's thread.
// ------------------------------------------------------------------------------------------

void CLinkEngine::Post(LinkEvent event)
{
    std::lock_guard lock(m_eventMutex);
    m_events.push_back(std::move(event));
    // The wake is posted under the queue's mutex, which drainEvents takes before Qt frees the
    // wake: the hand-off of Qt's own event object is then ordered by a standard primitive too.
    if (!m_wakePending.exchange(true, std::memory_order_acq_rel)) {
        std::lock_guard post(linkpost::PostMutex());
        QMetaObject::invokeMethod(this, "drainEvents", Qt::QueuedConnection);
    }
}

void CLinkEngine::Post(EventKind kind, std::uint32_t w, std::uint32_t l)
{
    LinkEvent event(kind);
    event.w = w;
    event.l = l;
    Post(std::move(event));
}

void CLinkEngine::drainEvents()
{
    m_wakePending.store(false, std::memory_order_release);
    for (;;) {
        LinkEvent event;
        {
            std::lock_guard lock(m_eventMutex);
            if (m_events.empty())
                return;
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        HandleEvent(event);
    }
}

void CLinkEngine::HandleEvent(LinkEvent& event)
{
    switch (event.kind) {
    case EventKind::ReadCompleted:
        std::copy_n(event.data.begin(), std::min(event.data.size(), m_image.ConfigBlock.size()),
                    m_image.ConfigBlock.begin());
        RefreshExchangeIds();
        emit readCompleted();
        break;
    case EventKind::StoreAdminBlock:
        std::copy_n(event.data.begin(), std::min(event.data.size(), m_image.AdminBlock.size()),
                    m_image.AdminBlock.begin());
        break;
    case EventKind::SwitchStatus: emit switchStatus(event.w, event.l); break;
    case EventKind::LinkState: emit linkStateChanged(static_cast<int>(event.w)); break;
    case EventKind::TimedOut: emit exchangeTimedOut(); break;
    case EventKind::FirmwareProgress: emit firmwareProgress(static_cast<int>(event.w)); break;
    case EventKind::WriteAcknowledged: emit writeAcknowledged(); break;
    case EventKind::PanelAnnounced: emit panelAnnounced(event.w, event.l); break;
    case EventKind::SwitchData8: emit switchData8(event.w, event.l); break;
    case EventKind::SwitchData9: emit switchData9(event.w, event.l); break;
    case EventKind::SwitchStateMask: emit switchStateMask(event.w); break;
    case EventKind::AnalogueInputs:
        emit analogueInputs(event.values[0], event.values[1], event.values[2], event.values[3]);
        break;
    case EventKind::SendFirmwareChunk: SendFirmwareChunk(); break;
    case EventKind::SendFirmwareBlock: SendFirmwareBlock(static_cast<int>(event.w)); break;
    case EventKind::SendBlock: SendBlock(static_cast<int>(event.w)); break;
    }
}

// ------------------------------------------------------------------------------------------
// Small helpers
// ------------------------------------------------------------------------------------------

void CLinkEngine::Box(const std::string& text, const char* caption, PromptIcon icon)
{
    m_prompt.Ask(text, caption, icon, PromptButtons::Ok);
}

PromptAnswer CLinkEngine::Ask(const std::string& text, const char* caption, PromptIcon icon,
                              PromptButtons buttons)
{
    return m_prompt.Ask(text, caption, icon, buttons);
}

void CLinkEngine::Pause(CFramePacer& pacer, int ms) const
{
    if (m_timings.sleep)
        m_timings.sleep(ms);
    else if (ms > 0)
        pacer.Pause(std::chrono::milliseconds(ms));
}

CanFrame CLinkEngine::PrepareTxFrame() const
{
    std::uint32_t txId = panel::kDefaultTxId;
    ReadIntSetting("CAN", "TxId", txId);
    std::uint32_t extended = 0;
    ReadIntSetting("CAN", "TxId29Bits", extended);
    CanFrame frame;
    frame.id = txId & 0x7FFFFFFFu;
    frame.flags = extended == 1 ? kFrameExtended : 0;
    frame.length = 8;
    return frame;
}

bool CLinkEngine::SendFrame(CCanInterface* adapter, const CanFrame& frame, bool sendNow, char* errText)
{
    m_txBits.fetch_add(panel::BitCost(frame), std::memory_order_relaxed);
    if (adapter == nullptr) {
        SetErrText(errText, kErrTextSize, "No CAN interface is available");
        return false;
    }
    return adapter->WriteCanDevice(errText, kErrTextSize, frame, sendNow);
}

void CLinkEngine::SetLinkState(int state)
{
    m_linkState.store(state);
    Post(EventKind::LinkState, static_cast<std::uint32_t>(state));
}

void CLinkEngine::ClearMonitorAndRefresh()
{
    m_model.SetMonitorOn(false);
    m_model.OnMonitorOn();
}

void CLinkEngine::RefreshExchangeIds()
{
    static constexpr int kIds[4] = {cfg::kReceiveId1, cfg::kReceiveId2, cfg::kSendId1, cfg::kSendId2};
    for (int i = 0; i < 4; ++i)
        m_exchangeIds[i].store(GetPanelId(m_image, kIds[i]), std::memory_order_relaxed);
}

void CLinkEngine::PanelVersion(int& major, int& minor) const
{
    std::lock_guard lock(m_stateMutex);
    major = m_state.versionMajor;
    minor = m_state.versionMinor;
}

int CLinkEngine::AttemptsLeft() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state.attemptsLeft;
}

bool CLinkEngine::IsReceiving() const
{
    return m_thread && m_thread->flags->alive.load();
}

void CLinkEngine::SetBusLoadBudget()
{
    const int index = (m_image.ConfigBlock[cfg::kCanSpeed] >> 1) & 0x07;
    m_loadBudget.store(panel::LoadBudgetForSpeedIndex(index));
}

// ------------------------------------------------------------------------------------------
// Adapter life cycle
// ------------------------------------------------------------------------------------------

void CLinkEngine::InitialiseInterface()
{
    // A receive thread must not go on reading an adapter that is being discarded.
    if (m_thread)
        OnCloseAdapter();
    m_adapter.reset();
    m_adapterReady.store(false);

    std::string adapterName;
    ReadSetting(kSectionAdapter, "Adapter", adapterName, 31);
    std::unique_ptr<CCanInterface> adapter = m_factory ? m_factory(adapterName) : nullptr;

    char errText[kErrTextSize] = {};
    bool initialiseRan = false;
    if (!adapter) {
        Box("No valid CAN BUS interface selected", "PXU Configuration", PromptIcon::Warning);
    } else {
        m_adapter = std::move(adapter);
        const std::uint32_t speed = ReadSpeedCode();
        DebugLine("Interface Speed = %d", static_cast<int>(speed));
        initialiseRan = true;
        m_adapterReady.store(m_adapter->Initialise(errText, sizeof errText, static_cast<int>(speed)));
    }

    if (m_adapterReady.load()) {
        OnRefreshAdapters();
        OnOpenAdapter();
    } else {
        m_model.SetEnabled(CMonitorModel::kFilterOnBox, false);
        m_model.SetEnabled(CMonitorModel::kAdapterCombo, false);
        m_model.SetEnabled(CMonitorModel::kOpenButton, false);
        m_model.SetEnabled(CMonitorModel::kRefreshButton, false);
        if (initialiseRan)
            m_model.AddSortedLine(errText);
    }

    m_switchCommsTimeout.store(0);
    m_model.SetStatusText(kNoCommsText);
    std::lock_guard lock(m_stateMutex);
    m_state.versionMajor = 0;
    m_state.versionMinor = 0;
}

void CLinkEngine::OnRefreshAdapters()
{
    if (!m_adapter)
        return;
    char errText[kErrTextSize] = {};
    if (!m_adapter->GetAdapterNames(errText, sizeof errText, m_model.AdapterList()))
        m_model.AddSortedLine(errText);
}

void CLinkEngine::OnOpenAdapter()
{
    if (!m_adapter)
        return;
    if (m_thread) // opened twice: one receive thread per adapter
        OnCloseAdapter();
    m_loadUpdateDue.store(false);
    m_model.ClearList();

    const std::string name = m_model.SelectedAdapterText().substr(0, 100);
    const std::uint32_t speed = ReadSpeedCode();
    DebugLine("ptCanInterface = %d", m_adapter ? 1 : 0);

    char errText[kErrTextSize] = {};
    if (!m_adapter->OpenCanDevice(errText, sizeof errText, name.c_str(), static_cast<int>(speed))) {
        m_adapterReady.store(false);
        SetLinkState(3);
        m_model.AddSortedLine(errText);
        return;
    }

    SetBusLoadBudget();
    RefreshExchangeIds();
    m_model.SetEnabled(CMonitorModel::kOpenButton, false);
    m_model.SetEnabled(CMonitorModel::kRefreshButton, false);
    m_model.SetEnabled(CMonitorModel::kAdapterCombo, false);
    m_model.SetEnabled(CMonitorModel::kCloseButton, true);

    // The flags are set before the thread starts, so a close that follows at once is not lost.
    m_thread = std::make_unique<ReceiveThread>();
    m_thread->flags = std::make_shared<ThreadFlags>();
    m_thread->adapter = m_adapter;
    m_thread->thread = std::thread(&CLinkEngine::MonitorThread, this, m_thread->flags, m_adapter);

    m_linkTick.start();
    m_loadTick.start();
    SetLinkState(2);
    m_adapterReady.store(true);
}

void CLinkEngine::OnCloseAdapter()
{
    if (m_thread)
        m_thread->Stop();
    if (m_adapterReady.load()) {
        StopThread(true);
        if (m_adapter) {
            char errText[kErrTextSize] = {};
            m_adapter->FlushCanDevice(errText, sizeof errText);
            m_adapter->CloseCanDevice(errText, sizeof errText);
            m_adapter->FlushCanDevice(errText, sizeof errText);
        }
    } else {
        StopThread(false);
    }
    m_model.SetEnabled(CMonitorModel::kOpenButton, true);
    m_model.SetEnabled(CMonitorModel::kRefreshButton, true);
    m_model.SetEnabled(CMonitorModel::kAdapterCombo, true);
    m_model.SetEnabled(CMonitorModel::kCloseButton, false);
    m_adapterReady.store(false);
}

void CLinkEngine::StopThread(bool wait)
{
    if (!m_thread)
        return;
    m_thread->Stop();
    if (wait) {
        for (int step = 0; step < m_timings.closeWaitSteps && m_thread->flags->alive.load(); ++step)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.closeWaitStepMs));
    }
    if (m_thread->flags->alive.load()) {
        // Still inside a box or a slow read: it ends on its own once free; joined later.
        DebugLine("Unable to close monitor thread");
        m_lingering.push_back(std::move(m_thread));
    } else {
        m_thread->thread.join();
        m_thread.reset();
    }
}

void CLinkEngine::ReapThreads(bool block)
{
    for (auto it = m_lingering.begin(); it != m_lingering.end();) {
        if (block || !(*it)->flags->alive.load()) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = m_lingering.erase(it);
        } else {
            ++it;
        }
    }
}

// ------------------------------------------------------------------------------------------
// Timers on the engine's thread
// ------------------------------------------------------------------------------------------

void CLinkEngine::onLinkTick()
{
    int count = m_switchCommsTimeout.load();
    while (count > 0 && !m_switchCommsTimeout.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 1) {
        m_model.SetStatusText(kNoCommsText);
        SetLinkState(2);
    }
    if (!m_firmwareArmed.load() && m_adapter) {
        CanFrame poll = PrepareTxFrame();
        poll.data[0] = panel::kPoll;
        char errText[kErrTextSize] = {};
        SendFrame(m_adapter.get(), poll, true, errText); // result not examined
    }
    ReapThreads(false);
    RefreshExchangeIds();
}

void CLinkEngine::onLoadTick()
{
    m_loadUpdateDue.store(true);
    // The receive thread works the bus load out: end its wait for a frame.
    if (m_thread)
        m_thread->adapter->WakeCanDevice();
    RefreshExchangeIds();
}

void CLinkEngine::onReinitTimer()
{
    m_reinitTimer.stop();
    InitialiseInterface();
    OnMonitorOn();
}

// ------------------------------------------------------------------------------------------
// Receive thread
// ------------------------------------------------------------------------------------------

void CLinkEngine::MonitorThread(std::shared_ptr<ThreadFlags> flags, std::shared_ptr<CCanInterface> adapter)
{
    char errText[kErrTextSize];
    // On a busy bus the thread reads what came during a 1 ms pause, in batches; once a pause
    // brought nothing it waits on the adapter, which ends the wait at the next frame (at once
    // on an adapter that can wait for one, else within the 1 ms of a poll), at the load tick or
    // at the stop handshake. Either way a frame waits at most about 1 ms to be read.
    bool readSincePause = false;
    while (flags->run.load()) {
        CanFrame frame;
        if (adapter->ReadCanDevice(errText, sizeof errText, frame)) {
            readSincePause = true;
            m_rxBits.fetch_add(panel::BitCost(frame), std::memory_order_relaxed);
            m_model.AddMonitorLine(frame, "RX:");
            if (IsExchangeFrame(frame))
                HandlePanelFrame(adapter.get(), frame);
            else
                HandleOtherFrame(frame);
        } else if (readSincePause) {
            readSincePause = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (flags->run.load() && !m_loadUpdateDue.load()) {
            adapter->WaitCanDevice(kReceiveWaitMs);
        }
        if (m_loadUpdateDue.load())
            UpdateBusLoad();
    }
    flags->alive.store(false);
}

bool CLinkEngine::IsExchangeFrame(const CanFrame& frame)
{
    for (const auto& id : m_exchangeIds)
        if (id.load(std::memory_order_relaxed) == frame.id)
            return true;
    // Read from the settings for every frame, so that a changed setting counts at once (a lookup
    // costs a few microseconds: a few percent of one core at a full bus).
    std::uint32_t rxId = panel::kDefaultRxId;
    ReadIntSetting("CAN", "RxId", rxId);
    return rxId == frame.id;
}

void CLinkEngine::UpdateBusLoad()
{
    m_loadUpdateDue.store(false);
    const std::uint32_t rxBits = m_rxBits.exchange(0);
    const std::uint32_t txBits = m_txBits.exchange(0);
    int readLoad = 0;
    int writeLoad = 0;
    if (!m_model.MonitorOn()) {
        const double budget = m_loadBudget.load();
        const auto percent = [budget](std::uint32_t bits) {
            return static_cast<int>(std::min(bits * 100.0 / budget, 2147483647.0));
        };
        readLoad = percent(rxBits);
        writeLoad = percent(txBits);
    }
    m_model.SetLoads(readLoad, writeLoad);
}

void CLinkEngine::HandlePanelFrame(CCanInterface* adapter, const CanFrame& frame)
{
    const std::uint8_t* d = frame.data;
    switch (d[0]) {
    case panel::kStatus:
        HandleStatusFrame(frame);
        break;
    case panel::kBlockEnd:
        HandleBlockEnd(adapter, frame);
        break;
    case panel::kAcknowledge:
        HandleAcknowledgment(adapter, frame);
        break;
    case panel::kSwitchStates:
        Post(EventKind::SwitchStateMask, (d[5] << 16) | (d[6] << 8) | d[7]);
        break;
    case panel::kSwitchData8:
        Post(EventKind::SwitchData8,
             (static_cast<std::uint32_t>(d[4]) << 24) | (d[5] << 16) | (d[6] << 8) | d[7],
             (d[2] << 8) | d[3]);
        break;
    case panel::kSwitchData9:
        Post(EventKind::SwitchData9, (d[6] << 8) | d[7]);
        break;
    case panel::kLedStatus:
        Post(EventKind::SwitchStatus, (d[2] << 16) | (d[3] << 8) | d[4], (d[5] << 16) | (d[6] << 8) | d[7]);
        break;
    case panel::kAnnouncement:
        m_switchCommsTimeout.store(5);
        HandleOtherFrame(frame);
        break;
    case panel::kConfigData:
    case panel::kAdminData:
        HandleBlockData(frame);
        break;
    case panel::kAnalogueReport: {
        LinkEvent event(EventKind::AnalogueInputs);
        event.values = {(d[1] << 8) | d[2], (d[3] << 8) | d[4], (d[5] << 8) | d[6], d[7] * 4};
        Post(std::move(event));
        break;
    }
    case panel::kDeviceUpdateComplete:
    case panel::kDeviceReqPacket:
    case panel::kDeviceReqProgDetails:
    case panel::kDeviceConfirmToolReq:
    case panel::kDeviceSeekFwUpdate:
        HandleBootloaderFrame(adapter, frame);
        break;
    default:
        break;
    }
}

void CLinkEngine::HandleOtherFrame(const CanFrame& frame)
{
    if (!panel::IsValidAnnouncement(frame))
        return;
    const std::uint8_t* d = frame.data;
    Post(EventKind::PanelAnnounced,
         (static_cast<std::uint32_t>(d[1]) << 24) | (d[2] << 16) | (d[3] << 8) | d[4], frame.id);
}

void CLinkEngine::HandleStatusFrame(const CanFrame& frame)
{
    const std::uint8_t product = frame.data[1];
    const int major = frame.data[2];
    const int minor = frame.data[3];
    DebugLine("Product = %d", product);
    const char* format = nullptr;
    switch (product) {
    case panel::kProductPxu1: format = "PXU communications OK. Switch software version = %d.%d"; break;
    case panel::kProductPxu2: format = "PXU2 communications OK. Switch software version = %d.%d"; break;
    case panel::kProductKlb: format = "KLB communications OK. Switch software version = %d.%d"; break;
    default: break;
    }
    DebugLine("ValidProduct = %d, SwitchCommsTimeout = %d", format ? 1 : 0, m_switchCommsTimeout.load());
    if (!format)
        return;

    bool changed;
    {
        std::lock_guard lock(m_stateMutex);
        changed = m_linkState.load() != 1 || m_state.versionMajor != major || m_state.versionMinor != minor;
        if (changed) {
            m_state.versionMajor = major;
            m_state.versionMinor = minor;
        }
    }
    if (changed) {
        char text[96];
        std::snprintf(text, sizeof text, format, major, minor);
        m_model.SetStatusText(text);
        SetLinkState(1);
    }
    m_switchCommsTimeout.store(5);
}

void CLinkEngine::HandleBlockData(const CanFrame& frame)
{
    const unsigned packet = frame.data[1] * 256u + frame.data[2];
    std::lock_guard lock(m_stateMutex);
    const auto bytesPerFrame = static_cast<std::size_t>(
        panel::ConfigParamsForVersion(m_state.versionMajor, m_state.versionMinor).bytesPerFrame);
    const std::size_t offset = packet * bytesPerFrame;
    if (offset + bytesPerFrame > m_state.rxBuffer.size()) {
        DebugLine("Data frame %u refused: beyond the receive buffer", packet);
        return;
    }
    std::memcpy(m_state.rxBuffer.data() + offset, frame.data + 3, bytesPerFrame);
}

void CLinkEngine::HandleBlockEnd(CCanInterface* adapter, const CanFrame& frame)
{
    const std::uint8_t* d = frame.data;
    const std::uint8_t kind = d[1];
    const std::size_t length = d[3] * 256u + d[4];
    const std::uint16_t sent = static_cast<std::uint16_t>(d[6] + d[7] * 256);

    // A length that the receive buffer or the block it belongs in cannot hold is refused as if
    // the frame had not come: nothing is copied and the read time-out still runs.
    std::size_t limit = panel::kReceiveBufferSize;
    if (kind == panel::kKindConfig)
        limit = kConfigBlockSize;
    else if (kind == panel::kKindAdmin)
        limit = kAdminBlockSize;
    if (length > limit) {
        DebugLine("Block end refused: length %d is beyond the %d bytes of the block", static_cast<int>(length),
                  static_cast<int>(limit));
        return;
    }

    m_readTimeout->Stop();
    std::vector<std::uint8_t> block;
    std::uint16_t computed;
    int attemptsBefore;
    int attemptsAfter;
    {
        std::lock_guard lock(m_stateMutex);
        computed = ComputeChecksum(m_state.rxBuffer.data(), length);
        attemptsBefore = m_state.attemptsLeft;
        if (computed == sent) {
            m_state.attemptsLeft = 3;
            block.assign(m_state.rxBuffer.begin(), m_state.rxBuffer.begin() + static_cast<std::ptrdiff_t>(length));
        } else if (m_state.attemptsLeft > 0) {
            --m_state.attemptsLeft;
        }
        attemptsAfter = m_state.attemptsLeft;
    }

    if (computed == sent) {
        if (kind == panel::kKindConfig) {
            Box("Configuration successfully recovered from the switch", "Data transfer complete",
                PromptIcon::Information);
            LinkEvent event(EventKind::ReadCompleted);
            event.data = std::move(block);
            Post(std::move(event));
        } else if (kind == panel::kKindAdmin) {
            LinkEvent event(EventKind::StoreAdminBlock);
            event.data = std::move(block);
            Post(std::move(event));
            RequestBlock(adapter, panel::kReadConfigRequest);
        }
        return;
    }

    if (attemptsBefore <= 0) {
        // Both checksums in frame order: as sent (d6 d7) and ours with its bytes exchanged.
        const unsigned switchSum = d[6] * 256u + d[7];
        const unsigned recovered = static_cast<unsigned>(((computed & 0xFF) << 8) | (computed >> 8));
        Box(FormatText("Configuration recovery failed csum switch = %X, csum recovered = %X, length = %d", switchSum,
                   recovered, static_cast<int>(length)),
            "Data Transfer Complete", PromptIcon::Error);
        return;
    }
    if (kind == panel::kKindConfig) {
        DebugLine("Getting config %d attempts remaining", attemptsAfter);
        RequestBlock(adapter, panel::kReadConfigRequest);
    } else if (kind == panel::kKindAdmin) {
        DebugLine("Getting admin config %d attempts remaining", attemptsAfter);
        RequestBlock(adapter, panel::kReadAdminRequest);
    }
}

void CLinkEngine::HandleAcknowledgment(CCanInterface* adapter, const CanFrame& frame)
{
    const std::uint8_t kind = frame.data[1];
    const std::uint8_t result = frame.data[2];
    switch (result) {
    case panel::kAckAccepted:
        if (kind == panel::kKindConfig) {
            m_writeTimeout->Stop();
            Post(EventKind::WriteAcknowledged);
            if (Ask("Configuration successfully sent to the switch.\r\nRestart the switch now?.",
                    "Data transfer complete", PromptIcon::Information, PromptButtons::YesNo) == PromptAnswer::Yes)
                ResetDevice(adapter);
        } else if (kind == panel::kKindAdmin) {
            {
                std::lock_guard lock(m_stateMutex);
                m_state.attemptsLeft = 3;
            }
            Post(EventKind::SendBlock, panel::kConfigData);
        } else if (kind == panel::kKindFirmware) {
            // The image is in: no time-out may follow the success.
            m_firmwareTimeout->Stop();
            if (Ask("Firmware successfully sent to the switch.\r\nRestart the switch now?.", "Data transfer complete",
                    PromptIcon::Information, PromptButtons::YesNo) == PromptAnswer::Yes)
                ResetDevice(adapter);
        }
        break;
    case panel::kAckChecksumMismatch:
        AckFailure(kind, "Check sum mismatch");
        break;
    case panel::kAckLengthMismatch:
        AckFailure(kind, "Data length mismatch");
        break;
    case panel::kAckUnknownError:
        AckFailure(kind, "An unknown error occurred");
        break;
    case panel::kAckNextChunk:
        m_firmwareTimeout->Stop();
        Post(EventKind::SendFirmwareChunk);
        break;
    default:
        AckFailure(kind, FormatText("An unknown error occurred (%d)", result));
        break;
    }
}

void CLinkEngine::AckFailure(std::uint8_t kind, const std::string& text)
{
    DebugLine("%s", text.c_str());
    if (kind == panel::kKindFirmware) {
        // A rejected firmware image ends the upload; the configuration block is not involved.
        m_firmwareTimeout->Stop();
        {
            std::lock_guard lock(m_stateMutex);
            m_state.firmwareRemaining = 0;
        }
        Box("Firmware update failed: " + text, "Data Transfer Complete", PromptIcon::Error);
        Post(EventKind::FirmwareProgress, 100);
        return;
    }
    m_writeTimeout->Stop();
    if (AttemptsLeft() >= 2)
        RetrySendBlock();
    else
        Box(text, "Data Transfer Complete", PromptIcon::Error);
}

void CLinkEngine::HandleBootloaderFrame(CCanInterface* adapter, const CanFrame& frame)
{
    char errText[kErrTextSize] = {};
    char received[8];
    ReceivedText(frame, received);
    CanFrame reply = frame; // replies keep the request's flags, length and other bytes
    reply.id = panel::kBootloaderReplyId;

    switch (frame.data[0]) {
    case panel::kDeviceSeekFwUpdate: {
        DebugLine("DEVICE_SEEK_FW_UPDATE");
        bool accept = false;
        if (!m_firmwareArmed.load()) {
            DebugLine("Firmware NOT loaded");
        } else {
            DebugLine("Firmware loaded");
            const int compared = CompareWord(panel::kBootloaderCheckString, frame);
            if (compared == 0) {
                DebugLine("Check string matched");
                accept = true;
            } else {
                DebugLine("%s compared to %s = %d", panel::kBootloaderCheckString, received, compared);
            }
        }
        reply.data[0] = accept ? panel::kHostFwUpdateAccept : panel::kHostFwUpdateDecline;
        SendFrame(adapter, reply, true, errText);
        break;
    }
    case panel::kDeviceConfirmToolReq: {
        DebugLine("DEVICE_CONFIRM_TOOL_REQ");
        if (!m_firmwareArmed.load())
            break;
        const int compared = CompareWord(panel::kBootloaderToolWord, frame);
        if (compared != 0) {
            DebugLine("%s compared to %s = %d", panel::kBootloaderToolWord, received, compared);
            break;
        }
        reply.data[0] = panel::kHostToolConfirm;
        for (int i = 1; i < 8; ++i)
            reply.data[i] = static_cast<std::uint8_t>(frame.data[i] - 32);
        SendFrame(adapter, reply, true, errText);
        break;
    }
    case panel::kDeviceReqProgDetails: {
        DebugLine("DEVICE_REQ_PROG_DETAILS");
        if (!m_firmwareArmed.load())
            break;
        std::uint16_t length;
        std::uint16_t crc;
        {
            std::lock_guard lock(m_stateMutex);
            length = static_cast<std::uint16_t>(m_state.firmwareLength);
            crc = BlockCrc(m_state.firmware.data(), length);
        }
        reply.data[0] = panel::kHostProgDetails;
        panel::PutLowFirst(reply, 1, length);
        panel::PutLowFirst(reply, 3, crc);
        SendFrame(adapter, reply, true, errText);
        break;
    }
    case panel::kDeviceReqPacket:
        DebugLine("DEVICE_REQ_PACKET : %02d", frame.data[1]);
        Post(EventKind::SendFirmwareBlock, frame.data[1]);
        break;
    case panel::kDeviceUpdateComplete:
        DebugLine("DEVICE_UPDATE_COMPLETE");
        Post(EventKind::FirmwareProgress, 100);
        m_firmwareArmed.store(false);
        Box("Firmware successfully sent to the switch.\r\nPlease remember to update the configuration has this has "
            "been reset.",
            "Data transfer complete", PromptIcon::Information);
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------------------------------------
// Configuration exchange
// ------------------------------------------------------------------------------------------

void CLinkEngine::RequestBlock(CCanInterface* adapter, std::uint8_t command)
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.attemptsLeft == 3)
            std::fill(m_state.rxBuffer.begin(), m_state.rxBuffer.end(), 0);
    }
    const CanFrame header = PrepareTxFrame();
    const CanFrame request = panel::BuildRequestFrame(header, command, header.id);
    char errText[kErrTextSize] = {};
    if (SendFrame(adapter, request, true, errText))
        m_readTimeout->Start();
    else
        Box(errText, "Device Write Error", PromptIcon::Error);
    m_model.AddMonitorLine(request, "TX:");
}

void CLinkEngine::DeviceRead()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_state.attemptsLeft = 3;
    }
    ClearMonitorAndRefresh();
    RefreshExchangeIds();
    if (!m_adapterReady.load()) {
        Box("It is not possible to read from the device when there is not CAN interface installed",
            "CAN Interface Error", PromptIcon::Error);
        return;
    }
    RequestBlock(m_adapter.get(), panel::kReadAdminRequest);
}

void CLinkEngine::DeviceWrite(bool withAdmin)
{
    {
        std::lock_guard lock(m_stateMutex);
        m_state.attemptsLeft = 3;
    }
    ClearMonitorAndRefresh();
    RefreshExchangeIds();
    if (!m_adapterReady.load()) {
        Box("It is not possible to write to the device when there is not CAN interface installed",
            "CAN Interface Error", PromptIcon::Error);
        return;
    }
    SendBlock(withAdmin ? panel::kAdminData : panel::kConfigData);
}

void CLinkEngine::SendBlock(int type)
{
    ClearMonitorAndRefresh();
    const CanFrame header = PrepareTxFrame();
    int major;
    int minor;
    PanelVersion(major, minor);
    const panel::ConfigTransferParams params = panel::ConfigParamsForVersion(major, minor);

    std::vector<std::uint8_t> bytes;
    std::uint8_t kind;
    if (type == panel::kConfigData) {
        {
            std::lock_guard lock(m_stateMutex);
            m_state.currentBlockType = type;
        }
        std::uint8_t& version = m_image.ConfigBlock[cfg::kConfigVersion];
        if (version != params.configVersion) {
            // The layout byte is covered by the block's own checksums: keep them true.
            version = params.configVersion;
            UpdateChecksums(m_image);
        }
        bytes.assign(m_image.ConfigBlock.begin(), m_image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(params.configBytes));
        if (params.reduced)
            Box("Please note that additional features are not availble in this version of the firmware. Please "
                "contact VKT for an upgrade",
                "Reduced Functionality", PromptIcon::Warning);
        kind = panel::kKindConfig;
    } else if (type == panel::kAdminData) {
        {
            std::lock_guard lock(m_stateMutex);
            m_state.currentBlockType = type;
        }
        bytes.assign(m_image.AdminBlock.begin(), m_image.AdminBlock.end());
        kind = panel::kKindAdmin;
    } else {
        Box(FormatText("Unknown configuration type (%d)", type), "Update error", PromptIcon::Error);
        return;
    }
    const std::uint16_t checksum = ComputeChecksum(bytes.data(), bytes.size());

    DebugLine("Send Attempt");
    char errText[kErrTextSize] = {};
    const auto bytesPerFrame = static_cast<std::size_t>(params.bytesPerFrame);
    CFramePacer pacer;
    unsigned packet = 0;
    // A device that is gone fails every frame of the block: the first failure of an attempt is
    // shown, the others only go to the debug log, so a write to an unplugged adapter raises one
    // box instead of one per frame (up to 407 modal boxes). The loop still tries every frame, so
    // a frame refused once leaves the rest of the block and the panel's verdict unchanged.
    bool failureShown = false;
    for (std::size_t offset = 0; offset < bytes.size(); offset += bytesPerFrame, ++packet) {
        CanFrame data = header;
        data.data[0] = static_cast<std::uint8_t>(type);
        data.data[1] = static_cast<std::uint8_t>(packet >> 8);
        data.data[2] = static_cast<std::uint8_t>(packet);
        const std::size_t count = std::min(bytesPerFrame, bytes.size() - offset);
        std::memcpy(data.data + 3, bytes.data() + offset, count);
        const bool sent = SendFrame(m_adapter.get(), data, true, errText);
        pacer.Wrote();
        m_model.AddMonitorLine(data, "TX:");
        if (sent) {
            m_writeTimeout->Start();
        } else if (!failureShown) {
            failureShown = true;
            Box(errText, "Device Write Error", PromptIcon::Error);
        } else {
            DebugLine("Device Write Error (packet %u): %s", packet, errText);
        }
        Pause(pacer, packet == 0 ? m_timings.firstPacketPauseMs : static_cast<int>(m_packetDelayMs));
    }

    Pause(pacer, m_timings.blockEndPauseMs);
    const CanFrame end =
        panel::BuildBlockEndFrame(header, panel::kBlockEnd, kind, static_cast<std::uint32_t>(bytes.size()), checksum);
    if (SendFrame(m_adapter.get(), end, true, errText))
        m_writeTimeout->Start();
    else
        Box(errText, "Write completion to the device failed", PromptIcon::Error);
    m_model.AddMonitorLine(end, "TX:");
}

void CLinkEngine::RetrySendBlock()
{
    int attempts;
    int type;
    {
        std::lock_guard lock(m_stateMutex);
        attempts = m_state.attemptsLeft;
        type = m_state.currentBlockType;
        --m_state.attemptsLeft;
    }
    DebugLine("Sending attempt %d of %d for config (%d)", attempts, 3, type);
    if (QThread::currentThread() == thread())
        SendBlock(type);
    else
        Post(EventKind::SendBlock, static_cast<std::uint32_t>(type)); // blocks go out on the engine's thread
}

void CLinkEngine::OnReadTimeout()
{
    Post(EventKind::TimedOut);
}

void CLinkEngine::OnWriteTimeout()
{
    const int attempts = AttemptsLeft();
    if (attempts == 0) {
        Post(EventKind::TimedOut);
        return;
    }
    DebugLine("Timeout sending config to switch");
    if (attempts >= 2)
        RetrySendBlock();
    else
        Box("Timeout sending config to switch", "Data Transfer Complete", PromptIcon::Error);
}

void CLinkEngine::DeviceReset()
{
    ResetDevice(m_adapter.get());
}

void CLinkEngine::ResetDevice(CCanInterface* adapter)
{
    if (!m_adapterReady.load()) {
        Box("It is not possible to reset the device when there is not CAN interface installed", "CAN Interface Error",
            PromptIcon::Error);
        return;
    }
    const CanFrame header = PrepareTxFrame();
    const CanFrame reset = panel::BuildRequestFrame(header, panel::kReset, header.id);
    char errText[kErrTextSize] = {};
    if (!SendFrame(adapter, reset, true, errText))
        Box(FormatText("Attempt to read configuration from the device failed with error %s.", errText),
            "Device Read Error", PromptIcon::Error);
    m_model.AddMonitorLine(reset, "TX:");
}

void CLinkEngine::SetLeds(std::uint32_t maskA, std::uint32_t maskB)
{
    if (!m_adapterReady.load()) {
        Box("It is not possible to set the LEDs when there is not CAN interface installed", "CAN Interface Error",
            PromptIcon::Error);
        return;
    }
    // An identifier stored with the 29-bit marker goes out as an extended frame without it.
    const std::uint32_t stored = GetPanelId(m_image, cfg::kLegacyReceiveId1);
    CanFrame leds = panel::BuildLedTestFrame(stored & 0x7FFFFFFFu, maskA, maskB);
    if (stored & 0x80000000u)
        leds.flags = kFrameExtended;
    char errText[kErrTextSize] = {};
    if (!SendFrame(m_adapter.get(), leds, true, errText))
        Box(errText, "Attempt to read configuration from the device failed", PromptIcon::Error);
    m_model.AddMonitorLine(leds, "TX:");
}

// ------------------------------------------------------------------------------------------
// Firmware update
// ------------------------------------------------------------------------------------------

void CLinkEngine::UploadFirmware(const std::string& path)
{
    ClearMonitorAndRefresh();
    m_firmwareArmed.store(false);
    if (!m_adapterReady.load()) {
        Box("It is not possible to upload the firmware to the device when there is not CAN interface installed",
            "CAN Interface Error", PromptIcon::Error);
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Box(FormatText("Error opening firmware file - returned %d", errno), "File reading error", PromptIcon::Error);
        return;
    }
    // One byte more than the image holds, to tell a file that does not fit.
    std::vector<std::uint8_t> contents(panel::kFirmwareImageSize + 1);
    const std::size_t count = std::fread(contents.data(), 1, contents.size(), file);
    std::fclose(file);

    // The bootloader's length field and checksums are 16-bit: a 65,536-byte or longer file would
    // be sent as an empty or a cut-off image, so it is refused whole.
    if (count >= panel::kFirmwareImageSize) {
        Box("Firmware file is too large - at most 65535 bytes can be sent to the switch", "File reading error",
            PromptIcon::Error);
        return;
    }
    {
        std::lock_guard lock(m_stateMutex);
        std::fill(m_state.firmware.begin(), m_state.firmware.end(), 0);
        std::copy_n(contents.begin(), count, m_state.firmware.begin());
        m_state.firmwareCursor = 0;
        m_state.firmwareLength = static_cast<std::uint32_t>(count);
        m_state.firmwareRemaining = static_cast<std::uint32_t>(count);
        m_state.firmwareFrameCounter = 0;
        m_state.lastProgress = 0;
    }
    if (count == 0) {
        Box("Error reading firmware file no contents", "File reading error", PromptIcon::Error);
        return;
    }

    std::string product;
    ReadSetting("Devices", "Product", product, 16);
    if (product == "PXU1") {
        Post(EventKind::SendFirmwareChunk);
    } else if (m_switchCommsTimeout.load() > 0) {
        if (Ask("Click \"OK\" to update the firmware or \"Cancel\" to cancel", "Firmware Update Instructions",
                PromptIcon::Question, PromptButtons::OkCancel) == PromptAnswer::Ok) {
            m_firmwareArmed.store(true);
            DeviceReset();
        }
    } else {
        m_firmwareArmed.store(true);
        Box("1. Ensure that the PXU2 is connected via CAN and switched off.\r\n2. Click Ok\r\n3. Switch on the PXU2",
            "Firmware Update Instructions", PromptIcon::Information);
    }
}

void CLinkEngine::SendFirmwareChunk()
{
    int major;
    int minor;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.firmwareRemaining == 0)
            return;
        major = m_state.versionMajor;
        minor = m_state.versionMinor;
    }
    const panel::FirmwareTransferParams params = panel::FirmwareParamsForVersion(major, minor);
    const CanFrame header = PrepareTxFrame();
    char errText[kErrTextSize] = {};

    std::vector<std::uint8_t> chunk;
    std::size_t budget = params.chunkSize;
    for (;;) {
        CanFrame data = header;
        int progress = -1;
        {
            std::lock_guard lock(m_stateMutex);
            if (budget == 0 || m_state.firmwareRemaining == 0)
                break;
            const std::size_t count = std::min<std::size_t>(
                {static_cast<std::size_t>(params.bytesPerFrame), budget, m_state.firmwareRemaining});
            data.data[0] = panel::kFirmwareData;
            data.data[1] = static_cast<std::uint8_t>(m_state.firmwareFrameCounter >> 8);
            data.data[2] = static_cast<std::uint8_t>(m_state.firmwareFrameCounter);
            const auto* from = m_state.firmware.data() + m_state.firmwareCursor;
            std::memcpy(data.data + 3, from, count);
            chunk.insert(chunk.end(), from, from + count);
            m_state.firmwareCursor += count;
            budget -= count;
            m_state.firmwareRemaining -= static_cast<std::uint32_t>(count);
            ++m_state.firmwareFrameCounter;
            const int percent = static_cast<int>(
                (static_cast<std::uint64_t>(m_state.firmwareLength - m_state.firmwareRemaining) * 100) /
                m_state.firmwareLength);
            if (percent != m_state.lastProgress) {
                m_state.lastProgress = percent;
                progress = percent;
            }
        }
        if (progress >= 0)
            Post(EventKind::FirmwareProgress, static_cast<std::uint32_t>(progress));
        const bool sent = SendFrame(m_adapter.get(), data, true, errText);
        if (!sent)
            Box(errText, "Attempt to write firmware to the device failed", PromptIcon::Error);
        m_model.AddMonitorLine(data, "TX:");
        if (!sent)
            break;
    }

    auto sendEnd = [&](const CanFrame& end) {
        if (SendFrame(m_adapter.get(), end, true, errText))
            m_firmwareTimeout->Start();
        else
            Box(errText, "Attempt to write completion to the device failed", PromptIcon::Error);
        m_model.AddMonitorLine(end, "TX:");
    };
    sendEnd(panel::BuildBlockEndFrame(header, panel::kFirmwareChunkEnd, panel::kKindFirmware,
                                      static_cast<std::uint32_t>(chunk.size()),
                                      ComputeChecksum(chunk.data(), chunk.size())));

    bool done;
    std::uint32_t length;
    std::uint16_t checksum = 0;
    {
        std::lock_guard lock(m_stateMutex);
        done = m_state.firmwareRemaining == 0;
        length = m_state.firmwareLength;
        if (done)
            checksum = ComputeChecksum(m_state.firmware.data(), length);
    }
    if (done)
        sendEnd(panel::BuildBlockEndFrame(header, panel::kBlockEnd, panel::kKindFirmware, length, checksum));
}

void CLinkEngine::SendFirmwareBlock(int block)
{
    std::array<std::uint8_t, panel::kBootloaderBlockSize> bytes{};
    {
        std::lock_guard lock(m_stateMutex);
        const std::size_t start = static_cast<std::size_t>(block) * panel::kBootloaderBlockSize;
        if (start < m_state.firmware.size())
            std::copy_n(m_state.firmware.begin() + static_cast<std::ptrdiff_t>(start),
                        std::min(bytes.size(), m_state.firmware.size() - start), bytes.begin());
    }
    const std::uint16_t crc = BlockCrc(bytes.data(), bytes.size());
    m_switchCommsTimeout.store(5);

    char errText[kErrTextSize] = {};
    CanFrame frame;
    frame.id = panel::kBootloaderReplyId;
    frame.flags = 0;
    frame.length = 8;
    CFramePacer pacer;
    for (int sequence = 0; sequence < panel::kBootloaderDataFrames; ++sequence) {
        frame.data[0] = panel::kHostPacketData;
        frame.data[1] = static_cast<std::uint8_t>(sequence);
        std::memcpy(frame.data + 2, bytes.data() + sequence * 6, 6);
        SendFrame(m_adapter.get(), frame, false, errText); // held back by adapters that batch
        pacer.Wrote();
    }
    Pause(pacer, m_timings.blockEndPauseMs);
    frame.data[0] = panel::kHostPacketEnd;
    frame.data[1] = static_cast<std::uint8_t>(block);
    panel::PutLowFirst(frame, 2, crc);
    std::memcpy(frame.data + 4, bytes.data() + 252, 4);
    SendFrame(m_adapter.get(), frame, true, errText);
    Post(EventKind::FirmwareProgress, static_cast<std::uint32_t>(block * 100 / 120));
}

void CLinkEngine::OnFirmwareTimeout()
{
    Post(EventKind::TimedOut);
    Post(EventKind::FirmwareProgress, 100);
}

// ------------------------------------------------------------------------------------------
// Page operations
// ------------------------------------------------------------------------------------------

void CLinkEngine::Shutdown()
{
    m_linkTick.stop();
    OnCloseAdapter();
    if (m_adapter) {
        char errText[kErrTextSize] = {};
        if (!m_adapter->CanFinish(errText, sizeof errText))
            Box(errText, "Unable to release interface", PromptIcon::Warning);
    }
}

void CLinkEngine::InterfaceChanged()
{
    Shutdown();
    m_reinitTimer.start();
}

void CLinkEngine::PageHidden()
{
    m_model.SetMonitorOn(false);
}

void CLinkEngine::PageShown()
{
    OnMonitorOn();
}

void CLinkEngine::OnMonitorOn()
{
    m_model.OnMonitorOn();
}
