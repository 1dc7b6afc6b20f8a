#pragma once
// The configuration image: the 24-byte admin block of factory data and the 1624-byte
// configuration block, byte for byte the panel's own configuration memory. Both are packed
// little-endian layouts; the three checksums are stored high byte first.
#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kAdminBlockSize = 24;
constexpr std::size_t kConfigBlockSize = 1624;
constexpr std::size_t kReducedConfigSize = 628; // the layout older panel firmware understands

constexpr int kSwitchCount = 20;
constexpr int kPanelTypeCount = 8;
constexpr int kExportCount = 8;
constexpr int kPanelIdCount = 8;

struct ConfigImage {
    std::array<std::uint8_t, kAdminBlockSize> AdminBlock{};
    std::array<std::uint8_t, kConfigBlockSize> ConfigBlock{};
};

// Offsets in the configuration block.
namespace cfg {
constexpr std::size_t kPanelName = 0;          // 16 bytes, NUL-terminated
constexpr std::size_t kPanelType = 16;         // bits 0-2 type, bit 7 auto-detect
constexpr std::size_t kConfigVersion = 17;     // 1 = full layout, 0 = reduced
constexpr std::size_t kSwitchRecords = 20;     // 20 x 28 bytes
constexpr std::size_t kSwitchRecordSize = 28;
constexpr std::size_t kLevelSettings = 580;    // u16
constexpr std::size_t kLedSwitch = 582;
constexpr std::size_t kElSwitch = 583;
constexpr std::size_t kUpdateSettings = 584;   // u16
constexpr std::size_t kCanSpeed = 588;         // bit 0 terminated, bits 1-3 speed index
constexpr std::size_t kPanelIds = 589;         // 8 x u32, bit 31 = 29-bit marker
constexpr std::size_t kChecksumV0 = 626;       // high byte first, over bytes 0-627
constexpr std::size_t kSwitchExtraRecords = 628; // 20 x 20 bytes
constexpr std::size_t kSwitchExtraRecordSize = 20;
constexpr std::size_t kExportRecords = 1028;   // 8 x 24 bytes
constexpr std::size_t kExportRecordSize = 24;
constexpr std::size_t kPxu2NormalLedOn = 1222;
constexpr std::size_t kPxu2AltLedOn = 1223;
constexpr std::size_t kPxu2NormalEl = 1224;
constexpr std::size_t kPxu2AltEl = 1225;
constexpr std::size_t kPxu2NormalLedOff = 1226;
constexpr std::size_t kPxu2AltLedOff = 1227;
constexpr std::size_t kChecksumV1 = 1622;      // high byte first, over bytes 0-1623

// Order of the eight identifiers at kPanelIds.
enum PanelId {
    kReceiveId1 = 0, kReceiveId2, kLegacyReceiveId1, kLegacyReceiveId2,
    kSendId1, kSendId2, kLegacySendId1, kLegacySendId2
};

// Offsets inside a switch record and a switch extra record.
constexpr std::size_t kSwitchName = 0;      // 16 bytes
constexpr std::size_t kSwitchFlags = 16;    // u16
constexpr std::size_t kPressTime = 18;
constexpr std::size_t kReleaseTime = 19;
constexpr std::size_t kSwitchMap = 20;      // 8 bytes, one per panel type
constexpr std::size_t kExportValues = 0;    // 8 x u16 (extra record)
constexpr std::size_t kSwitchGroup = 16;    // (extra record)
} // namespace cfg

// Offsets in the admin block.
namespace adm {
constexpr std::size_t kSerialNumber = 0;    // 16 bytes
constexpr std::size_t kHardwareVersion = 16; // i32
constexpr std::size_t kAdminChecksum = 22;  // high byte first, over bytes 0-23
} // namespace adm

// CRC-16/USB over a byte range (the image's checksums and every checksum of the panel protocol).
std::uint16_t ComputeChecksum(const std::uint8_t* data, std::size_t length);
// CRC-16/CCITT-FALSE, used only by the PXU2 bootloader.
std::uint16_t BlockCrc(const std::uint8_t* data, std::size_t length);

// Recomputes checksumV0, checksumV1 and adminChecksum in place.
void UpdateChecksums(ConfigImage& image);
// Fills both blocks with the default configuration (reads the panel-type switch counts from the
// settings) and leaves valid checksums.
void ResetToDefaults(ConfigImage& image);

// Little-endian field access on a block.
std::uint16_t GetU16(const std::uint8_t* block, std::size_t offset);
std::uint32_t GetU32(const std::uint8_t* block, std::size_t offset);
void SetU16(std::uint8_t* block, std::size_t offset, std::uint16_t value);
void SetU32(std::uint8_t* block, std::size_t offset, std::uint32_t value);

// The identifier k (cfg::PanelId) as stored: bits 0-30 the identifier, bit 31 the 29-bit marker.
std::uint32_t GetPanelId(const ConfigImage& image, int k);
void SetPanelId(ConfigImage& image, int k, std::uint32_t value);
