/*
 * Implements the byte-level model of the configuration image: two CRC-16 variants, little-endian
 * word access, checksums stored high byte first, fixed 16-byte text fields, and named accessors
 * that map each setting to its offset and bit range in ConfigBlock or AdminBlock. The accessors
 * are built in layers. ValidSwitch, ValidExport and ValidEight guard the indexes.
 * SwitchRecordOffset, SwitchExtraRecordOffset and ExportRecordOffset turn an index into a record
 * base, and GetBits/SetBits read a field inside a word or insert one under a mask. The named
 * accessors never recompute a checksum, so the stored checksums stay stale until UpdateChecksums
 * runs.
 */
#include "config/config_image.h"

#include <algorithm>

namespace {

// CRC-16/USB: polynomial 0x8005 bit-reflected (0xA001), initial 0xFFFF, result complemented.
constexpr std::array<std::uint16_t, 256> MakeReflectedTable()
{
    std::array<std::uint16_t, 256> table{};
    // Each entry is the CRC state after eight shift rounds of one byte value, so ComputeChecksum
    // can advance a whole byte with one lookup.
    for (unsigned n = 0; n < 256; ++n) {
        std::uint16_t crc = static_cast<std::uint16_t>(n);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(crc >> 1);
        table[n] = crc;
    }
    return table;
}

// CRC-16/CCITT-FALSE: polynomial 0x1021 MSB first, initial 0xFFFF, no final XOR.
constexpr std::array<std::uint16_t, 256> MakeCcittTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        // The byte starts in the high half because this variant shifts bits out most significant
        // first.
        std::uint16_t crc = static_cast<std::uint16_t>(n << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021u)
                                  : static_cast<std::uint16_t>(crc << 1);
        table[n] = crc;
    }
    return table;
}

// Both tables are built at compile time, so the checksum functions depend on no run-time
// initialisation order.
constexpr auto kUsbTable = MakeReflectedTable();
constexpr auto kCcittTable = MakeCcittTable();

// Checksum of block[0, length) with the two checksum bytes at `at` taken as zero.
std::uint16_t ChecksumWithHoleZeroed(const std::uint8_t* block, std::size_t length, std::size_t at)
{
    // The buffer holds kConfigBlockSize bytes, which is the largest length passed in here (628,
    // 1624 or 24). The caller's block therefore stays unmodified while the checksum hole is zeroed
    // in the copy.
    std::uint8_t copy[kConfigBlockSize];
    std::copy(block, block + length, copy);
    // Zeroing the two checksum bytes recreates exactly what Refresh computed over, so a block just
    // refreshed compares equal.
    copy[at] = 0;
    copy[at + 1] = 0;
    return ComputeChecksum(copy, length);
}

void Refresh(std::uint8_t* block, std::size_t length, std::size_t at)
{
    // The checksum bytes are zeroed before the CRC runs over the full length, so the stored value
    // never feeds into itself.
    block[at] = 0;
    block[at + 1] = 0;
    SetStoredChecksum(block, at, ComputeChecksum(block, length));
}

bool ValidSwitch(int sw)
{
    // 0 to kSwitchCount-1, so 0-19. ValidEight below guards the per-type map, the export values
    // and the value and format bytes, each eight wide.
    return sw >= 0 && sw < kSwitchCount;
}
bool ValidExport(int exp)
{
    return exp >= 0 && exp < kExportCount;
}
bool ValidEight(int k)
{
    return k >= 0 && k < 8;
}

// Bit fields of little-endian words.
std::uint16_t GetBits16(const std::uint8_t* block, std::size_t offset, int shift, int width)
{
    // For example, word 0x1A2B with shift 8 and width 3 gives (0x1A2B >> 8) & 7 = 0x1A & 7 = 2.
    return static_cast<std::uint16_t>((GetU16(block, offset) >> shift) & ((1u << width) - 1u));
}

void SetBits16(std::uint8_t* block, std::size_t offset, int shift, int width, unsigned value)
{
    // For example, shift 3 and width 3 give mask 0x38. Writing 9 keeps only (9 << 3) & 0x38 =
    // 0x08, so a value too wide for the field is cut and cannot spill into neighbouring bits.
    const unsigned mask = ((1u << width) - 1u) << shift;
    const unsigned word = (GetU16(block, offset) & ~mask) | ((value << shift) & mask);
    SetU16(block, offset, static_cast<std::uint16_t>(word));
}

std::uint32_t GetBits32(const std::uint8_t* block, std::size_t offset, int shift, int width)
{
    // Width 32 is special-cased because shifting 1u by 32 is undefined. Narrower widths build the
    // mask the usual way.
    const std::uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    return (GetU32(block, offset) >> shift) & mask;
}

void SetBits32(std::uint8_t* block, std::size_t offset, int shift, int width, std::uint32_t value)
{
    const std::uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    SetU32(block, offset, (GetU32(block, offset) & ~mask) | ((value << shift) & mask));
}

} // namespace

std::uint16_t ComputeChecksum(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kUsbTable[(crc ^ data[i]) & 0xFFu]);
    return static_cast<std::uint16_t>(crc ^ 0xFFFFu);
}

std::uint16_t BlockCrc(const std::uint8_t* data, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCcittTable[((crc >> 8) ^ data[i]) & 0xFFu]);
    return crc;
}

void UpdateChecksums(ConfigImage& image)
{
    // V0 must be refreshed before V1, because the V0 bytes at 626-627 lie inside the range V1
    // covers. Done the other way round, V1 would cover a stale V0.
    Refresh(image.ConfigBlock.data(), kReducedConfigSize, cfg::kChecksumV0);
    Refresh(image.ConfigBlock.data(), kConfigBlockSize, cfg::kChecksumV1);
    // The admin checksum covers only AdminBlock, so it does not depend on the two above.
    Refresh(image.AdminBlock.data(), kAdminBlockSize, adm::kAdminChecksum);
}

std::uint16_t GetU16(const std::uint8_t* block, std::size_t offset)
{
    // For example, bytes 0x34 then 0x12 read as 0x1234.
    return static_cast<std::uint16_t>(block[offset] | (block[offset + 1] << 8));
}

std::uint32_t GetU32(const std::uint8_t* block, std::size_t offset)
{
    // Each byte is widened to 32 bits before the shift. A byte of 0x80 or more shifted by 24 as a
    // plain int would overflow.
    return static_cast<std::uint32_t>(block[offset]) | (static_cast<std::uint32_t>(block[offset + 1]) << 8) |
        (static_cast<std::uint32_t>(block[offset + 2]) << 16) | (static_cast<std::uint32_t>(block[offset + 3]) << 24);
}

void SetU16(std::uint8_t* block, std::size_t offset, std::uint16_t value)
{
    block[offset] = static_cast<std::uint8_t>(value & 0xFFu);
    block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void SetU32(std::uint8_t* block, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        block[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFu);
}

std::uint32_t GetPanelId(const ConfigImage& image, int k)
{
    // An index out of range reads as 0, which cannot be told apart from a stored identifier of 0.
    if (k < 0 || k >= kPanelIdCount)
        return 0;
    return GetU32(image.ConfigBlock.data(), cfg::kPanelIds + 4 * static_cast<std::size_t>(k));
}

void SetPanelId(ConfigImage& image, int k, std::uint32_t value)
{
    if (k < 0 || k >= kPanelIdCount)
        return;
    SetU32(image.ConfigBlock.data(), cfg::kPanelIds + 4 * static_cast<std::size_t>(k), value);
}

std::uint16_t GetStoredChecksum(const std::uint8_t* block, std::size_t offset)
{
    // The byte order is the opposite of GetU16. Bytes 0x12, 0x34 read here as 0x1234, but through
    // GetU16 as 0x3412.
    return static_cast<std::uint16_t>((block[offset] << 8) | block[offset + 1]);
}

void SetStoredChecksum(std::uint8_t* block, std::size_t offset, std::uint16_t value)
{
    block[offset] = static_cast<std::uint8_t>(value >> 8);
    block[offset + 1] = static_cast<std::uint8_t>(value & 0xFFu);
}

bool IsChecksumV0Valid(const ConfigImage& image)
{
    const std::uint8_t* block = image.ConfigBlock.data();
    // The fresh CRC is computed with the hole zeroed and compared with the stored word read high
    // byte first.
    return ChecksumWithHoleZeroed(block, kReducedConfigSize, cfg::kChecksumV0) ==
        GetStoredChecksum(block, cfg::kChecksumV0);
}

bool IsChecksumV1Valid(const ConfigImage& image)
{
    const std::uint8_t* block = image.ConfigBlock.data();
    return ChecksumWithHoleZeroed(block, kConfigBlockSize, cfg::kChecksumV1) ==
        GetStoredChecksum(block, cfg::kChecksumV1);
}

bool IsAdminChecksumValid(const ConfigImage& image)
{
    const std::uint8_t* block = image.AdminBlock.data();
    return ChecksumWithHoleZeroed(block, kAdminBlockSize, adm::kAdminChecksum) ==
        GetStoredChecksum(block, adm::kAdminChecksum);
}

std::string GetTextField(const std::uint8_t* block, std::size_t offset)
{
    const char* text = reinterpret_cast<const char*>(block + offset);
    std::size_t length = 0;
    // Stops at the first NUL or after 16 bytes. A field with no terminator yields 16 characters
    // and does not run into the next field.
    while (length < kTextFieldSize && text[length] != '\0')
        ++length;
    return std::string(text, length);
}

void SetTextField(std::uint8_t* block, std::size_t offset, const std::string& text)
{
    // Length is the smallest of the first embedded NUL, the string size and 15. find returns npos
    // when there is no NUL, and min discards it. A 20-character name keeps 15 characters, so byte
    // 15 is left as the terminator.
    const std::size_t length = std::min(text.find('\0'), std::min(text.size(), kTextFieldSize - 1));
    // The whole field is cleared first, so a shorter text leaves none of the old characters
    // behind.
    std::fill(block + offset, block + offset + kTextFieldSize, std::uint8_t{0});
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), block + offset);
}

namespace cfg {

std::string PanelName(const ConfigImage& image)
{
    return GetTextField(image.ConfigBlock.data(), kPanelName);
}

void SetPanelName(ConfigImage& image, const std::string& name)
{
    SetTextField(image.ConfigBlock.data(), kPanelName, name);
}

int PanelTypeIndex(const ConfigImage& image)
{
    // Masks bits 0-2 only, so the result is 0-7 whatever the auto-detect bit holds.
    return image.ConfigBlock[kPanelType] & 0x07;
}

void SetPanelTypeIndex(ConfigImage& image, int type)
{
    std::uint8_t& byte = image.ConfigBlock[kPanelType];
    // Read-modify-write keeps bits 3-7. The type is masked, so 9 stores as 1.
    byte = static_cast<std::uint8_t>((byte & ~0x07) | (type & 0x07));
}

bool PanelAutoDetect(const ConfigImage& image)
{
    return (image.ConfigBlock[kPanelType] & 0x80) != 0;
}

void SetPanelAutoDetect(ConfigImage& image, bool on)
{
    std::uint8_t& byte = image.ConfigBlock[kPanelType];
    byte = static_cast<std::uint8_t>(on ? (byte | 0x80) : (byte & ~0x80));
}

std::uint8_t ConfigVersion(const ConfigImage& image)
{
    return image.ConfigBlock[kConfigVersion];
}

void SetConfigVersion(ConfigImage& image, std::uint8_t version)
{
    image.ConfigBlock[kConfigVersion] = version;
}

std::size_t SwitchRecordOffset(int sw)
{
    // For example, switch 2 starts at 20 + 28 * 2 = 76. There is no range check here, so callers
    // validate sw first.
    return kSwitchRecords + kSwitchRecordSize * static_cast<std::size_t>(sw);
}

std::string SwitchName(const ConfigImage& image, int sw)
{
    if (!ValidSwitch(sw))
        return {};
    return GetTextField(image.ConfigBlock.data(), SwitchRecordOffset(sw) + kSwitchName);
}

void SetSwitchName(ConfigImage& image, int sw, const std::string& name)
{
    if (ValidSwitch(sw))
        SetTextField(image.ConfigBlock.data(), SwitchRecordOffset(sw) + kSwitchName, name);
}

std::uint16_t SwitchFlags(const ConfigImage& image, int sw)
{
    if (!ValidSwitch(sw))
        return 0;
    return GetU16(image.ConfigBlock.data(), SwitchRecordOffset(sw) + kSwitchFlags);
}

void SetSwitchFlags(ConfigImage& image, int sw, std::uint16_t flags)
{
    if (ValidSwitch(sw))
        SetU16(image.ConfigBlock.data(), SwitchRecordOffset(sw) + kSwitchFlags, flags);
}

namespace {
int FlagBits(const ConfigImage& image, int sw, int shift, int width)
{
    if (!ValidSwitch(sw))
        return 0;
    // Returns 0 for an invalid switch, the same as a stored 0.
    return GetBits16(image.ConfigBlock.data(), SwitchRecordOffset(sw) + kSwitchFlags, shift, width);
}

void SetFlagBits(ConfigImage& image, int sw, int shift, int width, int value)
{
    if (ValidSwitch(sw))
        SetBits16(image.ConfigBlock.data(), SwitchRecordOffset(sw) + kSwitchFlags, shift, width,
                  static_cast<unsigned>(value));
}

std::uint8_t& SwitchByte(ConfigImage& image, int sw, std::size_t field)
{
    // Unchecked, so every caller calls ValidSwitch before writing through the returned reference.
    return image.ConfigBlock[SwitchRecordOffset(sw) + field];
}
} // namespace

int MaxPosition(const ConfigImage& image, int sw)
{
    return FlagBits(image, sw, 0, 3);
}
void SetMaxPosition(ConfigImage& image, int sw, int position)
{
    SetFlagBits(image, sw, 0, 3, position);
}
int InitialPosition(const ConfigImage& image, int sw)
{
    return FlagBits(image, sw, 3, 3);
}
void SetInitialPosition(ConfigImage& image, int sw, int position)
{
    SetFlagBits(image, sw, 3, 3, position);
}
bool IsLatching(const ConfigImage& image, int sw)
{
    return FlagBits(image, sw, 6, 1) != 0;
}
void SetLatching(ConfigImage& image, int sw, bool latching)
{
    // Writes bit 6 only, so the positions in bits 0-5 and the LED sources in bits 8-13 are kept.
    SetFlagBits(image, sw, 6, 1, latching ? 1 : 0);
}
int GreenLedSource(const ConfigImage& image, int sw)
{
    return FlagBits(image, sw, 8, 3);
}
void SetGreenLedSource(ConfigImage& image, int sw, int source)
{
    SetFlagBits(image, sw, 8, 3, source);
}
int RedLedSource(const ConfigImage& image, int sw)
{
    return FlagBits(image, sw, 11, 3);
}
void SetRedLedSource(ConfigImage& image, int sw, int source)
{
    SetFlagBits(image, sw, 11, 3, source);
}

std::uint8_t PressTime(const ConfigImage& image, int sw)
{
    // The read checks the index inline, because SwitchByte needs a non-const image.
    return ValidSwitch(sw) ? image.ConfigBlock[SwitchRecordOffset(sw) + kPressTime] : 0;
}

void SetPressTime(ConfigImage& image, int sw, std::uint8_t time)
{
    if (ValidSwitch(sw))
        SwitchByte(image, sw, kPressTime) = time;
}

std::uint8_t ReleaseTime(const ConfigImage& image, int sw)
{
    return ValidSwitch(sw) ? image.ConfigBlock[SwitchRecordOffset(sw) + kReleaseTime] : 0;
}

void SetReleaseTime(ConfigImage& image, int sw, std::uint8_t time)
{
    if (ValidSwitch(sw))
        SwitchByte(image, sw, kReleaseTime) = time;
}

std::uint8_t SwitchMap(const ConfigImage& image, int sw, int type)
{
    if (!ValidSwitch(sw) || !ValidEight(type))
        return 0;
    return image.ConfigBlock[SwitchRecordOffset(sw) + kSwitchMap + static_cast<std::size_t>(type)];
}

void SetSwitchMap(ConfigImage& image, int sw, int type, std::uint8_t position)
{
    if (ValidSwitch(sw) && ValidEight(type))
        SwitchByte(image, sw, kSwitchMap + static_cast<std::size_t>(type)) = position;
}

std::size_t SwitchExtraRecordOffset(int sw)
{
    // For example, switch 19 starts at 628 + 20 * 19 = 1008, and its record ends at 1027, just
    // before kExportRecords.
    return kSwitchExtraRecords + kSwitchExtraRecordSize * static_cast<std::size_t>(sw);
}

std::uint16_t ExportValue(const ConfigImage& image, int sw, int value)
{
    if (!ValidSwitch(sw) || !ValidEight(value))
        return 0;
    // For example, value 3 of switch 1 is the word at 628 + 20 + 6 = 654.
    return GetU16(image.ConfigBlock.data(),
                  SwitchExtraRecordOffset(sw) + kExportValues + 2 * static_cast<std::size_t>(value));
}

void SetExportValue(ConfigImage& image, int sw, int value, std::uint16_t v)
{
    if (ValidSwitch(sw) && ValidEight(value))
        SetU16(image.ConfigBlock.data(),
               SwitchExtraRecordOffset(sw) + kExportValues + 2 * static_cast<std::size_t>(value), v);
}

std::uint8_t SwitchGroup(const ConfigImage& image, int sw)
{
    return ValidSwitch(sw) ? image.ConfigBlock[SwitchExtraRecordOffset(sw) + kSwitchGroup] : 0;
}

void SetSwitchGroup(ConfigImage& image, int sw, std::uint8_t group)
{
    if (ValidSwitch(sw))
        image.ConfigBlock[SwitchExtraRecordOffset(sw) + kSwitchGroup] = group;
}

int GroupIndex(const ConfigImage& image, int sw)
{
    // An invalid switch reaches here as 0 through SwitchGroup, so the index reads 0.
    return SwitchGroup(image, sw) & 0x1F;
}

void SetGroupIndex(ConfigImage& image, int sw, int index)
{
    if (ValidSwitch(sw))
        SetSwitchGroup(image, sw, static_cast<std::uint8_t>((SwitchGroup(image, sw) & ~0x1F) | (index & 0x1F)));
}

bool AllowNoSelection(const ConfigImage& image, int sw)
{
    return (SwitchGroup(image, sw) & 0x80) != 0;
}

void SetAllowNoSelection(ConfigImage& image, int sw, bool allow)
{
    if (ValidSwitch(sw)) {
        // Read-modify-write of the raw byte, so the group index in bits 0-4 is kept.
        const std::uint8_t group = SwitchGroup(image, sw);
        SetSwitchGroup(image, sw, static_cast<std::uint8_t>(allow ? (group | 0x80) : (group & ~0x80)));
    }
}

std::uint16_t LevelSettings(const ConfigImage& image)
{
    return GetU16(image.ConfigBlock.data(), kLevelSettings);
}

void SetLevelSettings(ConfigImage& image, std::uint16_t value)
{
    SetU16(image.ConfigBlock.data(), kLevelSettings, value);
}

int Level(const ConfigImage& image, LevelField field)
{
    // The enumerator is the shift, so kNormalLedLevel reads bits 12-14. Bit 15 belongs to no field
    // and is left alone by SetLevel.
    return GetBits16(image.ConfigBlock.data(), kLevelSettings, field, 3);
}

void SetLevel(ConfigImage& image, LevelField field, int level)
{
    SetBits16(image.ConfigBlock.data(), kLevelSettings, field, 3, static_cast<unsigned>(level));
}

std::uint8_t LedSwitch(const ConfigImage& image)
{
    return image.ConfigBlock[kLedSwitch];
}
void SetLedSwitch(ConfigImage& image, std::uint8_t sw)
{
    image.ConfigBlock[kLedSwitch] = sw;
}
std::uint8_t ElSwitch(const ConfigImage& image)
{
    return image.ConfigBlock[kElSwitch];
}
void SetElSwitch(ConfigImage& image, std::uint8_t sw)
{
    image.ConfigBlock[kElSwitch] = sw;
}

std::uint16_t UpdateSettings(const ConfigImage& image)
{
    return GetU16(image.ConfigBlock.data(), kUpdateSettings);
}

void SetUpdateSettings(ConfigImage& image, std::uint16_t value)
{
    SetU16(image.ConfigBlock.data(), kUpdateSettings, value);
}

bool UpdateOnChange(const ConfigImage& image)
{
    return GetBits16(image.ConfigBlock.data(), kUpdateSettings, 15, 1) != 0;
}

void SetUpdateOnChange(ConfigImage& image, bool on)
{
    SetBits16(image.ConfigBlock.data(), kUpdateSettings, 15, 1, on ? 1u : 0u);
}

bool UpdatePeriodic(const ConfigImage& image)
{
    return GetBits16(image.ConfigBlock.data(), kUpdateSettings, 14, 1) != 0;
}

void SetUpdatePeriodic(ConfigImage& image, bool on)
{
    SetBits16(image.ConfigBlock.data(), kUpdateSettings, 14, 1, on ? 1u : 0u);
}

int UpdatePeriodMs(const ConfigImage& image)
{
    // The 14-bit field holds 0-16383. Setting 20000 stores 20000 & 0x3FFF = 3616 and leaves bits
    // 14-15 unchanged.
    return GetBits16(image.ConfigBlock.data(), kUpdateSettings, 0, 14);
}

void SetUpdatePeriodMs(ConfigImage& image, int ms)
{
    SetBits16(image.ConfigBlock.data(), kUpdateSettings, 0, 14, static_cast<unsigned>(ms));
}

std::uint8_t CanSpeedByte(const ConfigImage& image)
{
    return image.ConfigBlock[kCanSpeed];
}
void SetCanSpeedByte(ConfigImage& image, std::uint8_t value)
{
    image.ConfigBlock[kCanSpeed] = value;
}
bool CanTerminated(const ConfigImage& image)
{
    return (image.ConfigBlock[kCanSpeed] & 0x01) != 0;
}

void SetCanTerminated(ConfigImage& image, bool on)
{
    std::uint8_t& byte = image.ConfigBlock[kCanSpeed];
    byte = static_cast<std::uint8_t>(on ? (byte | 0x01) : (byte & ~0x01));
}

int CanSpeedIndex(const ConfigImage& image)
{
    // Bits 1-3, so 0-7. The terminated flag in bit 0 is shifted out.
    return (image.ConfigBlock[kCanSpeed] >> 1) & 0x07;
}

void SetCanSpeedIndex(ConfigImage& image, int index)
{
    std::uint8_t& byte = image.ConfigBlock[kCanSpeed];
    // Clears 0x0E, then inserts the index. Index 5 becomes 0x0A, and bit 0 and bits 4-7 are
    // unchanged.
    byte = static_cast<std::uint8_t>((byte & ~0x0E) | ((index & 0x07) << 1));
}

std::size_t ExportRecordOffset(int exp)
{
    // For example, export 7 starts at 1028 + 24 * 7 = 1196 and ends at 1219. Inside a record,
    // sendControl sits at +4, the value indexes at +8 to +15 and the format codes at +16 to +23.
    return kExportRecords + kExportRecordSize * static_cast<std::size_t>(exp);
}

std::uint32_t DestinationId(const ConfigImage& image, int exp)
{
    return ValidExport(exp) ? GetU32(image.ConfigBlock.data(), ExportRecordOffset(exp)) : 0;
}

void SetDestinationId(ConfigImage& image, int exp, std::uint32_t stored)
{
    if (ValidExport(exp))
        SetU32(image.ConfigBlock.data(), ExportRecordOffset(exp), stored);
}

std::uint32_t SendControl(const ConfigImage& image, int exp)
{
    return ValidExport(exp) ? GetU32(image.ConfigBlock.data(), ExportRecordOffset(exp) + 4) : 0;
}

void SetSendControl(ConfigImage& image, int exp, std::uint32_t value)
{
    if (ValidExport(exp))
        SetU32(image.ConfigBlock.data(), ExportRecordOffset(exp) + 4, value);
}

namespace {
void SetSendControlBits(ConfigImage& image, int exp, int shift, int width, std::uint32_t value)
{
    if (ValidExport(exp))
        SetBits32(image.ConfigBlock.data(), ExportRecordOffset(exp) + 4, shift, width, value);
}
} // namespace

bool ExportOnChange(const ConfigImage& image, int exp)
{
    // SendControl returns 0 for an invalid export, so this reads false.
    return (SendControl(image, exp) >> 31) != 0;
}
void SetExportOnChange(ConfigImage& image, int exp, bool on)
{
    SetSendControlBits(image, exp, 31, 1, on ? 1u : 0u);
}
bool ExportPeriodic(const ConfigImage& image, int exp)
{
    return ((SendControl(image, exp) >> 30) & 1u) != 0;
}
void SetExportPeriodic(ConfigImage& image, int exp, bool on)
{
    SetSendControlBits(image, exp, 30, 1, on ? 1u : 0u);
}

std::uint32_t ExportPeriodMs(const ConfigImage& image, int exp)
{
    // 30 bits hold 0 to 1073741823. Bits 30 and 31 are the two send flags, which SetExportPeriodMs
    // leaves unchanged.
    return ValidExport(exp) ? GetBits32(image.ConfigBlock.data(), ExportRecordOffset(exp) + 4, 0, 30) : 0;
}

void SetExportPeriodMs(ConfigImage& image, int exp, std::uint32_t ms)
{
    SetSendControlBits(image, exp, 0, 30, ms);
}

std::uint8_t ValueIndex(const ConfigImage& image, int exp, int byte)
{
    if (!ValidExport(exp) || !ValidEight(byte))
        return 0;
    return image.ConfigBlock[ExportRecordOffset(exp) + 8 + static_cast<std::size_t>(byte)];
}

void SetValueIndex(ConfigImage& image, int exp, int byte, std::uint8_t value)
{
    if (ValidExport(exp) && ValidEight(byte))
        image.ConfigBlock[ExportRecordOffset(exp) + 8 + static_cast<std::size_t>(byte)] = value;
}

std::uint8_t FormatCode(const ConfigImage& image, int exp, int byte)
{
    if (!ValidExport(exp) || !ValidEight(byte))
        return 0;
    return image.ConfigBlock[ExportRecordOffset(exp) + 16 + static_cast<std::size_t>(byte)];
}

void SetFormatCode(ConfigImage& image, int exp, int byte, std::uint8_t code)
{
    if (ValidExport(exp) && ValidEight(byte))
        image.ConfigBlock[ExportRecordOffset(exp) + 16 + static_cast<std::size_t>(byte)] = code;
}

namespace {
bool ValidPxu2Offset(std::size_t offset)
{
    // Inclusive range 1222-1227. Any other offset reads 0 and writes nothing.
    return offset >= kPxu2NormalLedOn && offset <= kPxu2AltLedOff;
}
} // namespace

std::uint8_t Pxu2Level(const ConfigImage& image, std::size_t offset)
{
    return ValidPxu2Offset(offset) ? image.ConfigBlock[offset] : 0;
}

void SetPxu2Level(ConfigImage& image, std::size_t offset, std::uint8_t level)
{
    if (ValidPxu2Offset(offset))
        image.ConfigBlock[offset] = level;
}

std::uint16_t ChecksumV0AsShown(const ConfigImage& image)
{
    // Reads the stored pair little-endian. Bytes 0xAB, 0xCD show as 0xCDAB, while
    // GetStoredChecksum gives 0xABCD.
    return GetU16(image.ConfigBlock.data(), kChecksumV0);
}
std::uint16_t ChecksumV1AsShown(const ConfigImage& image)
{
    return GetU16(image.ConfigBlock.data(), kChecksumV1);
}

} // namespace cfg

namespace adm {

std::string SerialNumber(const ConfigImage& image)
{
    return GetTextField(image.AdminBlock.data(), kSerialNumber);
}

void SetSerialNumber(ConfigImage& image, const std::string& serial)
{
    SetTextField(image.AdminBlock.data(), kSerialNumber, serial);
}

std::int32_t HardwareVersion(const ConfigImage& image)
{
    // The stored 32 bits are reinterpreted as signed, so 0xFFFFFFFF comes back as -1 on a
    // two's-complement conversion.
    return static_cast<std::int32_t>(GetU32(image.AdminBlock.data(), kHardwareVersion));
}

void SetHardwareVersion(ConfigImage& image, std::int32_t version)
{
    SetU32(image.AdminBlock.data(), kHardwareVersion, static_cast<std::uint32_t>(version));
}

} // namespace adm
