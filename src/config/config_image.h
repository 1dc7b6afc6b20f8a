#pragma once
// The configuration image: the 24-byte admin block of factory data and the 1624-byte
// configuration block, byte for byte the panel's own configuration memory. Both are packed
// little-endian layouts; the three checksums are stored high byte first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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
constexpr std::size_t kPanelName = 0; // 16 bytes, NUL-terminated
constexpr std::size_t kPanelType = 16; // bits 0-2 type, bit 7 auto-detect
constexpr std::size_t kConfigVersion = 17; // 1 = full layout, 0 = reduced
constexpr std::size_t kSwitchRecords = 20; // 20 x 28 bytes
constexpr std::size_t kSwitchRecordSize = 28;
constexpr std::size_t kLevelSettings = 580; // u16
constexpr std::size_t kLedSwitch = 582;
constexpr std::size_t kElSwitch = 583;
constexpr std::size_t kUpdateSettings = 584; // u16
constexpr std::size_t kCanSpeed = 588; // bit 0 terminated, bits 1-3 speed index
constexpr std::size_t kPanelIds = 589; // 8 x u32, bit 31 = 29-bit marker
constexpr std::size_t kChecksumV0 = 626; // high byte first, over bytes 0-627
constexpr std::size_t kSwitchExtraRecords = 628; // 20 x 20 bytes
constexpr std::size_t kSwitchExtraRecordSize = 20;
constexpr std::size_t kExportRecords = 1028; // 8 x 24 bytes
constexpr std::size_t kExportRecordSize = 24;
constexpr std::size_t kPxu2NormalLedOn = 1222;
constexpr std::size_t kPxu2AltLedOn = 1223;
constexpr std::size_t kPxu2NormalEl = 1224;
constexpr std::size_t kPxu2AltEl = 1225;
constexpr std::size_t kPxu2NormalLedOff = 1226;
constexpr std::size_t kPxu2AltLedOff = 1227;
constexpr std::size_t kChecksumV1 = 1622; // high byte first, over bytes 0-1623

// Order of the eight identifiers at kPanelIds.
enum PanelId {
    kReceiveId1 = 0,
    kReceiveId2,
    kLegacyReceiveId1,
    kLegacyReceiveId2,
    kSendId1,
    kSendId2,
    kLegacySendId1,
    kLegacySendId2
};

// Offsets inside a switch record and a switch extra record.
constexpr std::size_t kSwitchName = 0; // 16 bytes
constexpr std::size_t kSwitchFlags = 16; // u16
constexpr std::size_t kPressTime = 18;
constexpr std::size_t kReleaseTime = 19;
constexpr std::size_t kSwitchMap = 20; // 8 bytes, one per panel type
constexpr std::size_t kExportValues = 0; // 8 x u16 (extra record)
constexpr std::size_t kSwitchGroup = 16; // (extra record)
} // namespace cfg

// Offsets in the admin block.
namespace adm {
constexpr std::size_t kSerialNumber = 0; // 16 bytes
constexpr std::size_t kHardwareVersion = 16; // i32
constexpr std::size_t kAdminChecksum = 22; // high byte first, over bytes 0-23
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

// ---------------------------------------------------------------------------------------------
// Named field access. Every accessor works on the image in place; texts are cut to 15 characters
// and NUL-padded to their 16 bytes; bit-field setters mask the value to the field's width and
// leave the other bits of the word untouched. Switch, extra and export indexes are 0-based; an
// index out of range reads as 0 and writes nothing.
// ---------------------------------------------------------------------------------------------
// Reads the 16-bit checksum stored high byte first at `offset`.
std::uint16_t GetStoredChecksum(const std::uint8_t* block, std::size_t offset);
// Stores `value` high byte first at `offset`.
void SetStoredChecksum(std::uint8_t* block, std::size_t offset, std::uint16_t value);

// True when the stored checksums match the bytes they cover (each computed with its own two
// bytes taken as zero, the way UpdateChecksums makes them).
bool IsChecksumV0Valid(const ConfigImage& image);
bool IsChecksumV1Valid(const ConfigImage& image);
bool IsAdminChecksumValid(const ConfigImage& image);

// Fixed-width NUL-terminated text fields (16 bytes: up to 15 characters).
constexpr std::size_t kTextFieldSize = 16;
std::string GetTextField(const std::uint8_t* block, std::size_t offset);
void SetTextField(std::uint8_t* block, std::size_t offset, const std::string& text);

namespace cfg {

// Panel (Overview page).
std::string PanelName(const ConfigImage& image);
void SetPanelName(ConfigImage& image, const std::string& name);
int PanelTypeIndex(const ConfigImage& image); // bits 0-2
void SetPanelTypeIndex(ConfigImage& image, int type);
bool PanelAutoDetect(const ConfigImage& image); // bit 7
void SetPanelAutoDetect(ConfigImage& image, bool on);
std::uint8_t ConfigVersion(const ConfigImage& image);
void SetConfigVersion(ConfigImage& image, std::uint8_t version);

// Switch records (switch 0-19).
std::size_t SwitchRecordOffset(int sw);
std::string SwitchName(const ConfigImage& image, int sw);
void SetSwitchName(ConfigImage& image, int sw, const std::string& name);
std::uint16_t SwitchFlags(const ConfigImage& image, int sw);
void SetSwitchFlags(ConfigImage& image, int sw, std::uint16_t flags);
int MaxPosition(const ConfigImage& image, int sw); // bits 0-2
void SetMaxPosition(ConfigImage& image, int sw, int position);
int InitialPosition(const ConfigImage& image, int sw); // bits 3-5
void SetInitialPosition(ConfigImage& image, int sw, int position);
bool IsLatching(const ConfigImage& image, int sw); // bit 6: 0 momentary, 1 latching
void SetLatching(ConfigImage& image, int sw, bool latching);
// LED sources: 0 local, 1 Receive ID 1, 2 Receive ID 2, 3 Legacy Receive ID 1, 4 Legacy Receive ID 2.
int GreenLedSource(const ConfigImage& image, int sw); // bits 8-10
void SetGreenLedSource(ConfigImage& image, int sw, int source);
int RedLedSource(const ConfigImage& image, int sw); // bits 11-13
void SetRedLedSource(ConfigImage& image, int sw, int source);
std::uint8_t PressTime(const ConfigImage& image, int sw); // units of 100 ms
void SetPressTime(ConfigImage& image, int sw, std::uint8_t time);
std::uint8_t ReleaseTime(const ConfigImage& image, int sw); // units of 100 ms
void SetReleaseTime(ConfigImage& image, int sw, std::uint8_t time);
// Position of switch `sw` on a panel of type `type` (0-7), 0xFF when that type lacks it.
std::uint8_t SwitchMap(const ConfigImage& image, int sw, int type);
void SetSwitchMap(ConfigImage& image, int sw, int type, std::uint8_t position);

// Extra switch settings (full layout only).
std::size_t SwitchExtraRecordOffset(int sw);
std::uint16_t ExportValue(const ConfigImage& image, int sw, int value); // value 0-7
void SetExportValue(ConfigImage& image, int sw, int value, std::uint16_t v);
std::uint8_t SwitchGroup(const ConfigImage& image, int sw); // the raw byte
void SetSwitchGroup(ConfigImage& image, int sw, std::uint8_t group);
int GroupIndex(const ConfigImage& image, int sw); // bits 0-4: group number - 1
void SetGroupIndex(ConfigImage& image, int sw, int index);
bool AllowNoSelection(const ConfigImage& image, int sw); // bit 7
void SetAllowNoSelection(ConfigImage& image, int sw, bool allow);

// Level settings: five 3-bit fields of the word at kLevelSettings; the enumerator is the shift.
enum LevelField { kSwitchDebounce = 0, kAltElLevel = 3, kNormalElLevel = 6, kAltLedLevel = 9, kNormalLedLevel = 12 };
std::uint16_t LevelSettings(const ConfigImage& image);
void SetLevelSettings(ConfigImage& image, std::uint16_t value);
int Level(const ConfigImage& image, LevelField field);
void SetLevel(ConfigImage& image, LevelField field, int level);

constexpr std::uint8_t kSwitchNotUsed = 0xFF; // ledSwitch / elSwitch / switchMap
std::uint8_t LedSwitch(const ConfigImage& image);
void SetLedSwitch(ConfigImage& image, std::uint8_t sw);
std::uint8_t ElSwitch(const ConfigImage& image);
void SetElSwitch(ConfigImage& image, std::uint8_t sw);

// Update settings: bit 15 send on change, bit 14 send periodically, bits 0-13 period in ms.
std::uint16_t UpdateSettings(const ConfigImage& image);
void SetUpdateSettings(ConfigImage& image, std::uint16_t value);
bool UpdateOnChange(const ConfigImage& image);
void SetUpdateOnChange(ConfigImage& image, bool on);
bool UpdatePeriodic(const ConfigImage& image);
void SetUpdatePeriodic(ConfigImage& image, bool on);
int UpdatePeriodMs(const ConfigImage& image);
void SetUpdatePeriodMs(ConfigImage& image, int ms);

// CAN speed byte: bit 0 terminated, bits 1-3 speed index (0 disabled, 1-7 = 10k ... 1M).
std::uint8_t CanSpeedByte(const ConfigImage& image);
void SetCanSpeedByte(ConfigImage& image, std::uint8_t value);
bool CanTerminated(const ConfigImage& image);
void SetCanTerminated(ConfigImage& image, bool on);
int CanSpeedIndex(const ConfigImage& image);
void SetCanSpeedIndex(ConfigImage& image, int index);

// Stored identifiers (panel ids, export destinations): bits 0-30 identifier, bit 31 29-bit.
constexpr std::uint32_t kId29BitFlag = 0x80000000u;
constexpr std::uint32_t IdValue(std::uint32_t stored)
{
    return stored & 0x7FFFFFFFu;
}
constexpr bool IdIs29Bit(std::uint32_t stored)
{
    return (stored & kId29BitFlag) != 0;
}
constexpr std::uint32_t MakeStoredId(std::uint32_t id, bool is29Bit)
{
    return (id & 0x7FFFFFFFu) | (is29Bit ? kId29BitFlag : 0u);
}

// Export records (export 0-7, full layout only).
std::size_t ExportRecordOffset(int exp);
std::uint32_t DestinationId(const ConfigImage& image, int exp);
void SetDestinationId(ConfigImage& image, int exp, std::uint32_t stored);
// sendControl: bits 0-29 period in ms, bit 30 send periodically, bit 31 send on change.
std::uint32_t SendControl(const ConfigImage& image, int exp);
void SetSendControl(ConfigImage& image, int exp, std::uint32_t value);
bool ExportOnChange(const ConfigImage& image, int exp);
void SetExportOnChange(ConfigImage& image, int exp, bool on);
bool ExportPeriodic(const ConfigImage& image, int exp);
void SetExportPeriodic(ConfigImage& image, int exp, bool on);
std::uint32_t ExportPeriodMs(const ConfigImage& image, int exp);
void SetExportPeriodMs(ConfigImage& image, int exp, std::uint32_t ms);
std::uint8_t ValueIndex(const ConfigImage& image, int exp, int byte); // byte 0-7
void SetValueIndex(ConfigImage& image, int exp, int byte, std::uint8_t value);
std::uint8_t FormatCode(const ConfigImage& image, int exp, int byte);
void SetFormatCode(ConfigImage& image, int exp, int byte, std::uint8_t code);

// PXU2 lamp levels 0-255; `offset` is one of kPxu2NormalLedOn ... kPxu2AltLedOff.
std::uint8_t Pxu2Level(const ConfigImage& image, std::size_t offset);
void SetPxu2Level(ConfigImage& image, std::size_t offset, std::uint8_t level);

// The stored checksums as the Overview page shows them: the two stored bytes read as a
// little-endian word, so the high byte (stored first) shows as the low one.
std::uint16_t ChecksumV0AsShown(const ConfigImage& image);
std::uint16_t ChecksumV1AsShown(const ConfigImage& image);

} // namespace cfg

namespace adm {
std::string SerialNumber(const ConfigImage& image);
void SetSerialNumber(ConfigImage& image, const std::string& serial);
std::int32_t HardwareVersion(const ConfigImage& image);
void SetHardwareVersion(ConfigImage& image, std::int32_t version);
} // namespace adm
