/*
 * Drives one adapter over a serial device that speaks a line-based ASCII protocol. Open opens and
 * configures the tty, starts a reader thread and runs Setup's commands; Close undoes each step.
 * Every command goes through Exchange, which writes one CR-terminated line under txMutex_ and
 * sleeps on answerArrived_ until the reader thread reports a CR or BEL through OnAnswer. The
 * reader thread splits incoming bytes into lines (Feed, EndLine), queues frame lines in rxQueue_
 * for Read and WaitForFrame, and passes answer lines to the waiting command. MarkGone records
 * device loss once and wakes both the command waiter and the frame waiter.
 */
#include "can/canusb/canusb_channel.h"

#include "can/canusb/slcan_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace canusb {
namespace {

// Evaluated on first use and cached for the life of the process: any non-empty CANUSB_DEBUG other
// than "0" turns tracing on, so "1" enables it while "0" or an empty value leaves it off.
bool DebugEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("CANUSB_DEBUG");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

// The format must be a string literal, because it is pasted directly after the "canusbdrv: "
// prefix.
#define CANUSB_TRACE(...)                                    \
    do {                                                     \
        if (DebugEnabled()) {                                \
            std::fprintf(stderr, "canusbdrv: " __VA_ARGS__); \
            std::fputc('\n', stderr);                        \
        }                                                    \
    } while (0)

struct LineSpeed {
    std::uint32_t baud;
    speed_t constant;
};

// The only speeds ParseLineSpeed accepts and MakeRaw can set; a baud rate not listed here is
// rejected.
constexpr LineSpeed kLineSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
    {4000000, B4000000},
};

// Linear search; B0, which no entry uses, means unsupported, so 3000000 gives B3000000 and 3000001
// gives B0.
speed_t SpeedConstant(std::uint32_t baud)
{
    for (const LineSpeed& speed : kLineSpeeds)
        if (speed.baud == baud)
            return speed.constant;
    return B0;
}

// Raw 8N1 at `baud`, no flow control, reads return whatever is there. tcsetattr succeeds when
// any part of the request was taken, so the speed is read back: a device that did not take it
// fails here rather than running at another speed.
bool MakeRaw(int fd, std::uint32_t baud)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    // Clears the stop-bit, parity, hardware flow and size bits before CS8 is set, leaving one stop
    // bit and no parity.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    // CLOCAL ignores the modem control lines; CREAD enables the receiver.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at 0, read returns at once with whatever is there, even nothing; the
    // reader thread waits in poll instead.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedConstant(baud);
    if (speed == B0 || cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    termios set{};
    if (tcgetattr(fd, &set) != 0)
        return false;
    if (cfgetospeed(&set) != speed || cfgetispeed(&set) != speed) {
        CANUSB_TRACE("the device did not take %u baud", static_cast<unsigned>(baud));
        errno = EINVAL;
        return false;
    }
    return true;
}

// USB serial chips hold received bytes back for up to 16 ms by default; ask for prompt delivery.
// Devices that do not support it (pseudo-terminals) keep their behaviour.
void AskForLowLatency(int fd)
{
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
}

// Clamped at 0 once the deadline has passed, so a late caller polls without waiting instead of
// handing poll a negative, infinite time-out.
int RemainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

bool ParseLineSpeed(std::string_view text, std::uint32_t& baud)
{
    // Nine digits at most keep the value below 10^9, so the accumulation cannot overflow 32 bits.
    // Signs, spaces and empty text are rejected. `baud` is written only on success: "115200" sets
    // it, "115201" leaves it untouched.
    if (text.empty() || text.size() > 9)
        return false;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (SpeedConstant(value) == B0)
        return false;
    baud = value;
    return true;
}

Channel::~Channel()
{
    Close();
}

std::int32_t Channel::Open(const std::string& path, std::uint32_t lineSpeed, const std::string& bitRateCommand,
                           std::uint32_t acceptanceCode, std::uint32_t acceptanceMask, std::uint32_t flags,
                           std::unique_ptr<Channel>& channel, int& systemError)
{
    systemError = 0;
    std::unique_ptr<Channel> ch(new Channel());
    // Until the channel is set up, failing must not send the close command.
    ch->closed_ = true;
    // Non-blocking, so WriteAllLocked can wait for room with a deadline; O_NOCTTY keeps the port
    // from becoming the controlling terminal.
    ch->fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ch->fd_ < 0) {
        const int error = errno;
        CANUSB_TRACE("cannot open %s: %s", path.c_str(), std::strerror(error));
        systemError = error;
        // A missing or vanished node counts as no device; every other failure is an open error.
        return error == ENOENT || error == ENODEV || error == ENXIO ? CANUSB_ERR_NO_DEVICE : CANUSB_ERR_OPEN;
    }
    struct stat st {};
    if (fstat(ch->fd_, &st) != 0 || !MakeRaw(ch->fd_, lineSpeed)) {
        systemError = errno;
        CANUSB_TRACE("%s is not a usable serial device at %u baud: %s", path.c_str(), static_cast<unsigned>(lineSpeed),
                     std::strerror(errno));
        return CANUSB_ERR_OPEN; // the destructor closes the descriptor
    }
    // Registry compares this device number to spot the same device opened through another path.
    ch->device_ = st.st_rdev;
    (void)ioctl(ch->fd_, TIOCEXCL); // keep other programs off the port while we use it
    AskForLowLatency(ch->fd_);
    // Discards bytes queued before this open, so the reader thread cannot take stale lines for
    // answers to Setup's commands.
    tcflush(ch->fd_, TCIOFLUSH);
    // The reader thread also polls the read end; StopReader writes to it to end the thread.
    if (pipe2(ch->wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return CANUSB_ERR_GENERAL;
    try {
        // std::thread throws when no thread can be created. The reader must run before Setup,
        // since every command waits for an answer only the reader delivers.
        ch->reader_ = std::thread(&Channel::ReaderLoop, ch.get());
    } catch (...) {
        return CANUSB_ERR_GENERAL;
    }

    ch->closed_ = false;
    const std::int32_t result = ch->Setup(bitRateCommand, acceptanceCode, acceptanceMask, flags);
    if (result != CANUSB_OK) {
        // Leave without sending the close command: the device refused or never answered.
        ch->closed_ = true;
        // ch is destroyed on return; its destructor runs Close, which with closed_ set only stops
        // the reader and closes the descriptors.
        return result;
    }
    channel = std::move(ch);
    return CANUSB_OK;
}

std::int32_t Channel::Setup(const std::string& bitRateCommand, std::uint32_t acceptanceCode,
                            std::uint32_t acceptanceMask, std::uint32_t flags)
{
    // A bare CR ends whatever half command the device may hold; the answer (CR or BEL) does not
    // matter, but there must be one. Then close the CAN channel in case it was left open.
    for (std::string_view command : {std::string_view(), std::string_view("C")}) {
        const Outcome outcome = Exchange(command);
        if (outcome != Outcome::Ok && outcome != Outcome::Refused) {
            CANUSB_TRACE("no answer to \"%.*s\"", static_cast<int>(command.size()), command.data());
            return CodeOf(outcome);
        }
    }
    // Eight hex digits each: acceptanceCode 0x12 gives "M00000012" and mask 0xFFFFFFFF gives
    // "mFFFFFFFF"; 16 bytes hold the 9 characters and the terminator.
    char code[16];
    char mask[16];
    std::snprintf(code, sizeof code, "M%08X", static_cast<unsigned>(acceptanceCode));
    std::snprintf(mask, sizeof mask, "m%08X", static_cast<unsigned>(acceptanceMask));
    // The bit-rate command and both acceptance registers must each be accepted; any refusal ends
    // Setup before the CAN channel is opened.
    for (std::string_view command :
         {std::string_view(bitRateCommand), std::string_view(code), std::string_view(mask)}) {
        const Outcome outcome = Exchange(command);
        if (outcome != Outcome::Ok) {
            CANUSB_TRACE("command \"%.*s\" failed", static_cast<int>(command.size()), command.data());
            return CodeOf(outcome);
        }
    }
    if (flags & CANUSB_FLAG_TIMESTAMP) {
        // Devices without time stamps refuse "Z1"; frames are then stamped on arrival.
        const Outcome outcome = Exchange("Z1");
        if (outcome != Outcome::Ok && outcome != Outcome::Refused)
            return CodeOf(outcome);
    }
    // Opening the CAN channel comes last, so no frame arrives before the bit rate and filters are
    // set.
    const Outcome outcome = Exchange("O");
    if (outcome != Outcome::Ok)
        CANUSB_TRACE("command \"O\" failed");
    return CodeOf(outcome);
}

// Closed reaches the return after the switch, as does any value outside the enum.
std::int32_t Channel::CodeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok: return CANUSB_OK;
    case Outcome::Refused: return CANUSB_ERR_COMMAND;
    case Outcome::Timeout: return CANUSB_ERR_TIMEOUT;
    case Outcome::Gone: return CANUSB_ERR_DEVICE_GONE;
    case Outcome::Closed: break;
    }
    return CANUSB_ERR_NOT_OPEN;
}

Channel::Outcome Channel::Exchange(std::string_view command)
{
    // txMutex_ keeps exactly one command and its answer on the wire, however many threads write.
    std::lock_guard lock(txMutex_);
    return ExchangeLocked(command);
}

Channel::Outcome Channel::ExchangeLocked(std::string_view command)
{
    if (closed_)
        return Outcome::Closed;
    std::string bytes;
    int skip = 0;
    if (resyncNeeded_) {
        // The device holds the start of a command that was cut short: end it first and let
        // its answer pass.
        bytes += '\r';
        // The extra CR draws one more answer; OnAnswer discards it through skipAnswers_ instead of
        // giving it to this command.
        skip = 1;
        resyncNeeded_ = false;
    }
    bytes.append(command);
    bytes += '\r';
    {
        // The waiting state is armed before the bytes go out, so an answer that arrives while
        // write is still returning is not counted as stray.
        std::lock_guard lock(stateMutex_);
        if (gone_)
            return Outcome::Gone;
        skipAnswers_ += skip;
        awaiting_ = true;
        answered_ = false;
    }
    bool partial = false;
    const Outcome written = WriteAllLocked(bytes, partial);
    std::unique_lock lock(stateMutex_);
    if (written != Outcome::Ok) {
        awaiting_ = false;
        // The device holds part of a command only when some of the line went out; the next
        // exchange then resynchronises first.
        resyncNeeded_ = partial;
        return written;
    }
    // Waits up to kAnswerTimeout (2000 ms) for OnAnswer or MarkGone; the predicate absorbs
    // spurious wakeups.
    answerArrived_.wait_for(lock, kAnswerTimeout, [this] { return answered_ || gone_; });
    // An answer that arrives after a time-out and before the next command is armed is counted as
    // stray.
    awaiting_ = false;
    if (answered_)
        return answerOk_ ? Outcome::Ok : Outcome::Refused;
    return gone_ ? Outcome::Gone : Outcome::Timeout;
}

Channel::Outcome Channel::WriteAllLocked(const std::string& bytes, bool& partial)
{
    // One deadline covers the whole line, so a device that accepts bytes slowly cannot stretch the
    // write past kAnswerTimeout.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The non-blocking descriptor is full: wait for room until the deadline.
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd_, POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
            if (ready == 0) {
                // partial is true only when some bytes went out; if none did, the device holds
                // nothing that needs ending.
                partial = left != bytes.size();
                return Outcome::Timeout;
            }
            if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                MarkGone();
                return Outcome::Gone;
            }
            // There is room again, or poll was interrupted (ready < 0): retry the write.
            continue;
        }
        MarkGone(); // EIO: the device went away
        return Outcome::Gone;
    }
    return Outcome::Ok;
}

std::int32_t Channel::Read(CANMsg& msg)
{
    {
        std::lock_guard lock(rxMutex_);
        if (!rxQueue_.empty()) {
            // Copies field by field, so the caller's reserved bytes are left untouched.
            const CANMsg& next = rxQueue_.front();
            msg.id = next.id;
            msg.timestamp = next.timestamp;
            msg.flags = next.flags;
            msg.len = next.len;
            std::memcpy(msg.data, next.data, sizeof msg.data);
            rxQueue_.pop_front();
            return CANUSB_OK;
        }
    }
    // Frames queued before close or device loss are still handed out; the state is reported only
    // once the queue is empty.
    if (closed_)
        return CANUSB_ERR_NOT_OPEN;
    std::lock_guard state(stateMutex_);
    return gone_ ? CANUSB_ERR_DEVICE_GONE : CANUSB_ERR_NO_MESSAGE;
}

std::int32_t Channel::WaitForFrame(std::uint32_t timeoutMs)
{
    std::unique_lock lock(rxMutex_);
    // Returns at once if the predicate already holds, for instance when a wake was asked for
    // before the call.
    rxChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return !rxQueue_.empty() || wakeAsked_ || rxGoneNews_ || rxClosed_; });
    // The wake is consumed here, so one WakeWaiter ends at most one wait; rxClosed_ stays set, so
    // every wait after Close returns at once.
    wakeAsked_ = false;
    rxGoneNews_ = false; // told once: a later wait sleeps, and canusb_Read reports the device gone
    // A queued frame outranks the reason the wait ended, so a wake that finds a frame waiting
    // still returns CANUSB_OK.
    return rxQueue_.empty() ? CANUSB_ERR_NO_MESSAGE : CANUSB_OK;
}

void Channel::WakeWaiter()
{
    std::lock_guard lock(rxMutex_);
    // Stays set until a wait consumes it, so a wake sent between waits ends the next wait
    // immediately.
    wakeAsked_ = true;
    rxChanged_.notify_all();
}

std::int32_t Channel::Write(const CANMsg& msg)
{
    const std::optional<std::string> line = FormatTransmit(msg);
    if (!line)
        return CANUSB_ERR_INVALID_PARAM;
    const Outcome outcome = Exchange(*line);
    if (outcome == Outcome::Ok)
        framesSent_.fetch_add(1, std::memory_order_relaxed);
    return CodeOf(outcome);
}

std::int32_t Channel::Flush()
{
    // Only the local queue is emptied; nothing is sent to the device.
    if (closed_)
        return CANUSB_ERR_NOT_OPEN;
    {
        std::lock_guard lock(rxMutex_);
        rxQueue_.clear();
    }
    std::lock_guard state(stateMutex_);
    return gone_ ? CANUSB_ERR_DEVICE_GONE : CANUSB_OK;
}

std::int32_t Channel::Close()
{
    {
        // Taking txMutex_ waits for any command in flight and keeps new ones out once closed_ is
        // set.
        std::lock_guard lock(txMutex_);
        if (!closed_ && fd_ >= 0)
            (void)ExchangeLocked("C"); // the device may be gone already; close regardless
        closed_ = true;
    }
    {
        std::lock_guard lock(rxMutex_);
        // Wakes WaitForFrame callers, which would otherwise sleep until their time-out.
        rxClosed_ = true;
        rxChanged_.notify_all();
    }
    // The reader polls fd_ and the wake pipe, so it must stop before either is closed.
    StopReader();
    if (fd_ >= 0) {
        (void)ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
    // The -1 markers make a second Close, such as the destructor's after an explicit one, close
    // nothing twice.
    for (int& end : wakePipe_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    return CANUSB_OK;
}

void Channel::StopReader()
{
    // Not joinable when Open failed before starting the thread, or when it has already been
    // joined.
    if (!reader_.joinable())
        return;
    const char wake = 1;
    // One byte is enough: the reader leaves on any event at the pipe's read end.
    while (::write(wakePipe_[1], &wake, 1) < 0 && errno == EINTR) {}
    reader_.join();
}

CanUsbDrvCounters Channel::Counters() const
{
    CanUsbDrvCounters c{};
    // Acquire pairs with the release in ReaderLoop, so the frames made from the counted bytes
    // already show in the frame count loaded next.
    c.bytesReceived = bytesReceived_.load(std::memory_order_acquire);
    c.framesReceived = framesReceived_.load();
    c.rxOverruns = rxOverruns_.load();
    c.garbledLines = garbledLines_.load();
    c.strayAnswers = strayAnswers_.load();
    c.framesSent = framesSent_.load();
    return c;
}

void Channel::ReaderLoop()
{
    char buffer[512];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // No time-out: the thread sleeps until data, a hang-up or the wake pipe.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            MarkGone();
            break;
        }
        // The wake pipe is checked first, so Close is obeyed even while the device keeps sending.
        if (fds[1].revents != 0)
            break; // Close asked us to stop
        if (fds[0].revents == 0)
            continue;
        // A line may span several reads; Feed keeps the unfinished part in line_ between them.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            Feed(buffer, static_cast<std::size_t>(n));
            // Counted once handled: whoever sees the count sees the frames those bytes made.
            bytesReceived_.fetch_add(static_cast<std::uint32_t>(n), std::memory_order_release);
            continue;
        }
        // A read that would block or was interrupted is retried unless poll also reported a
        // hang-up or error; a read of 0 bytes after POLLIN counts as end of file.
        if (n < 0 && (errno == EINTR || errno == EAGAIN) && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
            continue;
        // End of file, EIO or a hang-up without data: the device has gone (unplugged).
        MarkGone();
        break;
    }
    // A line the device had begun when it vanished is lost.
    if (!line_.empty() || lineBad_) {
        garbledLines_.fetch_add(1, std::memory_order_relaxed);
        line_.clear();
        lineBad_ = false;
    }
}

void Channel::Feed(const char* bytes, std::size_t count)
{
    // Handled byte by byte: CR ends a line, BEL is a refusal, LF is ignored, and any other byte is
    // added up to kMaxLineLength.
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            EndLine();
        } else if (c == '\a') {
            // BEL refuses the command; it ends nothing else, so a line begun before it is junk.
            if (!line_.empty() || lineBad_)
                garbledLines_.fetch_add(1, std::memory_order_relaxed);
            line_.clear();
            lineBad_ = false;
            OnAnswer(false);
        } else if (c == '\n') {
            // Some devices end their lines with CR LF.
        } else if (line_.size() >= kMaxLineLength) {
            // Later bytes are dropped, and the flag keeps the whole line from being parsed when
            // its CR arrives.
            lineBad_ = true; // overlong: dropped at the next CR
        } else {
            line_ += c;
        }
    }
}

void Channel::EndLine()
{
    if (lineBad_) {
        garbledLines_.fetch_add(1, std::memory_order_relaxed);
    } else {
        ParsedLine parsed = ParseLine(line_);
        switch (parsed.kind) {
        case LineKind::Frame: {
            // Without a device stamp, a frame gets the milliseconds since the Channel was created
            // in Open, cut to 32 bits, so the value wraps after about 49.7 days.
            if (!parsed.hasTimeStamp)
                parsed.msg.timestamp = static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - openedAt_)
                        .count());
            {
                std::lock_guard lock(rxMutex_);
                // Once 4096 frames are waiting, the new frame is dropped rather than an old one,
                // and counted as an overrun.
                if (rxQueue_.size() >= CANUSB_RX_QUEUE_SIZE)
                    rxOverruns_.fetch_add(1);
                else
                    rxQueue_.push_back(parsed.msg);
                // Notifies even on overrun; the waiter then finds the queue non-empty.
                rxChanged_.notify_one();
            }
            framesReceived_.fetch_add(1); // after the frame is in the queue
            break;
        }
        case LineKind::Answer: OnAnswer(true); break;
        case LineKind::Garbled: garbledLines_.fetch_add(1, std::memory_order_relaxed); break;
        }
    }
    line_.clear();
    lineBad_ = false;
}

void Channel::OnAnswer(bool ok)
{
    std::lock_guard lock(stateMutex_);
    // Answers drawn by a resynchronising CR are used up first, so none can be taken for the answer
    // to the command that follows.
    if (skipAnswers_ > 0) {
        --skipAnswers_;
        return;
    }
    // Only the first answer to an armed command counts; any other is stray.
    if (awaiting_ && !answered_) {
        answered_ = true;
        answerOk_ = ok;
        answerArrived_.notify_all();
    } else {
        strayAnswers_.fetch_add(1, std::memory_order_relaxed);
    }
}

void Channel::MarkGone()
{
    // stateMutex_ is taken before rxMutex_ here; code that holds both must take them in this
    // order.
    std::lock_guard lock(stateMutex_);
    if (!gone_)
        CANUSB_TRACE("the device has gone");
    gone_ = true;
    answerArrived_.notify_all();
    std::lock_guard rxLock(rxMutex_);
    rxGoneNews_ = true;
    rxChanged_.notify_all();
}

} // namespace canusb
