#pragma once
// Byte-level access to the parts of the configuration block that the named fields do not carry
// whole: the bytes no field uses, the 16 bytes of a text field as stored (bytes after the NUL
// included), the whole panel type byte, and the checksums as the bytes give them. Used where an
// image must be reproduced exactly (configuration text files, comparisons).
#include "config/config_image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cfg {

struct ByteRange {
    std::size_t offset;
    std::size_t length;
};

// Every byte of the 1624-byte block that belongs to no field, as ranges in offset order: 18-19,
// 586-587, 621-625, bytes 17-19 of each switch extra record, 1220-1221 and 1228-1621.
const std::vector<ByteRange>& UnusedRanges();
// The range of `ranges` that starts at `offset`, or nullptr.
const ByteRange* FindUnusedRange(std::size_t offset);

std::vector<std::uint8_t> GetBytes(const ConfigImage& image, const ByteRange& range);
// Copies min(range.length, bytes.size()) bytes into the range.
void SetBytes(ConfigImage& image, const ByteRange& range, const std::vector<std::uint8_t>& bytes);

// Text fields as their 16 stored bytes.
std::vector<std::uint8_t> PanelNameBytes(const ConfigImage& image);
void SetPanelNameBytes(ConfigImage& image, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> SwitchNameBytes(const ConfigImage& image, int sw);
void SetSwitchNameBytes(ConfigImage& image, int sw, const std::vector<std::uint8_t>& bytes);

// The whole panelType byte (bits 3-6 included).
std::uint8_t PanelTypeByte(const ConfigImage& image);
void SetPanelTypeByte(ConfigImage& image, std::uint8_t value);

// The checksums the covered bytes give (each computed with its own two bytes taken as zero), and
// the stored ones.
std::uint16_t ComputedChecksumV0(const ConfigImage& image);
std::uint16_t ComputedChecksumV1(const ConfigImage& image);
std::uint16_t StoredChecksumV0(const ConfigImage& image);
std::uint16_t StoredChecksumV1(const ConfigImage& image);
void SetStoredChecksumV0(ConfigImage& image, std::uint16_t value);
void SetStoredChecksumV1(ConfigImage& image, std::uint16_t value);

// True when offset `offset` of the block lies in the reduced layout (bytes 0-627).
constexpr bool InReducedLayout(std::size_t offset)
{
    return offset < kReducedConfigSize;
}

} // namespace cfg
