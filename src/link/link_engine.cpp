// CLinkEngine: construction, the event queue, the adapter life cycle, the link timers, the receive
// thread with its routing of received frames, and the page operations. The configuration exchange
// is in link_exchange.cpp, the firmware update in link_firmware.cpp.
#include "link/link_engine.h"

#include "config/connection_ids.h"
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
#include <optional>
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

// The report types travel in signals; registered once, they can cross threads in queued
// connections too.
void RegisterReportTypes()
{
    qRegisterMetaType<panel::LedMasks>();
    qRegisterMetaType<panel::PanelAnnouncement>();
    qRegisterMetaType<panel::SwitchPositions>();
    qRegisterMetaType<panel::SwitchStateMask>();
    qRegisterMetaType<panel::AnalogueInputs>();
    qRegisterMetaType<DeviceNotice>();
}

std::uint32_t ReadSpeedCode()
{
    std::uint32_t speed = 0;
    ReadIntSetting(kSectionAdapter, "InterfaceSpeed", speed);
    return speed;
}

} // namespace

CLinkEngine::CLinkEngine(ConfigImage& image, IPrompt& prompt, AdapterFactory factory, LinkTimings timings,
                         QObject* parent)
    : QObject(parent), m_image(image), m_prompt(prompt), m_factory(std::move(factory)), m_timings(std::move(timings)),
      m_model(this), m_linkTick(this), m_loadTick(this), m_reinitTimer(this)
{
    RegisterReportTypes();
    qRegisterMetaType<ExchangeOutcome>();
    m_state.rxBuffer.assign(panel::kReceiveBufferSize, 0);
    m_state.firmware.assign(panel::kFirmwareImageSize, 0);

    m_linkTick.setInterval(m_timings.linkTickMs);
    m_loadTick.setInterval(m_timings.loadTickMs);
    m_reinitTimer.setInterval(m_timings.reinitDelayMs);
    m_reinitTimer.setSingleShot(true);
    connect(&m_linkTick, &QTimer::timeout, this, &CLinkEngine::onLinkTick);
    connect(&m_loadTick, &QTimer::timeout, this, &CLinkEngine::onLoadTick);
    connect(&m_reinitTimer, &QTimer::timeout, this, &CLinkEngine::onReinitTimer);
    m_readTimeout = new CLinkTimeout(
        m_timings.readTimeoutMs, [this] { OnReadTimeout(); }, this);
    m_writeTimeout = new CLinkTimeout(
        m_timings.writeTimeoutMs, [this] { OnWriteTimeout(); }, this);
    m_firmwareTimeout = new CLinkTimeout(
        m_timings.firmwareTimeoutMs, [this] { OnFirmwareTimeout(); }, this);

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

void CLinkEngine::Post(EventKind kind, std::uint32_t number, std::uint32_t number2)
{
    LinkEvent event(kind);
    event.number = number;
    event.number2 = number2;
    Post(std::move(event));
}

void CLinkEngine::PostReport(const panel::DecodedFrame& report)
{
    LinkEvent event(EventKind::PanelReport);
    event.report = report;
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
    case EventKind::LinkState: emit linkStateChanged(static_cast<int>(event.number)); break;
    case EventKind::TimedOut: emit exchangeTimedOut(); break;
    case EventKind::FirmwareProgress: emit firmwareProgress(static_cast<int>(event.number)); break;
    case EventKind::FirmwareLoaded: emit firmwareLoaded(event.number, event.number2); break;
    case EventKind::WriteAcknowledged: emit writeAcknowledged(); break;
    case EventKind::PanelReport: EmitReport(event.report); break;
    case EventKind::ExchangeFinished: emit exchangeFinished(event.outcome); break;
    case EventKind::DeviceNotice: {
        // A notice of an adapter that has been closed since (or of an earlier open) is old news.
        if (!m_thread || m_thread->flags->open != event.number2)
            break;
        const DeviceNotice notice{static_cast<DeviceNotice::Kind>(event.number), event.text};
        bool ended = false;
        if (notice.kind != DeviceNotice::Kind::Up)
            ended = EndExchangeUnderWay(notice.sentence);
        if (notice.kind == DeviceNotice::Kind::Lost) {
            // Nothing more comes from it: closed, and no panel is heard any more.
            OnCloseAdapter();
            m_switchCommsTimeout.store(0);
            m_model.SetStatusText(kNoCommsText);
            SetLinkState(3);
        }
        emit deviceNotice(notice, ended);
        break;
    }
    case EventKind::SendFirmwareChunk: SendFirmwareChunk(); break;
    case EventKind::SendFirmwareBlock: SendFirmwareBlock(static_cast<int>(event.number)); break;
    case EventKind::SendBlock: SendBlock(static_cast<int>(event.number)); break;
    }
}

void CLinkEngine::EmitReport(const panel::DecodedFrame& report)
{
    using panel::FrameKind;
    switch (report.kind) {
    case FrameKind::SwitchStates: emit switchStateMask(std::get<panel::SwitchStateMask>(report.value)); break;
    case FrameKind::SwitchData8: emit switchData8(std::get<panel::SwitchPositions>(report.value)); break;
    case FrameKind::SwitchData9: emit switchData9(std::get<panel::SwitchPositions>(report.value)); break;
    case FrameKind::LedStatus: emit switchStatus(std::get<panel::LedMasks>(report.value)); break;
    case FrameKind::AnalogueReport: emit analogueInputs(std::get<panel::AnalogueInputs>(report.value)); break;
    case FrameKind::Announcement: emit panelAnnounced(std::get<panel::PanelAnnouncement>(report.value)); break;
    default: break;
    }
}

// ------------------------------------------------------------------------------------------
// Small helpers
// ------------------------------------------------------------------------------------------

void CLinkEngine::Box(const std::string& text, const char* caption, PromptIcon icon)
{
    m_prompt.Ask(text, caption, icon, PromptButtons::Ok);
}

PromptAnswer CLinkEngine::Ask(PromptQuestion question, const std::string& text, const char* caption, PromptIcon icon,
                              PromptButtons buttons)
{
    return m_prompt.AskQuestion(question, text, caption, icon, buttons);
}

void CLinkEngine::Finish(ExchangeOutcome outcome)
{
    LinkEvent event(EventKind::ExchangeFinished);
    event.outcome = std::move(outcome);
    Post(std::move(event));
}

void CLinkEngine::Finish(Exchange exchange, ExchangeResult result, std::string sentence)
{
    ExchangeOutcome outcome;
    outcome.exchange = exchange;
    outcome.result = result;
    outcome.sentence = std::move(sentence);
    Finish(std::move(outcome));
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

bool CLinkEngine::ConnectionIdsFit(bool command)
{
    const ConnectionIdProblems problems = CheckConnectionIds();
    if (!problems.Any()) {
        m_shownIdProblem.clear();
        return true;
    }
    const std::string text = problems.Text();
    // Noted before the box is shown: the link tick runs on while a modal box is open.
    const bool shown = text == m_shownIdProblem;
    m_shownIdProblem = text;
    if (command || !shown)
        Box(text, kConnectionIdCaption, PromptIcon::Error);
    // A command needs both; the poll goes out as long as TxId can carry it (an impossible RxId
    // only hides the panel's answers).
    return !command && problems.txId.empty();
}

bool CLinkEngine::SendFrame(CCanInterface* adapter, const CanFrame& frame, bool sendNow, char* errText)
{
    if (m_listenOnly.load()) {
        SetErrText(errText, kErrTextSize, "The link only listens: no frame is sent");
        return false;
    }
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

    // The link starts with no panel heard. This is settled before the open starts the receive
    // thread: a panel that answers at once must not have its status and software version wiped
    // afterwards (a firmware upload would then use the frame layout of version 0.0).
    m_switchCommsTimeout.store(0);
    m_model.SetStatusText(kNoCommsText);
    {
        std::lock_guard lock(m_stateMutex);
        m_state.versionMajor = 0;
        m_state.versionMinor = 0;
    }

    if (m_adapterReady.load()) {
        m_initialiseSentence.clear(); // the open below empties the list
        OnRefreshAdapters();
        OnOpenAdapter();
    } else {
        m_model.SetEnabled(CMonitorModel::kFilterOnBox, false);
        m_model.SetEnabled(CMonitorModel::kAdapterCombo, false);
        m_model.SetEnabled(CMonitorModel::kOpenButton, false);
        m_model.SetEnabled(CMonitorModel::kRefreshButton, false);
        if (initialiseRan) {
            // The window initialises the adapter again at start-up (and at every change of
            // adapter or bit rate): the list keeps one sentence about why it is not ready.
            if (!m_initialiseSentence.empty())
                m_model.RemoveLine(m_initialiseSentence);
            m_initialiseSentence = errText;
            m_model.AddSortedLine(m_initialiseSentence);
        }
        // No adapter is open: the lamp must not say "open, no panel heard".
        SetLinkState(3);
    }
}

void CLinkEngine::OnRefreshAdapters()
{
    if (!m_adapter)
        return;
    char errText[kErrTextSize] = {};
    if (!m_adapter->GetAdapterNames(errText, sizeof errText, m_model.AdapterList())) {
        m_model.AddSortedLine(errText);
        // Nothing to open; an open that works all the same (a name the list did not offer)
        // turns the lamp red again.
        if (!m_thread)
            SetLinkState(3);
    }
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

    // An open that succeeded may still leave the user on a test bus or on a bus the device
    // cannot carry as it is set up: the adapter's sentence stays in the list until it is cleared.
    if (const std::string notice = m_adapter->OpenNotice(); !notice.empty())
        m_model.AddSortedLine(notice);

    SetBusLoadBudget();
    RefreshExchangeIds();
    m_model.SetEnabled(CMonitorModel::kOpenButton, false);
    m_model.SetEnabled(CMonitorModel::kRefreshButton, false);
    m_model.SetEnabled(CMonitorModel::kAdapterCombo, false);
    m_model.SetEnabled(CMonitorModel::kCloseButton, true);

    // The flags are set before the thread starts, so a close that follows at once is not lost.
    m_thread = std::make_unique<ReceiveThread>();
    m_thread->flags = std::make_shared<ThreadFlags>();
    m_thread->flags->open = ++m_opens;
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
    while (count > 0 && !m_switchCommsTimeout.compare_exchange_weak(count, count - 1)) {}
    if (count == 1) {
        m_model.SetStatusText(kNoCommsText);
        SetLinkState(2);
    }
    if (!m_listenOnly.load() && !m_firmwareArmed.load() && m_adapter && ConnectionIdsFit(false)) {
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
        } else {
            // What the device said about itself comes after the frames it received before.
            for (DeviceNotice notice; adapter->TakeDeviceNotice(notice);)
                HandleDeviceNotice(notice, flags->open);
            if (readSincePause) {
                readSincePause = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (flags->run.load() && !m_loadUpdateDue.load()) {
                adapter->WaitCanDevice(kReceiveWaitMs);
            }
        }
        if (m_loadUpdateDue.load())
            UpdateBusLoad();
    }
    flags->alive.store(false);
}

void CLinkEngine::HandleDeviceNotice(const DeviceNotice& notice, std::uint32_t open)
{
    DebugLine("Device notice: %s", notice.sentence.c_str());
    m_model.AddSortedLine(notice.sentence);
    LinkEvent event(EventKind::DeviceNotice);
    event.number = static_cast<std::uint32_t>(notice.kind);
    event.number2 = open;
    event.text = notice.sentence;
    Post(std::move(event));
}

bool CLinkEngine::EndExchangeUnderWay(const std::string& sentence)
{
    std::optional<ExchangeOutcome> outcome;
    if (m_readTimeout->IsRunning()) {
        m_readTimeout->Stop();
        outcome = ExchangeOutcome{};
        outcome->exchange = Exchange::Read;
    } else if (m_writeTimeout->IsRunning()) {
        m_writeTimeout->Stop();
        outcome = ExchangeOutcome{};
        outcome->exchange = Exchange::Write;
    } else if (m_firmwareArmed.exchange(false) || m_firmwareTimeout->IsRunning()) {
        m_firmwareTimeout->Stop();
        {
            std::lock_guard lock(m_stateMutex);
            m_state.firmwareRemaining = 0; // no more chunks go out
        }
        outcome = FirmwareOutcome(ExchangeResult::AdapterError);
    }
    if (!outcome)
        return false;
    outcome->result = ExchangeResult::AdapterError;
    outcome->sentence = sentence;
    Box(sentence, "CAN Interface Error", PromptIcon::Error);
    Finish(std::move(*outcome));
    return true;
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
    using panel::FrameKind;
    const panel::DecodedFrame decoded = panel::DecodePanelFrame(frame);
    // Any announcement on an exchange identifier shows that the panel is there, valid or not.
    if (decoded.kind == FrameKind::Announcement)
        m_switchCommsTimeout.store(5);
    if (!decoded.Ok()) {
        if (decoded.problem == panel::FrameProblem::ShortFrame)
            DebugLine("Frame %d refused: %d bytes are too few", frame.data[0], frame.length);
        return;
    }
    if (panel::IsPanelReport(decoded.kind) || decoded.kind == FrameKind::Announcement) {
        PostReport(decoded);
        return;
    }
    // A link that only listens takes no part in another program's exchange with the panel: it
    // neither stores the blocks nor answers the acknowledgments and the bootloader.
    if (m_listenOnly.load() && decoded.kind != FrameKind::Status)
        return;
    switch (decoded.kind) {
    case FrameKind::Status: HandleStatusFrame(std::get<panel::PanelStatus>(decoded.value)); break;
    case FrameKind::BlockEnd: HandleBlockEnd(adapter, std::get<panel::BlockEnd>(decoded.value)); break;
    case FrameKind::Acknowledgment:
        HandleAcknowledgment(adapter, std::get<panel::Acknowledgment>(decoded.value));
        break;
    case FrameKind::ConfigData:
    case FrameKind::AdminData: HandleBlockData(std::get<panel::BlockData>(decoded.value)); break;
    case FrameKind::BootloaderComplete:
    case FrameKind::BootloaderBlockRequest:
    case FrameKind::BootloaderProgRequest:
    case FrameKind::BootloaderConfirmTool:
    case FrameKind::BootloaderSeek: HandleBootloaderFrame(adapter, decoded, frame); break;
    default: break;
    }
}

void CLinkEngine::HandleOtherFrame(const CanFrame& frame)
{
    if (frame.length == 0 || frame.data[0] != panel::kAnnouncement)
        return;
    const panel::DecodedFrame decoded = panel::DecodePanelFrame(frame);
    if (decoded.Ok())
        PostReport(decoded);
}

void CLinkEngine::HandleStatusFrame(const panel::PanelStatus& status)
{
    const std::uint8_t product = status.product;
    const int major = status.versionMajor;
    const int minor = status.versionMinor;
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
