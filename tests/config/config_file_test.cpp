// Configuration files: the accepted lengths, the open and save flows with their messages, and
// saves that fail without harming the file they would have replaced.
#include "config/config_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testsupport;

class ConfigFiles : public ::testing::Test {
protected:
    ScopedSettings settings;
    TempDir dir;
    CScriptedPrompt prompt{PromptAnswer::Yes};

    // A recognisable configuration: every byte set, checksums valid.
    static ConfigImage Pattern()
    {
        ConfigImage image;
        for (std::size_t i = 0; i < kConfigBlockSize; ++i)
            image.ConfigBlock[i] = static_cast<std::uint8_t>(i * 31 + 7);
        UpdateChecksums(image);
        return image;
    }
    static std::vector<std::uint8_t> Bytes(const ConfigImage& image, std::size_t n = kConfigBlockSize)
    {
        return {image.ConfigBlock.begin(), image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    static ConfigImage Defaults()
    {
        ConfigImage image;
        ResetToDefaults(image);
        return image;
    }
};

TEST_F(ConfigFiles, AcceptedAndRefusedLengths)
{
    const ConfigImage pattern = Pattern();
    struct Case {
        std::size_t size;
        bool accepted;
        int reported;
    };
    for (const Case& c :
         {Case{0, false, 0}, Case{627, false, 627}, Case{628, true, 628}, Case{629, false, 629},
          Case{1623, false, 1623}, Case{1624, true, 1624}, Case{1625, true, 1624}, Case{5000, true, 1624}}) {
        std::vector<std::uint8_t> bytes(c.size);
        for (std::size_t i = 0; i < c.size; ++i)
            bytes[i] = i < kConfigBlockSize ? pattern.ConfigBlock[i] : 0x33;
        const std::string path = dir / ("len" + std::to_string(c.size) + ".cfg");
        WriteBytes(path, bytes);

        ConfigImage image = pattern;
        image.AdminBlock.fill(0x44); // a serial number that opening must clear
        prompt.Clear();
        EXPECT_EQ(OpenConfigFile(path, image, prompt), c.accepted) << c.size;
        if (c.accepted) {
            EXPECT_TRUE(prompt.Boxes().empty());
        } else {
            ASSERT_EQ(prompt.Boxes().size(), 1u) << c.size;
            EXPECT_EQ(prompt.Boxes()[0].text,
                      "Error reading file - read " + std::to_string(c.reported) + " bytes but expected 1624 bytes");
            EXPECT_EQ(prompt.Boxes()[0].caption, "File reading error");
            EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Error);
        }
        // Accepted or not, the image is the defaults overlaid with the bytes read.
        ConfigImage want = Defaults();
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(c.size, kConfigBlockSize)),
                  want.ConfigBlock.begin());
        EXPECT_EQ(image.ConfigBlock, want.ConfigBlock) << c.size;
        EXPECT_EQ(image.AdminBlock, Defaults().AdminBlock) << c.size;
    }
}

TEST_F(ConfigFiles, ReducedFileKeepsTheDefaultExtraSettings)
{
    const ConfigImage pattern = Pattern();
    WriteBytes(dir / "old.cfg", Bytes(pattern, 628));
    ConfigImage image = pattern;
    ASSERT_TRUE(OpenConfigFile(dir / "old.cfg", image, prompt));
    for (int i = 0; i < kSwitchCount; ++i) {
        EXPECT_EQ(cfg::SwitchGroup(image, i), 0x80 + i);
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ(cfg::ExportValue(image, i, v), 0);
    }
    EXPECT_EQ(cfg::Pxu2Level(image, cfg::kPxu2NormalLedOn), 255);
    EXPECT_TRUE(IsChecksumV0Valid(image)); // the file's own, taken as it is
}

TEST_F(ConfigFiles, OpenFailureLeavesTheImageUntouched)
{
    ConfigImage image = Pattern();
    const ConfigImage before = image;
    EXPECT_FALSE(OpenConfigFile(dir / "missing.cfg", image, prompt));
    std::filesystem::create_directory(dir / "folder.cfg");
    EXPECT_FALSE(OpenConfigFile(dir / "folder.cfg", image, prompt));
    ASSERT_EQ(prompt.Boxes().size(), 2u);
    EXPECT_EQ(prompt.Boxes()[0].text, "Error opening file - returned 2 (No such file or directory)");
    EXPECT_EQ(prompt.Boxes()[0].caption, "File reading error");
    EXPECT_EQ(prompt.Boxes()[1].text, "Error opening file - returned 21 (Is a directory)");
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
    EXPECT_EQ(image.AdminBlock, before.AdminBlock);
}

TEST_F(ConfigFiles, SaveWritesTheBlockAndConfirmsOverwriting)
{
    ConfigImage image = Pattern();
    const std::string path = dir / "panel.cfg";
    EXPECT_EQ(SaveConfigFile(path, image, prompt), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(path), Bytes(image));
    ASSERT_EQ(prompt.Boxes().size(), 1u); // no question for a new file
    EXPECT_EQ(prompt.Boxes()[0].text, "Data saved");
    EXPECT_EQ(prompt.Boxes()[0].caption, "File write complete");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Information);

    // Answering No leaves the old file alone.
    prompt.Clear();
    ConfigImage changed = image;
    cfg::SetPanelName(changed, "changed");
    UpdateChecksums(changed);
    prompt.SetAnswers({PromptAnswer::No});
    EXPECT_EQ(SaveConfigFile(path, changed, prompt), SaveOutcome::Declined);
    ASSERT_EQ(prompt.Boxes().size(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text, "File already exists. Overwrite file?");
    EXPECT_EQ(prompt.Boxes()[0].caption, "Confirm Overwrite");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Question);
    EXPECT_EQ(prompt.Boxes()[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(ReadBytes(path), Bytes(image));

    // Yes replaces it, keeping its permissions.
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    prompt.SetAnswers({PromptAnswer::Yes});
    EXPECT_EQ(SaveConfigFile(path, changed, prompt), SaveOutcome::Saved);
    EXPECT_EQ(ReadBytes(path), Bytes(changed));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // Reading the saved file back gives the same block, with valid checksums.
    ConfigImage read;
    ASSERT_TRUE(OpenConfigFile(path, read, prompt));
    EXPECT_EQ(read.ConfigBlock, changed.ConfigBlock);
    EXPECT_TRUE(IsChecksumV0Valid(read));
    EXPECT_TRUE(IsChecksumV1Valid(read));
}

TEST_F(ConfigFiles, SaveThroughASymlinkReplacesItsTarget)
{
    const std::string target = dir / "real.cfg";
    WriteBytes(target, Bytes(Defaults()));
    std::filesystem::create_symlink(target, dir / "link.cfg");
    ConfigImage image = Pattern();
    EXPECT_EQ(SaveConfigFile(dir / "link.cfg", image, prompt), SaveOutcome::Saved);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.cfg"));
    EXPECT_EQ(ReadBytes(target), Bytes(image));
}

// Saves that cannot complete, whoever runs the test (root ignores permission bits): each is
// reported with its own message and leaves no temporary file behind.
TEST_F(ConfigFiles, SaveFailuresAreReported)
{
    ConfigImage image = Pattern();

    // The target is a folder.
    std::filesystem::create_directory(dir / "folder.cfg");
    EXPECT_EQ(SaveConfigFile(dir / "folder.cfg", image, prompt), SaveOutcome::Failed);
    ASSERT_FALSE(prompt.Boxes().empty());
    EXPECT_EQ(prompt.Boxes().back().text, "Error opening file - returned 21 (Is a directory)");
    EXPECT_EQ(prompt.Boxes().back().caption, "File saving error");
    EXPECT_EQ(prompt.Boxes().back().icon, PromptIcon::Error);

    // The folder of the target has gone.
    EXPECT_EQ(SaveConfigFile(dir / "gone/panel.cfg", image, prompt), SaveOutcome::Failed);
    EXPECT_EQ(prompt.Boxes().back().text, "Error opening file - returned 2 (No such file or directory)");

    // The device is full: a link to /dev/full stands where the file goes (written in place,
    // never replaced by a regular file).
    std::filesystem::create_symlink("/dev/full", dir / "full.cfg");
    EXPECT_EQ(SaveConfigFile(dir / "full.cfg", image, prompt), SaveOutcome::Failed);
    EXPECT_EQ(prompt.Boxes().back().text, "Error saving file - wrote 0 bytes but expected 1624 bytes");
    EXPECT_EQ(prompt.Boxes().back().caption, "File saving error");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.cfg", "full.cfg"}));
}

TEST_F(ConfigFiles, FailedWriteOnAFullFilesystemKeepsTheOldFile)
{
    // A small filesystem of our own is not available everywhere; RLIMIT_FSIZE gives the same
    // short write for the temporary file, for root as for anyone.
    const std::string path = dir / "panel.cfg";
    const std::vector<std::uint8_t> old = Bytes(Defaults());
    WriteBytes(path, old);
    ConfigImage image = Pattern();

    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        CScriptedPrompt childPrompt{PromptAnswer::Yes};
        const SaveOutcome outcome = SaveConfigFile(path, image, childPrompt);
        const bool reported = !childPrompt.Boxes().empty() &&
            childPrompt.Boxes().back().text == "Error saving file - wrote 1000 bytes but expected 1624 bytes";
        _exit(outcome == SaveOutcome::Failed && reported ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

} // namespace
