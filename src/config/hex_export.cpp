/*
 * Turns the configuration block, and in admin mode the admin block, into Intel HEX text and writes
 * it through an atomic file. BuildHexText calls AppendHexBlock for each block, which writes an
 * extended linear address record and then data records through AppendHexRecord. SaveHexFile
 * confirms the overwrite, opens the file, asks which firmware the target has, writes, commits and
 * reports the outcome through the prompt.
 */
#include "config/hex_export.h"

#include "config/atomic_file.h"
#include "config/debug_log.h"
#include "config/text_format.h"

#include <algorithm>
#include <cstdio>

namespace {

void AppendByte(std::string& text, unsigned value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    text += kDigits[(value >> 4) & 0xF];
    text += kDigits[value & 0xF];
}

void AppendWord(std::string& text, unsigned value)
{
    AppendByte(text, (value >> 8) & 0xFF);
    AppendByte(text, value & 0xFF);
}

} // namespace

void AppendHexRecord(std::string& text, const std::string& record)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < record.size(); i += 2)
        sum += static_cast<unsigned>(std::max(HexDigit(record[i]), 0) * 16 + std::max(HexDigit(record[i + 1]), 0));
    text += ':';
    text += record;
    // The two's complement of the sum's low byte: a sum of 0x10 gives 0xF0, a sum of 0 gives 0x00.
    AppendByte(text, (0x100u - (sum & 0xFFu)) & 0xFFu);
    text += "\r\n";
}

void AppendHexBlock(std::string& text, const std::uint8_t* bytes, std::size_t length, std::uint32_t base)
{
    // Record type 04 with two data bytes carries the upper 16 bits of the base: for 0x3C000 it
    // holds 0003, and the data records then count from 0xC000.
    std::string record = "02000004";
    AppendWord(record, (base >> 16) & 0xFFFF);
    AppendHexRecord(text, record);

    unsigned address = base & 0xFFFF;
    std::size_t position = 0;
    while (position < length) {
        // At most 64 bytes per record: 1624 bytes give 25 full records and a last one of 24.
        const std::size_t n = std::min<std::size_t>(64, length - position);
        record.clear();
        AppendByte(record, static_cast<unsigned>(n));
        AppendWord(record, address & 0xFFFF);
        record += "00";
        for (std::size_t i = 0; i < n; ++i)
            AppendByte(record, bytes[position + i]);
        AppendHexRecord(text, record);
        address += static_cast<unsigned>(n);
        position += n;
    }
}

std::string BuildHexText(const ConfigImage& image, bool adminMode, std::size_t length)
{
    std::string text;
    text.reserve(3603 + 78 + 13);
    AppendHexBlock(text, image.ConfigBlock.data(), std::min(length, kConfigBlockSize), kHexConfigBase);
    if (adminMode)
        AppendHexBlock(text, image.AdminBlock.data(), kAdminBlockSize, kHexAdminBase);
    // The end-of-file record, always last: ":00000001FF".
    AppendHexRecord(text, "00000001");
    return text;
}

std::size_t ExportHex(const ConfigImage& image, bool adminMode, std::size_t length, relvane::CAtomicFile& file,
                      std::size_t& expected)
{
    const std::string text = BuildHexText(image, adminMode, length);
    expected = text.size();
    return file.Write(text.data(), text.size());
}

SaveOutcome SaveHexFile(const std::string& path, const ConfigImage& image, bool adminMode, IPrompt& prompt)
{
    if (!ConfirmOverwrite(path, prompt))
        return SaveOutcome::Declined;

    relvane::CAtomicFile file;
    if (const int error = file.Open(path); error != 0) {
        prompt.Ask(OpenErrorText("Error opening file", error), "File saving error", PromptIcon::Error,
                   PromptButtons::Ok);
        return SaveOutcome::Failed;
    }

    const bool full = prompt.Ask("Is target firmware 0.11 or later", "Configuration Version", PromptIcon::Question,
                                 PromptButtons::YesNo) == PromptAnswer::Yes;
    std::size_t expected = 0;
    std::size_t written = ExportHex(image, adminMode, full ? kConfigBlockSize : kReducedConfigSize, file, expected);
    // Commit is tried only when every byte was written; a failed commit sets `written` to 0, so
    // the mismatch report below covers it too.
    if (written == expected) {
        if (const int error = file.Commit(); error != 0) {
            DebugLine("SaveHexFile: could not put %s in place, errno %d", path.c_str(), error);
            written = 0;
        }
    }
    if (written != expected) {
        char message[120];
        std::snprintf(message, sizeof message, "Error saving file - wrote %d bytes but expected %d bytes",
                      static_cast<int>(written), static_cast<int>(expected));
        prompt.Ask(message, "File saving error", PromptIcon::Error, PromptButtons::Ok);
        return SaveOutcome::Failed;
    }
    prompt.Ask("Data saved", "File write complete", PromptIcon::Information, PromptButtons::Ok);
    return SaveOutcome::Saved;
}
