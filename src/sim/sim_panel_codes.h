#pragma once
// The command bytes (d0) of the frames the simulated panel takes and sends, and the block kinds
// and acknowledgment results it uses; shared by the files of CSimPanel.
//
// This is a copy on purpose: the utility's own codes live in link/panel_protocol.h, and the
// simulated panel keeps its own so that it checks the utility's protocol code independently
// (a wrong code in one is caught by the other, not shared by both). Do not include the link's.
#include <cstdint>

namespace sim_codes {

// Panel commands and reports (d0).
enum : std::uint8_t {
    kStatus = 0,
    kBlockEnd = 3,
    kAck = 5,
    kResetCmd = 6,
    kSwitchStates = 7,
    kSwitchData8 = 8,
    kSwitchData9 = 9,
    kLedStatus = 10,
    kChunkEnd = 14,
    kAnnouncement = 15,
    kConfigData = 43,
    kFirmwareData = 44,
    kReadConfig = 45,
    kReadAdmin = 46,
    kAdminData = 47,
    kPoll = 53,
    kAnalogue = 54,
    kUpdateComplete = 245,
    kPacketEnd = 246,
    kPacketData = 247,
    kReqPacket = 248,
    kProgDetails = 249,
    kReqProgDetails = 250,
    kToolConfirmCmd = 251,
    kConfirmToolReq = 252,
    kFwAccept = 253,
    kSeek = 254,
    kFwDecline = 244,
};

enum : std::uint8_t { kKindConfig = 0, kKindAdmin = 1, kKindFirmware = 2 };
enum : std::uint8_t { kAccepted = 0, kChecksumMismatch = 1, kLengthMismatch = 2, kUnknownError = 3, kNextChunk = 4 };

} // namespace sim_codes
