// Firmware files: which files are refused before anything is sent, and the summary line.
#include "config/firmware_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the characters of text byte for byte, so literals with escapes give exact file contents.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Pseudo-random bytes, as a compiled image looks to this check.
std::vector<std::uint8_t> Noise(std::size_t size)
{
    // A linear congruential generator seeded with 99 gives the same bytes on every run. Only the
    // top byte of each state is kept, since the low bits of such a generator repeat over short
    // periods.
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 99;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

FirmwareFileKind KindOf(const std::vector<std::uint8_t>& bytes)
{
    // Checks the bytes under a fixed name and keeps only the kind.
    return CheckFirmwareFile("f.bin", bytes.data(), bytes.size()).kind;
}

TEST(FirmwareFile, TellsWhatAFileIs)
{
    const std::string hexRecord = ":10000000000102030405060708090A0B0C0D0E0F78";
    std::vector<std::uint8_t> elf = Noise(300);
    // Each of these starts with its format's magic number and is noise after it, so the leading
    // bytes are what tells them from an image.
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F';
    std::vector<std::uint8_t> zip = Noise(300);
    zip[0] = 'P', zip[1] = 'K', zip[2] = 3, zip[3] = 4;
    std::vector<std::uint8_t> gzip = Noise(300);
    gzip[0] = 0x1F, gzip[1] = 0x8B;
    std::vector<std::uint8_t> textThenNul = Bytes("line one\nline two\n");
    textThenNul.push_back(0);
    // A valid HEX record followed by binary noise must come out as an image, so one readable first
    // line is not enough to refuse a file.
    std::vector<std::uint8_t> hexThenBinary = Bytes(hexRecord + "\r\n");
    const auto noise = Noise(64);
    hexThenBinary.insert(hexThenBinary.end(), noise.begin(), noise.end());

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        FirmwareFileKind kind;
    };
    // Text, HEX and S-record files are recognised past a byte order mark, blank lines, CR LF
    // endings and lower-case hex digits. A NUL byte, broken UTF-8, a lone character or a long run
    // without line ends leaves the file an image.
    const Case cases[] = {
        {"Intel HEX, CR LF", Bytes(hexRecord + "\r\n:00000001FF\r\n"), FirmwareFileKind::IntelHex},
        {"Intel HEX, LF, lower case", Bytes(":0400000001020304f2\n:00000001ff\n"), FirmwareFileKind::IntelHex},
        {"Intel HEX after a byte order mark and a blank line", Bytes("\xEF\xBB\xBF\n  \n" + hexRecord + "\n"),
         FirmwareFileKind::IntelHex},
        {"Intel HEX end record alone, no line end", Bytes(":00000001FF"), FirmwareFileKind::IntelHex},
        {"S-record with a header", Bytes("S00600004844521B\nS1070000010203046E\nS9030000FC\n"),
         FirmwareFileKind::SRecord},
        {"S-record, 32-bit addresses", Bytes("S30900000000010203046C\r\nS70500000000FA\r\n"),
         FirmwareFileKind::SRecord},
        {"ELF", elf, FirmwareFileKind::Elf},
        {"zip", zip, FirmwareFileKind::Zip},
        {"gzip", gzip, FirmwareFileKind::Gzip},
        {"notes", Bytes("Release notes\n\nFixes the dimmer.\n"), FirmwareFileKind::Text},
        {"UTF-8 text", Bytes("Schalter f\xC3\xBCr Scheibenwischer\n"), FirmwareFileKind::Text},
        {"a line of ':' that is not a record", Bytes(":123\nabc\n"), FirmwareFileKind::Text},
        // What cannot be told apart from an image passes.
        {"binary", Noise(4096), FirmwareFileKind::Image},
        {"one printable letter repeated, no line end", std::vector<std::uint8_t>(3000, 0x5A), FirmwareFileKind::Image},
        {"a single character", Bytes("x"), FirmwareFileKind::Image},
        {"text with a NUL byte", textThenNul, FirmwareFileKind::Image},
        {"a HEX record followed by binary bytes", hexThenBinary, FirmwareFileKind::Image},
        {"a broken UTF-8 sequence", Bytes("abc\n\xC3(\n"), FirmwareFileKind::Image},
        {"all 0xFF", std::vector<std::uint8_t>(256, 0xFF), FirmwareFileKind::Image},
        {"empty", {}, FirmwareFileKind::Image},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindOf(c.bytes), c.kind) << c.what;
}

TEST(FirmwareFile, RefusalsSayWhatTheFileIsAndHowToMakeAnImage)
{
    struct Case {
        std::string bytes;
        const char* sentence;
    };
    const Case cases[] = {
        {":00000001FF\n",
         "new.hex is an Intel HEX file (text), not a binary firmware image: nothing was sent. "
         "Make a binary of it first: objcopy -I ihex -O binary in.hex out.bin"},
        {"S9030000FC\n",
         "new.hex is a Motorola S-record file (text), not a binary firmware image: nothing was "
         "sent. Make a binary of it first: srec_cat in.s19 -motorola -o out.bin -binary"},
        {std::string("\x7F"
                     "ELF\x01\x01",
                     6),
         "new.hex is an ELF program file, not a binary firmware image: nothing was sent. Make a binary of it "
         "first: objcopy -O binary in.elf out.bin"},
        {"see the notes\n", "new.hex is a text file, not a binary firmware image: nothing was sent."},
    };
    for (const Case& c : cases) {
        const auto bytes = Bytes(c.bytes);
        // The refusal names the file as given, new.hex, whatever its contents. For HEX, S-record
        // and ELF files it adds a command that turns the file into a binary.
        EXPECT_EQ(CheckFirmwareFile("new.hex", bytes.data(), bytes.size()).refusal, c.sentence);
    }
    const auto image = Noise(100);
    // An image has no refusal: the string is empty.
    EXPECT_EQ(CheckFirmwareFile("new.bin", image.data(), image.size()).refusal, "");
}

TEST(FirmwareFile, SummaryGivesSizeAndTheCrc32OfTheCrc32Tool)
{
    const auto check = Bytes("123456789");
    // "123456789" is the standard CRC-32 check string, whose CRC is 0xCBF43926. Empty input gives
    // 0, even with a null pointer.
    EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    // The summary prints the CRC as eight lower-case hex digits and says "byte" rather than
    // "bytes" for a size of 1.
    EXPECT_EQ(FirmwareFileSummary("new.bin", 40960, 0x0A2B3C4D), "Firmware file new.bin: 40960 bytes, CRC-32 0a2b3c4d");
    EXPECT_EQ(FirmwareFileSummary("one.bin", 1, 0xD202EF8D), "Firmware file one.bin: 1 byte, CRC-32 d202ef8d");
    // FirmwareFileName keeps the part after the last slash and returns a bare name as it is.
    EXPECT_EQ(FirmwareFileName("/tmp/x/new.bin"), "new.bin");
    EXPECT_EQ(FirmwareFileName("new.bin"), "new.bin");
}

} // namespace
