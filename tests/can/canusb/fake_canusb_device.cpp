/*
 * Simulates a serial CAN adapter on a pseudo-terminal so the driver can be tested against it. The
 * constructor creates the terminal pair, makes the slave raw and starts a reader thread. That
 * thread (Run) splits master-side input at each CR and passes every command to Handle. Handle
 * updates the recorded state under mutex_, picks an answer, writes it back through WriteMaster and
 * wakes waiters on changed_. The test-side setters and getters share that state under the same
 * lock, and writeMutex_ keeps answers and test-sent bytes from interleaving. Vanish stops the
 * thread through the wake pipe, closes both terminal sides and marks the device gone so waits end;
 * the destructor calls it and then closes the pipe.
 */
#include "fake_canusb_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Each failed step records a test failure and returns early without starting the reader thread, so
// Vanish then has no thread to join.
FakeCanUsbDevice::FakeCanUsbDevice()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << errno;
        return;
    }
    path_ = name;
    // Holding the slave open keeps the terminal alive between the driver's opens and closes.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0) {
        ADD_FAILURE() << "cannot open " << path_;
        return;
    }
    // Raw mode keeps the terminal from echoing or turning CR into NL, so the driver's bytes reach
    // the master unchanged and Run can split on CR.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // A non-blocking master lets WriteMaster see EAGAIN and wait with a deadline, instead of
    // blocking when the driver stops reading.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Vanish writes one byte into this pipe to break Run out of its indefinite poll.
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    thread_ = std::thread(&FakeCanUsbDevice::Run, this);
}

FakeCanUsbDevice::~FakeCanUsbDevice()
{
    Vanish();
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

// Reads the slave's settings, which the driver's own tcsetattr changes because both descriptors
// refer to the same terminal. Returns 0 when the settings cannot be read, and 1 for any speed
// outside the four listed, so a test can tell an unknown speed from an unexpected one.
unsigned FakeCanUsbDevice::LineSpeed() const
{
    termios tio{};
    if (slave_ < 0 || tcgetattr(slave_, &tio) != 0)
        return 0;
    switch (cfgetospeed(&tio)) {
    case B115200: return 115200;
    case B921600: return 921600;
    case B3000000: return 3000000;
    case B4000000: return 4000000;
    default: return 1; // some other speed
    }
}

void FakeCanUsbDevice::Refuse(const std::string& prefix)
{
    std::lock_guard lock(mutex_);
    refused_.push_back(prefix);
}

// Unlike Refuse, each entry added here is removed by Handle on its first match.
void FakeCanUsbDevice::RefuseNext(const std::string& prefix)
{
    std::lock_guard lock(mutex_);
    refusedOnce_.push_back(prefix);
}

void FakeCanUsbDevice::SetTransmitPeer(std::function<void(const std::string&)> peer)
{
    std::lock_guard lock(mutex_);
    transmitPeer_ = std::move(peer);
}

void FakeCanUsbDevice::SetSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void FakeCanUsbDevice::SetPlainTransmitAnswers(bool plain)
{
    std::lock_guard lock(mutex_);
    plainTransmitAnswers_ = plain;
}

void FakeCanUsbDevice::Send(std::string_view bytes)
{
    WriteMaster(bytes);
}

// Loops over partial writes. On EAGAIN or EINTR it waits up to 100 ms for room, and gives up with
// a test failure once 20 s have passed in all. Any other error drops the remaining bytes.
void FakeCanUsbDevice::WriteMaster(std::string_view bytes)
{
    std::lock_guard lock(writeMutex_);
    if (master_ < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the driver does not read what the device sends";
                return;
            }
            pollfd pfd{master_, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else {
            return; // nobody on the other side
        }
    }
}

// The thread is joined before the descriptors are closed, so Run never polls or reads a closed
// master_. writeMutex_ lets a write in progress finish before the close. Setting both descriptors
// to -1 makes the destructor's second call skip the closes. vanished_ ends any WaitUntil early.
void FakeCanUsbDevice::Vanish()
{
    if (thread_.joinable()) {
        const char wake = 1;
        (void)!::write(wake_[1], &wake, 1);
        thread_.join();
    }
    std::lock_guard writeLock(writeMutex_);
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    master_ = slave_ = -1;
    std::lock_guard lock(mutex_);
    vanished_ = true;
    changed_.notify_all();
}

// Bytes collect in `line` across reads until a CR arrives, so a command split over two reads is
// still handled whole; LF has no special meaning. The loop exits when the wake pipe becomes
// readable, or when poll fails with anything but EINTR.
void FakeCanUsbDevice::Run()
{
    std::string line;
    char buffer[256];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0) {
            // No slave open (the driver between opens, and our own descriptor is open, so this
            // is brief); do not spin.
            ::poll(nullptr, 0, 1);
            continue;
        }
        // A result of zero or less (EAGAIN, or EIO once no slave is open) leaves the byte loop
        // empty.
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\r') {
                Handle(line);
                line.clear();
            } else {
                line += buffer[i];
            }
        }
    }
}

// The answer is chosen under mutex_ but written after the lock is released, so getters and
// WaitUntil are not held up by a slow write. The peer runs only after its answer went out and only
// when there was an answer, so silent or refused transmits never reach it. Example: with
// Refuse("O") after an accepted "S6", the "O" command gets BEL and open_ stays false.
void FakeCanUsbDevice::Handle(const std::string& command)
{
    std::string answer;
    std::function<void(const std::string&)> peer;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        bool refuse = false;
        // Persistent prefixes are checked first. A one-shot entry is consumed only when no
        // persistent prefix already matched. An empty prefix matches every command.
        for (const std::string& prefix : refused_)
            refuse = refuse || command.compare(0, prefix.size(), prefix) == 0;
        for (auto it = refusedOnce_.begin(); !refuse && it != refusedOnce_.end(); ++it) {
            if (command.compare(0, it->size(), *it) == 0) {
                refuse = true;
                refusedOnce_.erase(it);
                break;
            }
        }
        const char kind = command.empty() ? '\0' : command[0];
        if (refuse) {
            answer = "\a";
        } else if (kind == 'S' || kind == 's') {
            if (open_) {
                answer = "\a";
            } else {
                bitRate_ = command;
                answer = "\r";
            }
        } else if (kind == 'O') {
            // Opening needs an earlier accepted bit-rate command and a closed channel; a second
            // "O" gets BEL.
            if (!open_ && !bitRate_.empty()) {
                open_ = true;
                answer = "\r";
            } else {
                answer = "\a";
            }
        } else if (kind == 'C') {
            // Closing an already closed channel answers BEL but still leaves it closed.
            answer = open_ ? "\r" : "\a";
            open_ = false;
        } else if (kind == 'M' || kind == 'm') {
            // Accepted only with exactly eight characters after the letter (size 9).
            answer = command.size() == 9 ? "\r" : "\a";
        } else if (command == "Z1" || command == "Z0") {
            timeStamps_ = command == "Z1";
            answer = "\r";
        } else if (kind == 't' || kind == 'T' || kind == 'r' || kind == 'R') {
            if (open_) {
                transmitted_.push_back(command);
                peer = transmitPeer_;
                // E.g. "t1230" is answered "z\r" and "T..." is answered "Z\r"; plain mode answers
                // both with "\r".
                answer = plainTransmitAnswers_ ? "\r" : (kind == 't' || kind == 'r') ? "z\r" : "Z\r";
            } else {
                answer = "\a";
            }
        } else if (command == "F") {
            answer = "F00\r";
        } else if (command == "V") {
            answer = "V1011\r";
        } else if (command == "N") {
            answer = "NA123\r";
        } else if (command.empty()) {
            answer = "\r";
        } else {
            answer = "\a";
        }
        // A silent device still records the command and applies its state change; only the reply
        // is dropped.
        if (silent_)
            answer.clear();
    }
    changed_.notify_all();
    if (!answer.empty())
        WriteMaster(answer);
    if (peer && !answer.empty())
        peer(command);
}

std::vector<std::string> FakeCanUsbDevice::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> FakeCanUsbDevice::Transmitted() const
{
    std::lock_guard lock(mutex_);
    return transmitted_;
}

bool FakeCanUsbDevice::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

std::string FakeCanUsbDevice::BitRate() const
{
    std::lock_guard lock(mutex_);
    return bitRate_;
}

bool FakeCanUsbDevice::TimeStamps() const
{
    std::lock_guard lock(mutex_);
    return timeStamps_;
}

// `done` is evaluated under mutex_. The trailing done() makes the result false when the wait ended
// because of Vanish or the timeout rather than the condition.
bool FakeCanUsbDevice::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done() || vanished_; }) && done();
}

// Matches whole commands against the full history, so a command seen before this call satisfies it
// at once.
bool FakeCanUsbDevice::WaitForCommand(const std::string& command) const
{
    return WaitUntil([&] {
        for (const std::string& c : commands_)
            if (c == command)
                return true;
        return false;
    });
}
