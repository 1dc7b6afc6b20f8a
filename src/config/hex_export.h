#pragma once
// Intel HEX export of the image for a device programmer: the configuration block at 0x3C000
// (all 1624 bytes, or the 628 of the reduced layout), in admin mode the admin block at 0x3A000,
// then the end record. Records of at most 64 data bytes, upper-case digits, CR LF line ends.
#include "config/config_file.h"
#include "config/config_image.h"
#include "config/prompt.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace relvane {
class CAtomicFile;
}

constexpr std::uint32_t kHexConfigBase = 0x3C000;
constexpr std::uint32_t kHexAdminBase = 0x3A000;

// Appends ":" + record + checksum + CR LF; `record` is the record's hexadecimal text without
// colon and checksum. The checksum is the two's complement of the sum of its bytes.
void AppendHexRecord(std::string& text, const std::string& record);
// Appends the extended linear address record for `base` and the data records for the bytes.
void AppendHexBlock(std::string& text, const std::uint8_t* bytes, std::size_t length, std::uint32_t base);
// The whole export text: `length` configuration bytes (capped at 1624), the admin block when
// `adminMode`, the end record.
std::string BuildHexText(const ConfigImage& image, bool adminMode, std::size_t length);
// Builds the text in memory and writes it to the open file. Returns the count of bytes
// written; `expected` receives the text's length.
std::size_t ExportHex(const ConfigImage& image, bool adminMode, std::size_t length, relvane::CAtomicFile& file,
                      std::size_t& expected);

// The Save Hex command after its file dialog (the caller has stored the pages and updated the
// checksums): confirms an overwrite, asks "Is target firmware 0.11 or later" (Yes: 1624 bytes,
// No: 628), writes the file as a whole or not at all, and reports the result.
SaveOutcome SaveHexFile(const std::string& path, const ConfigImage& image, bool adminMode, IPrompt& prompt);
