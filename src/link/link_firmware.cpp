// CLinkEngine: the firmware update (PXU1 chunks, the PXU2 bootloader dialogue).
#include "link/link_engine.h"
#include "config/text_format.h"

#include "config/connection_ids.h"
#include "config/debug_log.h"
#include "config/firmware_file.h"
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

// The seven bytes of a bootloader word as a NUL-terminated text (for the bootloader's debug
// lines).
void WordText(const panel::BootloaderWord& word, char (&text)[8])
{
    // Only the first seven bytes are copied, and the eighth slot always gets the terminator, so
    // the text prints safely even when the word holds no NUL of its own.
    std::memcpy(text, word.bytes.data(), 7);
    text[7] = '\0';
}

// Compares a bootloader word with a seven-character word: -1, 0 or 1.
int CompareWord(const char* expected, const panel::BootloaderWord& word)
{
    // memcmp promises only a sign, not a size, so the result is folded to -1, 0 or 1. For example,
    // a raw result of 17 prints as 1 in the debug line.
    const int result = std::memcmp(expected, word.bytes.data(), 7);
    return (result > 0) - (result < 0);
}

} // namespace

// Answers one decoded bootloader frame. Each reply starts as a copy of the request, re-addressed
// to the bootloader reply id, so only the bytes a case writes differ. The seek, tool and
// program-details answers depend on m_firmwareArmed, which UploadFirmware sets on the non-PXU1
// path. Block requests are not answered here: they are posted as SendFirmwareBlock events.
void CLinkEngine::HandleBootloaderFrame(CCanInterface* adapter, const panel::DecodedFrame& decoded,
                                        const CanFrame& request)
{
    using panel::FrameKind;
    char errText[kErrTextSize] = {};
    char received[8];
    CanFrame reply = request; // replies keep the request's flags, length and other bytes
    reply.id = panel::kBootloaderReplyId;

    switch (decoded.kind) {
    case FrameKind::BootloaderSeek: {
        DebugLine("DEVICE_SEEK_FW_UPDATE");
        const auto& word = std::get<panel::BootloaderWord>(decoded.value);
        bool accept = false;
        // An unarmed engine still answers the seek, but with the decline byte, so a bootloader
        // that starts with no upload pending is told no rather than left waiting.
        if (!m_firmwareArmed.load()) {
            DebugLine("Firmware NOT loaded");
        } else {
            DebugLine("Firmware loaded");
            const int compared = CompareWord(panel::kBootloaderCheckString, word);
            if (compared == 0) {
                DebugLine("Check string matched");
                accept = true;
            } else {
                WordText(word, received);
                DebugLine("%s compared to %s = %d", panel::kBootloaderCheckString, received, compared);
            }
        }
        reply.data[0] = accept ? panel::kHostFwUpdateAccept : panel::kHostFwUpdateDecline;
        SendFrame(adapter, reply, true, errText);
        break;
    }
    case FrameKind::BootloaderConfirmTool: {
        DebugLine("DEVICE_CONFIRM_TOOL_REQ");
        // Unlike the seek, an unarmed engine sends no reply at all to the confirm request, and
        // neither does a mismatched tool word below.
        if (!m_firmwareArmed.load())
            break;
        const auto& word = std::get<panel::BootloaderWord>(decoded.value);
        const int compared = CompareWord(panel::kBootloaderToolWord, word);
        if (compared != 0) {
            WordText(word, received);
            DebugLine("%s compared to %s = %d", panel::kBootloaderToolWord, received, compared);
            break;
        }
        // The answer is the word in capitals: 32 less in every byte.
        reply.data[0] = panel::kHostToolConfirm;
        // The loop runs over every byte of the word. For example, 't' (116) goes out as 'T' (84),
        // and any byte that is not a lowercase letter is still lowered by 32.
        for (std::size_t i = 0; i < word.bytes.size(); ++i)
            reply.data[1 + i] = static_cast<std::uint8_t>(word.bytes[i] - 32);
        SendFrame(adapter, reply, true, errText);
        break;
    }
    case FrameKind::BootloaderProgRequest: {
        DebugLine("DEVICE_REQ_PROG_DETAILS");
        if (!m_firmwareArmed.load())
            break;
        std::uint16_t length;
        std::uint16_t crc;
        {
            // Length and CRC are read under one lock, so both describe the same image. The CRC
            // covers only the loaded length. UploadFirmware refuses files too long for 16 bits, so
            // this cast cuts nothing from an accepted file.
            std::lock_guard lock(m_stateMutex);
            length = static_cast<std::uint16_t>(m_state.firmwareLength);
            crc = BlockCrc(m_state.firmware.data(), length);
        }
        reply.data[0] = panel::kHostProgDetails;
        // The length goes at offset 1 and the CRC at offset 3, two bytes each. Byte 0 carries the
        // program-details code.
        panel::PutLowFirst(reply, 1, length);
        panel::PutLowFirst(reply, 3, crc);
        SendFrame(adapter, reply, true, errText);
        break;
    }
    case FrameKind::BootloaderBlockRequest: {
        const int packet = std::get<panel::BootloaderPacketRequest>(decoded.value).packet;
        DebugLine("DEVICE_REQ_PACKET : %02d", packet);
        // The packet number travels as the event's value. SendFirmwareBlock later uses it to pick
        // the block and to number the end frame.
        Post(EventKind::SendFirmwareBlock, static_cast<std::uint32_t>(packet));
        break;
    }
    case FrameKind::BootloaderComplete: {
        DebugLine("DEVICE_UPDATE_COMPLETE");
        Post(EventKind::FirmwareProgress, 100);
        // exchange clears the flag and returns its old value in one step. A second complete frame
        // therefore finds it false and cannot finish the exchange twice, while the message box is
        // still shown each time.
        const bool armed = m_firmwareArmed.exchange(false);
        Box("Firmware successfully sent to the switch.\r\nPlease remember to update the configuration has this has "
            "been reset.",
            "Data transfer complete", PromptIcon::Information);
        // A bootloader that reports a finished update it was not served by this upload ends no
        // exchange of ours.
        if (armed)
            Finish(FirmwareOutcome(ExchangeResult::Accepted));
        break;
    }
    default: break;
    }
}

// Builds the outcome record of a firmware exchange and adds the loaded image's length and a CRC-32
// over exactly that many bytes. Both are read under the state mutex, so they agree. After an empty
// file the stored length is 0, so the outcome reports 0 bytes.
ExchangeOutcome CLinkEngine::FirmwareOutcome(ExchangeResult result, std::string sentence) const
{
    ExchangeOutcome outcome;
    outcome.exchange = Exchange::Firmware;
    outcome.result = result;
    outcome.sentence = std::move(sentence);
    std::lock_guard lock(m_stateMutex);
    outcome.bytes = m_state.firmwareLength;
    outcome.crc32 = Crc32(m_state.firmware.data(), m_state.firmwareLength);
    return outcome;
}

// Loads the file into m_state.firmware, then starts the transfer for the configured product. PXU1
// is pushed chunk by chunk through SendFirmwareChunk events; any other product waits, armed, for
// its bootloader to ask through HandleBootloaderFrame. Every false return has already called
// Finish. True means the transfer was started or handed to the panel's restart.
bool CLinkEngine::UploadFirmware(const std::string& path)
{
    ClearMonitorAndRefresh();
    // The engine is disarmed first, so a bootloader seek that arrives while the new file loads is
    // declined rather than served from a half-written image.
    m_firmwareArmed.store(false);
    if (!m_adapterReady.load()) {
        Box("It is not possible to upload the firmware to the device when there is not CAN interface installed",
            "CAN Interface Error", PromptIcon::Error);
        Finish(Exchange::Firmware, ExchangeResult::NoAdapter);
        return false;
    }
    if (!ConnectionIdsFit(true)) {
        Finish(Exchange::Firmware, ExchangeResult::Unsendable, CheckConnectionIds().Text());
        return false;
    }
    const auto refuseFile = [this](const std::string& text) {
        Box(text, "File reading error", PromptIcon::Error);
        Finish(Exchange::Firmware, ExchangeResult::FileError, text);
        return false;
    };
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return refuseFile(OpenErrorText("Error opening firmware file", errno));
    // One byte more than the image holds, to tell a file that does not fit.
    std::vector<std::uint8_t> contents(panel::kFirmwareImageSize + 1);
    // fread stops at the end of the file, so count is the file's length whenever that is shorter
    // than the buffer.
    const std::size_t count = std::fread(contents.data(), 1, contents.size(), file);
    std::fclose(file);

    // The bootloader's length field and checksums are 16-bit: a 65,536-byte or longer file would
    // be sent as an empty or a cut-off image, so it is refused whole.
    if (count >= panel::kFirmwareImageSize)
        return refuseFile("Firmware file is too large - at most 65535 bytes can be sent to the switch");
    // A file that is plainly not an image (Intel HEX or S-record text, an ELF program, ...) is
    // refused before the image is touched; the sentence says how to make an image of it.
    if (const FirmwareFileCheck check = CheckFirmwareFile(FirmwareFileName(path), contents.data(), count);
        !check.refusal.empty())
        return refuseFile(check.refusal);
    {
        std::lock_guard lock(m_stateMutex);
        // The whole buffer is zeroed before the copy. Bytes past the file's end therefore read as
        // 0 when SendFirmwareBlock copies a block that runs past it.
        std::fill(m_state.firmware.begin(), m_state.firmware.end(), 0);
        std::copy_n(contents.begin(), count, m_state.firmware.begin());
        // SendFirmwareChunk walks cursor, remaining count and frame counter on from these values.
        // Without this reset, a second upload would carry on from where the first one stopped.
        m_state.firmwareCursor = 0;
        m_state.firmwareLength = static_cast<std::uint32_t>(count);
        m_state.firmwareRemaining = static_cast<std::uint32_t>(count);
        m_state.firmwareFrameCounter = 0;
        m_state.lastProgress = 0;
    }
    // The state is stored before this check, so an empty file leaves a recorded length of 0 and
    // nothing remaining to send.
    if (count == 0)
        return refuseFile("Error reading firmware file no contents");
    Post(EventKind::FirmwareLoaded, static_cast<std::uint32_t>(count), Crc32(contents.data(), count));

    std::string product;
    // Only the exact text "PXU1" takes the chunked path. Any other product, or an empty setting,
    // goes the bootloader way.
    ReadSetting("Devices", "Product", product, 16);
    if (product == "PXU1") {
        Post(EventKind::SendFirmwareChunk);
        return true;
    }
    // A positive switch comms time-out takes the reset path: the panel is told to restart itself
    // instead of the user switching it off and on.
    if (m_switchCommsTimeout.load() > 0) {
        if (Ask(PromptQuestion::StartFirmwareUpdate, "Click \"OK\" to update the firmware or \"Cancel\" to cancel",
                "Firmware Update Instructions", PromptIcon::Question, PromptButtons::OkCancel) != PromptAnswer::Ok) {
            Finish(FirmwareOutcome(ExchangeResult::Declined));
            return false;
        }
        // The engine is armed before the reset, so the bootloader's first seek after the restart
        // is accepted.
        m_firmwareArmed.store(true);
        // The panel restarts into its bootloader, which then asks for the image.
        std::string sentence;
        if (!ResetDevice(m_adapter.get(), &sentence)) {
            // Not restarted: no bootloader will ask for this image.
            m_firmwareArmed.store(false);
            Finish(FirmwareOutcome(ExchangeResult::AdapterError, sentence));
            return false;
        }
        return true;
    }
    // With no comms time-out, the user restarts the panel by hand. The engine is armed before the
    // instructions are shown.
    m_firmwareArmed.store(true);
    Box("1. Ensure that the PXU2 is connected via CAN and switched off.\r\n2. Click Ok\r\n3. Switch on the PXU2",
        "Firmware Update Instructions", PromptIcon::Information);
    return true;
}

// Sends the next chunk of a PXU1 upload: up to params.chunkSize bytes in data frames of up to
// bytesPerFrame bytes each. Then follows a chunk end frame with the chunk's size and checksum, and
// after the last chunk an image end frame. Cursor, remaining count and frame counter live in
// m_state across calls, so each call continues where the last stopped. Once nothing remains, a
// call returns at once.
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
    // Take, say, a chunk size of 64, 5 bytes per frame and 12 bytes remaining. The frames carry 5,
    // 5 and 2 bytes; then remaining is 0 and the loop ends with a 12-byte chunk.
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
            // The frame counter goes out high byte first in bytes 1 and 2. It counts frames over
            // the whole upload since UploadFirmware reset it, not per chunk.
            data.data[1] = static_cast<std::uint8_t>(m_state.firmwareFrameCounter >> 8);
            data.data[2] = static_cast<std::uint8_t>(m_state.firmwareFrameCounter);
            const auto* from = m_state.firmware.data() + m_state.firmwareCursor;
            std::memcpy(data.data + 3, from, count);
            // The chunk's bytes are also collected here for the chunk end frame's size and
            // checksum.
            chunk.insert(chunk.end(), from, from + count);
            m_state.firmwareCursor += count;
            budget -= count;
            m_state.firmwareRemaining -= static_cast<std::uint32_t>(count);
            ++m_state.firmwareFrameCounter;
            // The sum is done in 64 bits so length times 100 cannot overflow. For example, 1000
            // bytes with 333 remaining gives 667*100/1000 = 66. Progress is posted only when the
            // percent changes.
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
        // The frame is sent outside the lock, so the receive thread can take the state mutex
        // meanwhile.
        const bool sent = SendFrame(m_adapter.get(), data, true, errText);
        if (!sent)
            Box(errText, "Attempt to write firmware to the device failed", PromptIcon::Error);
        m_model.AddMonitorLine(data, "TX:");
        if (!sent)
            break;
    }

    // Whether this chunk ends the image is settled before its end frame goes out: the panel's
    // answer may be handled on the receive thread at once, and a rejection (which ends the
    // upload) must not pass for the last chunk and send the image's end frame.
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

    // Set when the last end frame failed with no time-out running: nothing can end the upload then.
    bool stranded = false;
    // wasArmed shows whether a time-out was already running for an earlier end frame. If this send
    // fails and none was running, the time-out is stopped again because no answer will come. If
    // one was running, it keeps going so it can still end the upload.
    auto sendEnd = [&](const CanFrame& end) {
        // Armed before the frame goes out, so that an answer handled at once stops it.
        const bool wasArmed = m_firmwareTimeout->IsRunning();
        m_firmwareTimeout->Start();
        stranded = false;
        if (!SendFrame(m_adapter.get(), end, true, errText)) {
            if (!wasArmed)
                m_firmwareTimeout->Stop();
            Box(errText, "Attempt to write completion to the device failed", PromptIcon::Error);
            stranded = !wasArmed;
        }
        m_model.AddMonitorLine(end, "TX:");
    };
    // The chunk end frame carries the chunk's byte count and a checksum over only the chunk's
    // bytes.
    sendEnd(panel::BuildBlockEndFrame(header, panel::kFirmwareChunkEnd, panel::kKindFirmware,
                                      static_cast<std::uint32_t>(chunk.size()),
                                      ComputeChecksum(chunk.data(), chunk.size())));
    // The image end frame carries the whole length and the checksum computed above under the lock.
    if (done)
        sendEnd(panel::BuildBlockEndFrame(header, panel::kBlockEnd, panel::kKindFirmware, length, checksum));
    // Each sendEnd call resets stranded, so only the last end frame sent decides whether the
    // upload is finished here as an adapter error.
    if (stranded)
        Finish(FirmwareOutcome(ExchangeResult::AdapterError, errText));
}

// Sends one image block the bootloader asked for. Numbered data frames carry six bytes each,
// starting at sequence 0. An end frame then carries the block number, the CRC of the whole block
// and the four bytes from offset 252. The array starts zeroed, so a block that starts past the
// buffer goes out as zeros, and one that runs past its end is zero-padded.
void CLinkEngine::SendFirmwareBlock(int block)
{
    std::array<std::uint8_t, panel::kBootloaderBlockSize> bytes{};
    {
        std::lock_guard lock(m_stateMutex);
        // For example, block 3 starts at 3 * kBootloaderBlockSize. The copy is clamped to what is
        // left of the buffer.
        const std::size_t start = static_cast<std::size_t>(block) * panel::kBootloaderBlockSize;
        if (start < m_state.firmware.size())
            std::copy_n(m_state.firmware.begin() + static_cast<std::ptrdiff_t>(start),
                        std::min(bytes.size(), m_state.firmware.size() - start), bytes.begin());
    }
    const std::uint16_t crc = BlockCrc(bytes.data(), bytes.size());
    // Setting the comms time-out to a positive value also makes a later UploadFirmware take the
    // reset path.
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
        // Each data frame is recorded with the pacer, which the Pause below uses before the end
        // frame.
        pacer.Wrote();
    }
    Pause(pacer, m_timings.blockEndPauseMs);
    frame.data[0] = panel::kHostPacketEnd;
    frame.data[1] = static_cast<std::uint8_t>(block);
    panel::PutLowFirst(frame, 2, crc);
    std::memcpy(frame.data + 4, bytes.data() + 252, 4);
    // Unlike the data frames, the end frame is sent with true.
    SendFrame(m_adapter.get(), frame, true, errText);
    // This uses integer arithmetic: block 60 reports 60*100/120 = 50.
    Post(EventKind::FirmwareProgress, static_cast<std::uint32_t>(block * 100 / 120));
}

// Runs when the firmware time-out expires. It posts a time-out notice, moves progress to 100, and
// finishes the exchange as timed out, with the image's size and CRC.
void CLinkEngine::OnFirmwareTimeout()
{
    Post(EventKind::TimedOut);
    Post(EventKind::FirmwareProgress, 100);
    Finish(FirmwareOutcome(ExchangeResult::TimedOut));
}
