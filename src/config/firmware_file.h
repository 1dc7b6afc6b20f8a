#pragma once
// What a firmware file holds, told from its bytes before any of them is sent to a panel.
//
// A panel takes a raw image: the bytes of its program memory from address 0, nothing else. A
// file that is plainly something else is refused with a sentence that says what it is and how
// to make an image of it. Only what can be told for certain is refused, because a real image
// may hold any byte values:
//  - an ELF program file (the bytes 7F 'E' 'L' 'F' at the start), a zip archive ("PK" 3 4) or a
//    gzip-compressed file (1F 8B);
//  - a text file: every byte a printable character, a tab, a form feed, a line end or part of a
//    well-formed UTF-8 character (an optional UTF-8 byte order mark first), and
//      - its first line that is not blank is an Intel HEX record (':' and hexadecimal digits,
//        an even number of at least ten): an Intel HEX file;
//      - or it is an S-record ('S', a digit 0 to 9, then at least six hexadecimal digits): a
//        Motorola S-record file;
//      - or the text has at least one line end: a text file of some other kind.
// Bytes that are all printable but form a single line (a test pattern of one repeated letter,
// say) are not refused: nothing tells them apart from an image. Random binary bytes cannot be
// told apart from an image either, which is why the size and the CRC-32 of a file that passes
// are shown before it is sent, to be compared with the maker's notes.
#include <cstddef>
#include <cstdint>
#include <string>

enum class FirmwareFileKind { Image, IntelHex, SRecord, Elf, Zip, Gzip, Text };

struct FirmwareFileCheck {
    FirmwareFileKind kind = FirmwareFileKind::Image;
    // The sentence that refuses the file, naming it by `name`; empty for an image.
    std::string refusal;
};

// Looks at the file's bytes (all of them, or its first 64 KiB and more). `name` is how the
// refusal names the file (its name without the folder).
FirmwareFileCheck CheckFirmwareFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// CRC-32 as zip, gzip and the crc32 tool compute it (reflected polynomial 0xEDB88320, initial
// value and final XOR 0xFFFFFFFF; "123456789" gives 0xCBF43926).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// "Firmware file new.bin: 40960 bytes, CRC-32 1a2b3c4d" (the CRC in the crc32 tool's spelling).
std::string FirmwareFileSummary(const std::string& name, std::size_t size, std::uint32_t crc32);

// The name of `path` without its folder.
std::string FirmwareFileName(const std::string& path);
