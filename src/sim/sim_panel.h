#pragma once
// A simulated switch panel (PXU1, PXU2 or KLB) that speaks the panel side of the CAN protocol:
// status and announcement frames, block reads and writes with their acknowledgments, reset,
// LED test, switch and analogue reports, the PXU1 firmware push and the PXU2 bootloader
// dialogue. It keeps its own admin and configuration memory and its own firmware.
//
// Threading: Receive() only queues the frame; one worker thread owned by the panel handles
// every received frame and runs all timing (periodic status and reports, paced data streams,
// bootloader requests and their time-outs). The sink is called on that worker thread only, in
// transmit order, and never while the panel's state lock is held, so a sink may call back into
// the panel. Every other public member is safe to call from any thread.
#include "can/can_interface.h"
#include "config/config_image.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SimPanelOptions {
    std::uint8_t productCode = 4; // 1 = PXU1, 4 = PXU2, 5 = KLB
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 12;
    // Period of the unsolicited status frame; 0 = status only in answer to polls.
    std::uint32_t statusPeriodMs = 1000;
    // Announcement (d0 = 15) on Send ID 1 at power-on and after every restart.
    bool announce = true;
    // Gap between the frames of a block sent in answer to a read request; 0 = back to back. The
    // gap counts from the frame before, so a late thread never sends the frames it owes at once.
    std::uint32_t streamGapUs = 200;
    // The bit rate of the bus the panel is on (bit/s): no frame leaves sooner after the one
    // before than that one takes on the wire. 0: a bus without bit timing (in the same process).
    std::uint32_t bitRate = 0;
    // Switch and analogue reports (frames 7, 8, 9, 10, 54) as the configuration's update
    // settings ask for them. Off: only the LED test is still answered with frame 10.
    bool switchReports = true;
    // The configuration's CAN export messages (full layout, firmware 0.11 and later): sent on
    // change and/or periodically as their settings say.
    bool exportMessages = true;
    // PXU2 and KLB: seek frames the bootloader sends after power-on or reset before it starts
    // the normal firmware; 0 = no bootloader phase.
    int bootloaderSeeks = 3;
    std::uint32_t bootloaderSeekPeriodMs = 100;
    // Bootloader: how long it waits for each host answer (or a requested block) before asking
    // again, and how many times it asks again before it gives up and starts the old firmware.
    std::uint32_t bootloaderReplyTimeoutMs = 1000;
    int bootloaderRetries = 3;
};

enum class SimPanelMode { Off, Normal, Bootloader };

// One CAN export message as the panel sends it now (config/export_frames.h makes its bytes).
struct SimExportView {
    bool sent = false; // enabled, with an identifier that fits its frame kind
    std::uint32_t id = 0;
    bool extended = false;
    bool onChange = false;
    std::uint32_t periodMs = 0; // 0: not periodic
    std::array<std::uint8_t, 8> data{};
    bool operator==(const SimExportView&) const = default;
};

// What a picture of the panel shows: whether it is on, each switch's position and name, the
// LEDs it lights (bit n = switch n + 1) and the export messages it sends.
struct SimPanelView {
    bool running = false;
    std::array<std::uint8_t, kSwitchCount> positions{};
    std::array<std::string, kSwitchCount> names{};
    std::uint32_t greenLeds = 0;
    std::uint32_t redLeds = 0;
    std::array<SimExportView, kExportCount> exports{};
    bool operator==(const SimPanelView&) const = default;
};

// Bootloader progress, for observation.
enum class SimBootStage { Idle, Seeking, ConfirmTool, ProgDetails, Blocks };

// What the panel has seen and done; a snapshot is handed out by Stats().
struct SimPanelStats {
    SimPanelMode mode = SimPanelMode::Off;
    SimBootStage bootStage = SimBootStage::Idle;
    std::uint64_t framesReceived = 0; // every frame handed to Receive() while running
    std::uint64_t framesSent = 0; // every frame handed to the sink
    int powerOns = 0; // Start() and PowerCycle()
    int resets = 0; // reset frames accepted
    int pollsAnswered = 0;
    int statusSent = 0; // all status frames, polled or periodic
    int announcementsSent = 0;
    int badChecksumRequests = 0; // request / reset frames ignored for a bad checksum
    int blocksServed = 0; // blocks sent in answer to read requests
    int blocksAccepted = 0; // configuration and admin blocks written and stored
    int blocksRejected = 0;
    int lastAckKind = -1; // d1 and d2 of the last acknowledgment sent, -1 = none
    int lastAckResult = -1;
    int ledTests = 0;
    std::uint32_t ledMaskA = 0; // masks of the last LED test frame (green, red)
    std::uint32_t ledMaskB = 0;
    int firmwareChunksAccepted = 0; // PXU1 chunks
    int firmwareChunksRejected = 0;
    int firmwareUpdates = 0; // complete images verified and recorded
    int firmwareRejected = 0; // images refused at the final check
    int bootSeeksSent = 0;
    int bootDeclines = 0;
    int bootBlockRequests = 0; // 248 frames sent, re-requests included
    int bootBlockRetries = 0; // re-requests of a bad or missing block
    int bootAborts = 0; // dialogues abandoned (no answer, bad details, ...)
    int exportsSent = 0; // export message frames, periodic and on change
};

class CSimPanel {
public:
    explicit CSimPanel(const SimPanelOptions& options = {});
    ~CSimPanel(); // stops the worker
    CSimPanel(const CSimPanel&) = delete;
    CSimPanel& operator=(const CSimPanel&) = delete;

    const SimPanelOptions& Options() const { return options_; }

    // Where transmitted frames go. Set it before Start(); may be changed later (thread-safe).
    void SetSink(std::function<void(const CanFrame&)> sink);
    // A frame seen on the bus. Queued for the worker; frames arriving while the panel is off
    // are lost, as on a real bus.
    void Receive(const CanFrame& frame);

    // Power on: starts the worker; a PXU2/KLB with bootloaderSeeks > 0 begins in its
    // bootloader. Returns false if already running.
    bool Start();
    // Power off: ends the worker; pending frames are dropped. Memory and firmware are kept.
    void Stop();
    bool Running() const;
    // Off and on again (the same as a reset frame, without the frame).
    void PowerCycle();

    // The panel's memory. The default is ResetToDefaults(), with the reduced layout marker
    // (byte 17 = 0) for firmware before 0.11.
    ConfigImage Memory() const;
    void SetMemory(const ConfigImage& image);
    // The firmware image the panel runs: empty until an update has been verified.
    std::vector<std::uint8_t> Firmware() const;

    // The stats as of the frames the panel has handed out. A round of frames that is being handed
    // out is waited for, so that whoever has seen a frame of the panel also sees what the panel did
    // to send it (called on the panel's own worker thread it answers at once).
    SimPanelStats Stats() const;
    // Waits until `done` holds for the current stats (checked after every change), or until
    // `timeout` passes. Returns whether it held.
    bool WaitUntil(const std::function<bool(const SimPanelStats&)>& done, std::chrono::milliseconds timeout) const;

    // Switch n = 0..19 (out-of-range numbers are ignored).
    void PressSwitch(int n);
    void ReleaseSwitch(int n);
    int SwitchPosition(int n) const;
    // The switches and LEDs as the panel shows them now.
    SimPanelView View() const;
    // Called whenever what View() returns has changed (positions, names, LEDs, power), on the
    // panel's worker thread or, for Stop(), on the caller's; never while the panel's state lock
    // is held. Setting another observer (or none) waits for a call in progress to end, so once
    // SetObserver(nullptr) has returned the old observer is not called again.
    void SetObserver(std::function<void()> observer);
    // Analogue inputs 1-3 and the battery byte (d7 of frame 54; the utility shows it x 4).
    void SetAnalogueInputs(std::uint16_t input1, std::uint16_t input2, std::uint16_t input3, std::uint8_t batteryRaw);

    // Fault switches.
    // The panel ignores every frame it receives (its own periodic frames go on).
    void SetNoAnswer(bool on);
    // The panel transmits nothing at all (it still handles what it receives).
    void SetSilent(bool on);
    // The next `count` blocks sent in answer to read requests carry a wrong block checksum.
    void CorruptNextBlocks(int count);
    // The next `count` block ends received (configuration, admin, firmware chunk or image)
    // are answered with `result` (1 checksum, 2 length, 3 unknown) and nothing is stored.
    void RejectNextWrites(int count, std::uint8_t result = 1);

    // Bootloader replies arrive on this identifier.
    static constexpr std::uint32_t kBootloaderHostId = 0x790;

    // How long `frame` takes on a bus at `bitRate` (bit/s), stuff bits of the worst case
    // included; zero for 0 (no bit timing).
    static std::chrono::steady_clock::duration WireTime(const CanFrame& frame, std::uint32_t bitRate);

private:
    struct Chunked; // write reception state
    struct Event {
        enum Kind { Frame, Wake } kind;
        CanFrame frame;
    };
    using Clock = std::chrono::steady_clock;

    void WorkerMain();
    void Wake();
    // All of the following run with stateMutex_ held.
    void PublishLocked();
    void PowerOnLocked();
    void EnterNormalLocked();
    void HandleFrameLocked(const CanFrame& frame);
    void HandleCommandLocked(const CanFrame& frame);
    void HandleLedTestLocked(const CanFrame& frame);
    void HandleReadRequestLocked(bool admin);
    void HandleDataFrameLocked(const CanFrame& frame);
    void HandleBlockEndLocked(const CanFrame& frame);
    void HandleFirmwareDataLocked(const CanFrame& frame);
    void HandleChunkEndLocked(const CanFrame& frame);
    void HandleFirmwareEndLocked(std::uint32_t length, std::uint16_t checksum);
    void RunTimersLocked(Clock::time_point now);
    Clock::time_point NextDeadlineLocked() const;
    bool SendLocked(const CanFrame& frame, bool stream = false);
    CanFrame PanelFrameLocked(std::uint8_t command) const;
    void SendStatusLocked();
    void SendAnnouncementLocked();
    void SendAckLocked(std::uint8_t kind, std::uint8_t result);
    void SendReportsLocked(bool analogue);
    void SendLedStatusLocked();
    void OnChangeReportLocked(bool analogueChanged);
    void ScheduleReportsLocked(Clock::time_point now);
    // Export messages: their current views, the on-change sending after the inputs changed,
    // and the periodic schedule (restarted whenever the configuration changes).
    SimExportView ExportViewLocked(int exp) const;
    void SendExportLocked(const SimExportView& view);
    void ExportsOnChangeLocked();
    void ScheduleExportsLocked(Clock::time_point now);
    bool ConsumeRejectLocked(std::uint8_t& result);
    void ResetSwitchesLocked();
    void LocalLedMasks(std::uint32_t& green, std::uint32_t& red) const;
    SimPanelView ViewLocked() const;
    // True (once) when the view differs from the one last handed to the observer.
    bool ViewChangedLocked();
    void NotifyObserver();
    // Bootloader.
    void HandleBootReplyLocked(const CanFrame& frame);
    void BootSendRequestLocked();
    void BootAbortLocked();
    void BootRequestBlockLocked(bool retry);
    void BootBlockEndLocked(const CanFrame& frame);
    void BootCompleteLocked();

    bool IsOnId(const CanFrame& frame, int panelId) const;
    int BytesPerFrame() const;
    bool FullLayout() const;
    std::size_t ConfigLength() const;

    const SimPanelOptions options_;

    // Queue from Receive() to the worker.
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<Event> queue_;
    bool stopRequested_ = false;
    bool accepting_ = false; // the panel is on: received frames are queued

    std::mutex sinkMutex_;
    std::function<void(const CanFrame&)> sink_;

    std::mutex observerMutex_;
    std::function<void()> observer_;

    std::mutex lifeMutex_; // serialises Start/Stop
    std::thread worker_;

    // Everything below is guarded by stateMutex_.
    mutable std::mutex stateMutex_;
    mutable std::condition_variable changedCv_;
    SimPanelStats stats_;
    SimPanelStats published_; // stats_ as of the last frames handed to the sink
    bool delivering_ = false; // the worker is handing a round of frames to the sink
    std::thread::id deliveringThread_;
    ConfigImage memory_;
    std::vector<std::uint8_t> firmware_;
    struct Outgoing {
        CanFrame frame;
        bool stream = false; // a frame of a block being read out: the stream gap comes before it
    };
    std::vector<Outgoing> outbox_; // frames to hand to the sink after unlocking
    // When the frame handed out last has left the bus (worker thread only).
    Clock::time_point busFreeAt_{};
    // When the frame handed out last was handed out (worker thread only).
    Clock::time_point lastSentAt_{};
    std::deque<CanFrame> stream_; // paced frames of a block being read out
    Clock::time_point nextStreamAt_{};
    Clock::time_point nextStatusAt_{};
    Clock::time_point nextReportAt_{};
    bool reportsScheduled_ = false;
    std::array<Clock::time_point, kExportCount> nextExportAt_{};
    std::array<bool, kExportCount> exportScheduled_{};
    std::array<std::array<std::uint8_t, 8>, kExportCount> exportLastSent_{};
    bool running_ = false;
    bool noAnswer_ = false;
    bool silent_ = false;
    int corruptBlocks_ = 0;
    int rejectWrites_ = 0;
    std::uint8_t rejectResult_ = 1;

    std::array<std::uint8_t, kSwitchCount> positions_{};
    std::array<bool, kSwitchCount> held_{};
    std::array<std::uint16_t, 3> analogue_{};
    std::uint8_t battery_ = 0;
    bool ledTestActive_ = false;
    SimPanelView observedView_; // the view as of the last observer call

    std::unique_ptr<Chunked> rx_;

    // Bootloader dialogue.
    Clock::time_point bootDeadline_{};
    bool bootWaiting_ = false;
    int bootTries_ = 0; // requests sent for the current step
    std::uint32_t bootLength_ = 0;
    std::uint16_t bootCrc_ = 0;
    int bootBlockCount_ = 0;
    int bootBlock_ = 0;
    std::vector<std::uint8_t> bootImage_;
    std::array<std::uint8_t, 256> bootBlockBuf_{};
    std::uint64_t bootSeqSeen_ = 0; // bit s = HOST_PACKET_DATA s received
    std::uint8_t bootSeekFrame_[8] = {};
};

// One line for an export message the panel sends: "Export 2: 0x18FF1234 29-bit, every 100 ms and
// on change: 01 02 03 04 05 06 07 08"; "" when export `exp` (0-7) is not sent.
std::string SimExportLine(int exp, const SimExportView& view);

// The panel's product code for a product name ("PXU1", "PXU2", "KLB"); 0 for any other text.
std::uint8_t SimProductCode(const std::string& name);
// The product name for a code ("PXU1", "PXU2", "KLB"; "?" otherwise).
const char* SimProductName(std::uint8_t code);
// Parses "major.minor" (e.g. "0.12"); false when the text is not two numbers 0-255.
bool ParseSimVersion(const std::string& text, std::uint8_t& major, std::uint8_t& minor);
