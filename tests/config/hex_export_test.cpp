// Intel HEX export: record layout, lengths, admin block, and a read-back by an independent tool.
#include "config/hex_export.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace testsupport;

// Splits the text at CR LF and fails the test at any line, the last included, that does not end
// with CR LF.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

ConfigImage Pattern()
{
    // Fills both blocks with a pattern whose neighbouring bytes differ, then lets UpdateChecksums
    // overwrite the checksum bytes so the image is valid.
    ConfigImage image;
    for (std::size_t i = 0; i < kConfigBlockSize; ++i)
        image.ConfigBlock[i] = static_cast<std::uint8_t>(i * 29 + 0xA1);
    for (std::size_t i = 0; i < kAdminBlockSize; ++i)
        image.AdminBlock[i] = static_cast<std::uint8_t>(0xF0 - i);
    UpdateChecksums(image);
    return image;
}

void ExpectValidRecords(const std::vector<std::string>& lines)
{
    // Each record is a colon followed by upper-case hex pairs, and all its bytes, checksum
    // included, sum to 0 modulo 256. Its length is 11 characters (colon, count, address, type,
    // checksum) plus two per data byte.
    for (const std::string& line : lines) {
        ASSERT_GE(line.size(), 11u);
        ASSERT_EQ(line[0], ':');
        EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << line;
        unsigned sum = 0;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            sum += static_cast<unsigned>(std::stoul(line.substr(i, 2), nullptr, 16));
        EXPECT_EQ(sum & 0xFF, 0u) << line;
        EXPECT_EQ(line.size(), 11 + 2 * std::stoul(line.substr(1, 2), nullptr, 16)) << line;
    }
}

TEST(HexExport, RecordChecksum)
{
    std::string text;
    AppendHexRecord(text, "00000001");
    AppendHexRecord(text, "020000040003");
    AppendHexRecord(text, "0300300002337A"); // the published example record
    // For the end record, 0x01 gives 0x100 - 0x01 = 0xFF. For the extended address record, 02 + 04
    // + 03 = 0x09 gives 0xF7.
    EXPECT_EQ(text, ":00000001FF\r\n:020000040003F7\r\n:0300300002337A1E\r\n");
}

TEST(HexExport, FullReducedAndAdminLayouts)
{
    const ConfigImage image = Pattern();
    struct Case {
        std::size_t length;
        bool admin;
        std::size_t lines;
        std::size_t chars;
        const char* lastData;
    };
    // The 1624-byte block takes 25 records of 64 bytes plus one of 24 (0x18) at 0xC000 + 1600 =
    // 0xC640, and the 628 bytes take 9 plus one of 52 (0x34) at 0xC240. A 64-byte record is 141
    // characters with CR LF, so 25 x 141 + 61 + 17 = 3603. The end record adds 13, and admin mode
    // adds a 17-character address record plus a 61-character record at 0xA000.
    for (const Case& c :
         {Case{1624, false, 28, 3603 + 13, ":18C64000"}, Case{628, false, 12, 1403 + 13, ":34C24000"},
          Case{1624, true, 30, 3603 + 78 + 13, ":18A00000"}, Case{628, true, 14, 1403 + 78 + 13, ":18A00000"}}) {
        const std::string text = BuildHexText(image, c.admin, c.length);
        const auto lines = Lines(text);
        EXPECT_EQ(text.size(), c.chars);
        ASSERT_EQ(lines.size(), c.lines);
        ExpectValidRecords(lines);
        // The upper address 0x0003 puts the first data record, at offset 0xC000, at 0x3C000.
        EXPECT_EQ(lines.front(), ":020000040003F7");
        EXPECT_EQ(lines[1].substr(0, 9), ":40C00000");
        EXPECT_EQ(lines.back(), ":00000001FF");
        EXPECT_EQ(lines[lines.size() - 2].substr(0, 9), c.lastData);
        // The admin block comes after the configuration block, behind a second address record, as
        // the last data record.
        if (c.admin) {
            EXPECT_EQ(lines[lines.size() - 3], ":020000040003F7");
        }
    }
}

// objcopy (binutils) reads the file back; the bytes at 0x3C000 and 0x3A000 must be the image's.
TEST(HexExport, ReadBackByObjcopy)
{
    TempDir dir;
    const ConfigImage image = Pattern();
    // Binary mode keeps the CR LF endings exactly as written.
    std::ofstream(dir / "out.hex", std::ios::binary) << BuildHexText(image, true, kConfigBlockSize);
    const std::string command = "objcopy -I ihex -O binary " + (dir / "out.hex") + " " + (dir / "out.bin");
    // Needs objcopy from binutils on the PATH, and a non-zero exit stops the test.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::uint8_t> bytes = ReadBytes(dir / "out.bin");
    // The binary starts at the lowest address, 0x3A000.
    ASSERT_EQ(bytes.size(), 0x2000u + kConfigBlockSize);
    // The admin block, at the lowest address, starts the binary, and the configuration block
    // follows 0x2000 bytes later.
    EXPECT_TRUE(std::equal(image.AdminBlock.begin(), image.AdminBlock.end(), bytes.begin()));
    EXPECT_TRUE(std::equal(image.ConfigBlock.begin(), image.ConfigBlock.end(), bytes.begin() + 0x2000));
}

TEST(HexExport, SaveAsksForTheLayoutAndKeepsConfigVersion)
{
    ScopedSettings settings;
    TempDir dir;
    ConfigImage image = Pattern();
    cfg::SetConfigVersion(image, 1);
    UpdateChecksums(image);
    const ConfigImage before = image;
    // Yes is the answer given to the constructor, and SetAnswers scripts the answers for the next
    // boxes. Here No to the layout question picks the 628-byte layout.
    CScriptedPrompt prompt{PromptAnswer::Yes};
    prompt.SetAnswers({PromptAnswer::No}); // "Is target firmware 0.11 or later": No

    // Without the overwrite flag there is no confirmation, so the only boxes are the layout
    // question and the success message.
    EXPECT_EQ(SaveHexFile(dir / "a.hex", image, false, prompt), SaveOutcome::Saved);
    EXPECT_EQ(ReadText(dir / "a.hex"), BuildHexText(image, false, 628));
    ASSERT_EQ(prompt.Boxes().size(), 2u);
    EXPECT_EQ(prompt.Boxes()[0].text, "Is target firmware 0.11 or later");
    EXPECT_EQ(prompt.Boxes()[0].caption, "Configuration Version");
    EXPECT_EQ(prompt.Boxes()[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(prompt.Boxes()[1].text, "Data saved");
    EXPECT_EQ(prompt.Boxes()[1].caption, "File write complete");
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
    // Byte 17 of the first data record holds the configuration version, which the save leaves at
    // 1.
    EXPECT_EQ(Lines(ReadText(dir / "a.hex"))[1].substr(9 + 2 * 17, 2), "01"); // configVersion

    // Overwrite declined: nothing asked beyond the confirmation, the file stays.
    prompt.Clear();
    prompt.SetAnswers({PromptAnswer::No});
    // Declining the overwrite returns before the layout question and keeps the file's earlier
    // content.
    EXPECT_EQ(SaveHexFile(dir / "a.hex", image, true, prompt), SaveOutcome::Declined);
    EXPECT_EQ(prompt.Boxes().size(), 1u);
    EXPECT_EQ(ReadText(dir / "a.hex"), BuildHexText(image, false, 628));

    // Overwrite accepted, full layout, admin mode.
    prompt.SetAnswers({PromptAnswer::Yes, PromptAnswer::Yes});
    // Confirming the overwrite and answering Yes to the layout question gives the full 1624-byte
    // layout with the admin block.
    EXPECT_EQ(SaveHexFile(dir / "a.hex", image, true, prompt), SaveOutcome::Saved);
    EXPECT_EQ(ReadText(dir / "a.hex"), BuildHexText(image, true, 1624));
}

TEST(HexExport, FailedSaveReportsAndLeavesNoFile)
{
    ScopedSettings settings;
    TempDir dir;
    CScriptedPrompt prompt{PromptAnswer::Yes};
    const ConfigImage image = Pattern();
    // The directory gone does not exist, so opening fails with errno 2 and the save stops before
    // it asks about the layout.
    EXPECT_EQ(SaveHexFile(dir / "gone/a.hex", image, false, prompt), SaveOutcome::Failed);
    ASSERT_EQ(prompt.Boxes().size(), 1u); // no layout question after a failed open
    EXPECT_EQ(prompt.Boxes()[0].text, "Error opening file - returned 2 (No such file or directory)");
    EXPECT_EQ(prompt.Boxes()[0].caption, "File saving error");

    // Opening /dev/full succeeds but writing to it fails for lack of space, so the write error is
    // what gets reported.
    std::filesystem::create_symlink("/dev/full", dir / "full.hex");
    prompt.Clear();
    EXPECT_EQ(SaveHexFile(dir / "full.hex", image, false, prompt), SaveOutcome::Failed);
    ASSERT_FALSE(prompt.Boxes().empty());
    // 3616 is the full layout's 3603 + 13 characters, picked by the prompt's default Yes to the
    // layout question.
    EXPECT_EQ(prompt.Boxes().back().text, "Error saving file - wrote 0 bytes but expected 3616 bytes");
    // Afterwards the directory holds only the symlink, so neither failure left a file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
