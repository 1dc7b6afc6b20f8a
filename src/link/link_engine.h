#pragma once
// The device link of the Monitor page: it owns the CAN adapter, the receive thread, the link's
// timers, the panel protocol (configuration read and write, reset, LED test, supervision) and
// the firmware update, and reports to its owner through Qt signals.
//
// Use
//   CLinkEngine engine(image, prompt, factory); // e.g. CreateAdapter of the adapter catalogue;
//                                               // reads "PacketDelayMs" here
//   connect(&engine, &CLinkEngine::readCompleted, ...);
//   engine.InitialiseInterface();               // build, initialise and open the adapter
//   engine.DeviceRead();                        // ... results arrive as signals and boxes
//
// Nothing happens on the bus before InitialiseInterface(). The engine keeps running its timers
// after a close (the link tick polls a closed adapter and lets the silence count-down end);
// Shutdown() stops the link tick and releases the adapter, InterfaceChanged() also builds a new
// adapter from the settings a moment later. The destructor stops and joins every receive thread
// (a box that the prompt holds open on that thread must be answered first) and writes the
// debug line "~CCanMonitor()".
//
// Threads. The engine lives on the thread that constructs it (the user-interface thread, which
// must run a Qt event loop). Every public operation must be called on that thread; the model
// (Model()) may be read from anywhere. While an adapter is open a receive thread (a std::thread)
// reads frames, lists them, routes them and answers the panel where the protocol says so.
//  - Every signal is emitted on the engine's thread, in the order the events were posted, from a
//    mutex-guarded queue of plain event structs (drained one event at a time, so a nested event
//    loop inside a slot keeps the order).
//  - Boxes go through the IPrompt given at construction. Boxes raised while handling a received
//    frame are raised on the receive thread and hold it until answered; the engine never holds
//    a lock while a box is open or while it sleeps between frames. A box is always raised
//    before the event that follows it is posted, and a received frame is listed before it is
//    handled.
//  - The configuration image is touched on the engine's thread only: a block read from the panel
//    travels to it inside its event and is copied into the image just before readCompleted()
//    (configuration) or in order before the next request (admin). Blocks are sent (SendBlock)
//    on the engine's thread only; the receive thread asks for them through the event queue.
//  - The receive thread matches the image's four exchange identifiers through a copy that the
//    engine's thread refreshes at every operation and every 100 ms load tick;
//    RefreshExchangeIds() refreshes it at once after the image was changed from outside.
//
// Events:
//   readCompleted()              a configuration block was read into the image
//   linkStateChanged(state)      1 panel talking, 2 open/no panel, 3 no adapter open (none
//                                configured, or initialising, listing or opening failed)
//   exchangeTimedOut()           read, write or firmware exchange unanswered
//   firmwareProgress(percent)
//   firmwareLoaded(size, crc32)  a firmware file passed its checks and is about to be sent
//                                (before its first progress)
//   writeAcknowledged()          the panel accepted a configuration block
// and the panel's reports, each decoded once by panel::DecodePanelFrame (panel_protocol.h)
// and carried as its typed value (registered as Qt metatypes, so queued connections work too):
//   switchStatus(LedMasks)                the panel's LED status, on an exchange identifier
//   panelAnnounced(PanelAnnouncement)     a valid announcement on any identifier
//   switchData8(SwitchPositions)          positions of switches 1-16, on an exchange identifier
//   switchData9(SwitchPositions)          positions of switches 17-20, on an exchange identifier
//   switchStateMask(SwitchStateMask)      the legacy on/off mask, on an exchange identifier
//   analogueInputs(AnalogueInputs)        the analogue report (the Misc page shows it)
// A frame too short for its layout is dropped before it becomes an event.
//   exchangeFinished(outcome)    how a read, write, reset, LED test or firmware upload ended
//                                (exchange_outcome.h): one per operation, after its boxes and
//                                other events
//   deviceNotice(notice, ended)  the open device went down, came back up or went away
//                                (can_interface.h); its sentence is also in the Monitor list.
//                                A device that went down or away ends the exchange under way as
//                                an adapter error, with a box of that sentence (`ended` is true
//                                then); one that went away is closed (link state 3).
#include "can/can_interface.h"
#include "config/config_image.h"
#include "config/prompt.h"
#include "link/exchange_outcome.h"
#include "link/monitor_model.h"
#include "link/panel_protocol.h"

#include <QMetaType>
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CFramePacer;
class CLinkTimeout;

// Builds the adapter for the "Adapter" setting; null for a name it does not know. The engine
// calls it whenever it (re)builds its adapter; the program's own is CreateAdapter of
// adapters/adapter_catalogue.h.
using AdapterFactory = std::function<std::unique_ptr<CCanInterface>(const std::string& adapterSetting)>;

// Intervals and pauses of the link. The defaults are the product's; tests shorten them.
struct LinkTimings {
    int linkTickMs = 1000; // the link tick: silence count-down and poll frame
    int readTimeoutMs = 10000; // no block end after a read request
    int writeTimeoutMs = 1000; // no acknowledgment after the last frame of a block
    int firmwareTimeoutMs = 2000; // no acknowledgment during a firmware update
    int loadTickMs = 100; // the bus-load update
    int reinitDelayMs = 1000; // from InterfaceChanged to the new adapter
    int firstPacketPauseMs = 20; // after data frame 0 of a block
    int blockEndPauseMs = 10; // before a block end frame, and before a bootloader block's end
    int closeWaitStepMs = 10; // stop handshake: steps of this length ...
    int closeWaitSteps = 100; // ... at most this many
    // Pauses between frames go through this function (milliseconds); empty = really sleep.
    std::function<void(int)> sleep;
};

class CLinkEngine : public QObject {
    Q_OBJECT
public:
    CLinkEngine(ConfigImage& image, IPrompt& prompt, AdapterFactory factory, LinkTimings timings = {},
                QObject* parent = nullptr);
    ~CLinkEngine() override;

    CMonitorModel& Model() { return m_model; }

    // Adapter life cycle (page creation, "Refresh", "Open", "Close").
    void InitialiseInterface();
    void OnRefreshAdapters();
    void OnOpenAdapter();
    void OnCloseAdapter();

    // Page operations.
    void Shutdown();
    void DeviceRead();
    void DeviceWrite(bool withAdmin);
    void DeviceReset();
    // True when the upload is under way (the panel or its bootloader is being served); false
    // when it ended at once (no adapter, a file it refuses, the question declined, ...). Either
    // way its outcome follows through exchangeFinished.
    bool UploadFirmware(const std::string& path);
    void SetLeds(std::uint32_t maskA, std::uint32_t maskB);
    void InterfaceChanged();
    void PageHidden();
    void PageShown();

    // A link that only listens sends nothing at all: no poll on the link tick, no answer to the
    // panel's bootloader (exchanges are not started on it). Off by default, as on the Monitor
    // page; a program that logs the bus turns it on.
    void SetListenOnly(bool on) { m_listenOnly.store(on); }

    // View refresh of the Monitor page ("Monitor On" handler).
    void OnMonitorOn();
    // Takes the image's exchange identifiers into use at once (after an outside change).
    void RefreshExchangeIds();

    // State, for the page, the command line and tests (IsReceiving on the engine's thread only).
    int LinkState() const { return m_linkState.load(); }
    bool AdapterReady() const { return m_adapterReady.load(); }
    bool IsReceiving() const; // a receive thread is running
    bool FirmwareArmed() const { return m_firmwareArmed.load(); }
    int SwitchCommsTimeout() const { return m_switchCommsTimeout.load(); }
    std::uint32_t PacketDelayMs() const { return m_packetDelayMs; }
    std::uint32_t LoadBudget() const { return m_loadBudget.load(); }
    void PanelVersion(int& major, int& minor) const;
    int AttemptsLeft() const;

    // Bus bits per 100 ms at the panel's bus speed (configuration byte 588); run at each open.
    void SetBusLoadBudget();

signals:
    void readCompleted();
    void switchStatus(const panel::LedMasks& leds);
    void linkStateChanged(int state);
    void exchangeTimedOut();
    void firmwareProgress(int percent);
    void firmwareLoaded(quint32 size, quint32 crc32);
    void writeAcknowledged();
    void panelAnnounced(const panel::PanelAnnouncement& announcement);
    void switchData8(const panel::SwitchPositions& positions);
    void switchData9(const panel::SwitchPositions& positions);
    void switchStateMask(const panel::SwitchStateMask& states);
    void analogueInputs(const panel::AnalogueInputs& inputs);
    void exchangeFinished(const ExchangeOutcome& outcome);
    void deviceNotice(const DeviceNotice& notice, bool exchangeEnded);

private slots:
    void drainEvents();
    void onLinkTick();
    void onLoadTick();
    void onReinitTimer();

private:
    enum class EventKind {
        ReadCompleted,
        LinkState,
        TimedOut,
        FirmwareProgress,
        WriteAcknowledged,
        FirmwareLoaded,
        PanelReport, // a decoded report or announcement, emitted as its own signal
        ExchangeFinished,
        DeviceNotice, // the device went down, came back or went away (number: the kind)
        // internal: work handed to the engine's thread
        SendFirmwareChunk,
        SendFirmwareBlock,
        StoreAdminBlock,
        SendBlock
    };
    struct LinkEvent {
        explicit LinkEvent(EventKind k = EventKind::TimedOut) : kind(k) {}
        EventKind kind;
        // State, percent, block type or number, or a firmware file's size (number) and CRC-32
        // (number2).
        std::uint32_t number = 0;
        std::uint32_t number2 = 0;
        panel::DecodedFrame report; // PanelReport
        std::vector<std::uint8_t> data; // a block read from the panel
        ExchangeOutcome outcome; // ExchangeFinished
        std::string text; // DeviceNotice: the sentence
    };
    struct ThreadFlags {
        std::atomic<bool> run{true};
        std::atomic<bool> alive{true};
        std::uint32_t open = 0; // which open of the adapter the thread reads (m_opens then)
    };
    struct ReceiveThread {
        std::shared_ptr<ThreadFlags> flags;
        std::shared_ptr<CCanInterface> adapter; // the adapter it reads, to wake it from a wait
        std::thread thread;
        // Clears the run flag and ends the thread's wait for a frame.
        void Stop()
        {
            flags->run.store(false);
            adapter->WakeCanDevice();
        }
    };
    // Protocol state shared by both threads; guarded by m_stateMutex.
    struct ProtocolState {
        int attemptsLeft = 3;
        int currentBlockType = 43;
        bool writeWithAdmin = false; // the write under way began with the admin block
        int versionMajor = 0;
        int versionMinor = 0;
        std::vector<std::uint8_t> rxBuffer;
        std::vector<std::uint8_t> firmware;
        std::size_t firmwareCursor = 0;
        std::uint32_t firmwareLength = 0;
        std::uint32_t firmwareRemaining = 0;
        std::uint16_t firmwareFrameCounter = 0;
        int lastProgress = 0;
    };

    // Event queue.
    void Post(LinkEvent event);
    void Post(EventKind kind, std::uint32_t number = 0, std::uint32_t number2 = 0);
    void PostReport(const panel::DecodedFrame& report);
    void HandleEvent(LinkEvent& event);
    void EmitReport(const panel::DecodedFrame& report);

    // Sending.
    CanFrame PrepareTxFrame() const;
    // False when the connection identifiers of the settings are impossible for their width. A
    // command (`command` true) then shows why in a box every time; the link tick shows it once
    // until the settings change. Engine's thread only.
    bool ConnectionIdsFit(bool command);
    bool SendFrame(CCanInterface* adapter, const CanFrame& frame, bool sendNow, char* errText);
    // A pause of `ms` after the pacer's last write call (through m_timings.sleep when set).
    void Pause(CFramePacer& pacer, int ms) const;
    void SetLinkState(int state);
    void Box(const std::string& text, const char* caption, PromptIcon icon);
    PromptAnswer Ask(PromptQuestion question, const std::string& text, const char* caption, PromptIcon icon,
                     PromptButtons buttons);
    // Posts how an exchange ended (after everything it posted before).
    void Finish(ExchangeOutcome outcome);
    void Finish(Exchange exchange, ExchangeResult result, std::string sentence = {});
    // The outcome of a firmware upload with the image's size and CRC-32 filled in.
    ExchangeOutcome FirmwareOutcome(ExchangeResult result, std::string sentence = {}) const;

    // Receive thread.
    void MonitorThread(std::shared_ptr<ThreadFlags> flags, std::shared_ptr<CCanInterface> adapter);
    bool IsExchangeFrame(const CanFrame& frame);
    void HandlePanelFrame(CCanInterface* adapter, const CanFrame& frame);
    void HandleOtherFrame(const CanFrame& frame);
    void UpdateBusLoad();
    void HandleDeviceNotice(const DeviceNotice& notice, std::uint32_t open);
    // Ends the read, write or firmware upload under way as an adapter error with `sentence` (box
    // and outcome); false when none was under way. Engine's thread only.
    bool EndExchangeUnderWay(const std::string& sentence);
    void HandleStatusFrame(const panel::PanelStatus& status);
    void HandleBlockData(const panel::BlockData& data);
    void HandleBlockEnd(CCanInterface* adapter, const panel::BlockEnd& end);
    void HandleAcknowledgment(CCanInterface* adapter, const panel::Acknowledgment& ack);
    void AckFailure(std::uint8_t kind, const std::string& text, PanelRefusal refusal);
    // A bootloader request, decoded; `request` is the frame itself, whose identifier flags,
    // length and unread bytes the answer keeps.
    void HandleBootloaderFrame(CCanInterface* adapter, const panel::DecodedFrame& decoded, const CanFrame& request);
    void StopThread(bool wait);
    void ReapThreads(bool block);

    // Exchange steps.
    void RequestBlock(CCanInterface* adapter, std::uint8_t command);
    void SendBlock(int type);
    void RetrySendBlock();
    // Sends the reset frame; false (box shown) when there is no adapter or it refused the frame,
    // with the adapter's sentence in `sentence` when given.
    bool ResetDevice(CCanInterface* adapter, std::string* sentence = nullptr);
    void SendFirmwareChunk();
    void SendFirmwareBlock(int block);
    void OnReadTimeout();
    void OnWriteTimeout();
    void OnFirmwareTimeout();
    void ClearMonitorAndRefresh();

    ConfigImage& m_image;
    IPrompt& m_prompt;
    AdapterFactory m_factory;
    LinkTimings m_timings;
    CMonitorModel m_model;

    std::shared_ptr<CCanInterface> m_adapter; // engine's thread only
    std::atomic<bool> m_adapterReady{false};
    std::atomic<int> m_linkState{2};
    std::atomic<int> m_switchCommsTimeout{0};
    std::atomic<bool> m_firmwareArmed{false};
    std::atomic<std::uint32_t> m_rxBits{0};
    std::atomic<std::uint32_t> m_txBits{0};
    std::atomic<bool> m_loadUpdateDue{false};
    std::atomic<std::uint32_t> m_loadBudget{1};
    std::array<std::atomic<std::uint32_t>, 4> m_exchangeIds{};
    std::uint32_t m_packetDelayMs = 2;
    std::atomic<bool> m_listenOnly{false};
    // The connection identifier problem last shown (engine's thread only); empty when none.
    std::string m_shownIdProblem;
    // The sentence of the last initialisation that failed, while it is in the list (engine's
    // thread only): initialising again replaces it rather than adding it a second time.
    std::string m_initialiseSentence;

    mutable std::mutex m_stateMutex;
    ProtocolState m_state;

    std::mutex m_eventMutex;
    std::deque<LinkEvent> m_events;
    std::atomic<bool> m_wakePending{false};

    std::unique_ptr<ReceiveThread> m_thread;
    std::uint32_t m_opens = 0; // successful opens so far (engine's thread only)
    std::vector<std::unique_ptr<ReceiveThread>> m_lingering; // told to stop, not yet ended

    QTimer m_linkTick;
    QTimer m_loadTick;
    QTimer m_reinitTimer;
    CLinkTimeout* m_readTimeout = nullptr;
    CLinkTimeout* m_writeTimeout = nullptr;
    CLinkTimeout* m_firmwareTimeout = nullptr;
};

Q_DECLARE_METATYPE(panel::LedMasks)
Q_DECLARE_METATYPE(panel::PanelAnnouncement)
Q_DECLARE_METATYPE(panel::SwitchPositions)
Q_DECLARE_METATYPE(panel::SwitchStateMask)
Q_DECLARE_METATYPE(panel::AnalogueInputs)
Q_DECLARE_METATYPE(DeviceNotice)
