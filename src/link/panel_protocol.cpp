/*
 * Builds the utility's outgoing panel frames, picks transfer parameters by the panel's software
 * version, and decodes received frames into typed values. The builders copy a caller-supplied
 * header frame, or start a new frame, then set the command byte and payload, with the checksum
 * written last. DecodePanelFrame maps d0 to a FrameKind through KindOfCommand and refuses any
 * frame shorter than MinimumLength for that kind. It then reads the kind's layout into the
 * PanelValue variant, checking the header checksum for announcements, read requests and resets.
 * BitCost and LoadBudgetForSpeedIndex let a caller compare the bus bits spent against a per-100 ms
 * budget; no function keeps state.
 */
#include "link/panel_protocol.h"

#include "config/config_image.h"

namespace panel {

bool IsValidProduct(std::uint8_t product)
{
    // Only codes 1, 4 and 5 pass; the decoder applies this to announcements, while status frames
    // carry their product through unchecked.
    return product == kProductPxu1 || product == kProductPxu2 || product == kProductKlb;
}

ConfigTransferParams ConfigParamsForVersion(int major, int minor)
{
    // Versions 0.0 to 0.10 get the reduced layout with 5 bytes per frame and configuration version
    // 0, and 0.11 gets the full block with 5 bytes. Everything later, including any major above 0,
    // gets 4 bytes per frame; for example 0.12 gives {4, kConfigBlockSize, 1, false}.
    if (major == 0 && minor <= 10)
        return {5, kReducedConfigSize, 0, true};
    if (major == 0 && minor == 11)
        return {5, kConfigBlockSize, 1, false};
    return {4, kConfigBlockSize, 1, false};
}

FirmwareTransferParams FirmwareParamsForVersion(int major, int minor)
{
    // Up to 0.11 the push uses 1024-byte chunks at 5 bytes per frame; any later version uses
    // 2048-byte chunks at 4 bytes.
    if (major == 0 && minor <= 11)
        return {1024, 5};
    return {2048, 4};
}

void PutTxIdBytes(CanFrame& frame, std::uint32_t txId)
{
    // The 0x7F mask drops bit 31 from the top byte. For example, txId 0x80000790 gives d1..d4 = 00
    // 00 07 90.
    frame.data[1] = static_cast<std::uint8_t>((txId >> 24) & 0x7F);
    frame.data[2] = static_cast<std::uint8_t>(txId >> 16);
    frame.data[3] = static_cast<std::uint8_t>(txId >> 8);
    frame.data[4] = static_cast<std::uint8_t>(txId);
}

std::uint16_t HeaderChecksum(const CanFrame& frame)
{
    // d0..d5 go into a zeroed 8-byte buffer, so d6/d7 always count as zero. The result does not
    // depend on the checksum bytes, which lets one function both compute the checksum for sending
    // and verify it on receipt.
    std::uint8_t bytes[8] = {};
    for (int i = 0; i < 6; ++i)
        bytes[i] = frame.data[i];
    return ComputeChecksum(bytes, sizeof bytes);
}

void PutLowFirst(CanFrame& frame, int index, std::uint16_t value)
{
    frame.data[index] = static_cast<std::uint8_t>(value & 0xFF);
    frame.data[index + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutHeaderChecksum(CanFrame& frame)
{
    // Must run after d0..d5 are final, because the checksum covers them.
    PutLowFirst(frame, 6, HeaderChecksum(frame));
}

void PutBigEndian24(CanFrame& frame, int index, std::uint32_t value)
{
    // Bits above 24 are dropped. For example, 0x123456 at index 2 gives d2 = 0x12, d3 = 0x34, d4 =
    // 0x56.
    frame.data[index] = static_cast<std::uint8_t>(value >> 16);
    frame.data[index + 1] = static_cast<std::uint8_t>(value >> 8);
    frame.data[index + 2] = static_cast<std::uint8_t>(value);
}

CanFrame BuildRequestFrame(const CanFrame& header, std::uint8_t command, std::uint32_t txId)
{
    // The identifier, flags and length come from the header; only data bytes are overwritten. d5
    // is zeroed before the checksum is taken over d0..d5.
    CanFrame frame = header;
    frame.data[0] = command;
    PutTxIdBytes(frame, txId);
    frame.data[5] = 0;
    PutHeaderChecksum(frame);
    return frame;
}

CanFrame BuildBlockEndFrame(const CanFrame& header, std::uint8_t command, std::uint8_t kind, std::uint32_t length,
                            std::uint16_t checksum)
{
    // Unlike the request frame, d6/d7 hold the caller's block checksum, not a header checksum.
    CanFrame frame = header;
    frame.data[0] = command;
    frame.data[1] = kind;
    PutBigEndian24(frame, 2, length);
    frame.data[5] = 0;
    PutLowFirst(frame, 6, checksum);
    return frame;
}

CanFrame BuildLedTestFrame(std::uint32_t id, std::uint32_t maskA, std::uint32_t maskB)
{
    // The frame is built fresh with flags 0, a standard identifier and 8 bytes. mask A goes in
    // d1..d3, d4 is zero, and mask B goes in d5..d7.
    CanFrame frame;
    frame.id = id;
    frame.flags = 0;
    frame.length = 8;
    frame.data[0] = kLedStatus;
    PutBigEndian24(frame, 1, maskA);
    frame.data[4] = 0;
    PutBigEndian24(frame, 5, maskB);
    return frame;
}

const char* FrameKindName(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Unknown: return "unknown";
    case FrameKind::Status: return "status";
    case FrameKind::BlockEnd: return "block end";
    case FrameKind::Acknowledgment: return "acknowledgment";
    case FrameKind::Reset: return "reset";
    case FrameKind::SwitchStates: return "switch states";
    case FrameKind::SwitchData8: return "switch positions 1-16";
    case FrameKind::SwitchData9: return "switch positions 17-20";
    case FrameKind::LedStatus: return "LED status";
    case FrameKind::FirmwareChunkEnd: return "firmware chunk end";
    case FrameKind::Announcement: return "announcement";
    case FrameKind::ConfigData: return "configuration data";
    case FrameKind::FirmwareData: return "firmware data";
    case FrameKind::ReadConfigRequest: return "read configuration request";
    case FrameKind::ReadAdminRequest: return "read admin request";
    case FrameKind::AdminData: return "admin data";
    case FrameKind::Poll: return "poll";
    case FrameKind::AnalogueReport: return "analogue inputs";
    case FrameKind::BootloaderSeek: return "bootloader seeks update";
    case FrameKind::BootloaderAccept: return "bootloader update accepted";
    case FrameKind::BootloaderConfirmTool: return "bootloader tool request";
    case FrameKind::BootloaderToolWord: return "bootloader tool confirmation";
    case FrameKind::BootloaderProgRequest: return "bootloader details request";
    case FrameKind::BootloaderProgDetails: return "bootloader image details";
    case FrameKind::BootloaderBlockRequest: return "bootloader block request";
    case FrameKind::BootloaderPacketData: return "bootloader block data";
    case FrameKind::BootloaderPacketEnd: return "bootloader block end";
    case FrameKind::BootloaderComplete: return "bootloader update complete";
    case FrameKind::BootloaderDecline: return "bootloader update declined";
    }
    // Reached only for a value outside the enumerators, such as one produced by a cast.
    return "unknown";
}

const char* FrameProblemText(FrameProblem problem)
{
    switch (problem) {
    case FrameProblem::None: return "";
    case FrameProblem::NoData: return "no data bytes";
    case FrameProblem::ShortFrame: return "too short for its command";
    case FrameProblem::BadChecksum: return "checksum wrong";
    case FrameProblem::UnknownProduct: return "unknown product";
    }
    // Same fallback as FrameKindName, for out-of-range values.
    return "";
}

FrameKind KindOfCommand(std::uint8_t command)
{
    // Unlisted codes, such as 1, 2 or 4, become Unknown. These decode to std::monostate with no
    // problem.
    switch (command) {
    case kStatus: return FrameKind::Status;
    case kBlockEnd: return FrameKind::BlockEnd;
    case kAcknowledge: return FrameKind::Acknowledgment;
    case kReset: return FrameKind::Reset;
    case kSwitchStates: return FrameKind::SwitchStates;
    case kSwitchData8: return FrameKind::SwitchData8;
    case kSwitchData9: return FrameKind::SwitchData9;
    case kLedStatus: return FrameKind::LedStatus;
    case kFirmwareChunkEnd: return FrameKind::FirmwareChunkEnd;
    case kAnnouncement: return FrameKind::Announcement;
    case kConfigData: return FrameKind::ConfigData;
    case kFirmwareData: return FrameKind::FirmwareData;
    case kReadConfigRequest: return FrameKind::ReadConfigRequest;
    case kReadAdminRequest: return FrameKind::ReadAdminRequest;
    case kAdminData: return FrameKind::AdminData;
    case kPoll: return FrameKind::Poll;
    case kAnalogueReport: return FrameKind::AnalogueReport;
    case kDeviceSeekFwUpdate: return FrameKind::BootloaderSeek;
    case kHostFwUpdateAccept: return FrameKind::BootloaderAccept;
    case kDeviceConfirmToolReq: return FrameKind::BootloaderConfirmTool;
    case kHostToolConfirm: return FrameKind::BootloaderToolWord;
    case kDeviceReqProgDetails: return FrameKind::BootloaderProgRequest;
    case kHostProgDetails: return FrameKind::BootloaderProgDetails;
    case kDeviceReqPacket: return FrameKind::BootloaderBlockRequest;
    case kHostPacketData: return FrameKind::BootloaderPacketData;
    case kHostPacketEnd: return FrameKind::BootloaderPacketEnd;
    case kDeviceUpdateComplete: return FrameKind::BootloaderComplete;
    case kHostFwUpdateDecline: return FrameKind::BootloaderDecline;
    default: return FrameKind::Unknown;
    }
}

int MinimumLength(FrameKind kind)
{
    switch (kind) {
    // Unknown needs 0 bytes because DecodePanelFrame has already refused empty frames. The data
    // kinds need only d0 plus the 2-byte packet number. The default of 8 covers announcements,
    // block ends, switch, LED and analogue reports and bootloader words; for example, a 7-byte
    // switch positions frame is ShortFrame.
    case FrameKind::Unknown: return 0;
    case FrameKind::Status: return 4;
    case FrameKind::Acknowledgment: return 3;
    case FrameKind::ConfigData:
    case FrameKind::AdminData:
    case FrameKind::FirmwareData: return 3;
    case FrameKind::BootloaderBlockRequest: return 2;
    case FrameKind::Poll:
    case FrameKind::BootloaderProgRequest:
    case FrameKind::BootloaderComplete: return 1;
    default: return 8;
    }
}

bool IsPanelReport(FrameKind kind)
{
    switch (kind) {
    case FrameKind::SwitchStates:
    case FrameKind::SwitchData8:
    case FrameKind::SwitchData9:
    case FrameKind::LedStatus:
    case FrameKind::AnalogueReport: return true;
    default: return false;
    }
}

namespace {

std::uint32_t BigEndian(const std::uint8_t* bytes, int count)
{
    // Bytes are folded in high byte first. For example, {0x01, 0x02, 0x03} with count 3 gives
    // 0x010203; at most 4 bytes fit the result.
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

std::uint16_t SentChecksum(const CanFrame& frame)
{
    // d6 is the low byte. For example, d6 = 0x34 and d7 = 0x12 give 0x1234.
    return static_cast<std::uint16_t>(frame.data[6] | (frame.data[7] << 8));
}

SwitchPositions PositionsFrom(std::uint64_t fields, int first, int count)
{
    SwitchPositions positions;
    positions.first = first;
    positions.count = count;
    for (int i = 0; i < count; ++i)
        positions.position[static_cast<std::size_t>(first + i)] = static_cast<std::uint8_t>((fields >> (3 * i)) & 7u);
    return positions;
}

} // namespace

DecodedFrame DecodePanelFrame(const CanFrame& frame)
{
    DecodedFrame decoded;
    // Remote and adapter status frames are refused before d0 is read, and so is a zero-length
    // frame.
    if ((frame.flags & (kFrameRemote | kFrameStatus)) != 0 || frame.length == 0) {
        decoded.problem = FrameProblem::NoData;
        return decoded;
    }
    const std::uint8_t* d = frame.data;
    decoded.kind = KindOfCommand(d[0]);
    // The length check comes before any payload byte is read, so each layout below reads only
    // indices its minimum length guarantees.
    if (frame.length < MinimumLength(decoded.kind)) {
        decoded.problem = FrameProblem::ShortFrame;
        return decoded;
    }
    switch (decoded.kind) {
    case FrameKind::Status: decoded.value = PanelStatus{d[1], d[2], d[3]}; break;
    case FrameKind::SwitchStates: decoded.value = SwitchStateMask{BigEndian(d + 5, 3)}; break;
    case FrameKind::SwitchData8:
        decoded.value =
            PositionsFrom((static_cast<std::uint64_t>(BigEndian(d + 2, 2)) << 32) | BigEndian(d + 4, 4), 0, 16);
        break;
    // Only 12 of the 16 bits in d6..d7 are used, for switches 16 to 19.
    case FrameKind::SwitchData9: decoded.value = PositionsFrom(BigEndian(d + 6, 2), 16, 4); break;
    case FrameKind::LedStatus: decoded.value = LedMasks{BigEndian(d + 2, 3), BigEndian(d + 5, 3)}; break;
    case FrameKind::AnalogueReport:
        // For example, d7 = 200 gives a battery reading of 800.
        decoded.value = AnalogueInputs{{static_cast<int>(BigEndian(d + 1, 2)), static_cast<int>(BigEndian(d + 3, 2)),
                                        static_cast<int>(BigEndian(d + 5, 2))},
                                       d[7] * 4};
        break;
    case FrameKind::Announcement:
        // Product is checked before the checksum, so a frame that fails both reports
        // UnknownProduct.
        if (!IsValidProduct(d[5]))
            decoded.problem = FrameProblem::UnknownProduct;
        else if (HeaderChecksum(frame) != SentChecksum(frame))
            decoded.problem = FrameProblem::BadChecksum;
        else
            decoded.value = PanelAnnouncement{BigEndian(d + 1, 4), frame.id, (frame.flags & kFrameExtended) != 0, d[5]};
        break;
    case FrameKind::BlockEnd:
    case FrameKind::FirmwareChunkEnd: decoded.value = BlockEnd{d[1], BigEndian(d + 2, 3), SentChecksum(frame)}; break;
    case FrameKind::Acknowledgment: decoded.value = Acknowledgment{d[1], d[2]}; break;
    case FrameKind::BootloaderSeek:
    case FrameKind::BootloaderConfirmTool: {
        BootloaderWord word;
        // All seven bytes d1..d7 exist because these kinds need length 8.
        for (std::size_t i = 0; i < word.bytes.size(); ++i)
            word.bytes[i] = d[1 + i];
        decoded.value = word;
        break;
    }
    case FrameKind::BootloaderBlockRequest: decoded.value = BootloaderPacketRequest{d[1]}; break;
    case FrameKind::ConfigData:
    case FrameKind::AdminData:
    case FrameKind::FirmwareData: {
        BlockData data;
        data.packet = static_cast<std::uint16_t>(BigEndian(d + 1, 2));
        // The payload is whatever follows the packet number. For example, length 8 gives 5 bytes,
        // length 7 gives 4 and length 3 gives 0.
        data.byteCount = frame.length - 3;
        for (int i = 0; i < data.byteCount; ++i)
            data.bytes[static_cast<std::size_t>(i)] = d[3 + i];
        decoded.value = data;
        break;
    }
    case FrameKind::ReadConfigRequest:
    case FrameKind::ReadAdminRequest:
    case FrameKind::Reset:
        // This is the same header checksum BuildRequestFrame writes, so a recorded outgoing
        // request verifies here too.
        if (HeaderChecksum(frame) != SentChecksum(frame))
            decoded.problem = FrameProblem::BadChecksum;
        else
            decoded.value = TxIdRequest{BigEndian(d + 1, 4)};
        break;
    // Kinds without a payload keep std::monostate and problem None. These are poll, the
    // bootloader's details request and completion, the utility's bootloader answers, and Unknown.
    default: break;
    }
    return decoded;
}

bool IsValidAnnouncement(const CanFrame& frame)
{
    const DecodedFrame decoded = DecodePanelFrame(frame);
    // Only an announcement that passed both the product and checksum checks counts.
    return decoded.kind == FrameKind::Announcement && decoded.Ok();
}

std::uint32_t BitCost(const CanFrame& frame)
{
    // Each data byte costs 8 bits plus a fixed overhead. For example, an extended 8-byte frame
    // costs 64 + 70 = 134.
    const std::uint32_t overhead = (frame.flags & kFrameExtended) ? 70 : 50;
    return 8u * frame.length + overhead;
}

std::uint32_t LoadBudgetForSpeedIndex(int index)
{
    static constexpr std::uint32_t kBudgets[] = {1, 1000, 2000, 5000, 12500, 25000, 50000, 100000};
    // Negative or out-of-range indices, like index 0, give 1. For example, index 4 gives 12500
    // bits per 100 ms.
    return index >= 0 && index <= 7 ? kBudgets[index] : 1;
}

} // namespace panel
