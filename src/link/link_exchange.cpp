// CLinkEngine: the configuration exchange with the panel (block reads and writes with their
// acknowledgments, retries and time-outs), the reset and the LED test.
#include "link/link_engine.h"

#include "config/connection_ids.h"
#include "config/page_rules.h"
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

// Bytes of the configuration block that an exchange with a panel of this version moves.
std::size_t ConfigBytesFor(int major, int minor)
{
    return static_cast<std::size_t>(panel::ConfigParamsForVersion(major, minor).configBytes);
}

} // namespace

void CLinkEngine::HandleBlockData(const panel::BlockData& data)
{
    const unsigned packet = data.packet;
    std::lock_guard lock(m_stateMutex);
    const auto bytesPerFrame = static_cast<std::size_t>(
        panel::ConfigParamsForVersion(m_state.versionMajor, m_state.versionMinor).bytesPerFrame);
    const std::size_t offset = packet * bytesPerFrame;
    if (offset + bytesPerFrame > m_state.rxBuffer.size()) {
        DebugLine("Data frame %u refused: beyond the receive buffer", packet);
        return;
    }
    // A shorter frame (the last of a block) brings only the bytes it has.
    const std::size_t count = std::min(bytesPerFrame, static_cast<std::size_t>(data.byteCount));
    std::memcpy(m_state.rxBuffer.data() + offset, data.bytes.data(), count);
}

void CLinkEngine::HandleBlockEnd(CCanInterface* adapter, const panel::BlockEnd& end)
{
    const std::uint8_t kind = end.kind;
    // A panel's block end is read by its low 16 length bits (d3 to d4); d2 is not looked at.
    const std::size_t length = end.length & 0xFFFFu;
    const std::uint16_t sent = end.checksum;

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
            ExchangeOutcome outcome;
            outcome.exchange = Exchange::Read;
            outcome.bytes = length;
            outcome.adminBlock = true; // a read asks for the admin block first
            Finish(std::move(outcome));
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
        const unsigned switchSum = static_cast<unsigned>(((sent & 0xFF) << 8) | (sent >> 8));
        const unsigned recovered = static_cast<unsigned>(((computed & 0xFF) << 8) | (computed >> 8));
        const std::string text =
            FormatText("Configuration recovery failed csum switch = %X, csum recovered = %X, length = %d", switchSum,
                       recovered, static_cast<int>(length));
        Box(text, "Data Transfer Complete", PromptIcon::Error);
        ExchangeOutcome outcome;
        outcome.exchange = Exchange::Read;
        outcome.result = ExchangeResult::Refused;
        outcome.refusal = PanelRefusal::ChecksumMismatch;
        outcome.sentence = text;
        Finish(std::move(outcome));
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

void CLinkEngine::HandleAcknowledgment(CCanInterface* adapter, const panel::Acknowledgment& ack)
{
    const std::uint8_t kind = ack.kind;
    const std::uint8_t result = ack.result;
    switch (result) {
    case panel::kAckAccepted:
        if (kind == panel::kKindConfig) {
            m_writeTimeout->Stop();
            Post(EventKind::WriteAcknowledged);
            ExchangeOutcome outcome;
            outcome.exchange = Exchange::Write;
            {
                std::lock_guard lock(m_stateMutex);
                outcome.bytes = ConfigBytesFor(m_state.versionMajor, m_state.versionMinor);
                outcome.adminBlock = m_state.writeWithAdmin;
            }
            if (Ask(PromptQuestion::RestartAfterWrite,
                    "Configuration successfully sent to the switch.\r\nRestart the switch now?.",
                    "Data transfer complete", PromptIcon::Information, PromptButtons::YesNo) == PromptAnswer::Yes)
                outcome.restartRequested = ResetDevice(adapter);
            Finish(std::move(outcome));
        } else if (kind == panel::kKindAdmin) {
            {
                std::lock_guard lock(m_stateMutex);
                m_state.attemptsLeft = 3;
            }
            Post(EventKind::SendBlock, panel::kConfigData);
        } else if (kind == panel::kKindFirmware) {
            // The image is in: no time-out may follow the success.
            m_firmwareTimeout->Stop();
            ExchangeOutcome outcome = FirmwareOutcome(ExchangeResult::Accepted);
            if (Ask(PromptQuestion::RestartAfterFirmware,
                    "Firmware successfully sent to the switch.\r\nRestart the switch now?.", "Data transfer complete",
                    PromptIcon::Information, PromptButtons::YesNo) == PromptAnswer::Yes)
                outcome.restartRequested = ResetDevice(adapter);
            Finish(std::move(outcome));
        }
        break;
    case panel::kAckChecksumMismatch: AckFailure(kind, "Check sum mismatch", PanelRefusal::ChecksumMismatch); break;
    case panel::kAckLengthMismatch: AckFailure(kind, "Data length mismatch", PanelRefusal::LengthMismatch); break;
    case panel::kAckUnknownError: AckFailure(kind, "An unknown error occurred", PanelRefusal::UnknownError); break;
    case panel::kAckNextChunk:
        m_firmwareTimeout->Stop();
        Post(EventKind::SendFirmwareChunk);
        break;
    default: AckFailure(kind, FormatText("An unknown error occurred (%d)", result), PanelRefusal::UnknownError); break;
    }
}

void CLinkEngine::AckFailure(std::uint8_t kind, const std::string& text, PanelRefusal refusal)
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
        ExchangeOutcome outcome = FirmwareOutcome(ExchangeResult::Refused, text);
        outcome.refusal = refusal;
        Finish(std::move(outcome));
        return;
    }
    m_writeTimeout->Stop();
    if (AttemptsLeft() >= 2) {
        RetrySendBlock();
        return;
    }
    Box(text, "Data Transfer Complete", PromptIcon::Error);
    ExchangeOutcome outcome;
    outcome.exchange = Exchange::Write;
    outcome.result = ExchangeResult::Refused;
    outcome.refusal = refusal;
    outcome.sentence = text;
    Finish(std::move(outcome));
}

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
    // Armed before the request goes out, so that an answer handled at once stops it.
    const bool wasArmed = m_readTimeout->IsRunning();
    m_readTimeout->Start();
    if (!SendFrame(adapter, request, true, errText)) {
        if (!wasArmed)
            m_readTimeout->Stop();
        Box(errText, "Device Write Error", PromptIcon::Error);
        // Without a time-out still running nothing else can end the read.
        if (!wasArmed)
            Finish(Exchange::Read, ExchangeResult::AdapterError, errText);
    }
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
        Finish(Exchange::Read, ExchangeResult::NoAdapter);
        return;
    }
    if (!ConnectionIdsFit(true)) {
        Finish(Exchange::Read, ExchangeResult::Unsendable, CheckConnectionIds().Text());
        return;
    }
    RequestBlock(m_adapter.get(), panel::kReadAdminRequest);
}

void CLinkEngine::DeviceWrite(bool withAdmin)
{
    {
        std::lock_guard lock(m_stateMutex);
        m_state.attemptsLeft = 3;
        m_state.writeWithAdmin = withAdmin;
    }
    ClearMonitorAndRefresh();
    RefreshExchangeIds();
    if (!m_adapterReady.load()) {
        Box("It is not possible to write to the device when there is not CAN interface installed",
            "CAN Interface Error", PromptIcon::Error);
        Finish(Exchange::Write, ExchangeResult::NoAdapter);
        return;
    }
    if (!ConnectionIdsFit(true)) {
        Finish(Exchange::Write, ExchangeResult::Unsendable, CheckConnectionIds().Text());
        return;
    }
    // The panel takes its identifiers from this block: one that no frame of its width can carry
    // would leave it listening where nothing reaches it, so such a block is never sent.
    for (int k = 0; k < kPanelIdCount; ++k) {
        const std::uint32_t stored = GetPanelId(m_image, k);
        if (rules::CheckStoredCanId(stored, rules::PanelIdCaptions()[k]).accepted)
            continue;
        const bool is29Bit = cfg::IdIs29Bit(stored);
        const std::string text =
            FormatText("The configuration was not written: %s is 0x%X, which no %s frame can carry (at most 0x%X). "
                       "Correct it on the CAN-Bus page.",
                       rules::PanelIdNames()[k].c_str(), cfg::IdValue(stored), is29Bit ? "29-bit" : "11-bit",
                       is29Bit ? rules::kMax29BitId : rules::kMax11BitId);
        Box(text, "Device Write Error", PromptIcon::Error);
        Finish(Exchange::Write, ExchangeResult::Unsendable, text);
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
        bytes.assign(m_image.ConfigBlock.begin(),
                     m_image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(params.configBytes));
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
        const std::string text = FormatText("Unknown configuration type (%d)", type);
        Box(text, "Update error", PromptIcon::Error);
        Finish(Exchange::Write, ExchangeResult::Unsendable, text);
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
    // Armed before the block end goes out: the panel's verdict may be handled on the receive
    // thread before SendFrame returns, and a time-out armed after it would send the block again.
    const bool wasArmed = m_writeTimeout->IsRunning();
    m_writeTimeout->Start();
    if (!SendFrame(m_adapter.get(), end, true, errText)) {
        if (!wasArmed)
            m_writeTimeout->Stop();
        Box(errText, "Write completion to the device failed", PromptIcon::Error);
        // No frame of the block went out, so no time-out runs that could end the write.
        if (!wasArmed)
            Finish(Exchange::Write, ExchangeResult::AdapterError, errText);
    }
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
    Finish(Exchange::Read, ExchangeResult::TimedOut);
}

void CLinkEngine::OnWriteTimeout()
{
    const int attempts = AttemptsLeft();
    if (attempts == 0) {
        Post(EventKind::TimedOut);
        Finish(Exchange::Write, ExchangeResult::TimedOut);
        return;
    }
    DebugLine("Timeout sending config to switch");
    if (attempts >= 2) {
        RetrySendBlock();
        return;
    }
    Box("Timeout sending config to switch", "Data Transfer Complete", PromptIcon::Error);
    Finish(Exchange::Write, ExchangeResult::TimedOut, "Timeout sending config to switch");
}

void CLinkEngine::DeviceReset()
{
    if (m_adapterReady.load() && !ConnectionIdsFit(true)) {
        Finish(Exchange::Reset, ExchangeResult::Unsendable, CheckConnectionIds().Text());
        return;
    }
    const bool ready = m_adapterReady.load();
    std::string sentence;
    if (ResetDevice(m_adapter.get(), &sentence))
        Finish(Exchange::Reset, ExchangeResult::Accepted);
    else
        Finish(Exchange::Reset, ready ? ExchangeResult::AdapterError : ExchangeResult::NoAdapter, sentence);
}

bool CLinkEngine::ResetDevice(CCanInterface* adapter, std::string* sentence)
{
    if (!m_adapterReady.load()) {
        Box("It is not possible to reset the device when there is not CAN interface installed", "CAN Interface Error",
            PromptIcon::Error);
        return false;
    }
    const CanFrame header = PrepareTxFrame();
    const CanFrame reset = panel::BuildRequestFrame(header, panel::kReset, header.id);
    char errText[kErrTextSize] = {};
    const bool sent = SendFrame(adapter, reset, true, errText);
    if (!sent) {
        Box(FormatText("Attempt to read configuration from the device failed with error %s.", errText),
            "Device Read Error", PromptIcon::Error);
        if (sentence != nullptr)
            *sentence = errText;
    }
    m_model.AddMonitorLine(reset, "TX:");
    return sent;
}

void CLinkEngine::SetLeds(std::uint32_t maskA, std::uint32_t maskB)
{
    if (!m_adapterReady.load()) {
        Box("It is not possible to set the LEDs when there is not CAN interface installed", "CAN Interface Error",
            PromptIcon::Error);
        Finish(Exchange::Leds, ExchangeResult::NoAdapter);
        return;
    }
    // An identifier stored with the 29-bit marker goes out as an extended frame without it.
    const std::uint32_t stored = GetPanelId(m_image, cfg::kLegacyReceiveId1);
    CanFrame leds = panel::BuildLedTestFrame(stored & 0x7FFFFFFFu, maskA, maskB);
    if (stored & 0x80000000u)
        leds.flags = kFrameExtended;
    char errText[kErrTextSize] = {};
    const bool sent = SendFrame(m_adapter.get(), leds, true, errText);
    if (!sent)
        Box(errText, "Attempt to read configuration from the device failed", PromptIcon::Error);
    m_model.AddMonitorLine(leds, "TX:");
    if (sent)
        Finish(Exchange::Leds, ExchangeResult::Accepted);
    else
        Finish(Exchange::Leds, ExchangeResult::AdapterError, errText);
}
