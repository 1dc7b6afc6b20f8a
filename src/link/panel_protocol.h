#pragma once
// Frames of the panel protocol: command bytes, the frame layouts the utility builds, the checks
// it makes on what the panel sends, and the parameters that depend on the panel's software
// version. Plain functions without state; the link engine (link_engine.h) drives the exchange.
//
// Byte order: numbers in panel frames are big-endian, checksums travel low byte first (d6 low,
// d7 high), the byte pairs of the bootloader frames are low byte first.
#include "can/can_interface.h"

#include <cstddef>
#include <cstdint>

namespace panel {

// Command byte d0.
constexpr std::uint8_t kStatus = 0;
constexpr std::uint8_t kBlockEnd = 3;
constexpr std::uint8_t kAcknowledge = 5;
constexpr std::uint8_t kReset = 6;
constexpr std::uint8_t kSwitchStates = 7;
constexpr std::uint8_t kSwitchData8 = 8;
constexpr std::uint8_t kSwitchData9 = 9;
constexpr std::uint8_t kLedStatus = 10;      // panel -> utility; also the utility's LED test frame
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
constexpr std::uint8_t kDeviceUpdateComplete = 245;   // DEVICE_UPDATE_COMPLETE
constexpr std::uint8_t kHostPacketEnd = 246;          // HOST_PACKET_END
constexpr std::uint8_t kHostPacketData = 247;         // HOST_PACKET_DATA
constexpr std::uint8_t kDeviceReqPacket = 248;        // DEVICE_REQ_PACKET
constexpr std::uint8_t kHostProgDetails = 249;        // HOST_PROG_DETAILS
constexpr std::uint8_t kDeviceReqProgDetails = 250;   // DEVICE_REQ_PROG_DETAILS
constexpr std::uint8_t kHostToolConfirm = 251;        // HOST_TOOL_CONFIRM
constexpr std::uint8_t kDeviceConfirmToolReq = 252;   // DEVICE_CONFIRM_TOOL_REQ
constexpr std::uint8_t kHostFwUpdateAccept = 253;     // HOST_FW_UPDATE_ACCEPT
constexpr std::uint8_t kDeviceSeekFwUpdate = 254;     // DEVICE_SEEK_FW_UPDATE
constexpr std::uint8_t kHostFwUpdateDecline = 244;    // HOST_FW_UPDATE_DECLINE

constexpr std::uint32_t kBootloaderReplyId = 0x790;
constexpr const char kBootloaderCheckString[] = "18F4580";
constexpr const char kBootloaderToolWord[] = "vkttool";
constexpr std::size_t kBootloaderBlockSize = 256;
constexpr int kBootloaderDataFrames = 42;             // 42 x 6 bytes, the last 4 go in the end frame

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
    int bytesPerFrame;           // 4 or 5
    std::size_t configBytes;     // 628 (reduced layout) or 1624
    std::uint8_t configVersion;  // value written to configuration byte 17
    bool reduced;
};
ConfigTransferParams ConfigParamsForVersion(int major, int minor);

// PXU1 firmware push parameters for the panel's software version.
struct FirmwareTransferParams {
    std::size_t chunkSize;       // 1024 or 2048
    int bytesPerFrame;           // 5 or 4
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
CanFrame BuildBlockEndFrame(const CanFrame& header, std::uint8_t command, std::uint8_t kind,
                            std::uint32_t length, std::uint16_t checksum);
// The LED test frame: standard frame on `id`, masks A and B as 24-bit big-endian values.
CanFrame BuildLedTestFrame(std::uint32_t id, std::uint32_t maskA, std::uint32_t maskB);

// True for a panel announcement: d0 = 15, a valid product in d5, and the header checksum in
// d6 (low) / d7 (high).
bool IsValidAnnouncement(const CanFrame& frame);

// Bus bits of a frame: 8 x length + 50, or + 70 for an extended identifier.
std::uint32_t BitCost(const CanFrame& frame);
// Bus bits per 100 ms for the panel's bus speed index (bits 1-3 of configuration byte 588).
std::uint32_t LoadBudgetForSpeedIndex(int index);

} // namespace panel
