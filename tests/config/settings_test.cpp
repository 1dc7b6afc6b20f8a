// The settings file: INI reading and writing, integer values, the per-user location of an
// installed program, and readers running while another thread writes.
#include "config/settings.h"
#include "test_support.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::ReadText;
using testsupport::ScopedSettings;
using testsupport::TempDir;

std::string Read(const std::string& section, const std::string& key, std::size_t max = 260)
{
    std::string value = "unchanged";
    const bool present = ReadSetting(section, key, value, max);
    EXPECT_EQ(present, !value.empty());
    return value;
}

const char* const kHandWritten = "; settings prepared by hand\n"
                                 "[Devices]\n"
                                 "  DeviceName0 =  Eight Switch   \n"
                                 "deviceNAME1=\"  quoted  \"\n"
                                 "DeviceName2='x'\n"
                                 "; DeviceName3=commented out\n"
                                 "DeviceName4=a=b\n"
                                 "DeviceName4=second entry is ignored\n"
                                 "not an entry\n"
                                 "DeviceName5=\n"
                                 "\n"
                                 "[ can ]\r\n"
                                 "RxId=1936\r\n"
                                 "[Devices]\n"
                                 "DeviceName6=from a repeated section\n";

TEST(Settings, ReadsAHandWrittenFile)
{
    ScopedSettings settings(kHandWritten);
    EXPECT_EQ(Read("Devices", "DeviceName0"), "Eight Switch");
    EXPECT_EQ(Read("DEVICES", "devicename0"), "Eight Switch");
    EXPECT_EQ(Read("Devices", "DeviceName1"), "  quoted  ");
    EXPECT_EQ(Read("Devices", "DeviceName2"), "x");
    EXPECT_EQ(Read("Devices", "DeviceName3"), "");
    EXPECT_EQ(Read("Devices", "DeviceName4"), "a=b");
    EXPECT_EQ(Read("Devices", "DeviceName5"), "");
    EXPECT_EQ(Read("Devices", "DeviceName6"), ""); // only the first section of a name counts
    EXPECT_EQ(Read("Devices", "RxId"), "");
    EXPECT_EQ(Read("CAN", "RxId"), "1936"); // blanks in the header, CRLF line ends
    EXPECT_EQ(Read("Nowhere", "RxId"), "");
    // The maximum length counts the terminating NUL.
    EXPECT_EQ(Read("Devices", "DeviceName0", 6), "Eight");
    EXPECT_EQ(Read("Devices", "DeviceName0", 1), "");
    EXPECT_EQ(Read("Devices", "DeviceName0", 0), "");
}

TEST(Settings, MissingFileReadsAsEmpty)
{
    ScopedSettings settings;
    EXPECT_EQ(Read("Devices", "Product"), "");
    std::uint32_t value = 99;
    EXPECT_FALSE(ReadIntSetting("Devices", "DevNumSwit0", value));
    EXPECT_EQ(value, 99u);
}

TEST(Settings, IntegerValues)
{
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"7", true, 7},
        {"07", true, 7},
        {" 25 ", true, 25},
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"-1", false, 0},
        {"+1", false, 0},
        {"7a", false, 0},
        {"0x10", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
        // Only 29 characters are read: a longer text of zeros and a 7 loses its 7.
        {"00000000000000000000000000007", true, 7},
        {"000000000000000000000000000007", true, 0},
    };
    for (const Case& c : cases) {
        ScopedSettings settings(std::string("[InterfaceAdapterType]\nInterfaceSpeed=") + c.text + "\n");
        std::uint32_t value = 12345;
        EXPECT_EQ(ReadIntSetting("InterfaceAdapterType", "InterfaceSpeed", value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
    }
}

TEST(Settings, WritingCreatesTheFileThenSectionsAndKeys)
{
    ScopedSettings settings;
    EXPECT_TRUE(WriteSetting("InterfaceAdapterType", "Adapter", "CAN USB Adapter"));
    EXPECT_TRUE(WriteIntSetting("InterfaceAdapterType", "InterfaceSpeed", 7));
    EXPECT_TRUE(WriteSetting("Devices", "Product", "PXU2"));
    EXPECT_EQ(ReadText(settings.path()),
              "[InterfaceAdapterType]\nAdapter=CAN USB Adapter\nInterfaceSpeed=7\n"
              "\n[Devices]\nProduct=PXU2\n");
    std::uint32_t speed = 0;
    EXPECT_TRUE(ReadIntSetting("InterfaceAdapterType", "InterfaceSpeed", speed));
    EXPECT_EQ(speed, 7u);
    EXPECT_TRUE(WriteIntSetting("CAN", "TxId", 4000000000u));
    EXPECT_EQ(Read("CAN", "TxId"), "4000000000");
}

TEST(Settings, WritingKeepsEveryOtherLine)
{
    const std::string original = "; workstation settings\n"
                                 "[devices]\n"
                                 "DeviceName0 = Eight Switch ; a remark\n"
                                 "  product = PXU1\n"
                                 "DevNumSwit0=8\n"
                                 "\n"
                                 "; CAN identifiers\n"
                                 "[CAN]\n"
                                 "TxId=1936\n";
    ScopedSettings settings(original);
    // Existing key, other case: replaced in place, nothing else moves.
    EXPECT_TRUE(WriteSetting("Devices", "Product", "PXU2"));
    // New key in an existing section: after the section's last line, before the blank line.
    EXPECT_TRUE(WriteSetting("DEVICES", "DevNumSwit1", "20"));
    // New section: appended.
    EXPECT_TRUE(WriteSetting("InterfaceAdapterType", "Adapter", "Peak CAN Adapter"));
    EXPECT_EQ(ReadText(settings.path()),
              "; workstation settings\n"
              "[devices]\n"
              "DeviceName0 = Eight Switch ; a remark\n"
              "Product=PXU2\n"
              "DevNumSwit0=8\n"
              "DevNumSwit1=20\n"
              "\n"
              "; CAN identifiers\n"
              "[CAN]\n"
              "TxId=1936\n"
              "\n"
              "[InterfaceAdapterType]\n"
              "Adapter=Peak CAN Adapter\n");
}

TEST(Settings, WritingKeepsCrLfLineEnds)
{
    ScopedSettings settings("[CAN]\r\nTxId=1\r\nRxId=2\r\n");
    EXPECT_TRUE(WriteSetting("CAN", "TxId", "96"));
    EXPECT_TRUE(WriteSetting("Devices", "Product", "PXU1"));
    EXPECT_EQ(ReadText(settings.path()), "[CAN]\r\nTxId=96\r\nRxId=2\r\n\r\n[Devices]\r\nProduct=PXU1\r\n");
}

TEST(Settings, WritingCannotAddLinesOfItsOwn)
{
    ScopedSettings settings("[CAN]\nTxId=1\n");
    EXPECT_TRUE(WriteSetting("CAN", "TxId", "96\n[Devices]\nProduct=PXU1"));
    EXPECT_EQ(ReadText(settings.path()), "[CAN]\nTxId=96\n");
    EXPECT_FALSE(WriteSetting("CAN", "Tx=Id", "1"));
    EXPECT_FALSE(WriteSetting("CAN", "", "1"));
    EXPECT_FALSE(WriteSetting("C]AN", "TxId", "1"));
    EXPECT_FALSE(WriteSetting("CAN", "Tx\nId", "1"));
    EXPECT_EQ(ReadText(settings.path()), "[CAN]\nTxId=96\n");
}

// Values with blanks at their ends or matching quotes around them are written in quotes, so
// that reading them gives back what was written.
TEST(Settings, WrittenValuesReadBackUnchanged)
{
    ScopedSettings settings("[Devices]\nDeviceName1=\"  quoted  \"\n");
    for (const std::string value : {"  quoted  ", "\"x\"", "'y'", "\"", " \"a", "plain", ""}) {
        EXPECT_TRUE(WriteSetting("Devices", "DeviceName1", value));
        EXPECT_EQ(Read("Devices", "DeviceName1"), value);
    }
    EXPECT_TRUE(WriteSetting("Devices", "DeviceName1", "Eight Switch"));
    EXPECT_EQ(ReadText(settings.path()), "[Devices]\nDeviceName1=Eight Switch\n");
}

TEST(Settings, WritingKeepsPermissionsAndLeavesNoTemporaryFiles)
{
    ScopedSettings settings("[CAN]\nTxId=1\n");
    ASSERT_EQ(chmod(settings.path().c_str(), 0640), 0);
    EXPECT_TRUE(WriteSetting("CAN", "TxId", "2"));
    struct stat st {};
    ASSERT_EQ(stat(settings.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const auto folder = std::filesystem::path(settings.path()).parent_path();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(Settings, WriteFailureIsReportedAndChangesNothing)
{
    TempDir dir;
    // The settings path is a folder: it can be neither read as a file nor replaced.
    std::filesystem::create_directory(dir / "Relvane.ini");
    SetSettingsFileOverride(dir / "Relvane.ini");
    EXPECT_FALSE(WriteSetting("CAN", "TxId", "1"));
    // The folder holding the settings file has gone.
    SetSettingsFileOverride(dir / "gone/Relvane.ini");
    EXPECT_FALSE(WriteSetting("CAN", "TxId", "1"));
    SetSettingsFileOverride({});
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Relvane.ini"));
}

using testsupport::ScopedEnv;

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Settings, ProgramFolderIsTheExecutablesFolder)
{
    SetProgramFolderOverride({});
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(ProgramFolderPath(), std::filesystem::path(exe).parent_path().string() + "/");
    // The tests themselves run from the build tree: their settings are beside them.
    if (access(ProgramFolderPath().c_str(), W_OK) == 0) {
        EXPECT_EQ(SettingsFilePath(), ProgramFolderPath() + "Relvane.ini");
    }
}

// Where the settings go, for a program in <root>/bin/ (all folders writable by this user): beside
// the program only when a file is there already or <root> is a build tree; otherwise per user.
// A write never creates a file in bin/ of an installed program.
TEST(Settings, PlaceOfTheFileForEachWayOfRunning)
{
    struct Case {
        const char* what;
        bool buildTree; // <root>/CMakeCache.txt exists
        bool fileBeside; // <root>/bin/Relvane.ini exists
        const char* xdg; // XDG_CONFIG_HOME below the test folder; null: unset, "~rel": relative
        const char* expected; // below the test folder
    };
    const Case cases[] = {
        {"installed prefix, writable bin, XDG set", false, false, "xdg", "xdg/relvane/Relvane.ini"},
        {"installed prefix, writable bin, XDG unset", false, false, nullptr, "home/.config/relvane/Relvane.ini"},
        {"installed prefix, relative XDG is ignored", false, false, "~rel", "home/.config/relvane/Relvane.ini"},
        {"installed prefix, file already beside", false, true, "xdg", "root/bin/Relvane.ini"},
        {"build tree", true, false, "xdg", "root/bin/Relvane.ini"},
        {"build tree with a file beside", true, true, nullptr, "root/bin/Relvane.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string bin = dir / "root/bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(dir / "home");
        if (c.buildTree)
            std::ofstream(dir / "root/CMakeCache.txt") << "# cache\n";
        if (c.fileBeside)
            std::ofstream(bin + "/Relvane.ini") << "[Devices]\nDeviceName0=Beside\n";
        const std::string xdgValue = c.xdg == nullptr ? std::string()
            : std::string(c.xdg) == "~rel"            ? std::string("relative/xdg")
                                                      : dir / c.xdg;
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? std::optional<std::string>(xdgValue) : std::nullopt);
        ScopedEnv home("HOME", dir / "home");
        SetSettingsFileOverride({});
        SetProgramFolderOverride(bin);

        const std::string expected = dir / c.expected;
        EXPECT_EQ(SettingsFilePath(), expected);
        ASSERT_TRUE(WriteSetting("Devices", "Product", "PXU1"));
        EXPECT_NE(ReadText(expected).find("Product=PXU1"), std::string::npos);
        std::string value;
        EXPECT_TRUE(ReadSetting("Devices", "Product", value, 30));
        EXPECT_EQ(value, "PXU1");
        if (!c.buildTree && !c.fileBeside) {
            // Nothing was created beside the installed program.
            EXPECT_TRUE(FilesIn(bin).empty());
        }
        if (c.fileBeside) {
            // The file beside keeps its prepared entries (read from it, or written into it).
            EXPECT_TRUE(ReadSetting("Devices", "DeviceName0", value, 15));
            EXPECT_EQ(value, "Beside");
        }
        SetProgramFolderOverride({});
    }
}

// Runs `body` as a user who cannot write the (root-owned, read-only) program folder: in a child
// that drops to an unprivileged user when the test runs as root, since root writes anywhere.
// Returns the child's exit status (0 = every check of `body` passed).
template<class Body> int RunWithoutWriteAccess(const std::vector<std::string>& userOwned, Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            const uid_t nobody = 65534;
            for (const std::string& path : userOwned) {
                if (chown(path.c_str(), nobody, nobody) != 0)
                    _exit(90);
            }
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0)
                _exit(91);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Settings, InstalledProgramKeepsSettingsPerUser)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string program = dir / "program";
    const std::string xdg = dir / "xdg";
    const std::string home = dir / "home";
    std::filesystem::create_directory(program);
    std::filesystem::create_directory(xdg);
    std::filesystem::create_directory(home);
    const std::string prepared = "[Devices]\nDeviceName0=Eight Switch\nDevNumSwit0=8\nProduct=PXU1\n";
    std::ofstream(program + "/Relvane.ini") << prepared;
    ASSERT_EQ(chmod((program + "/Relvane.ini").c_str(), 0644), 0);
    ASSERT_EQ(chmod(program.c_str(), 0555), 0);

    const int status = RunWithoutWriteAccess({xdg, home}, [&]() -> int {
        SetSettingsFileOverride({});
        SetProgramFolderOverride(program);
        setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        if (SettingsFilePath() != xdg + "/relvane/Relvane.ini")
            return 1;
        std::string value;
        // Prepared entries beside the program still count ...
        if (!ReadSetting("devices", "DeviceName0", value, 15) || value != "Eight Switch")
            return 2;
        // ... choices go to the per-user file, which then wins for its keys.
        if (!WriteSetting("Devices", "Product", "PXU2") || !WriteSetting("CAN", "RxId", "96"))
            return 3;
        if (!ReadSetting("Devices", "Product", value, 30) || value != "PXU2")
            return 4;
        std::uint32_t count = 0;
        if (!ReadIntSetting("Devices", "DevNumSwit0", count) || count != 8)
            return 5;
        // Without XDG_CONFIG_HOME the per-user folder is ~/.config.
        unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", home.c_str(), 1);
        if (SettingsFilePath() != home + "/.config/relvane/Relvane.ini")
            return 6;
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadText(program + "/Relvane.ini"), prepared);
    EXPECT_EQ(ReadText(xdg + "/relvane/Relvane.ini"), "[Devices]\nProduct=PXU2\n\n[CAN]\nRxId=96\n");
}

TEST(Settings, ReadersSeeAWholeFileWhileAnotherThreadWrites)
{
    // Padding makes every write large enough that a reader would notice a half-written file.
    ScopedSettings settings("[Devices]\nDeviceName0=" + std::string(4000, 'p') + "\n[CAN]\nRxId=1936\n");
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::uint32_t id = 0;
                if (!ReadIntSetting("CAN", "RxId", id) || (id != 1936 && id != 96))
                    failures.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    // Two writers of different keys: neither loses the other's entries.
    std::thread other([&] {
        for (int i = 0; i < 40; ++i)
            WriteIntSetting("Devices", "DevNumSwit" + std::to_string(i % 8), static_cast<std::uint32_t>(i));
    });
    for (int i = 0; i < 40; ++i)
        WriteIntSetting("CAN", "RxId", i % 2 ? 96 : 1936);
    other.join();
    while (reads.load() < 50)
        std::this_thread::yield();
    stop.store(true);
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    std::uint32_t value = 0;
    for (int k = 0; k < 8; ++k) {
        ASSERT_TRUE(ReadIntSetting("Devices", "DevNumSwit" + std::to_string(k), value));
        EXPECT_EQ(value, static_cast<std::uint32_t>(32 + k));
    }
    EXPECT_TRUE(ReadIntSetting("CAN", "RxId", value));
    EXPECT_EQ(value, 96u);
}

// Two processes (the window and relvane-cli) changing different keys at the same time: every
// change of both survives, however their read-modify-write cycles interleave.
TEST(Settings, TwoProcessesWritingAtOnceLoseNothing)
{
    ScopedSettings settings("; kept\n[CAN]\nRxId=1936\n");
    constexpr int kWrites = 150;
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (const char* section : {"Window", "Cli"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char go;
            close(start[1]);
            if (read(start[0], &go, 1) != 0) // both start when the pipe is closed
                _exit(3);
            for (int i = 0; i < kWrites; ++i) {
                if (!WriteIntSetting(section, "Key" + std::to_string(i), static_cast<std::uint32_t>(i)))
                    _exit(4);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int missing = 0;
    for (const char* section : {"Window", "Cli"}) {
        for (int i = 0; i < kWrites; ++i) {
            std::uint32_t value = 0;
            if (!ReadIntSetting(section, "Key" + std::to_string(i), value) || value != static_cast<std::uint32_t>(i))
                ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(Read("CAN", "RxId"), "1936");
    EXPECT_EQ(ReadText(settings.path()).rfind("; kept\n", 0), 0u);
}

} // namespace
