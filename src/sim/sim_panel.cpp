// CSimPanel: its life cycle and worker, its memory, and the exchange with the host (status,
// announcements, block reads and writes, the PXU1 firmware chunks). Switches, LEDs and reports
// are in sim_panel_reports.cpp, the PXU2 bootloader in sim_panel_bootloader.cpp.
#include "sim/sim_panel.h"
#include "sim/sim_panel_codes.h"

#include "config/debug_log.h"
#include "config/export_frames.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Receive drops any frame arriving while the queue already holds this many.
constexpr std::size_t kMaxQueuedFrames = 100000; // like a receive overflow of real hardware
// Bit 31 of a stored panel identifier marks a 29-bit identifier.
constexpr std::uint32_t kExtendedMarker = 0x80000000u;

using namespace sim_codes;

// Checksum of d0..d5 followed by two zero bytes, the form that request frames carry.
std::uint16_t FrameChecksum(const std::uint8_t* data)
{
    // Bytes 6 and 7 stay zero, so the sum covers the frame as it was before its own checksum was
    // written.
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, data, 6);
    return ComputeChecksum(bytes, 8);
}

bool FrameChecksumOk(const CanFrame& frame)
{
    // A frame shorter than 8 bytes fails, since the checksum sits in bytes 6 and 7, low byte
    // first.
    return frame.length >= 8 &&
        FrameChecksum(frame.data) == static_cast<std::uint16_t>(frame.data[6] | (frame.data[7] << 8));
}

std::uint16_t LowFirst(const std::uint8_t* p)
{
    // Low byte first: bytes 0x34, 0x12 give 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The identifier and flags a stored panel identifier stands for on the bus.
void StoredToBus(std::uint32_t stored, std::uint32_t& id, bool& extended)
{
    extended = (stored & kExtendedMarker) != 0;
    // Example: stored 0x80000123 gives extended id 0x123; stored 0x00000923 gives standard id
    // 0x123, with the bits above the eleventh dropped.
    id = extended ? (stored & 0x1FFFFFFFu) : (stored & 0x7FFu);
}

} // namespace

// Reception of a block the utility writes (43 or 47 data frames), and of the PXU1 firmware.
struct CSimPanel::Chunked {
    struct Block {
        // Sized to the largest block plus 8 bytes, so a final frame that runs past the block's end
        // still fits.
        std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kConfigBlockSize + 8);
        std::vector<bool> seen = std::vector<bool>(kConfigBlockSize + 8);
        bool overflow = false; // a packet beyond the largest block was received
        std::size_t end = 0; // one past the last byte received

        void Clear()
        {
            std::fill(seen.begin(), seen.end(), false);
            overflow = false;
            end = 0;
        }
        void Put(unsigned packet, const std::uint8_t* bytes, int perFrame)
        {
            // Packet 0 starts a new transfer and drops whatever an earlier one left.
            if (packet == 0)
                Clear();
            const std::size_t offset = static_cast<std::size_t>(packet) * static_cast<std::size_t>(perFrame);
            // A packet number too high for the buffer sets overflow instead of writing, which
            // makes Complete fail for this transfer.
            if (offset + static_cast<std::size_t>(perFrame) > data.size()) {
                overflow = true;
                return;
            }
            for (int i = 0; i < perFrame; ++i) {
                data[offset + i] = bytes[i];
                seen[offset + i] = true;
            }
            // end only grows, so out-of-order packets leave it at the end of the highest packet
            // seen.
            end = std::max(end, offset + static_cast<std::size_t>(perFrame));
        }
        // True when exactly the frames that cover `length` bytes arrived.
        bool Complete(std::size_t length, int perFrame) const
        {
            if (overflow || length > data.size())
                return false;
            // Example: 243 bytes at 4 per frame need 61 frames, so end must be 244; a stray packet
            // 61 or higher moves end to 248 or beyond and fails.
            const std::size_t frames = (length + perFrame - 1) / perFrame;
            if (end != frames * static_cast<std::size_t>(perFrame))
                return false;
            // Each byte of the length must have arrived, since a missing packet in the middle
            // leaves a gap that end alone does not show.
            for (std::size_t i = 0; i < length; ++i)
                if (!seen[i])
                    return false;
            return true;
        }
    };

    Block config;
    Block admin;

    // PXU1 firmware push.
    bool fwActive = false;
    // Counter of the current chunk's first frame; frames of the chunk are indexed relative to it.
    std::uint32_t chunkStartCounter = 0;
    std::vector<std::uint8_t> chunk;
    std::vector<bool> chunkFrames;
    bool chunkOverflow = false;
    // -1 while no frame of the current chunk has arrived; the end of the image requires this
    // state.
    int chunkMaxIndex = -1;
    // Chunks accepted so far, appended in order.
    std::vector<std::uint8_t> fwImage;

    void ClearChunk()
    {
        std::fill(chunkFrames.begin(), chunkFrames.end(), false);
        chunkOverflow = false;
        chunkMaxIndex = -1;
    }
    // Called at power-on and reset, so no transfer survives either.
    void Reset()
    {
        config.Clear();
        admin.Clear();
        fwActive = false;
        chunkStartCounter = 0;
        ClearChunk();
        fwImage.clear();
    }
};

// Any other name gives 0.
std::uint8_t SimProductCode(const std::string& name)
{
    if (name == "PXU1")
        return 1;
    if (name == "PXU2")
        return 4;
    if (name == "KLB")
        return 5;
    return 0;
}

const char* SimProductName(std::uint8_t code)
{
    switch (code) {
    case 1: return "PXU1";
    case 4: return "PXU2";
    case 5: return "KLB";
    default: return "?";
    }
}

// Accepts "major.minor" with one to three digits in each part, each at most 255: "1.12" gives 1
// and 12, while "1.", ".5", "1.256" and "1.2.3" fail and leave both outputs untouched.
bool ParseSimVersion(const std::string& text, std::uint8_t& major, std::uint8_t& minor)
{
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size())
        return false;
    unsigned parts[2] = {};
    const std::string pieces[2] = {text.substr(0, dot), text.substr(dot + 1)};
    for (int i = 0; i < 2; ++i) {
        if (pieces[i].empty() || pieces[i].size() > 3)
            return false;
        for (char c : pieces[i]) {
            if (c < '0' || c > '9')
                return false;
            parts[i] = parts[i] * 10 + static_cast<unsigned>(c - '0');
        }
        if (parts[i] > 255)
            return false;
    }
    major = static_cast<std::uint8_t>(parts[0]);
    minor = static_cast<std::uint8_t>(parts[1]);
    return true;
}

CSimPanel::CSimPanel(const SimPanelOptions& options) : options_(options), rx_(std::make_unique<Chunked>())
{
    // Firmware older than 0.11 keeps the reduced layout, marked by version byte 0, with the
    // checksums recomputed after that change.
    ResetToDefaults(memory_);
    if (!FullLayout()) {
        memory_.ConfigBlock[cfg::kConfigVersion] = 0;
        UpdateChecksums(memory_);
    }
    // The chunk buffer holds the larger chunk size, 2048 bytes, plus slack for a final partial
    // frame; chunkFrames has a flag for any frame index a chunk accepts.
    rx_->chunk.resize(2048 + 8);
    rx_->chunkFrames.resize(2048);
}

CSimPanel::~CSimPanel()
{
    Stop();
}

void CSimPanel::SetSink(std::function<void(const CanFrame&)> sink)
{
    // The worker holds sinkMutex_ while it delivers, so a new sink never replaces the old one in
    // the middle of a batch.
    std::lock_guard<std::mutex> lock(sinkMutex_);
    sink_ = std::move(sink);
}

void CSimPanel::Receive(const CanFrame& frame)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Frames are dropped while the panel is off or the queue is full.
        if (!accepting_ || queue_.size() >= kMaxQueuedFrames)
            return;
        queue_.push_back(Event{Event::Frame, frame});
    }
    queueCv_.notify_one();
}

void CSimPanel::Wake()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // A wake carries no frame; it only makes the worker run its timers, check the view and
        // publish.
        if (!accepting_)
            return;
        queue_.push_back(Event{Event::Wake, CanFrame{}});
    }
    queueCv_.notify_one();
}

bool CSimPanel::Start()
{
    std::lock_guard<std::mutex> life(lifeMutex_);
    // A second Start while the worker runs returns false.
    if (worker_.joinable())
        return false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Frames queued before power-on are discarded.
        queue_.clear();
        stopRequested_ = false;
        accepting_ = true;
    }
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        running_ = true;
        ++stats_.powerOns;
        PowerOnLocked(); // published by the worker once these frames are out
    }
    worker_ = std::thread([this] { WorkerMain(); });
    Wake(); // a first round, so the observer sees the panel on
    return true;
}

void CSimPanel::Stop()
{
    std::lock_guard<std::mutex> life(lifeMutex_);
    if (!worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopRequested_ = true;
        accepting_ = false;
        // Pending events are dropped, and accepting_ false makes Receive and Wake drop any more.
        queue_.clear();
    }
    queueCv_.notify_one();
    // Joined before the state is cleared, so the worker is never in a batch while stream_ and
    // outbox_ are emptied.
    worker_.join();
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        running_ = false;
        stats_.mode = SimPanelMode::Off;
        stats_.bootStage = SimBootStage::Idle;
        stream_.clear();
        outbox_.clear();
        bootWaiting_ = false;
        // PublishLocked also clears delivering_, which releases any Stats call still waiting.
        PublishLocked();
        changed = ViewChangedLocked();
    }
    // Called after stateMutex_ is released, since the observer may call View, which takes that
    // mutex.
    if (changed)
        NotifyObserver();
}

bool CSimPanel::Running() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return running_;
}

void CSimPanel::PowerCycle()
{
    Stop();
    Start();
}

ConfigImage CSimPanel::Memory() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A copy, so the caller holds a snapshot rather than the live memory.
    return memory_;
}

void CSimPanel::SetMemory(const ConfigImage& image)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        memory_ = image;
        // Switch state restarts from the new memory, and in normal mode reports and exports are
        // rescheduled from now.
        ResetSwitchesLocked();
        if (stats_.mode == SimPanelMode::Normal) {
            ScheduleReportsLocked(Clock::now());
            ScheduleExportsLocked(Clock::now());
        }
    }
    // The worker wakes, so the new schedule takes effect and the observer sees the change.
    Wake();
}

std::vector<std::uint8_t> CSimPanel::Firmware() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return firmware_;
}

SimPanelStats CSimPanel::Stats() const
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    const std::thread::id self = std::this_thread::get_id();
    // Waits while the worker is between taking a batch and publishing, so the stats returned match
    // frames that have reached the sink; the worker's own thread, where the observer runs, skips
    // the wait instead of blocking itself.
    changedCv_.wait(lock, [&] { return !delivering_ || deliveringThread_ == self; });
    return published_;
}

bool CSimPanel::WaitUntil(const std::function<bool(const SimPanelStats&)>& done,
                          std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    // done is tested only against published stats, at each publish; false on timeout.
    return changedCv_.wait_for(lock, timeout, [&] { return done(published_); });
}

SimPanelView CSimPanel::View() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return ViewLocked();
}

void CSimPanel::SetObserver(std::function<void()> observer)
{
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_ = std::move(observer);
}

void CSimPanel::NotifyObserver()
{
    std::lock_guard<std::mutex> lock(observerMutex_);
    // observerMutex_ keeps SetObserver from replacing the callback while it runs.
    if (observer_)
        observer_();
}

SimPanelView CSimPanel::ViewLocked() const
{
    SimPanelView view;
    // Follows the mode, not running_: a panel in its bootloader counts as running.
    view.running = stats_.mode != SimPanelMode::Off;
    view.positions = positions_;
    for (int n = 0; n < kSwitchCount; ++n)
        view.names[static_cast<std::size_t>(n)] = GetTextField(
            memory_.ConfigBlock.data(), cfg::kSwitchRecords + cfg::kSwitchRecordSize * n + cfg::kSwitchName);
    // During an LED test the view shows the masks the host sent; otherwise the LEDs follow their
    // configured sources.
    if (ledTestActive_) {
        view.greenLeds = stats_.ledMaskA;
        view.redLeds = stats_.ledMaskB;
    } else {
        LocalLedMasks(view.greenLeds, view.redLeds);
    }
    if (view.running)
        for (int exp = 0; exp < kExportCount; ++exp)
            view.exports[static_cast<std::size_t>(exp)] = ExportViewLocked(exp);
    return view;
}

bool CSimPanel::ViewChangedLocked()
{
    SimPanelView view = ViewLocked();
    // The whole view is compared, so the observer is called only when something it can see has
    // changed.
    if (view == observedView_)
        return false;
    observedView_ = std::move(view);
    return true;
}

void CSimPanel::SetNoAnswer(bool on)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    noAnswer_ = on;
}

void CSimPanel::SetSilent(bool on)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    silent_ = on;
}

void CSimPanel::CorruptNextBlocks(int count)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A negative count acts as zero.
    corruptBlocks_ = std::max(count, 0);
}

void CSimPanel::RejectNextWrites(int count, std::uint8_t result)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    rejectWrites_ = std::max(count, 0);
    rejectResult_ = result;
}

// ---------------------------------------------------------------------------------------------
// Worker

void CSimPanel::WorkerMain()
{
    for (;;) {
        Clock::time_point deadline;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            deadline = NextDeadlineLocked();
        }
        std::deque<Event> batch;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            // Sleeps until the earliest timer or an event; a timer wake leaves the batch empty and
            // only runs timers.
            queueCv_.wait_until(lock, deadline, [&] { return stopRequested_ || !queue_.empty(); });
            if (stopRequested_)
                return;
            // The queue is taken whole, so Receive is never blocked while frames are handled.
            batch.swap(queue_);
        }
        std::vector<Outgoing> out;
        bool viewChanged = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            for (const Event& event : batch) {
                if (event.kind == Event::Frame) {
                    ++stats_.framesReceived;
                    HandleFrameLocked(event.frame);
                }
            }
            RunTimersLocked(Clock::now());
            out.swap(outbox_);
            viewChanged = ViewChangedLocked();
            // From here until PublishLocked, Stats on other threads waits, since stats_ already
            // counts frames not yet at the sink.
            delivering_ = true;
            deliveringThread_ = std::this_thread::get_id();
        }
        if (!out.empty()) {
            std::lock_guard<std::mutex> lock(sinkMutex_);
            for (const Outgoing& outgoing : out) {
                // A frame leaves only once the one before has left the bus, and a frame of a
                // block being read out one stream gap after the frame before it.
                Clock::time_point at = busFreeAt_;
                if (outgoing.stream)
                    at = std::max(at, lastSentAt_ + std::chrono::microseconds(options_.streamGapUs));
                if (at > Clock::now())
                    std::this_thread::sleep_until(at);
                // With no sink the frame is lost but still paces the next one.
                if (sink_)
                    sink_(outgoing.frame);
                // Counted from when the sink has it: whatever the sink does with a frame, the next
                // one reaches it no sooner.
                lastSentAt_ = Clock::now();
                // Example: a standard 8-byte frame is 135 bits, so at 500000 bit/s the bus stays
                // busy for 270 microseconds.
                busFreeAt_ = lastSentAt_ + WireTime(outgoing.frame, options_.bitRate);
            }
        }
        if (viewChanged)
            NotifyObserver();
        // Published only now, so that whatever the stats report has reached the sink.
        std::lock_guard<std::mutex> lock(stateMutex_);
        PublishLocked();
    }
}

void CSimPanel::PublishLocked()
{
    published_ = stats_;
    delivering_ = false;
    changedCv_.notify_all();
}

Clock::time_point CSimPanel::NextDeadlineLocked() const
{
    // With nothing scheduled the worker still wakes once an hour.
    Clock::time_point next = Clock::now() + std::chrono::hours(1);
    // Frames already in the outbox make a turn due at once.
    if (!outbox_.empty())
        return Clock::now();
    if (!stream_.empty())
        next = std::min(next, nextStreamAt_);
    // Status, reports and exports run only in normal mode, the boot deadline only while the
    // bootloader waits.
    if (stats_.mode == SimPanelMode::Normal) {
        if (options_.statusPeriodMs > 0)
            next = std::min(next, nextStatusAt_);
        if (reportsScheduled_)
            next = std::min(next, nextReportAt_);
        for (int exp = 0; exp < kExportCount; ++exp)
            if (exportScheduled_[static_cast<std::size_t>(exp)])
                next = std::min(next, nextExportAt_[static_cast<std::size_t>(exp)]);
    }
    if (stats_.mode == SimPanelMode::Bootloader && bootWaiting_)
        next = std::min(next, bootDeadline_);
    return next;
}

void CSimPanel::RunTimersLocked(Clock::time_point now)
{
    // One frame of a block per turn, the next one a gap later: a late turn sends no frames it
    // owes in a burst (without a gap they go back to back, paced by the bus alone).
    while (!stream_.empty() && now >= nextStreamAt_) {
        SendLocked(stream_.front(), true);
        stream_.pop_front();
        nextStreamAt_ = now + std::chrono::microseconds(options_.streamGapUs);
        if (options_.streamGapUs > 0)
            break;
    }
    if (stats_.mode == SimPanelMode::Normal) {
        if (options_.statusPeriodMs > 0 && now >= nextStatusAt_) {
            SendStatusLocked();
            // The next status is one period after this turn, not after the missed deadline.
            nextStatusAt_ = now + std::chrono::milliseconds(options_.statusPeriodMs);
        }
        if (reportsScheduled_ && now >= nextReportAt_) {
            SendReportsLocked(true);
            ScheduleReportsLocked(now);
        }
        for (int exp = 0; exp < kExportCount; ++exp) {
            const auto e = static_cast<std::size_t>(exp);
            if (!exportScheduled_[e] || now < nextExportAt_[e])
                continue;
            const SimExportView view = ExportViewLocked(exp);
            SendExportLocked(view);
            exportLastSent_[e] = view.data;
            // The period never drops below exports::kMinSendPeriodMs, so a period of 0 sends at
            // that rate.
            nextExportAt_[e] =
                now + std::chrono::milliseconds(std::max<std::uint32_t>(view.periodMs, exports::kMinSendPeriodMs));
        }
    }
    if (stats_.mode == SimPanelMode::Bootloader && bootWaiting_ && now >= bootDeadline_) {
        if (stats_.bootStage == SimBootStage::Seeking) {
            // Each timeout while seeking sends one more request; after bootloaderSeeks requests
            // the panel starts normally.
            if (bootTries_ < options_.bootloaderSeeks)
                BootSendRequestLocked();
            else
                EnterNormalLocked(); // nobody answered: start the firmware the panel has
        } else if (bootTries_ > options_.bootloaderRetries) {
            DebugLine("Simulated panel: bootloader gave up waiting for the host");
            BootAbortLocked();
        } else if (stats_.bootStage == SimBootStage::Blocks) {
            BootRequestBlockLocked(true);
        } else {
            BootSendRequestLocked();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Power, modes, transmission

void CSimPanel::PowerOnLocked()
{
    stream_.clear();
    rx_->Reset();
    ledTestActive_ = false;
    held_.fill(false);
    ResetSwitchesLocked();
    reportsScheduled_ = false;
    exportScheduled_.fill(false);
    bootWaiting_ = false;
    // Product code 1 never enters the bootloader; the others do when bootloaderSeeks is positive.
    if (options_.productCode != 1 && options_.bootloaderSeeks > 0) {
        stats_.mode = SimPanelMode::Bootloader;
        stats_.bootStage = SimBootStage::Seeking;
        bootTries_ = 0;
        BootSendRequestLocked();
    } else {
        EnterNormalLocked();
    }
}

void CSimPanel::EnterNormalLocked()
{
    stats_.mode = SimPanelMode::Normal;
    stats_.bootStage = SimBootStage::Idle;
    bootWaiting_ = false;
    bootImage_.clear();
    const Clock::time_point now = Clock::now();
    if (options_.announce)
        SendAnnouncementLocked();
    if (options_.statusPeriodMs > 0) {
        SendStatusLocked();
        nextStatusAt_ = now + std::chrono::milliseconds(options_.statusPeriodMs);
    }
    ScheduleReportsLocked(now);
    ScheduleExportsLocked(now);
}

std::chrono::steady_clock::duration CSimPanel::WireTime(const CanFrame& frame, std::uint32_t bitRate)
{
    // A bit rate of 0 turns off bus pacing.
    if (bitRate == 0)
        return Clock::duration::zero();
    // Start of frame to the end of the interframe space (47 bits standard, 67 extended, plus the
    // data), and the stuff bits of the worst case, one per four bits of the stuffed part.
    const unsigned data = (frame.flags & kFrameRemote) != 0 ? 0u : std::min<unsigned>(frame.length, 8u) * 8u;
    const bool extended = (frame.flags & kFrameExtended) != 0;
    const unsigned stuffed = (extended ? 54u : 34u) + data;
    // Worked: 8 data bytes give data 64, stuffed 98, bits 47 + 64 + 97/4 = 135.
    const unsigned bits = (extended ? 67u : 47u) + data + (stuffed - 1) / 4;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1000000000ull * bits / bitRate));
}

bool CSimPanel::SendLocked(const CanFrame& frame, bool stream)
{
    // While silent the frame is neither queued nor counted, and callers that count their own kind
    // of frame see false.
    if (silent_)
        return false;
    outbox_.push_back({frame, stream});
    ++stats_.framesSent;
    return true;
}

CanFrame CSimPanel::PanelFrameLocked(std::uint8_t command) const
{
    CanFrame frame;
    bool extended = false;
    // Every panel frame goes out on Send ID 1, standard or extended as its stored value marks it.
    StoredToBus(GetPanelId(memory_, cfg::kSendId1), frame.id, extended);
    frame.flags = extended ? kFrameExtended : 0;
    frame.length = 8;
    frame.data[0] = command;
    return frame;
}

void CSimPanel::SendStatusLocked()
{
    CanFrame frame = PanelFrameLocked(kStatus);
    frame.data[1] = options_.productCode;
    frame.data[2] = options_.versionMajor;
    frame.data[3] = options_.versionMinor;
    if (SendLocked(frame))
        ++stats_.statusSent;
}

void CSimPanel::SendAnnouncementLocked()
{
    CanFrame frame = PanelFrameLocked(kAnnouncement);
    const std::uint32_t receiveId = GetPanelId(memory_, cfg::kReceiveId1);
    // Receive ID 1 exactly as stored, bit 31 included, in bytes 1-4, high byte first.
    frame.data[1] = static_cast<std::uint8_t>(receiveId >> 24);
    frame.data[2] = static_cast<std::uint8_t>(receiveId >> 16);
    frame.data[3] = static_cast<std::uint8_t>(receiveId >> 8);
    frame.data[4] = static_cast<std::uint8_t>(receiveId);
    frame.data[5] = options_.productCode;
    // Checksum of bytes 0-5, placed low byte first.
    const std::uint16_t sum = FrameChecksum(frame.data);
    frame.data[6] = static_cast<std::uint8_t>(sum & 0xFF);
    frame.data[7] = static_cast<std::uint8_t>(sum >> 8);
    if (SendLocked(frame))
        ++stats_.announcementsSent;
}

void CSimPanel::SendAckLocked(std::uint8_t kind, std::uint8_t result)
{
    CanFrame frame = PanelFrameLocked(kAck);
    frame.data[1] = kind;
    frame.data[2] = result;
    SendLocked(frame);
    // Recorded even when silence keeps the frame off the bus.
    stats_.lastAckKind = kind;
    stats_.lastAckResult = result;
}

bool CSimPanel::ConsumeRejectLocked(std::uint8_t& result)
{
    // Each rejection uses up one of the count given to RejectNextWrites.
    if (rejectWrites_ <= 0)
        return false;
    --rejectWrites_;
    result = rejectResult_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Received frames

bool CSimPanel::IsOnId(const CanFrame& frame, int panelId) const
{
    std::uint32_t id = 0;
    bool extended = false;
    StoredToBus(GetPanelId(memory_, panelId), id, extended);
    // Both the identifier and the standard/extended flag must match.
    return frame.id == id && ((frame.flags & kFrameExtended) != 0) == extended;
}

int CSimPanel::BytesPerFrame() const
{
    // Firmware 0.12 and later carries 4 data bytes per frame, older firmware 5.
    return options_.versionMajor > 0 || options_.versionMinor >= 12 ? 4 : 5;
}

bool CSimPanel::FullLayout() const
{
    // Firmware 0.11 and later holds the full configuration layout.
    return options_.versionMajor > 0 || options_.versionMinor >= 11;
}

std::size_t CSimPanel::ConfigLength() const
{
    return FullLayout() ? kConfigBlockSize : kReducedConfigSize;
}

void CSimPanel::HandleFrameLocked(const CanFrame& frame)
{
    // Every command but the poll is a full 8-byte frame; shorter ones are not taken.
    if (noAnswer_ || (frame.flags & kFrameRemote) != 0 || frame.length == 0 ||
        (frame.length < 8 && frame.data[0] != kPoll))
        return;
    // In the bootloader only frames on kBootloaderHostId count; all else is ignored.
    if (stats_.mode == SimPanelMode::Bootloader) {
        if (frame.id == kBootloaderHostId)
            HandleBootReplyLocked(frame);
        return;
    }
    if (stats_.mode != SimPanelMode::Normal)
        return;
    // The LED test arrives on Legacy Receive ID 1, always as a standard frame; the stored
    // value is compared without its 29-bit marker.
    const std::uint32_t legacy = GetPanelId(memory_, cfg::kLegacyReceiveId1) & 0x1FFFFFFFu;
    // Checked before the receive IDs, so an LED test frame is never handled as a command.
    if (frame.data[0] == kLedStatus && frame.id == legacy) {
        HandleLedTestLocked(frame);
        return;
    }
    if (IsOnId(frame, cfg::kReceiveId1) || IsOnId(frame, cfg::kReceiveId2))
        HandleCommandLocked(frame);
}

void CSimPanel::HandleCommandLocked(const CanFrame& frame)
{
    switch (frame.data[0]) {
    case kPoll:
        ++stats_.pollsAnswered;
        SendStatusLocked();
        break;
    case kReadConfig:
    case kReadAdmin:
        if (!FrameChecksumOk(frame)) {
            ++stats_.badChecksumRequests;
            DebugLine("Simulated panel: read request with a bad checksum ignored");
            break;
        }
        HandleReadRequestLocked(frame.data[0] == kReadAdmin);
        break;
    case kResetCmd:
        if (!FrameChecksumOk(frame)) {
            ++stats_.badChecksumRequests;
            DebugLine("Simulated panel: reset with a bad checksum ignored");
            break;
        }
        ++stats_.resets;
        // Re-runs power-on without stopping the worker, so a product with a bootloader seeks
        // again.
        PowerOnLocked();
        break;
    case kConfigData:
    case kAdminData: HandleDataFrameLocked(frame); break;
    case kBlockEnd: HandleBlockEndLocked(frame); break;
    case kFirmwareData:
        // Only product code 1 takes firmware chunks; other products ignore these frames.
        if (options_.productCode == 1)
            HandleFirmwareDataLocked(frame);
        break;
    case kChunkEnd:
        if (options_.productCode == 1)
            HandleChunkEndLocked(frame);
        break;
    default: break; // not a command this panel knows
    }
}

void CSimPanel::HandleLedTestLocked(const CanFrame& frame)
{
    ++stats_.ledTests;
    // Bytes 1-3 give a 24-bit mask, high byte first, bytes 5-7 the second; byte 4 is not read.
    stats_.ledMaskA = (static_cast<std::uint32_t>(frame.data[1]) << 16) | (frame.data[2] << 8) | frame.data[3];
    stats_.ledMaskB = (static_cast<std::uint32_t>(frame.data[5]) << 16) | (frame.data[6] << 8) | frame.data[7];
    // Masks of all zero end the test and give the LEDs back to their sources.
    ledTestActive_ = (stats_.ledMaskA | stats_.ledMaskB) != 0;
    SendLedStatusLocked();
}

void CSimPanel::HandleReadRequestLocked(bool admin)
{
    const std::uint8_t* block = admin ? memory_.AdminBlock.data() : memory_.ConfigBlock.data();
    const std::size_t length = admin ? kAdminBlockSize : ConfigLength();
    const int perFrame = BytesPerFrame();
    // A new request replaces an answer still being sent.
    stream_.clear();
    unsigned packet = 0;
    // Example: 243 bytes at 4 per frame become packets 0 to 60, the last carrying 3 bytes.
    for (std::size_t offset = 0; offset < length; offset += perFrame, ++packet) {
        CanFrame frame = PanelFrameLocked(admin ? kAdminData : kConfigData);
        frame.data[1] = static_cast<std::uint8_t>(packet >> 8);
        frame.data[2] = static_cast<std::uint8_t>(packet);
        const std::size_t n = std::min<std::size_t>(perFrame, length - offset);
        std::memcpy(frame.data + 3, block + offset, n);
        stream_.push_back(frame);
    }
    std::uint16_t sum = ComputeChecksum(block, length);
    if (corruptBlocks_ > 0) {
        --corruptBlocks_;
        // Only the end frame's checksum changes; the data frames still carry the real bytes.
        sum ^= 0x5A5A;
    }
    CanFrame end = PanelFrameLocked(kBlockEnd);
    end.data[1] = admin ? kKindAdmin : kKindConfig;
    // Length in bytes 3-4, high byte first; byte 2 stays zero, matching the 24-bit length read
    // from bytes 2-4 on reception.
    end.data[3] = static_cast<std::uint8_t>(length >> 8);
    end.data[4] = static_cast<std::uint8_t>(length);
    end.data[6] = static_cast<std::uint8_t>(sum & 0xFF);
    end.data[7] = static_cast<std::uint8_t>(sum >> 8);
    stream_.push_back(end);
    // Due at once; RunTimersLocked then sends one frame per turn, a stream gap apart.
    nextStreamAt_ = Clock::now();
    ++stats_.blocksServed;
}

void CSimPanel::HandleDataFrameLocked(const CanFrame& frame)
{
    const unsigned packet = (static_cast<unsigned>(frame.data[1]) << 8) | frame.data[2];
    Chunked::Block& block = frame.data[0] == kAdminData ? rx_->admin : rx_->config;
    // Packet number in bytes 1-2, high byte first; data from byte 3.
    block.Put(packet, frame.data + 3, BytesPerFrame());
}

void CSimPanel::HandleBlockEndLocked(const CanFrame& frame)
{
    const std::uint8_t kind = frame.data[1];
    // 24-bit length in bytes 2-4, high byte first.
    const std::uint32_t length = (static_cast<std::uint32_t>(frame.data[2]) << 16) |
        (static_cast<std::uint32_t>(frame.data[3]) << 8) | frame.data[4];
    const std::uint16_t sum = LowFirst(frame.data + 6);
    if (kind == kKindFirmware) {
        if (options_.productCode == 1)
            HandleFirmwareEndLocked(length, sum);
        return;
    }
    // An unknown kind is answered with an error acknowledgement, nothing stored.
    if (kind != kKindConfig && kind != kKindAdmin) {
        SendAckLocked(kind, kUnknownError);
        ++stats_.blocksRejected;
        return;
    }
    const bool admin = kind == kKindAdmin;
    Chunked::Block& block = admin ? rx_->admin : rx_->config;
    const std::size_t expected = admin ? kAdminBlockSize : ConfigLength();
    std::uint8_t result = kAccepted;
    // A pending rejection from RejectNextWrites overrides every check, and its result is sent
    // unchanged.
    if (ConsumeRejectLocked(result)) {
        // forced by the fault switch
    } else if (length != expected || !block.Complete(length, BytesPerFrame())) {
        result = kLengthMismatch;
    } else if (ComputeChecksum(block.data.data(), length) != sum) {
        result = kChecksumMismatch;
    } else if (!admin && block.data[cfg::kConfigVersion] != (FullLayout() ? 1 : 0)) {
        // The layout marker does not name the layout this firmware holds.
        result = kUnknownError;
    }
    if (result == kAccepted) {
        std::uint8_t* target = admin ? memory_.AdminBlock.data() : memory_.ConfigBlock.data();
        std::memcpy(target, block.data.data(), length);
        ++stats_.blocksAccepted;
        if (!admin) {
            // A new configuration resets the switches and restarts reports and exports from now.
            ResetSwitchesLocked();
            ScheduleReportsLocked(Clock::now());
            ScheduleExportsLocked(Clock::now());
        }
    } else {
        ++stats_.blocksRejected;
        DebugLine("Simulated panel: block %d refused with result %d", kind, result);
    }
    // Cleared after either outcome, so a retry must send every packet again.
    block.Clear();
    SendAckLocked(kind, result);
}

void CSimPanel::HandleFirmwareDataLocked(const CanFrame& frame)
{
    // Frame counter in bytes 1-2, high byte first, running across the whole image, not per chunk.
    const std::uint32_t counter = (static_cast<std::uint32_t>(frame.data[1]) << 8) | frame.data[2];
    Chunked& rx = *rx_;
    // Counter 0 restarts the upload and drops any partial image.
    if (counter == 0) { // a new upload begins
        rx.fwActive = true;
        rx.fwImage.clear();
        rx.chunkStartCounter = 0;
        rx.ClearChunk();
    }
    if (!rx.fwActive)
        return;
    const int perFrame = BytesPerFrame();
    // A chunk holds 2048 bytes at 4 per frame, 1024 at 5.
    const std::size_t chunkSize = perFrame == 4 ? 2048 : 1024;
    if (counter < rx.chunkStartCounter) {
        rx.chunkOverflow = true;
        return;
    }
    // Example: at 4 per frame, after one accepted 2048-byte chunk chunkStartCounter is 512, so
    // counter 515 is index 3, bytes 12-15 of the chunk.
    const std::size_t index = counter - rx.chunkStartCounter;
    if (index * perFrame >= chunkSize) {
        rx.chunkOverflow = true;
        return;
    }
    std::memcpy(rx.chunk.data() + index * perFrame, frame.data + 3, perFrame);
    rx.chunkFrames[index] = true;
    rx.chunkMaxIndex = std::max(rx.chunkMaxIndex, static_cast<int>(index));
}

void CSimPanel::HandleChunkEndLocked(const CanFrame& frame)
{
    if (frame.data[1] != kKindFirmware)
        return;
    Chunked& rx = *rx_;
    const std::uint32_t count = (static_cast<std::uint32_t>(frame.data[2]) << 16) |
        (static_cast<std::uint32_t>(frame.data[3]) << 8) | frame.data[4];
    const std::uint16_t sum = LowFirst(frame.data + 6);
    const int perFrame = BytesPerFrame();
    const std::size_t chunkSize = perFrame == 4 ? 2048 : 1024;
    // Example: 2048 bytes at 4 per frame give 512 frames.
    const std::size_t frames = (count + perFrame - 1) / perFrame;
    std::uint8_t result = kNextChunk;
    if (ConsumeRejectLocked(result)) {
    } else if (!rx.fwActive || count == 0 || count > chunkSize || rx.chunkOverflow ||
               rx.chunkMaxIndex + 1 != static_cast<int>(frames) || rx.fwImage.size() + count > 65536) {
        result = kLengthMismatch;
    } else {
        // Each frame of the chunk must have arrived, not only the last.
        for (std::size_t i = 0; i < frames; ++i)
            if (!rx.chunkFrames[i])
                result = kLengthMismatch;
        if (result == kNextChunk && ComputeChecksum(rx.chunk.data(), count) != sum)
            result = kChecksumMismatch;
    }
    if (result == kNextChunk) {
        rx.fwImage.insert(rx.fwImage.end(), rx.chunk.begin(), rx.chunk.begin() + count);
        // The next chunk's counters start right after this chunk's frames.
        rx.chunkStartCounter += static_cast<std::uint32_t>(frames);
        ++stats_.firmwareChunksAccepted;
    } else {
        // The upload stays open: the same chunk may be sent again with the same counters.
        ++stats_.firmwareChunksRejected;
        DebugLine("Simulated panel: firmware chunk refused with result %d", result);
    }
    rx.ClearChunk();
    SendAckLocked(kKindFirmware, result);
}

void CSimPanel::HandleFirmwareEndLocked(std::uint32_t length, std::uint16_t checksum)
{
    Chunked& rx = *rx_;
    std::uint8_t result = kAccepted;
    if (ConsumeRejectLocked(result)) {
    } else if (!rx.fwActive || rx.chunkMaxIndex >= 0 || length != rx.fwImage.size() || length == 0) {
        result = kLengthMismatch;
    } else if (ComputeChecksum(rx.fwImage.data(), rx.fwImage.size()) != checksum) {
        // Computed over every byte received, so an image of 65,536 bytes is checked in full.
        result = kChecksumMismatch;
    }
    if (result == kAccepted) {
        firmware_ = rx.fwImage;
        ++stats_.firmwareUpdates;
    } else {
        ++stats_.firmwareRejected;
        DebugLine("Simulated panel: firmware image refused with result %d", result);
    }
    // The upload closes whatever the result; a new one must start again at counter 0.
    rx.fwActive = false;
    rx.fwImage.clear();
    rx.ClearChunk();
    SendAckLocked(kKindFirmware, result);
}
