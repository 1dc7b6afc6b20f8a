/*
 * Moves the configuration block between an image and a file, and wraps both directions in Open and
 * Save flows driven by prompts. ReadConfigFile opens the path, turns a directory into EISDIR,
 * resets the image to defaults and reads at most kConfigBlockSize bytes. OpenConfigFile turns the
 * open error or the byte count into a message and a yes/no result through IsAcceptedConfigLength.
 * WriteConfigFile calls CAtomicFile's Open, Write and Commit in that order. SaveConfigFile asks
 * ConfirmOverwrite first, then reports an open failure, a short write or success through the same
 * prompt.
 */
#include "config/config_file.h"
#include "config/text_format.h"

#include "config/atomic_file.h"
#include "config/debug_log.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {} // namespace

bool IsAcceptedConfigLength(std::size_t bytesRead)
{
    // Only the two exact counts pass, so 627 or 1000 bytes are refused. A longer file still
    // passes, because the read loop stops at kConfigBlockSize.
    return bytesRead == kConfigBlockSize || bytesRead == kReducedConfigSize;
}

std::size_t ReadConfigFile(const std::string& path, ConfigImage& image, int* openError)
{
    if (openError)
        *openError = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    int error = fd < 0 ? errno : 0;
    struct stat st {};
    // Opening a directory read-only can succeed, so fstat is what turns it into EISDIR. A failing
    // fstat is not treated as an error.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        error = EISDIR;
    if (error != 0) {
        if (fd >= 0)
            close(fd);
        if (openError)
            *openError = error;
        return 0;
    }

    // Defaults are written only after the open succeeded, so a failed open leaves the caller's
    // image as it was. After a short read, the bytes past count keep their default values.
    ResetToDefaults(image);
    std::size_t count = 0;
    // read may return fewer bytes than asked, so the loop continues until the block is full. EINTR
    // retries, while end of file or another error ends the loop with the partial count.
    while (count < kConfigBlockSize) {
        const ssize_t n = read(fd, image.ConfigBlock.data() + count, kConfigBlockSize - count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                DebugLine("ReadConfigFile: read error %d after %zu bytes", errno, count);
            break;
        }
        count += static_cast<std::size_t>(n);
    }
    close(fd);
    return count;
}

std::size_t WriteConfigFile(const std::string& path, const ConfigImage& image, int* openError)
{
    if (openError)
        *openError = 0;
    relvane::CAtomicFile file;
    if (const int error = file.Open(path); error != 0) {
        if (openError)
            *openError = error;
        return 0;
    }
    // A short write returns the partial count before Commit is reached, and the caller sees it as
    // count != kConfigBlockSize.
    const std::size_t written = file.Write(image.ConfigBlock.data(), kConfigBlockSize);
    if (written != kConfigBlockSize) {
        DebugLine("WriteConfigFile: write error %d after %zu bytes", file.LastError(), written);
        return written;
    }
    if (const int error = file.Commit(); error != 0) {
        DebugLine("WriteConfigFile: could not put %s in place, errno %d", path.c_str(), error);
        // *openError stays 0 here, so SaveConfigFile reports this as "wrote 0 bytes" rather than
        // as an open error.
        return 0;
    }
    return written;
}

bool ConfirmOverwrite(const std::string& path, IPrompt& prompt)
{
    // Any existing file counts, also one that this user cannot read: it would be replaced.
    struct stat st {};
    // Both a failed stat and a directory skip the question, and any failure is left to the write
    // that follows.
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return true;
    return prompt.Ask("File already exists. Overwrite file?", "Confirm Overwrite", PromptIcon::Question,
                      PromptButtons::YesNo) == PromptAnswer::Yes;
}

bool OpenConfigFile(const std::string& path, ConfigImage& image, IPrompt& prompt, std::size_t* bytesRead)
{
    int openError = 0;
    const std::size_t count = ReadConfigFile(path, image, &openError);
    if (bytesRead)
        *bytesRead = count;
    if (openError != 0) {
        prompt.Ask(OpenErrorText("Error opening file", openError), "File reading error", PromptIcon::Error,
                   PromptButtons::Ok);
        return false;
    }
    if (IsAcceptedConfigLength(count))
        return true;
    // For example, a 700-byte file shows "read 700 bytes but expected 1624 bytes", and the image
    // keeps those 700 bytes over the defaults.
    prompt.Ask(FormatText("Error reading file - read %d bytes but expected %d bytes", static_cast<int>(count),
                          static_cast<int>(kConfigBlockSize)),
               "File reading error", PromptIcon::Error, PromptButtons::Ok);
    return false;
}

SaveOutcome SaveConfigFile(const std::string& path, const ConfigImage& image, IPrompt& prompt)
{
    // Declined returns before any file is opened, and no further message is shown.
    if (!ConfirmOverwrite(path, prompt))
        return SaveOutcome::Declined;
    int openError = 0;
    const std::size_t count = WriteConfigFile(path, image, &openError);
    if (openError != 0) {
        prompt.Ask(OpenErrorText("Error opening file", openError), "File saving error", PromptIcon::Error,
                   PromptButtons::Ok);
        return SaveOutcome::Failed;
    }
    if (count != kConfigBlockSize) {
        prompt.Ask(FormatText("Error saving file - wrote %d bytes but expected %d bytes", static_cast<int>(count),
                              static_cast<int>(kConfigBlockSize)),
                   "File saving error", PromptIcon::Error, PromptButtons::Ok);
        return SaveOutcome::Failed;
    }
    prompt.Ask("Data saved", "File write complete", PromptIcon::Information, PromptButtons::Ok);
    return SaveOutcome::Saved;
}
