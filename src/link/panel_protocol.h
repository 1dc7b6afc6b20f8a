#pragma once
// Frames of the panel protocol: command bytes, the frame layouts the utility builds, the
// decoding of every frame into typed values (DecodePanelFrame), and the parameters that depend
// on the panel's software version. Plain functions without state; the link engine
// (link_engine.h) drives the exchange. This header is the one home of the protocol's codes.
//
// Byte order: numbers in panel frames are big-endian, checksums travel low byte first (d6 low,
// d7 high), the byte pairs of the bootloader frames are low byte first.
#include "can/can_interface.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace panel {

// Command byte d0.
constexpr std::uint8_t kStatus = 0;
constexpr std::uint8_t kBlockEnd = 3;
constexpr std::uint8_t kAcknowledge = 5;
constexpr std::uint8_t kReset = 6;
constexpr std::uint8_t kSwitchStates = 7;
constexpr std::uint8_t kSwitchData8 = 8;
constexpr std::uint8_t kSwitchData9 = 9;
constexpr std::uint8_t kLedStatus = 10; // panel -> utility; also the utility's LED test frame
constexpr std::uint8_t kFirmwareChunkEnd = 14;
constexpr std::uint8_t kAnnouncement = 15;
constexpr std::uint8_t kConfigData = 43;
constexpr std::uint8_t kFirmwareData = 44;
constexpr std::uint8_t kReadConfigRequest = 45;
constexpr std::uint8_t kReadAdminRequest = 46;
constexpr std::uint8_t kAdminData = 47;
constexpr std::uint8_t kPoll = 53;
constexpr std::uint8_t kAnalogueReport = 54;

// Bootloader dialogue (PXU2).
constexpr std::uint8_t kDeviceUpdateComplete = 245; // DEVICE_UPDATE_COMPLETE
constexpr std::uint8_t kHostPacketEnd = 246; // HOST_PACKET_END
constexpr std::uint8_t kHostPacketData = 247; // HOST_PACKET_DATA
constexpr std::uint8_t kDeviceReqPacket = 248; // DEVICE_REQ_PACKET
constexpr std::uint8_t kHostProgDetails = 249; // HOST_PROG_DETAILS
constexpr std::uint8_t kDeviceReqProgDetails = 250; // DEVICE_REQ_PROG_DETAILS
constexpr std::uint8_t kHostToolConfirm = 251; // HOST_TOOL_CONFIRM
constexpr std::uint8_t kDeviceConfirmToolReq = 252; // DEVICE_CONFIRM_TOOL_REQ
constexpr std::uint8_t kHostFwUpdateAccept = 253; // HOST_FW_UPDATE_ACCEPT
constexpr std::uint8_t kDeviceSeekFwUpdate = 254; // DEVICE_SEEK_FW_UPDATE
constexpr std::uint8_t kHostFwUpdateDecline = 244; // HOST_FW_UPDATE_DECLINE

constexpr std::uint32_t kBootloaderReplyId = 0x790;
constexpr const char kBootloaderCheckString[] = "18F4580";
constexpr const char kBootloaderToolWord[] = "vkttool";
constexpr std::size_t kBootloaderBlockSize = 256;
constexpr int kBootloaderDataFrames = 42; // 42 x 6 bytes, the last 4 go in the end frame

// Block kinds (d1 of block end and acknowledgment frames).
constexpr std::uint8_t kKindConfig = 0;
constexpr std::uint8_t kKindAdmin = 1;
constexpr std::uint8_t kKindFirmware = 2;

// Acknowledgment results (d2).
constexpr std::uint8_t kAckAccepted = 0;
constexpr std::uint8_t kAckChecksumMismatch = 1;
constexpr std::uint8_t kAckLengthMismatch = 2;
constexpr std::uint8_t kAckUnknownError = 3;
constexpr std::uint8_t kAckNextChunk = 4;

// Product codes of the status and announcement frames.
constexpr std::uint8_t kProductPxu1 = 1;
constexpr std::uint8_t kProductPxu2 = 4;
constexpr std::uint8_t kProductKlb = 5;
bool IsValidProduct(std::uint8_t product);

constexpr std::size_t kReceiveBufferSize = 3248;
constexpr std::size_t kFirmwareImageSize = 65536;

// Default connection identifiers, used when "TxId" / "RxId" are missing from the settings: the
// panel's factory "Receive ID 1" (0x790) and "Send ID 1" (0x60), both 11-bit.
constexpr std::uint32_t kDefaultTxId = 1936;
constexpr std::uint32_t kDefaultRxId = 96;

// Data frame size and configuration layout for the panel's software version.
struct ConfigTransferParams {
    int bytesPerFrame; // 4 or 5
    std::size_t configBytes; // 628 (reduced layout) or 1624
    std::uint8_t configVersion; // value written to configuration byte 17
    bool reduced;
};
ConfigTransferParams ConfigParamsForVersion(int major, int minor);

// PXU1 firmware push parameters for the panel's software version.
struct FirmwareTransferParams {
    std::size_t chunkSize; // 1024 or 2048
    int bytesPerFrame; // 5 or 4
};
FirmwareTransferParams FirmwareParamsForVersion(int major, int minor);

// Writes the TxId bytes into d1..d4: bits 30-24 (bit 31 cleared), 23-16, 15-8, 7-0.
void PutTxIdBytes(CanFrame& frame, std::uint32_t txId);
// The checksum of d0..d5 followed by two zero bytes (request, reset and announcement frames).
std::uint16_t HeaderChecksum(const CanFrame& frame);
// Stores HeaderChecksum into d6 (low) and d7 (high).
void PutHeaderChecksum(CanFrame& frame);
// Writes a 16-bit value low byte first at data[index], data[index + 1].
void PutLowFirst(CanFrame& frame, int index, std::uint16_t value);
// Writes the low 24 bits of value big-endian into data[index .. index + 2].
void PutBigEndian24(CanFrame& frame, int index, std::uint32_t value);

// A read request (45 or 46) or the reset frame (6) on top of the outgoing header.
CanFrame BuildRequestFrame(const CanFrame& header, std::uint8_t command, std::uint32_t txId);
// The block end frame: d1 kind, d2..d4 length, d6..d7 checksum.
CanFrame BuildBlockEndFrame(const CanFrame& header, std::uint8_t command, std::uint8_t kind, std::uint32_t length,
                            std::uint16_t checksum);
// The LED test frame: standard frame on `id`, masks A and B as 24-bit big-endian values.
CanFrame BuildLedTestFrame(std::uint32_t id, std::uint32_t maskA, std::uint32_t maskB);

// True for a panel announcement: 8 bytes, d0 = 15, a valid product in d5, and the header
// checksum in d6 (low) / d7 (high).
bool IsValidAnnouncement(const CanFrame& frame);

// ------------------------------------------------------------------------------------------
// Decoding. DecodePanelFrame turns one received frame into what it means, once, for the link,
// the pages and the command line:
//
//   const panel::DecodedFrame decoded = panel::DecodePanelFrame(frame);
//   if (!decoded.Ok())                         // too short, remote, checksum or product wrong
//       print(panel::FrameKindName(decoded.kind), panel::FrameProblemText(decoded.problem));
//   else if (const auto* leds = std::get_if<panel::LedMasks>(&decoded.value))
//       show(leds->green, leds->red);
//
// A frame is read only up to its length: a frame too short for its layout is refused whole
// (problem ShortFrame, no values), never filled up with the bytes beyond its length. The
// layouts are those the panel sends; the utility's own frames (requests, reset, poll, data)
// decode by the same rules, so that a recording of both directions can be printed.
// ------------------------------------------------------------------------------------------

// What a frame is, by its command byte d0.
enum class FrameKind : std::uint8_t {
    Unknown, // a command byte the protocol does not use
    Status, // 0: product and software version
    BlockEnd, // 3: end of a configuration, admin or firmware block
    Acknowledgment, // 5: the panel's verdict on a block
    Reset, // 6: utility -> panel
    SwitchStates, // 7: legacy on/off mask of the switches
    SwitchData8, // 8: positions of switches 1-16
    SwitchData9, // 9: positions of switches 17-20
    LedStatus, // 10: green and red LED masks (the utility's LED test shares d0 10)
    FirmwareChunkEnd, // 14: utility -> panel
    Announcement, // 15: the panel announces its identifiers
    ConfigData, // 43: configuration block data
    FirmwareData, // 44: utility -> panel
    ReadConfigRequest, // 45: utility -> panel
    ReadAdminRequest, // 46: utility -> panel
    AdminData, // 47: admin block data
    Poll, // 53: utility -> panel
    AnalogueReport, // 54: analogue inputs and battery
    BootloaderSeek, // 254: the bootloader asks for an update
    BootloaderAccept, // 253
    BootloaderConfirmTool, // 252: the bootloader asks for the tool word
    BootloaderToolWord, // 251
    BootloaderProgRequest, // 250: the bootloader asks for the image's details
    BootloaderProgDetails, // 249
    BootloaderBlockRequest, // 248: the bootloader asks for a block
    BootloaderPacketData, // 247
    BootloaderPacketEnd, // 246
    BootloaderComplete, // 245: the bootloader has the whole image
    BootloaderDecline, // 244
};

// Why a frame was refused.
enum class FrameProblem : std::uint8_t {
    None,
    NoData, // a remote or adapter status frame, or no data bytes at all
    ShortFrame, // fewer data bytes than the layout of its command needs
    BadChecksum, // the checksum in d6/d7 does not match
    UnknownProduct, // an announcement with a product code other than 1, 4 or 5
};

// The short name of a frame kind ("status", "switch positions 1-16", ...) for printing.
const char* FrameKindName(FrameKind kind);
// The reason a frame was refused ("" for None), for printing.
const char* FrameProblemText(FrameProblem problem);
// The data bytes a frame of this kind needs at least (1 for kinds read by d0 alone, 0 for
// Unknown).
int MinimumLength(FrameKind kind);
// The frame kind of a command byte (Unknown for any other).
FrameKind KindOfCommand(std::uint8_t command);

// Product and software version of a status frame (d1, d2, d3). The product is passed on as
// sent; IsValidProduct tells whether the utility knows it.
struct PanelStatus {
    std::uint8_t product = 0;
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 0;

    friend bool operator==(const PanelStatus&, const PanelStatus&) = default;
};

// The legacy report (7): bit n is set while switch n (counted from 0) is on; d5 to d7, 24 bits.
struct SwitchStateMask {
    std::uint32_t mask = 0;

    friend bool operator==(const SwitchStateMask&, const SwitchStateMask&) = default;
};

// The switches a panel reports, counted from 0.
constexpr int kReportedSwitches = 20;

// Positions (0-7) of a run of switches: frame 8 carries switches 0-15 as 3-bit fields of the
// 48-bit big-endian number d2 to d7 (switch 0 in the lowest bits), frame 9 switches 16-19 in
// d6 to d7. Only position[first] to position[first + count - 1] are reported; the others are 0.
struct SwitchPositions {
    int first = 0;
    int count = 0;
    std::array<std::uint8_t, kReportedSwitches> position{};

    bool Covers(int switchIndex) const { return switchIndex >= first && switchIndex < first + count; }

    friend bool operator==(const SwitchPositions&, const SwitchPositions&) = default;
};

// LED status (10): bit n of each mask is switch n's green or red LED (d2 to d4, d5 to d7).
struct LedMasks {
    std::uint32_t green = 0;
    std::uint32_t red = 0;

    friend bool operator==(const LedMasks&, const LedMasks&) = default;
};

// Analogue report (54): three inputs (d1-d2, d3-d4, d5-d6, big-endian) and the battery voltage
// reading (d7 x 4), in the units the Misc page shows.
struct AnalogueInputs {
    std::array<int, 3> input{};
    int battery = 0;

    friend bool operator==(const AnalogueInputs&, const AnalogueInputs&) = default;
};

// A valid announcement (15): the panel listens on receiveId (d1 to d4, big-endian, bit 31 the
// 29-bit marker) and sends on the frame's own identifier sendId (no marker; sendExtended tells
// whether the frame was extended). The utility sends to receiveId and listens on sendId.
struct PanelAnnouncement {
    std::uint32_t receiveId = 0;
    std::uint32_t sendId = 0;
    bool sendExtended = false;
    std::uint8_t product = 0;

    friend bool operator==(const PanelAnnouncement&, const PanelAnnouncement&) = default;
};

// Block end (3) and firmware chunk end (14): block kind d1, length d2 to d4 (24 bits; a panel
// sends d2 = 0 and the link reads d3 to d4 of its block ends), checksum d6 (low), d7 (high).
struct BlockEnd {
    std::uint8_t kind = 0;
    std::uint32_t length = 0;
    std::uint16_t checksum = 0;

    friend bool operator==(const BlockEnd&, const BlockEnd&) = default;
};

// Acknowledgment (5): block kind d1, result d2 (kAckAccepted ...).
struct Acknowledgment {
    std::uint8_t kind = 0;
    std::uint8_t result = 0;

    friend bool operator==(const Acknowledgment&, const Acknowledgment&) = default;
};

// Block data (43, 44, 47): packet number d1 to d2 and the bytes from d3 up to the frame's
// length (the link takes 4 or 5 of them, by the panel's version).
struct BlockData {
    std::uint16_t packet = 0;
    int byteCount = 0;
    std::array<std::uint8_t, 5> bytes{};

    friend bool operator==(const BlockData&, const BlockData&) = default;
};

// Read requests (45, 46) and reset (6): the sender's identifier from the TxId bytes d1 to d4;
// the header checksum in d6/d7 is checked.
struct TxIdRequest {
    std::uint32_t txId = 0;

    friend bool operator==(const TxIdRequest&, const TxIdRequest&) = default;
};

// The bootloader's update request (254) and tool check (252): the seven bytes d1 to d7, the
// processor's check string or the tool word, as sent (not NUL-terminated).
struct BootloaderWord {
    std::array<std::uint8_t, 7> bytes{};

    friend bool operator==(const BootloaderWord&, const BootloaderWord&) = default;
};

// The bootloader's packet request (248): the number d1 of the 256-byte block it wants next.
struct BootloaderPacketRequest {
    std::uint8_t packet = 0;

    friend bool operator==(const BootloaderPacketRequest&, const BootloaderPacketRequest&) = default;
};

// The values of a decoded frame; std::monostate for kinds read by d0 alone (poll, the
// bootloader's details request and completion, the utility's bootloader answers, Unknown) and
// for refused frames.
using PanelValue = std::variant<std::monostate, PanelStatus, SwitchStateMask, SwitchPositions, LedMasks, AnalogueInputs,
                                PanelAnnouncement, BlockEnd, Acknowledgment, BlockData, TxIdRequest, BootloaderWord,
                                BootloaderPacketRequest>;

struct DecodedFrame {
    FrameKind kind = FrameKind::Unknown;
    FrameProblem problem = FrameProblem::None;
    PanelValue value;

    bool Ok() const { return problem == FrameProblem::None; }
};

// Decodes one frame of the panel protocol. The announcement is checked in full (product and
// checksum); a status frame is passed on with whatever product it carries.
DecodedFrame DecodePanelFrame(const CanFrame& frame);

// The reports the panel sends on its own (7, 8, 9, 10, 54): the link only decodes and forwards
// them to the pages.
bool IsPanelReport(FrameKind kind);

// Bus bits of a frame: 8 x length + 50, or + 70 for an extended identifier.
std::uint32_t BitCost(const CanFrame& frame);
// Bus bits per 100 ms for the panel's bus speed index (bits 1-3 of configuration byte 588).
std::uint32_t LoadBudgetForSpeedIndex(int index);

} // namespace panel
