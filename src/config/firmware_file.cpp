/*
 * Sorts a firmware file's bytes into an image or a kind to refuse. Magic bytes are checked first
 * (ELF, zip, gzip); only when every byte reads as text is the first non-blank line tested as an
 * Intel HEX or S-record line, and any other text with a line end is refused as text. Refusal
 * builds the sentence for each refused kind, while Crc32 and FirmwareFileSummary give the size and
 * checksum shown for a file that passes.
 */
#include "config/firmware_file.h"

#include "config/text_format.h"

#include <array>
#include <cstdio>
#include <filesystem>

namespace {

bool IsHexDigit(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsBlank(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Every byte is text: printable ASCII, tab, form feed, line ends and well-formed UTF-8
// characters. A character cut off by the end of the bytes looked at counts as text (only a
// file's start may have been read). Sets `lineEnd` when a CR or LF was seen.
bool IsText(const std::uint8_t* data, std::size_t size, bool& lineEnd)
{
    lineEnd = false;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t c = data[i];
        if (c == '\n' || c == '\r') {
            lineEnd = true;
            ++i;
        } else if (c == '\t' || c == '\f' || (c >= 0x20 && c < 0x7F)) {
            ++i;
        } else {
            std::size_t follow;
            // Lead bytes 0xC2-0xF4 start two- to four-byte UTF-8 sequences; 0xC0, 0xC1 and
            // 0xF5-0xFF never occur in well-formed UTF-8, so they mark the bytes as binary.
            if (c >= 0xC2 && c <= 0xDF)
                follow = 1;
            else if (c >= 0xE0 && c <= 0xEF)
                follow = 2;
            else if (c >= 0xF0 && c <= 0xF4)
                follow = 3;
            else
                return false; // NUL, other control bytes, DEL, stray continuation bytes
            for (std::size_t k = 1; k <= follow; ++k) {
                if (i + k == size)
                    return true;
                if ((data[i + k] & 0xC0) != 0x80)
                    return false;
            }
            // Skips the lead byte and its continuation bytes, all checked above.
            i += follow + 1;
        }
    }
    return true;
}

// The first line that holds more than blanks, without its line end.
std::pair<const std::uint8_t*, std::size_t> FirstLine(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        at = 3; // UTF-8 byte order mark
    // Leading blanks and empty lines are skipped together, so the line found starts with a
    // non-blank byte, or is empty when nothing else remains.
    while (at < size && IsBlank(data[at]))
        ++at;
    std::size_t end = at;
    while (end < size && data[end] != '\n' && data[end] != '\r')
        ++end;
    // The line stops before its CR or LF; with no line end it runs to the end of the bytes looked
    // at.
    return {data + at, end - at};
}

// `line` from `from` on is an even number of at least `minimum` hexadecimal digits, then
// nothing but blanks.
bool HexDigitsToEnd(const std::uint8_t* line, std::size_t length, std::size_t from, std::size_t minimum)
{
    std::size_t digits = 0;
    std::size_t i = from;
    while (i < length && IsHexDigit(line[i])) {
        ++digits;
        ++i;
    }
    while (i < length && IsBlank(line[i]))
        ++i;
    // The digit count must be even and only blanks may follow: ":123" and ":12G4" both fail.
    return i == length && digits >= minimum && digits % 2 == 0;
}

std::string Refusal(const std::string& name, const char* what, const char* howTo)
{
    std::string text = name + " is " + what + ", not a binary firmware image: nothing was sent.";
    if (howTo != nullptr)
        text += std::string(" ") + howTo;
    return text;
}

} // namespace

FirmwareFileCheck CheckFirmwareFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    FirmwareFileCheck check;
    // A file shorter than the magic never matches.
    const auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        if (size < magic.size())
            return false;
        std::size_t i = 0;
        for (std::uint8_t b : magic)
            if (data[i++] != b)
                return false;
        return true;
    };
    if (starts({0x7F, 'E', 'L', 'F'})) {
        check.kind = FirmwareFileKind::Elf;
        check.refusal =
            Refusal(name, "an ELF program file", "Make a binary of it first: objcopy -O binary in.elf out.bin");
        return check;
    }
    if (starts({'P', 'K', 0x03, 0x04})) {
        check.kind = FirmwareFileKind::Zip;
        check.refusal = Refusal(name, "a zip archive", "Unpack it and choose the .bin file it holds.");
        return check;
    }
    if (starts({0x1F, 0x8B})) {
        check.kind = FirmwareFileKind::Gzip;
        check.refusal = Refusal(name, "a gzip-compressed file", "Unpack it first: gunzip -k in.bin.gz");
        return check;
    }
    bool lineEnd = false;
    // Empty or binary bytes keep the default Image kind with an empty refusal, so they are passed
    // on.
    if (size == 0 || !IsText(data, size, lineEnd))
        return check;
    const auto [line, length] = FirstLine(data, size);
    // The shortest Intel HEX record, the end record ":00000001FF", has exactly ten digits after
    // the colon.
    if (length > 0 && line[0] == ':' && HexDigitsToEnd(line, length, 1, 10)) {
        check.kind = FirmwareFileKind::IntelHex;
        check.refusal = Refusal(name, "an Intel HEX file (text)",
                                "Make a binary of it first: objcopy -I ihex -O binary in.hex out.bin");
    } else if (length > 1 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' && HexDigitsToEnd(line, length, 2, 6)) {
        check.kind = FirmwareFileKind::SRecord;
        check.refusal = Refusal(name, "a Motorola S-record file (text)",
                                "Make a binary of it first: srec_cat in.s19 -motorola -o out.bin -binary");
    } else if (lineEnd) {
        check.kind = FirmwareFileKind::Text;
        check.refusal = Refusal(name, "a text file", nullptr);
    }
    return check;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    // Built once, on the first call; entry n is n shifted right eight times, XOR-ing in the
    // reflected polynomial whenever a 1 bit falls off.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string FirmwareFileSummary(const std::string& name, std::size_t size, std::uint32_t crc32)
{
    char crc[9];
    // Eight lower-case digits and the NUL fill crc[9]: 0x1A2B3C4D gives "1a2b3c4d", a small value
    // is padded with leading zeros.
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32));
    return "Firmware file " + name + ": " + Counted(size, "byte") + ", CRC-32 " + crc;
}

std::string FirmwareFileName(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    // A path ending in a separator has an empty filename, so the whole path is returned then.
    return name.empty() ? path : name;
}
