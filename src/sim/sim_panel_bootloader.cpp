// CSimPanel: the PXU2 bootloader (a PXU1 takes its firmware in chunks through the block
// reception of sim_panel.cpp).
#include "sim/sim_panel.h"
#include "sim/sim_panel_codes.h"

#include "config/debug_log.h"

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
// A 256-byte block arrives as 42 data packets of 6 bytes (252 bytes), and the last 4 bytes come in
// the packet-end frame.
constexpr int kBootPacketsPerBlock = 42;
constexpr std::size_t kBootBlockSize = 256;
// Each of these words has seven characters and fills d1-d7 of a frame, without the terminating
// zero.
constexpr char kSeekText[] = "18F4580";
constexpr char kToolWord[] = "vkttool";
// ConfirmTool moves on only when the reply carries this word in d1-d7.
constexpr char kToolConfirm[] = "VKTTOOL";

using namespace sim_codes;

// The value is read low byte first: bytes 0x34, 0x12 give 0x1234.
std::uint16_t LowFirst(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

// Sends the request for the current stage and arms bootDeadline_; any other stage sends nothing
// and leaves bootWaiting_ and bootTries_ as they were.
void CSimPanel::BootSendRequestLocked()
{
    CanFrame frame;
    switch (stats_.bootStage) {
    case SimBootStage::Seeking:
        frame = PanelFrameLocked(kSeek);
        std::memcpy(frame.data + 1, kSeekText, 7);
        ++stats_.bootSeeksSent;
        break;
    case SimBootStage::ConfirmTool:
        frame = PanelFrameLocked(kConfirmToolReq);
        std::memcpy(frame.data + 1, kToolWord, 7);
        break;
    case SimBootStage::ProgDetails: frame = PanelFrameLocked(kReqProgDetails); break;
    default: return;
    }
    SendLocked(frame);
    // bootTries_ counts the sends in the current stage, and each stage change resets it to 0
    // before the first send.
    ++bootTries_;
    bootWaiting_ = true;
    // Seeking waits bootloaderSeekPeriodMs before the deadline passes, while the later stages wait
    // bootloaderReplyTimeoutMs.
    const std::uint32_t wait =
        stats_.bootStage == SimBootStage::Seeking ? options_.bootloaderSeekPeriodMs : options_.bootloaderReplyTimeoutMs;
    bootDeadline_ = Clock::now() + std::chrono::milliseconds(wait);
}

// The abort is counted and normal running resumes; firmware_ is not touched.
void CSimPanel::BootAbortLocked()
{
    ++stats_.bootAborts;
    EnterNormalLocked();
}

// A fresh request resets bootTries_ but a retry keeps counting, so the retry limit in
// BootBlockEndLocked applies to each block separately.
void CSimPanel::BootRequestBlockLocked(bool retry)
{
    if (retry) {
        ++stats_.bootBlockRetries;
    } else {
        bootTries_ = 0;
    }
    // The seen-packet mask starts empty on every request, so packets from an earlier attempt count
    // nothing toward this one.
    bootSeqSeen_ = 0;
    CanFrame frame = PanelFrameLocked(kReqPacket);
    // bootLength_ is 16 bits, so there are at most 256 blocks: 65535 rounds up to 256, indices 0
    // to 255, and the index fits in d1.
    frame.data[1] = static_cast<std::uint8_t>(bootBlock_);
    SendLocked(frame);
    ++stats_.bootBlockRequests;
    ++bootTries_;
    bootWaiting_ = true;
    bootDeadline_ = Clock::now() + std::chrono::milliseconds(options_.bootloaderReplyTimeoutMs);
}

// A reply that does not match the current stage is ignored, so a stray or late frame neither moves
// the sequence on nor aborts it.
void CSimPanel::HandleBootReplyLocked(const CanFrame& frame)
{
    const std::uint8_t command = frame.data[0];
    switch (stats_.bootStage) {
    case SimBootStage::Seeking:
        if (command == kFwAccept) {
            stats_.bootStage = SimBootStage::ConfirmTool;
            bootTries_ = 0;
            BootSendRequestLocked();
        } else if (command == kFwDecline) {
            ++stats_.bootDeclines;
            EnterNormalLocked();
        }
        break;
    case SimBootStage::ConfirmTool:
        if (command == kToolConfirmCmd && frame.length >= 8 && std::memcmp(frame.data + 1, kToolConfirm, 7) == 0) {
            stats_.bootStage = SimBootStage::ProgDetails;
            bootTries_ = 0;
            BootSendRequestLocked();
        }
        break; // a wrong word is left unanswered; the time-out asks again
    case SimBootStage::ProgDetails:
        if (command == kProgDetails) {
            // d1-d2 hold the image length and d3-d4 its check value, both low byte first.
            bootLength_ = LowFirst(frame.data + 1);
            bootCrc_ = LowFirst(frame.data + 3);
            // A zero length would give zero blocks and nothing to request.
            if (bootLength_ == 0) {
                DebugLine("Simulated panel: bootloader refused an empty image");
                BootAbortLocked();
                break;
            }
            // The block count rounds up: a length of 600 gives 3 blocks and a zeroed 768-byte
            // buffer.
            bootBlockCount_ = static_cast<int>((bootLength_ + kBootBlockSize - 1) / kBootBlockSize);
            bootImage_.assign(static_cast<std::size_t>(bootBlockCount_) * kBootBlockSize, 0);
            bootBlock_ = 0;
            stats_.bootStage = SimBootStage::Blocks;
            BootRequestBlockLocked(false);
        }
        break;
    case SimBootStage::Blocks:
        if (command == kPacketData) {
            const unsigned seq = frame.data[1];
            // Sequence numbers of 42 and above are dropped, which keeps writes inside the first
            // 252 bytes of bootBlockBuf_; a repeated packet just overwrites its own 6 bytes.
            if (seq < kBootPacketsPerBlock) {
                std::memcpy(bootBlockBuf_.data() + 6 * seq, frame.data + 2, 6);
                bootSeqSeen_ |= std::uint64_t{1} << seq;
            }
        } else if (command == kPacketEnd) {
            BootBlockEndLocked(frame);
        }
        break;
    default: break;
    }
}

void CSimPanel::BootBlockEndLocked(const CanFrame& frame)
{
    if (frame.data[1] != bootBlock_)
        return; // an end for another block: keep waiting for ours
    // The block's check value sits in d2-d3 of the end frame, and its final 4 bytes follow in
    // d4-d7.
    std::memcpy(bootBlockBuf_.data() + 252, frame.data + 4, 4);
    // The block is complete only when all 42 bits are set, that is (1 << 42) - 1.
    const bool complete = bootSeqSeen_ == (std::uint64_t{1} << kBootPacketsPerBlock) - 1;
    const std::uint16_t carried = LowFirst(frame.data + 2);
    if (!complete || BlockCrc(bootBlockBuf_.data(), kBootBlockSize) != carried) {
        DebugLine("Simulated panel: bootloader block %d bad, asking again", bootBlock_);
        // bootTries_ already counts the first request, so with bootloaderRetries at 3 a bad block
        // is requested 4 times before the abort.
        if (bootTries_ > options_.bootloaderRetries)
            BootAbortLocked();
        else
            BootRequestBlockLocked(true);
        return;
    }
    std::memcpy(bootImage_.data() + static_cast<std::size_t>(bootBlock_) * kBootBlockSize, bootBlockBuf_.data(),
                kBootBlockSize);
    // Blocks are taken strictly in order; the next is requested only after this one passes its
    // check.
    if (++bootBlock_ < bootBlockCount_) {
        BootRequestBlockLocked(false);
        return;
    }
    BootCompleteLocked();
}

void CSimPanel::BootCompleteLocked()
{
    // The check covers only the first bootLength_ bytes, so padding in the last block does not
    // count.
    if (BlockCrc(bootImage_.data(), bootLength_) != bootCrc_) {
        ++stats_.firmwareRejected;
        DebugLine("Simulated panel: bootloader image check failed");
        BootAbortLocked();
        return;
    }
    // firmware_ is replaced only after the whole image passes its check.
    firmware_.assign(bootImage_.begin(), bootImage_.begin() + bootLength_);
    ++stats_.firmwareUpdates;
    SendLocked(PanelFrameLocked(kUpdateComplete));
    EnterNormalLocked(); // restart with the new firmware
}
