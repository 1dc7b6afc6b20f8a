/*
 * Gives byte-level access to a ConfigImage's configuration block. It covers a fixed list of byte
 * ranges that no known field uses, raw reads and writes of ranges, the panel name, the switch
 * names and the panel type byte, and computed and stored checksums for two checksum positions.
 * Only the switch-name functions check their index; every other offset and length is used as given
 * and must lie within the block.
 */
#include "config/config_bytes.h"

#include <algorithm>

namespace cfg {

const std::vector<ByteRange>& UnusedRanges()
{
    // Built on the first call only, as a function-local static, and returned by reference
    // thereafter; it holds kSwitchCount + 5 ranges.
    static const std::vector<ByteRange> ranges = [] {
        std::vector<ByteRange> list{{18, 2}, {586, 2}, {621, 5}};
        for (int sw = 0; sw < kSwitchCount; ++sw)
            list.push_back({SwitchExtraRecordOffset(sw) + kSwitchGroup + 1, 3});
        list.push_back({1220, 2});
        // Spans from the byte after kPxu2AltLedOff up to, but not including, kChecksumV1.
        list.push_back({kPxu2AltLedOff + 1, kChecksumV1 - (kPxu2AltLedOff + 1)});
        return list;
    }();
    return ranges;
}

const ByteRange* FindUnusedRange(std::size_t offset)
{
    // Matches a range's start only: an offset inside a range returns null.
    for (const ByteRange& range : UnusedRanges()) {
        if (range.offset == offset)
            return &range;
    }
    return nullptr;
}

std::vector<std::uint8_t> GetBytes(const ConfigImage& image, const ByteRange& range)
{
    // The range must lie within ConfigBlock; nothing here checks it.
    const auto begin = image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(range.offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(range.length)};
}

void SetBytes(ConfigImage& image, const ByteRange& range, const std::vector<std::uint8_t>& bytes)
{
    // Copies at most the range's length; shorter input leaves the rest untouched. Example: a
    // 5-byte range given 3 bytes changes only its first 3.
    const std::size_t count = std::min(range.length, bytes.size());
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
              image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(range.offset));
}

std::vector<std::uint8_t> PanelNameBytes(const ConfigImage& image)
{
    return GetBytes(image, {kPanelName, kTextFieldSize});
}

void SetPanelNameBytes(ConfigImage& image, const std::vector<std::uint8_t>& bytes)
{
    SetBytes(image, {kPanelName, kTextFieldSize}, bytes);
}

std::vector<std::uint8_t> SwitchNameBytes(const ConfigImage& image, int sw)
{
    // An out-of-range switch reads as a zero-filled name of the usual size, and SetSwitchNameBytes
    // ignores it.
    if (sw < 0 || sw >= kSwitchCount)
        return std::vector<std::uint8_t>(kTextFieldSize, 0);
    return GetBytes(image, {SwitchRecordOffset(sw) + kSwitchName, kTextFieldSize});
}

void SetSwitchNameBytes(ConfigImage& image, int sw, const std::vector<std::uint8_t>& bytes)
{
    if (sw >= 0 && sw < kSwitchCount)
        SetBytes(image, {SwitchRecordOffset(sw) + kSwitchName, kTextFieldSize}, bytes);
}

std::uint8_t PanelTypeByte(const ConfigImage& image)
{
    return image.ConfigBlock[kPanelType];
}

void SetPanelTypeByte(ConfigImage& image, std::uint8_t value)
{
    image.ConfigBlock[kPanelType] = value;
}

namespace {

std::uint16_t ComputedOver(const ConfigImage& image, std::size_t length, std::size_t at)
{
    // The sum is taken over a copy whose two checksum bytes are zeroed, so the stored value never
    // feeds its own computation and the caller's image stays unchanged.
    ConfigImage copy = image;
    copy.ConfigBlock[at] = 0;
    copy.ConfigBlock[at + 1] = 0;
    return ComputeChecksum(copy.ConfigBlock.data(), length);
}

} // namespace

std::uint16_t ComputedChecksumV0(const ConfigImage& image)
{
    // Covers the first kReducedConfigSize bytes, with the checksum at kChecksumV0.
    return ComputedOver(image, kReducedConfigSize, kChecksumV0);
}

std::uint16_t ComputedChecksumV1(const ConfigImage& image)
{
    // Covers the whole block, with the checksum at kChecksumV1.
    return ComputedOver(image, kConfigBlockSize, kChecksumV1);
}

std::uint16_t StoredChecksumV0(const ConfigImage& image)
{
    return GetStoredChecksum(image.ConfigBlock.data(), kChecksumV0);
}

std::uint16_t StoredChecksumV1(const ConfigImage& image)
{
    return GetStoredChecksum(image.ConfigBlock.data(), kChecksumV1);
}

void SetStoredChecksumV0(ConfigImage& image, std::uint16_t value)
{
    SetStoredChecksum(image.ConfigBlock.data(), kChecksumV0, value);
}

void SetStoredChecksumV1(ConfigImage& image, std::uint16_t value)
{
    SetStoredChecksum(image.ConfigBlock.data(), kChecksumV1, value);
}

} // namespace cfg
