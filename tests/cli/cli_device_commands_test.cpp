// relvane-cli's device commands run as separate programs: against the built-in simulated panel
// (chosen by name), and against `relvane-cli simulate` in another process on Qt's virtual CAN
// bus (each test on a loopback port of its own).
#include "cli/candump_format.h"
#include "cli/cli_prompt.h"
#include "cli/device_session.h"
#include "cli/monitor_output.h"
#include "config/config_file.h"
#include "config/firmware_file.h"
#include "config/test_support.h"
#include "support/cli_process.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <regex>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace {

using namespace clitest;
using namespace testsupport;

class CliDevice : public CCliProcessFixture {
protected:
    void SetUp() override { WriteSettings(""); }

    // The built-in simulated panel, chosen by name for this run (it is never a default).
    Result RunSimulated(const QStringList& args) const
    {
        return Run(QStringList{"--adapter", "Simulated Panel"} + args);
    }

    // A configuration unlike the defaults (name, switch names, levels), checksums right.
    ConfigImage Distinct() const
    {
        SetSettingsFileOverride(settings);
        ConfigImage image;
        ResetToDefaults(image);
        SetSettingsFileOverride({});
        cfg::SetPanelName(image, "Left dash");
        for (int i = 0; i < kSwitchCount; ++i)
            cfg::SetSwitchName(image, i, "Sw " + std::to_string(i * 3));
        for (std::size_t i = kReducedConfigSize; i < kConfigBlockSize; ++i)
            image.ConfigBlock[i] = static_cast<std::uint8_t>(i * 7);
        for (std::size_t i = 0; i < kAdminBlockSize; ++i)
            image.AdminBlock[i] = static_cast<std::uint8_t>(0xA0 + i);
        UpdateChecksums(image);
        return image;
    }
    void WriteImage(const std::string& name, const ConfigImage& image) const
    {
        WriteBytes(dir / name, {image.ConfigBlock.begin(), image.ConfigBlock.end()});
    }
};

// ---- the built-in simulated panel -------------------------------------------------------------

TEST_F(CliDevice, NoAdapterChosenFailsEveryDeviceCommandAndTouchesNothing)
{
    // Without "Adapter" in the settings no command falls back to the simulated panel: each one
    // fails as an adapter that cannot be opened, names the adapters and says how to try without
    // hardware, and writes nothing.
    WriteImage("w.cfg", Distinct());
    const std::vector<std::uint8_t> before = ReadBytes(dir / "w.cfg");
    std::vector<std::uint8_t> firmware(3000);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
    WriteBytes(dir / "fw.bin", firmware);
    WriteSettings("[InterfaceAdapterType]\nInterfaceSpeed=7\n");
    const std::string settingsBefore = ReadText(settings);
    const QStringList commands[] = {{"read", "-o", Path("r.cfg")},
                                    {"write", Path("w.cfg")},
                                    {"reset"},
                                    {"leds", "1", "2"},
                                    {"--yes", "firmware", Path("fw.bin"), "--product", "PXU1"},
                                    {"monitor", "--seconds", "1"}};
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_TRUE(Contains(r.err, "no adapter is chosen")) << r.err;
        for (const char* name : {"\"Peak CAN Adapter\"", "\"CAN USB Adapter\"", "\"EFI CAN Adapter\"",
                                 "\"SocketCAN Adapter\"", "To try without hardware, use --adapter \"Simulated Panel\""})
            EXPECT_TRUE(Contains(r.err, name)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(Contains(r.err, "communications OK")) << r.err; // no panel was talked to
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "r.cfg"));
    EXPECT_EQ(ReadBytes(dir / "w.cfg"), before);
    EXPECT_EQ(ReadText(settings), settingsBefore); // no TxId/RxId taken, no Product written
}

// The adapters' short names choose the adapter for one run, in any case, before the command
// name too.
TEST_F(CliDevice, ShortAdapterNamesChooseTheAdapterForARun)
{
    for (const QStringList& args :
         {QStringList{"reset", "--adapter", "sim", "--json"}, QStringList{"reset", "--adapter=SIM", "--json"},
          QStringList{"--adapter", "Sim", "reset", "--json"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(o["adapter"].toString(), "Simulated Panel") << r.out;
        EXPECT_TRUE(o["simulated"].toBool()) << r.out;
    }
    EXPECT_EQ(ReadText(settings), ""); // nothing is written for a run's adapter
}

// monitor --filter lets through the same frames in every output format, in candump's notation.
TEST_F(CliDevice, MonitorFiltersTheSameFramesInEveryFormat)
{
    struct Case {
        QStringList args;
        std::regex line; // every line of standard output
        const char* present; // in standard output at least once
    };
    const Case cases[] = {
        // Only the panel's 0x060: the poll (0x790) is left out of the candump log and the JSON.
        {{"--filter", "060:7FF"}, std::regex(R"(RX: ID = 0x00000060 .*)"), "RX: ID = 0x00000060"},
        {{"--filter", "060:7FF", "--candump"}, std::regex(R"(\(\d+\.\d{6}\) can0 060#[0-9A-F]*)"), " can0 060#"},
        {{"--filter=060:7FF", "--json"}, std::regex(R"(\{.*"id":96,.*|\{.*"type":"summary".*)"), "\"id\":96,"},
        // The inverse: everything but 0x060, here the link's poll (sent with --poll).
        {{"--filter", "~060:7FF", "--candump", "--poll"}, std::regex(R"(\(\d+\.\d{6}\) can0 790#[0-9A-F]*)"),
         " can0 790#"},
        {{"--filter", "060~7FF", "--json", "--poll"}, std::regex(R"(\{.*"id":1936,.*|\{.*"type":"summary".*)"),
         "\"id\":1936,"},
        // An extended filter that nothing on this bus matches, and an error mask: no frame.
        {{"--filter", "18FF0060", "#FFFFFFFF", "--candump"}, std::regex("^$"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = RunSimulated(QStringList{"monitor", "--seconds", "2.5"} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(std::regex_match(line, c.line)) << line;
        EXPECT_TRUE(Contains(r.out, c.present)) << r.out;
        // The closing tally counts every frame, filtered or not.
        EXPECT_TRUE(Contains(r.err, "frames received (0x060: ")) << r.err;
    }
}

TEST_F(CliDevice, SimulatedPanelWhenChosenAndEveryResultSaysSo)
{
    const std::string note = "(built-in simulated panel, not a real panel)";
    Result r = RunSimulated({"read", "-o", Path("a.cfg"), "--admin-out", Path("a.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "using the built-in simulated panel (\"Simulated Panel\"): no real panel")) << r.err;
    EXPECT_TRUE(Contains(r.err, "PXU2 communications OK. Switch software version = 0.12")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Configuration successfully recovered from the switch")) << r.err;
    EXPECT_TRUE(Contains(r.out, "Read the configuration (1624 bytes)")) << r.out;
    EXPECT_EQ(ReadBytes(dir / "a.cfg").size(), kConfigBlockSize);
    EXPECT_EQ(ReadBytes(dir / "a.bin").size(), kAdminBlockSize);
    EXPECT_EQ(Run({"check", Path("a.cfg")}).exitCode, 0);
    std::string results = r.out;

    // An existing output is kept unless --yes: the panel is not even asked.
    WriteBytes(dir / "a.cfg", {1, 2, 3});
    r = RunSimulated({"read", "-o", Path("a.cfg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "File already exists. Overwrite file?")) << r.err;
    EXPECT_FALSE(Contains(r.err, "Reading the admin block")) << r.err;
    EXPECT_EQ(ReadBytes(dir / "a.cfg"), (std::vector<std::uint8_t>{1, 2, 3}));

    WriteImage("w.cfg", Distinct());
    r = RunSimulated({"write", Path("w.cfg"), "--admin", Path("a.bin"), "--reset-after"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Writing the configuration (1624 bytes in 406 frames of 4 bytes)")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Restart the switch now?. -> Yes (--reset-after)\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, "The panel acknowledged the configuration")) << r.out;
    results += r.out;

    // The setting chooses it as well as the option.
    WriteSettings("[InterfaceAdapterType]\nAdapter=Simulated Panel\n");
    r = Run({"reset"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "The panel restarted")) << r.out;
    results += r.out;
    r = Run({"leds", "0x00000A", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "the panel reports LED status")) << r.out;
    results += r.out;

    std::istringstream lines(results);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(Contains(line, note)) << line;
    EXPECT_EQ(count, 4);
}

TEST_F(CliDevice, WriteRefusesAnIdentifierItsWidthCannotCarry)
{
    // A file from an older version with Receive ID 1 = 0x800 as an 11-bit identifier: the panel
    // would listen on it and the settings would take it as TxId. Refused before the bus is
    // touched, with the CAN-Bus page's sentence; nothing is sent or stored.
    WriteSettings("[CAN]\nTxId=1936\nTxId29Bits=0\nRxId=96\nRxId29Bits=0\n");
    const std::string settingsBefore = ReadText(settings);
    const std::pair<int, std::uint32_t> bad[] = {{cfg::kReceiveId1, 0x800}, {cfg::kLegacySendId2, 0xA0000000u}};
    for (const auto& [k, stored] : bad) {
        ConfigImage image = Distinct();
        SetPanelId(image, k, stored);
        UpdateChecksums(image);
        WriteImage("w.cfg", image);
        const Result r = RunSimulated({"write", Path("w.cfg")});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "Error in CAN ID exceeds max value")) << r.err;
        EXPECT_TRUE(Contains(r.err, "nothing was written")) << r.err;
        EXPECT_FALSE(Contains(r.err, "communications OK")) << r.err; // the bus was not opened
        EXPECT_FALSE(Contains(r.err, "Writing the configuration")) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadText(settings), settingsBefore);
    }
    EXPECT_TRUE(Contains(RunSimulated({"write", Path("w.cfg")}).err, "Legacy send CAN ID 2")); // the page's caption
}

TEST_F(CliDevice, ImpossibleConnectionIdentifierInTheSettingsIsOneSentence)
{
    // TxId=2048 as an 11-bit identifier: one sentence naming the key, its value and the mend,
    // instead of an adapter error from every frame; the panel is not talked to.
    WriteSettings("[InterfaceAdapterType]\nAdapter=Simulated Panel\n[CAN]\nTxId=2048\nTxId29Bits=0\n");
    const std::string sentence = "The setting TxId=2048 (0x800) in section [CAN] of " + settings;
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    for (const QStringList& args : {QStringList{"reset"}, QStringList{"read", "-o", Path("r.cfg")}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(count(r.err, sentence), 1u) << r.err;
        EXPECT_TRUE(Contains(r.err, "set TxId to the panel's Receive ID 1 in decimal")) << r.err;
        EXPECT_FALSE(Contains(r.err, "invalid identifier")) << r.err;
        EXPECT_FALSE(Contains(r.err, "communications OK")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Listening still works and needs no identifier of ours; with --poll the sentence comes once,
    // however many polls are skipped.
    Result r = Run({"monitor", "--seconds", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.err, sentence), 0u) << r.err;
    r = Run({"monitor", "--seconds", "3", "--poll"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count(r.err, sentence), 1u) << r.err;
}

TEST_F(CliDevice, BitRateAsTheWindowChoosesIt)
{
    // A missing, 0, 8 or not all-digit "InterfaceSpeed" gives 1 Mbit/s; only a key that holds
    // something else is worth a word on standard error. A code 1-7 or --speed is taken without one.
    const std::string said = "no valid \"InterfaceSpeed\" in section [InterfaceAdapterType] of the settings (" +
        settings + "): using 1000 kbit/s (speed code 7)";
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"InterfaceSpeed=0\n", true},
        {"InterfaceSpeed=8\n", true},
        {"InterfaceSpeed=4a\n", true},
        {"InterfaceSpeed=4\n", false},
        {"InterfaceSpeed=7\n", false},
    };
    for (const auto& [line, warned] : cases) {
        WriteSettings(std::string("[InterfaceAdapterType]\n") + line);
        const Result r = RunSimulated({"reset"});
        EXPECT_EQ(r.exitCode, 0) << line << r.err;
        EXPECT_EQ(Contains(r.err, said), warned) << line << r.err;
    }
    WriteSettings("");
    // A code, or the rate in the words people write it, before or after the command.
    for (const char* speed : {"5", "250k", "250kbit/s", "250000", "0.25M"}) {
        const Result r = RunSimulated({"--speed", speed, "reset"});
        EXPECT_EQ(r.exitCode, 0) << speed << r.err;
        EXPECT_FALSE(Contains(r.err, said)) << r.err;
        const Result after = RunSimulated({"reset", "--speed", speed});
        EXPECT_EQ(after.exitCode, 0) << speed << after.err;
    }
}

TEST_F(CliDevice, AdapterNamesInAnyCaseGiveTheSettingValue)
{
    const Result r = Run({"--adapter", "SIMULATED panel", "reset"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "using the built-in simulated panel (\"Simulated Panel\")")) << r.err;
}

TEST_F(CliDevice, ReadToStandardOutput)
{
    // "-o -": the same bytes as the file, and the result line on standard error instead.
    const Result toFile = RunSimulated({"read", "-o", Path("r.cfg")});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    const std::vector<std::uint8_t> file = ReadBytes(dir / "r.cfg");
    const Result r = RunSimulated({"read", "-o", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.end()), file);
    EXPECT_TRUE(Contains(r.err, "into standard output (built-in simulated panel, not a real panel)")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "-"));

    const Result admin = RunSimulated({"read", "-o", Path("x.cfg"), "--admin-out", "-"});
    EXPECT_EQ(admin.exitCode, 2);
    EXPECT_TRUE(Contains(admin.err, "--admin-out takes a file name")) << admin.err;
}

// A read whose configuration cannot be saved leaves no admin block file behind, and says so.
TEST_F(CliDevice, ReadThatCannotSaveTheConfigurationWritesNoAdminBlock)
{
    struct Case {
        const char* what;
        QString output;
        QString adminOutput;
        const char* stdoutFile; // where standard output goes (nullptr: a pipe)
        const char* says;
    };
    const Case cases[] = {
        {"-o in a folder that does not exist", Path("missing/r.cfg"), Path("r.bin"), nullptr, "Error opening file"},
        {"-o - on a full device", "-", Path("r.bin"), "/dev/full",
         "the configuration could not be written to standard output; the admin block was not written to"},
        {"--admin-out on a full device", Path("r.cfg"), "/dev/full", nullptr,
         "the admin block could not be written to /dev/full; nothing was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess process;
        if (c.stdoutFile)
            process.setStandardOutputFile(c.stdoutFile);
        Start(process, {"--yes", "--adapter", "Simulated Panel", "read", "-o", c.output, "--admin-out", c.adminOutput});
        process.closeWriteChannel();
        const Result r = Finish(process);
        EXPECT_EQ(r.exitCode, kExitFile) << r.err;
        EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "r.bin"));
        EXPECT_FALSE(std::filesystem::exists(dir / "r.cfg"));
    }
}

TEST_F(CliDevice, ReducedLayoutPanel)
{
    WriteSettings("[SimulatedPanel]\nProduct=PXU1\nVersion=0.10\n");
    WriteImage("w.cfg", Distinct());
    Result r = RunSimulated({"write", Path("w.cfg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "PXU communications OK. Switch software version = 0.10")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Reduced Functionality: Please note that additional features")) << r.err;
    EXPECT_TRUE(Contains(r.err, "628 bytes in 126 frames of 5 bytes")) << r.err;
    // --yes or not, No
    EXPECT_TRUE(Contains(r.err, "Restart the switch now?. -> No (--reset-after not given)\n")) << r.err;
}

TEST_F(CliDevice, FirmwareOnTheBuiltInPanel)
{
    const std::vector<std::uint8_t> firmware(3000, 0x5A);
    WriteBytes(dir / "fw.bin", firmware);

    // PXU2: the panel is restarted into its bootloader only after the question is answered Yes.
    Result r = RunSimulated({"firmware", Path("fw.bin")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "Firmware Update Instructions: Click \"OK\" to update the firmware")) << r.err;
    EXPECT_TRUE(Contains(r.err, "firmware update cancelled")) << r.err;
    r = RunSimulated({"--yes", "firmware", Path("fw.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Firmware upload: 100%")) << r.err;
    EXPECT_TRUE(Contains(r.out, "The panel took the firmware (3000 bytes)")) << r.out;

    // PXU1: --product chooses the push, and is kept in the settings like the Product menu.
    WriteSettings("[SimulatedPanel]\nProduct=PXU1\n");
    r = RunSimulated({"firmware", Path("fw.bin"), "--product", "PXU1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Sending the firmware (3000 bytes)")) << r.err;
    EXPECT_TRUE(Contains(ReadText(settings), "Product=PXU1"));

    r = RunSimulated({"firmware", Path("missing.bin")});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(
        Contains(r.err, "File reading error: Error opening firmware file - returned 2 (No such file or directory)"))
        << r.err;
}

// Files made by the usual tools from a binary image: refused before the adapter is opened, with
// the way back to a binary, and the way back gives a file that is sent.
TEST_F(CliDevice, FirmwareFilesThatAreNotImagesAreRefused)
{
    std::vector<std::uint8_t> firmware(3000);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
    WriteBytes(dir / "fw.bin", firmware);
    const auto shell = [&](const std::string& command) {
        return std::system(("cd '" + (dir / "") + "' && " + command + " 2>&1").c_str());
    };
    ASSERT_EQ(shell("objcopy -I binary -O ihex fw.bin fw.hex"), 0);
    ASSERT_EQ(shell("srec_cat fw.bin -binary -o fw.s19 -motorola"), 0);
    ASSERT_EQ(shell("objcopy -I binary -O elf32-little fw.bin fw.elf"), 0);
    std::ofstream(dir / "notes.txt") << "Firmware 0.13 for the PXU1\nCRC-32 1234abcd\n";

    struct Case {
        const char* file;
        const char* sentence;
    };
    const Case cases[] = {
        {"fw.hex",
         "fw.hex is an Intel HEX file (text), not a binary firmware image: nothing was sent. Make a "
         "binary of it first: objcopy -I ihex -O binary in.hex out.bin"},
        {"fw.s19",
         "fw.s19 is a Motorola S-record file (text), not a binary firmware image: nothing was sent. "
         "Make a binary of it first: srec_cat in.s19 -motorola -o out.bin -binary"},
        {"fw.elf",
         "fw.elf is an ELF program file, not a binary firmware image: nothing was sent. Make a "
         "binary of it first: objcopy -O binary in.elf out.bin"},
        {"notes.txt", "notes.txt is a text file, not a binary firmware image: nothing was sent."},
    };
    for (const Case& c : cases) {
        const Result r = Run({"--yes", "firmware", Path(c.file), "--product", "PXU1"});
        EXPECT_EQ(r.exitCode, 5) << c.file;
        // The box is all that is said: no adapter was opened, no panel waited for.
        EXPECT_EQ(r.err, std::string("File reading error: ") + c.sentence + "\n") << c.file;
        EXPECT_EQ(r.out, "") << c.file;
    }
    EXPECT_FALSE(Contains(ReadText(settings), "PXU1")); // a refused file changes no setting

    // The commands the sentences give make the image again, and it is sent.
    ASSERT_EQ(shell("objcopy -I ihex -O binary fw.hex from-hex.bin"), 0);
    ASSERT_EQ(shell("srec_cat fw.s19 -motorola -o from-s19.bin -binary"), 0);
    EXPECT_EQ(ReadBytes(dir / "from-hex.bin"), firmware);
    EXPECT_EQ(ReadBytes(dir / "from-s19.bin"), firmware);
    WriteSettings("[SimulatedPanel]\nProduct=PXU1\n");
    const Result r = RunSimulated({"firmware", Path("from-hex.bin"), "--product", "PXU1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(firmware.data(), firmware.size())));
    EXPECT_EQ(r.err.rfind(std::string("Firmware file from-hex.bin: 3000 bytes, CRC-32 ") + crc + "\n", 0), 0u) << r.err;
}

// --json: one object on standard output, the result line on standard error; every field read
// back for each device command.
TEST_F(CliDevice, JsonReportOfEveryDeviceCommand)
{
    const ConfigImage image = Distinct();
    WriteImage("w.cfg", image);
    WriteBytes(dir / "w.bin", {image.AdminBlock.begin(), image.AdminBlock.end()});
    WriteBytes(dir / "fw.bin", std::vector<std::uint8_t>(3000, 0x5A));
    WriteSettings("[InterfaceAdapterType]\nInterfaceSpeed=6\n");

    struct Case {
        QStringList args;
        const char* command;
        const char* resultLine; // on standard error with --json
        std::function<void(const QJsonObject&)> check;
    };
    const Case cases[] = {
        {{"read", "-o", Path("r.cfg"), "--admin-out", Path("r.bin")},
         "read",
         "Read the configuration (1624 bytes)",
         [&](const QJsonObject& j) {
             EXPECT_EQ(j["bytes"].toObject(), (QJsonObject{{"configuration", 1624}, {"admin", 24}}));
             const QJsonArray files = j["files"].toArray();
             ASSERT_EQ(files.size(), 2);
             EXPECT_EQ(files[0].toObject(), (QJsonObject{{"path", Path("r.cfg")}, {"bytes", 1624}}));
             EXPECT_EQ(files[1].toObject(), (QJsonObject{{"path", Path("r.bin")}, {"bytes", 24}}));
             EXPECT_EQ(ReadBytes(dir / "r.cfg").size(), kConfigBlockSize);
         }},
        {{"write", Path("w.cfg"), "--admin", Path("w.bin")},
         "write",
         "The panel acknowledged the configuration",
         [](const QJsonObject& j) {
             EXPECT_EQ(j["bytes"].toObject(), (QJsonObject{{"configuration", 1624}, {"admin", 24}}));
             EXPECT_EQ(j["files"].toArray(), QJsonArray());
             EXPECT_EQ(j["restartRequested"], QJsonValue(false));
         }},
        {{"reset"},
         "reset",
         "The panel restarted",
         [](const QJsonObject& j) { EXPECT_EQ(j["restarted"], QJsonValue(true)); }},
        {{"leds", "0x00000A", "5"},
         "leds",
         "LED test sent: green 0x00000A, red 0x000005",
         [](const QJsonObject& j) {
             EXPECT_EQ(j["green"].toInt(), 10);
             EXPECT_EQ(j["red"].toInt(), 5);
             EXPECT_TRUE(j["ledStatus"].isObject()) << QJsonDocument(j).toJson().toStdString();
         }},
        {{"--yes", "firmware", Path("fw.bin")},
         "firmware",
         "The panel took the firmware (3000 bytes)",
         [](const QJsonObject& j) {
             EXPECT_EQ(j["bytes"].toObject(), (QJsonObject{{"firmware", 3000}}));
             EXPECT_EQ(j["procedure"].toString(), "PXU2");
             const std::vector<std::uint8_t> image(3000, 0x5A);
             char crc[9];
             std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(image.data(), image.size())));
             EXPECT_EQ(j["exchange"].toObject()["crc32"].toString().toStdString(), crc);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = RunSimulated(c.args + QStringList{"--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<QJsonObject> objects = JsonLines(r.out);
        ASSERT_EQ(objects.size(), 1u) << r.out;
        const QJsonObject& j = objects[0];
        EXPECT_EQ(j["command"].toString(), c.command);
        EXPECT_EQ(j["adapter"].toString(), "Simulated Panel");
        EXPECT_FALSE(j["device"].toString().isEmpty());
        EXPECT_EQ(j["bitRate"].toInt(), 500000);
        EXPECT_EQ(j["speedCode"].toInt(), 6);
        EXPECT_EQ(j["simulated"], QJsonValue(true));
        EXPECT_EQ(j["panel"].toObject(), (QJsonObject{{"product", "PXU2"}, {"version", "0.12"}}));
        EXPECT_EQ(j["outcome"].toString(), "done");
        EXPECT_EQ(j["exitCode"].toInt(), 0);
        EXPECT_GT(j["frames"].toObject()["sent"].toInt(), 0);
        EXPECT_GT(j["frames"].toObject()["received"].toInt(), 0);
        EXPECT_EQ(j["errors"].toArray(), QJsonArray());
        EXPECT_TRUE(j["elapsedSeconds"].isDouble());
        EXPECT_GE(j["elapsedSeconds"].toDouble(), 0.0);
        const QJsonObject exchange = j["exchange"].toObject();
        EXPECT_EQ(exchange["exchange"].toString(), c.command);
        EXPECT_EQ(exchange["result"].toString(), "accepted");
        EXPECT_EQ(exchange["refusal"].toString(), "none");
        c.check(j);
        EXPECT_TRUE(Contains(r.err, std::string(c.resultLine))) << r.err;
        EXPECT_TRUE(Contains(r.err, "(built-in simulated panel, not a real panel)")) << r.err;
    }

    // A run that fails still gives its object: here an output that is kept (No without --yes).
    Result r = RunSimulated({"read", "-o", Path("r.cfg"), "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<QJsonObject> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0]["outcome"].toString(), "refused");
    EXPECT_EQ(objects[0]["exitCode"].toInt(), 1);
    EXPECT_EQ(objects[0]["files"].toArray(), QJsonArray());
    EXPECT_TRUE(objects[0]["panel"].isNull());

    // "-o -" and --json both want standard output: a wrong command line, and nothing is printed
    // there (a wrong command line never prints an object).
    r = RunSimulated({"read", "-o", "-", "--json"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "-o - and --json both want standard output")) << r.err;
    r = RunSimulated({"reset", "--json", "--bogus"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
}

TEST_F(CliDevice, CommandLineErrors)
{
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"read"}, 2, "option -o FILE.cfg is required"},
        {{"read", "-o", "x.cfg", "--speed", "9"},
         2,
         "--speed: unknown bit rate '9'; give a speed code 1-7 or a bit rate"},
        {{"--speed", "100k", "reset"}, 2, "unknown bit rate '100k'; give a speed code 1-7 or a bit rate of 10, 20"},
        {{"simulate", "--speed", "2M"}, 2, "unknown bit rate '2M'; give a speed code 1-7"},
        {{"leds", "0x1000000", "0"}, 2, "GREENMASK must be a number from 0 to 0xFFFFFF"},
        {{"leds", "1"}, 2, "missing argument"},
        {{"monitor", "--filter"}, 2, "--filter needs at least one filter"},
        {{"monitor", "--filter", "7G0"}, 2, "\"7G0\" is not a filter"},
        {{"monitor", "--filter", "800"}, 2, "the standard identifier 800 is above 7FF"},
        {{"firmware", "x.bin", "--product", "PXU3"}, 2, "--product takes PXU1 or PXU2"},
        {{"reset", "--adapter", "Serial Adapter"},
         2,
         "unknown adapter 'Serial Adapter'; the adapters are \"Peak CAN Adapter\" (or peak, pcan), \"CAN USB "
         "Adapter\" (or canusb, slcan), \"EFI CAN Adapter\" (or \"EFI Technology CAN Adapter\", j2534, efi)"},
        {{"simulate", "--adapter", "vector"}, 2, "unknown adapter 'vector'; the adapters are"},
        {{"simulate", "--product", "PXU9"}, 2, "unknown product \"PXU9\""},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
}

// ---- another process on the virtual CAN bus ----------------------------------------------------

class CliVirtualBus : public CliDevice {
protected:
    QString device = FreeVirtualBusDevice();

    void SetUp() override { WriteSettings(kVirtualBusSettings); }
    Result RunOnBus(QStringList args) const { return Run(args << "--device" << device); }
};

TEST_F(CliVirtualBus, WriteReadAndFirmwareAgainstSimulate)
{
    CSimulateProcess simulate(settings, device, {"--firmware-out", Path("flashed.bin")});
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    EXPECT_TRUE(Contains(simulate.Err(), "Simulated PXU2 0.12 on " + device.toStdString())) << simulate.Err();

    const ConfigImage image = Distinct();
    WriteImage("w.cfg", image);
    WriteBytes(dir / "w.bin", {image.AdminBlock.begin(), image.AdminBlock.end()});
    Result r = RunOnBus({"write", Path("w.cfg"), "--admin", Path("w.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "simulated panel")) << r.err; // the settings' adapter is used
    EXPECT_TRUE(Contains(r.err,
                         "relvane-cli: " + device.toStdString() +
                             " is Qt's virtual CAN bus on this computer: a test bus, not a vehicle"))
        << r.err;

    r = RunOnBus({"read", "-o", Path("r.cfg"), "--admin-out", Path("r.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "r.cfg"), ReadBytes(dir / "w.cfg"));
    EXPECT_EQ(ReadBytes(dir / "r.bin"), ReadBytes(dir / "w.bin"));

    std::vector<std::uint8_t> firmware(4100);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
    WriteBytes(dir / "fw.bin", firmware);
    r = RunOnBus({"--yes", "firmware", Path("fw.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    ASSERT_EQ(simulate.Stop(), 0) << simulate.Err();
    EXPECT_TRUE(Contains(simulate.Err(), "Simulated panel stopped")) << simulate.Err();
    EXPECT_TRUE(Contains(simulate.Err(), "firmware updates 1")) << simulate.Err();
    EXPECT_EQ(ReadBytes(dir / "flashed.bin"), firmware);
}

// A write that gives the panel new identifiers makes them the connection identifiers of the
// settings, so that the next command (with the default configuration) still reaches the panel.
TEST_F(CliVirtualBus, WriteTakesThePanelsNewIdentifiers)
{
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    ConfigImage image = Distinct();
    SetPanelId(image, cfg::kReceiveId1, 0x80000123); // 29-bit
    SetPanelId(image, cfg::kSendId1, 0x456);
    UpdateChecksums(image);
    WriteImage("ids.cfg", image);
    Result r = RunOnBus({"write", Path("ids.cfg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "Connection identifiers stored in the settings: TxId 0x123 (29-bit), RxId 0x456"))
        << r.err;
    const std::string text = ReadText(settings);
    for (const char* entry : {"TxId=291", "TxId29Bits=1", "RxId=1110", "RxId29Bits=0"})
        EXPECT_TRUE(Contains(text, entry)) << entry << "\n" << text;

    r = RunOnBus({"read", "-o", Path("back.cfg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "back.cfg"), ReadBytes(dir / "ids.cfg"));
    EXPECT_EQ(simulate.Stop(), 0);
}

TEST_F(CliVirtualBus, PanelFaultsFailTheCommand)
{
    CSimulateProcess simulate(settings, device, {"--reject-writes", "3", "--corrupt-reads", "4"});
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    WriteImage("w.cfg", Distinct());
    Result r = RunOnBus({"write", Path("w.cfg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "Data Transfer Complete: Check sum mismatch")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Writing the configuration (1624 bytes in 406 frames of 4 bytes) (attempt 3)"))
        << r.err;

    r = RunOnBus({"read", "-o", Path("r.cfg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "Data Transfer Complete: Configuration recovery failed csum switch")) << r.err;
    EXPECT_TRUE(Contains(r.err, "nothing was written")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.cfg"));
    EXPECT_EQ(simulate.Stop(), 0);
}

// The device options may stand before the command; Qt's own log lines (the virtual bus's server
// and client messages) only show with RELVANE_DEBUG=1.
TEST_F(CliVirtualBus, DeviceOptionsBeforeTheCommandAndQtLinesOnlyForDebug)
{
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_LOGGING_RULES");
    env.remove("RELVANE_DEBUG");
    Result r =
        Run({"--device", device, "--speed=6", "--adapter", "SocketCAN Adapter", "read", "-o", Path("r.cfg")}, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.err, "qt.")) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "r.cfg"));

    env.insert("RELVANE_DEBUG", "1");
    r = Run({"--yes", "--device=" + device, "read", "-o", Path("r.cfg")}, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "qt.canbus.plugins.virtualcan: Client")) << r.err;

    // A leading device option without its value is a usage error; one the command does not
    // take is refused by the command.
    EXPECT_EQ(Run({"--device"}).exitCode, 2);
    r = Run({"--speed", "6", "check", Path("r.cfg")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "unknown option --speed")) << r.err;
    EXPECT_EQ(simulate.Stop(), 0);
}

// The program serving the virtual bus (and the panel) ends in the middle of a read: the read fails
// with its sentence, and no file is written from what had arrived.
TEST_F(CliVirtualBus, BusServerGoneDuringAReadWritesNoFile)
{
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    QProcess read;
    Start(read, {"read", "-o", Path("r.cfg"), "--admin-out", Path("r.bin"), "--device", device});
    read.setReadChannel(QProcess::StandardError);
    std::string err;
    while (!Contains(err, "Reading the admin block")) {
        ASSERT_TRUE(read.waitForReadyRead(kRunGuardMs)) << err;
        err += read.readAllStandardError().toStdString();
    }
    simulate.Kill();
    ASSERT_TRUE(read.waitForFinished(kRunGuardMs)) << "the read must end";
    err += read.readAllStandardError().toStdString();
    EXPECT_EQ(read.exitStatus(), QProcess::NormalExit);
    // The device went with the server: the adapter's failure, said as it happened.
    EXPECT_EQ(read.exitCode(), 3) << err;
    EXPECT_TRUE(Contains(err, "CAN Interface Error: CAN device " + device.toStdString() + " is no longer connected"))
        << err;
    EXPECT_TRUE(Contains(err, "nothing was written")) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.cfg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "r.bin"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1); // the settings
}

// "--device rvnone9" names the kernel interface rvnone9 (as "can0" names can0); an open that
// fails says what is wrong with it.
TEST_F(CliVirtualBus, ABareDeviceNameIsAKernelInterface)
{
    const Result r = Run({"read", "-o", Path("r.cfg"), "--device", "rvnone9"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Contains(r.err, "Unable to open CAN device socketcan:rvnone9: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "there is no network interface rvnone9")) << r.err;
    EXPECT_TRUE(Contains(r.err, "relvane-cli: the adapter could not be opened (SocketCAN Adapter, socketcan:rvnone9)"))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.cfg"));
}

TEST_F(CliVirtualBus, NoPanelOnTheBus)
{
    const Result r = RunOnBus({"read", "-o", Path("r.cfg")});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(Contains(r.err,
                         "No communications with the PXU: no panel answered within 5 seconds on "
                         "SocketCAN Adapter " +
                             device.toStdString()))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.cfg"));
    // Nothing left behind in the folder either (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1); // the settings
}

TEST_F(CliVirtualBus, MonitorPrintsPageLinesAndCandumpLogs)
{
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();

    // The Monitor page's lines of the received frames, only the panel's identifier.
    Result r = RunOnBus({"monitor", "--seconds", "2.5", "--filter", "0x60", "7E0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream pageLines(r.out);
    int statusLines = 0;
    for (std::string line; std::getline(pageLines, line);) {
        EXPECT_EQ(line.rfind("RX: ID = 0x00000060  Time = 0x", 0), 0u) << line;
        statusLines += Contains(line, "Data =  0x00  0x04  0x00  0x0C ") ? 1 : 0;
    }
    EXPECT_GE(statusLines, 1) << r.out;

    // The candump log of a monitor that only listens, as candump does: nothing of its own.
    r = RunOnBus({"monitor", "--seconds", "2.5", "--candump"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, " can0 060#0004000C")) << r.out;
    EXPECT_FALSE(Contains(r.out, " can0 790#")) << r.out;

    // With --poll: received and sent frames, parsed by can-utils' log2asc.
    r = RunOnBus({"monitor", "--seconds", "2.5", "--candump", "--poll"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::regex format(R"(\(\d+\.\d{6}\) can0 ([0-9A-F]{3}|[0-9A-F]{8})#([0-9A-F]{2}){0,8})");
    std::istringstream logLines(r.out);
    for (std::string line; std::getline(logLines, line);)
        EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_TRUE(Contains(r.out, " can0 060#0004000C")) << r.out; // status: PXU2 0.12
    EXPECT_TRUE(Contains(r.out, " can0 790#3500000000000000")) << r.out; // the link's poll
    WriteBytes(dir / "bus.log", {r.out.begin(), r.out.end()});
    QProcess log2asc;
    log2asc.start("log2asc", {"-I", Path("bus.log"), "-O", Path("bus.asc"), "can0"});
    ASSERT_TRUE(log2asc.waitForFinished(kRunGuardMs));
    EXPECT_EQ(log2asc.exitCode(), 0) << log2asc.readAllStandardError().toStdString();
    const std::string asc = ReadText(dir / "bus.asc");
    EXPECT_TRUE(Contains(asc, "60              Rx   d 8 00 04 00 0C")) << asc;

    // Until interrupted: SIGINT ends the monitor cleanly.
    QProcess monitor;
    Start(monitor, {"monitor", "--candump", "--device", device});
    std::string seen;
    while (!Contains(seen, "#") && monitor.waitForReadyRead(kRunGuardMs))
        seen += monitor.readAllStandardOutput().toStdString();
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    ASSERT_TRUE(monitor.waitForFinished(kRunGuardMs));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0) << monitor.readAllStandardError().toStdString();
    EXPECT_EQ(simulate.Stop(), 0);
}

// A script drives the panel's switches through standard input; the panel on the bus shows it.
TEST_F(CliVirtualBus, SimulateTakesSwitchCommandsFromStandardInput)
{
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    simulate.Write("press 3\n");
    ASSERT_TRUE(simulate.WaitForErr("Switch 3 pressed: position 1")) << simulate.Err();
    // Ending an LED test hands the LEDs back to the switches: switch 3's green LED is lit.
    Result r = RunOnBus({"leds", "0", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "the panel reports LED status 0x000004 0x000000")) << r.out;

    simulate.Write("release 3\n# a comment\n\nanalogue 100 200 300 50\npress 21\nblink 2\n");
    ASSERT_TRUE(simulate.WaitForErr("unknown command \"blink\"")) << simulate.Err();
    EXPECT_TRUE(Contains(simulate.Err(), "Switch 3 released: position 0")) << simulate.Err();
    EXPECT_TRUE(Contains(simulate.Err(), "Analogue inputs 100 200 300, battery byte 50")) << simulate.Err();
    EXPECT_TRUE(Contains(simulate.Err(), "input line 6: press takes one switch number 1 to 20")) << simulate.Err();
    EXPECT_EQ(simulate.Stop(), 0);
}

// One exit code per kind of ending, the same for every device command: a wrong command line (2),
// an adapter that cannot be opened (3), a silent bus (4), a file that cannot be read or written
// (5); and a panel that refuses (1), with the --json object saying the same.
TEST_F(CliVirtualBus, ExitCodesSayWhatHappened)
{
    WriteImage("w.cfg", Distinct());
    WriteBytes(dir / "fw.bin", std::vector<std::uint8_t>(3000, 0x5A));
    WriteText(dir / "one.log", "(1700000000.100000) can0 123#01\n");
    const QStringList gone = {"--device", "rvnone9"};
    struct Case {
        QStringList args;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        // wrong command line
        {{"read", "-o", Path("r.cfg"), "--bogus"}, 2, "unknown option --bogus"},
        {{"write", Path("w.cfg"), "--bogus"}, 2, "unknown option --bogus"},
        {{"reset", "--bogus"}, 2, "unknown option --bogus"},
        {{"leds", "1", "2", "--bogus"}, 2, "unknown option --bogus"},
        {{"firmware", Path("fw.bin"), "--bogus"}, 2, "unknown option --bogus"},
        {{"monitor", "--bogus"}, 2, "unknown option --bogus"},
        {{"replay", Path("one.log"), "--bogus"}, 2, "unknown option --bogus"},
        {{"send", "123#01", "--bogus"}, 2, "unknown option --bogus"},
        {{"watch", "--bogus"}, 2, "unknown option --bogus"},
        // the adapter cannot be opened
        {QStringList{"read", "-o", Path("r.cfg")} + gone, 3, "the adapter could not be opened"},
        {QStringList{"write", Path("w.cfg")} + gone, 3, "the adapter could not be opened"},
        {QStringList{"reset"} + gone, 3, "the adapter could not be opened"},
        {QStringList{"leds", "1", "2"} + gone, 3, "the adapter could not be opened"},
        {QStringList{"firmware", Path("fw.bin"), "--product", "PXU1"} + gone, 3, "the adapter could not be opened"},
        {QStringList{"monitor", "--seconds", "1"} + gone, 3, "the adapter could not be opened"},
        {QStringList{"replay", Path("one.log")} + gone, 3, "the adapter could not be opened"},
        {QStringList{"send", "123#01"} + gone, 3, "the adapter could not be opened"},
        {QStringList{"watch", "--seconds", "1"} + gone, 3, "the adapter could not be opened"},
        // no panel answers on the bus
        {{"read", "-o", Path("r.cfg"), "--device", device}, 4, "no panel answered within 5 seconds"},
        {{"write", Path("w.cfg"), "--device", device}, 4, "no panel answered within 5 seconds"},
        {{"reset", "--device", device}, 4, "no panel answered within 5 seconds"},
        {{"leds", "1", "2", "--device", device}, 4, "no panel answered within 5 seconds"},
        {{"firmware", Path("fw.bin"), "--product", "PXU1", "--device", device}, 4, "no panel answered"},
        // a file that cannot be read or written
        {{"write", Path("missing.cfg"), "--device", device}, 5, "Error opening file - returned 2"},
        {{"read", "-o", Path("no/r.cfg"), "--device", device}, 5, "Error opening file - returned 2"},
        {{"reset", "--config", Path("missing.cfg"), "--device", device}, 5, "Error opening file - returned 2"},
        {{"monitor", "--config", Path("missing.cfg"), "--device", device}, 5, "Error opening file - returned 2"},
        {{"replay", Path("missing.log"), "--device", device}, 5, "cannot open"},
        {{"firmware", Path("missing.bin"), "--adapter", "Simulated Panel"}, 5, "Error opening firmware file"},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, c.said)) << c.args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "r.cfg"));
    }

    // --json says the same as the exit code.
    Result r = RunOnBus({"read", "-o", Path("r.cfg"), "--json"});
    EXPECT_EQ(r.exitCode, 4);
    std::vector<QJsonObject> objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0]["outcome"].toString(), "no panel");
    EXPECT_EQ(objects[0]["exitCode"].toInt(), 4);
    EXPECT_EQ(objects[0]["adapter"].toString(), "SocketCAN Adapter");
    EXPECT_EQ(objects[0]["device"].toString(), device);
    EXPECT_EQ(objects[0]["bitRate"].toInt(), 500000);
    EXPECT_TRUE(objects[0]["panel"].isNull());
    EXPECT_EQ(objects[0]["simulated"], QJsonValue(false));
    r = Run(QStringList{"reset", "--json"} + gone);
    EXPECT_EQ(r.exitCode, 3);
    objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0]["outcome"].toString(), "adapter error");

    // The panel refuses every attempt of the write: 1, and the object names the panel's box.
    CSimulateProcess simulate(settings, device, {"--reject-writes", "3"});
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    r = RunOnBus({"write", Path("w.cfg"), "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    objects = JsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0]["outcome"].toString(), "refused");
    EXPECT_EQ(objects[0]["exchange"].toObject()["result"].toString(), "refused");
    EXPECT_EQ(objects[0]["exchange"].toObject()["refusal"].toString(), "checksum-mismatch");
    EXPECT_EQ(objects[0]["panel"].toObject()["product"].toString(), "PXU2");
    const QJsonArray errors = objects[0]["errors"].toArray();
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(Contains(errors.last().toString().toStdString(), "Data Transfer Complete: Check sum mismatch"))
        << r.out;
    EXPECT_EQ(simulate.Stop(), 0);
}

// --json says why, for every adapter and every way a run fails: the adapter's sentences in
// "errors", the exchange whenever one began, and the adapter, device and "simulated" of the
// settings even when the run is refused before the adapter is opened.
TEST_F(CliVirtualBus, JsonSaysWhyForEveryAdapterAndEveryWayOfFailing)
{
    // A machine of its own: no J2534 registration, no serial CAN adapter.
    QProcessEnvironment env = QuietEnvironment();
    env.insert("HOME", QString::fromStdString(dir.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir / "config"));
    env.insert("CANUSB_DEVICES", "");
    WriteBytes(dir / "exists.cfg", {});
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        const char* adapter;
        bool simulated;
        const char* error; // a part of one entry of "errors"
    };
    const Case cases[] = {
        {"PEAK without its library",
         {"reset", "--adapter", "Peak CAN Adapter"},
         3,
         "Peak CAN Adapter",
         false,
         "CAN Interface Error: Unable to find the DLL libpcanbasic.so"},
        {"CANUSB with nothing plugged in",
         {"reset", "--adapter", "CAN USB Adapter"},
         3,
         "CAN USB Adapter",
         false,
         "OpenCanDevice failed returned value was -8 (no adapter found)"},
        {"J2534 without a registration",
         {"reset", "--adapter", "EFI CAN Adapter"},
         3,
         "EFI CAN Adapter",
         false,
         "No EFI J2534 devices found"},
        {"SocketCAN on an interface that is not there",
         {"reset", "--device", "rvnone9"},
         3,
         "SocketCAN Adapter",
         false,
         "Unable to open CAN device socketcan:rvnone9: "},
        {"SocketCAN with no panel on the bus",
         {"reset", "--device", device},
         4,
         "SocketCAN Adapter",
         false,
         "No communications with the PXU: no panel answered within 5 seconds"},
        {"refused before the adapter is opened",
         {"read", "-o", Path("exists.cfg"), "--adapter", "Simulated Panel"},
         1,
         "Simulated Panel",
         true,
         "exists.cfg exists and is kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Run(c.args + QStringList{"--json"}, {}, env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::vector<QJsonObject> objects = JsonLines(r.out);
        ASSERT_EQ(objects.size(), 1u) << r.out;
        const QJsonObject& o = objects[0];
        EXPECT_EQ(o["adapter"].toString().toStdString(), c.adapter) << r.out;
        EXPECT_EQ(o["simulated"].toBool(), c.simulated) << r.out;
        bool found = false;
        for (const QJsonValue& error : o["errors"].toArray())
            found = found || Contains(error.toString().toStdString(), c.error);
        EXPECT_TRUE(found) << r.out;
        // Each sentence once, even when a box and the Monitor list both said it.
        QStringList errors;
        for (const QJsonValue& error : o["errors"].toArray())
            errors << error.toString();
        EXPECT_EQ(errors.removeDuplicates(), 0) << r.out;
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "exists.cfg"), 0u);

    // The device goes away during an exchange (the program serving the virtual bus ends): the
    // adapter's failure, 3, with the exchange that began and the sentence.
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    QProcess read;
    Start(read, {"read", "-o", Path("r.cfg"), "--json", "--device", device});
    read.setReadChannel(QProcess::StandardError);
    std::string err;
    while (!Contains(err, "Reading the admin block")) {
        ASSERT_TRUE(read.waitForReadyRead(kRunGuardMs)) << err;
        err += read.readAllStandardError().toStdString();
    }
    simulate.Kill();
    ASSERT_TRUE(read.waitForFinished(kRunGuardMs));
    EXPECT_EQ(read.exitCode(), 3) << err << read.readAllStandardError().toStdString();
    const std::vector<QJsonObject> objects = JsonLines(read.readAllStandardOutput().toStdString());
    ASSERT_EQ(objects.size(), 1u);
    const QJsonObject exchange = objects[0]["exchange"].toObject();
    EXPECT_EQ(exchange["exchange"].toString(), "read");
    EXPECT_EQ(exchange["result"].toString(), "adapter-error");
    EXPECT_TRUE(Contains(exchange["sentence"].toString().toStdString(), "is no longer connected"));
    EXPECT_EQ(objects[0]["outcome"].toString(), "adapter error");
    const QJsonArray errors = objects[0]["errors"].toArray();
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(Contains(errors.first().toString().toStdString(), "CAN Interface Error: CAN device "));
}

// monitor --json: a frame object per line, received and sent, then the summary; standard error
// says what was opened and, at the end, what came.
TEST_F(CliVirtualBus, MonitorJsonAndWhatItSays)
{
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    // Listening only: no frame is sent, and none is counted as sent.
    const Result listening = RunOnBus({"monitor", "--seconds", "2.5", "--json"});
    ASSERT_EQ(listening.exitCode, 0) << listening.err;
    const std::vector<QJsonObject> heard = JsonLines(listening.out);
    ASSERT_GE(heard.size(), 2u) << listening.out;
    EXPECT_EQ(heard.back()["sent"].toInt(), 0) << listening.out;
    EXPECT_GE(heard.back()["received"].toInt(), 1) << listening.out;
    for (const QJsonObject& f : heard)
        EXPECT_NE(f["direction"].toString(), "tx") << QJsonDocument(f).toJson().toStdString();

    const Result r = RunOnBus({"monitor", "--seconds", "2.5", "--json", "--poll"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<QJsonObject> objects = JsonLines(r.out);
    ASSERT_GE(objects.size(), 3u) << r.out;
    const QJsonObject summary = objects.back();
    EXPECT_EQ(summary["type"].toString(), "summary");
    qint64 received = 0;
    qint64 sent = 0;
    qint64 status = 0;
    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
        const QJsonObject& f = objects[i];
        EXPECT_EQ(f["type"].toString(), "frame");
        EXPECT_GT(f["time"].toDouble(), 1.7e9);
        EXPECT_FALSE(f["extended"].toBool());
        EXPECT_FALSE(f["remote"].toBool());
        EXPECT_EQ(f["data"].toString().size(), 2 * f["length"].toInt());
        (f["direction"].toString() == "rx" ? received : sent) += 1;
        if (f["direction"].toString() == "rx" && f["id"].toInt() == 0x60 && f["data"].toString().startsWith("0004000C"))
            ++status;
        if (f["direction"].toString() == "tx") {
            EXPECT_EQ(f["id"].toInt(), 0x790) << QJsonDocument(f).toJson().toStdString(); // the poll
        }
    }
    EXPECT_GE(status, 1);
    EXPECT_GE(sent, 1);
    EXPECT_EQ(summary["received"].toInt(), received);
    EXPECT_EQ(summary["sent"].toInt(), sent);
    EXPECT_EQ(summary["errorFrames"].toInt(), 0);
    EXPECT_EQ(summary["adapter"].toString(), "SocketCAN Adapter");
    EXPECT_EQ(summary["device"].toString(), device);
    EXPECT_EQ(summary["bitRate"].toInt(), 500000);
    const QJsonArray ids = summary["identifiers"].toArray();
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids[0].toObject()["id"].toInt(), 0x60);

    EXPECT_TRUE(Contains(r.err,
                         "relvane-cli monitor: listening on SocketCAN Adapter " + device.toStdString() +
                             " at 500 kbit/s (speed code 6)"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "relvane-cli monitor: " + std::to_string(received) + " frames received (0x060: "))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "; no error frames; " + std::to_string(sent) + " frame")) << r.err;

    // One format at a time.
    const Result both = RunOnBus({"monitor", "--json", "--candump"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(simulate.Stop(), 0);
}

// A device that goes away ends the monitor, as the adapter's failure: here the virtual bus, whose
// server the simulated panel runs, ends with it. The monitor says so and exits 3 at once, long
// before its --seconds are over.
TEST_F(CliVirtualBus, MonitorEndsWhenItsDeviceGoesAway)
{
    CSimulateProcess simulate(settings, device);
    ASSERT_TRUE(simulate.WaitReady()) << simulate.Err();
    QProcess monitor;
    Start(monitor, {"monitor", "--candump", "--seconds", "600", "--device", device});
    std::string seen;
    while (!Contains(seen, "060#") && monitor.waitForReadyRead(kRunGuardMs))
        seen += monitor.readAllStandardOutput().toStdString();
    ASSERT_TRUE(Contains(seen, "060#")) << seen;
    EXPECT_EQ(simulate.Stop(), 0);
    ASSERT_TRUE(monitor.waitForFinished(kRunGuardMs));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    const std::string err = monitor.readAllStandardError().toStdString();
    EXPECT_EQ(monitor.exitCode(), 3) << err;
    EXPECT_TRUE(Contains(err, "relvane-cli: CAN device " + device.toStdString() + " is no longer connected")) << err;
}

// On a bus where nothing is heard the monitor says so once the first 5 seconds have passed (a
// run of 6 seconds always outlasts them: both are measured on the same clock).
TEST_F(CliVirtualBus, MonitorSaysWhenTheBusIsSilent)
{
    const Result r = RunOnBus({"monitor", "--seconds", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::size_t silent = r.err.find("no frame received in the first 5 seconds: the bus is silent");
    const std::size_t end = r.err.find("relvane-cli monitor: 0 frames received; no error frames");
    ASSERT_NE(silent, std::string::npos) << r.err;
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_LT(silent, end);
}

// ---- the monitor's frame objects and tally ----------------------------------------------------

TEST(MonitorOutput, FrameObjectsAndTheTally)
{
    const auto frame = [](std::uint32_t id, std::uint8_t flags, std::uint8_t length) {
        CanFrame f;
        f.id = id;
        f.flags = flags;
        f.length = length;
        const std::uint8_t bytes[8] = {0x00, 0x04, 0x00, 0x0C, 0xAB, 0xCD, 0xEF, 0x01};
        std::copy(bytes, bytes + 8, f.data);
        return f;
    };
    struct Case {
        CanFrame frame;
        bool received;
        const char* json;
    };
    const Case cases[] = {
        {frame(0x60, 0, 4), true,
         R"({"data":"0004000C","direction":"rx","error":false,"extended":false,"id":96,"length":4,"remote":false,)"
         R"("time":1700000000.000042,"type":"frame"})"},
        {frame(0x18FF0010, kFrameExtended, 8), true,
         R"({"data":"0004000CABCDEF01","direction":"rx","error":false,"extended":true,"id":419364880,"length":8,)"
         R"("remote":false,"time":1700000000.000042,"type":"frame"})"},
        {frame(0x123, kFrameRemote, 5), true,
         R"({"data":"","direction":"rx","error":false,"extended":false,"id":291,"length":5,"remote":true,)"
         R"("time":1700000000.000042,"type":"frame"})"},
        {frame(0x4, kFrameStatus, 8), true,
         R"({"data":"0004000CABCDEF01","direction":"rx","error":true,"errorText":"controller-problem{rx-warning}",)"
         R"("extended":false,"id":4,"length":8,"remote":false,"time":1700000000.000042,"type":"frame"})"},
        {frame(0x790, 0, 8), false,
         R"({"data":"0004000CABCDEF01","direction":"tx","error":false,"extended":false,"id":1936,"length":8,)"
         R"("remote":false,"time":1700000000.000042,"type":"frame"})"},
        {frame(0x60, 0, 2), true,
         R"({"data":"0004","direction":"rx","error":false,"extended":false,"id":96,"length":2,"remote":false,)"
         R"("time":1700000000.000042,"type":"frame"})"},
    };
    cli::CBusTally tally;
    for (const Case& c : cases) {
        EXPECT_EQ(QJsonDocument(cli::FrameJson(c.frame, c.received, 1700000000, 42))
                      .toJson(QJsonDocument::Compact)
                      .toStdString(),
                  c.json);
        tally.Count(c.frame, c.received);
    }
    EXPECT_EQ(tally.Sentence(),
              "5 frames received (0x060: 2, 0x123: 1, 0x18FF0010: 1); 1 error frame; 1 frame "
              "sent by this program");
    EXPECT_EQ(QJsonDocument(tally.Json()).toJson(QJsonDocument::Compact).toStdString(),
              R"({"errorFrames":1,"identifiers":[{"extended":false,"frames":2,"id":96},{"extended":false,"frames":1,)"
              R"("id":291},{"extended":true,"frames":1,"id":419364880}],"received":5,"sent":1,"type":"summary"})");
    EXPECT_EQ(cli::CBusTally().Sentence(), "0 frames received; no error frames; 0 frames sent by this program");
}

// ---- how a command decides ---------------------------------------------------------------------

// The link's questions are answered by their identity: a changed sentence still gets the answer
// the option gave, and a box with the same sentence but no identity does not.
TEST(CliPrompt, TheLinksQuestionsAreAnsweredByIdentity)
{
    struct Case {
        PromptQuestion question;
        const char* text;
        PromptButtons buttons;
        PromptAnswer answer;
        const char* printed;
    };
    const Case cases[] = {
        {PromptQuestion::RestartAfterWrite, "Restart now?", PromptButtons::YesNo, PromptAnswer::Yes,
         "Data transfer complete: Restart now? -> Yes (--reset-after)\n"},
        {PromptQuestion::RestartAfterWrite, "Another wording", PromptButtons::YesNo, PromptAnswer::Yes,
         "Data transfer complete: Another wording -> Yes (--reset-after)\n"},
        {PromptQuestion::RestartAfterFirmware, "Restart now?", PromptButtons::YesNo, PromptAnswer::No,
         "Data transfer complete: Restart now? -> No (--reset-after not given)\n"},
        // No answer of its own: the default (--yes), with OK/Cancel buttons as Ok.
        {PromptQuestion::StartFirmwareUpdate, "Update?", PromptButtons::OkCancel, PromptAnswer::Ok,
         "Data transfer complete: Update? -> OK\n"},
        {PromptQuestion::None, "Restart now?", PromptButtons::YesNo, PromptAnswer::Yes,
         "Data transfer complete: Restart now? -> Yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::ostringstream stream;
        CCliPrompt prompt(stream);
        prompt.SetDefaultAnswer(PromptAnswer::Yes);
        prompt.SetAnswer(PromptQuestion::RestartAfterWrite, PromptAnswer::Yes, "Yes (--reset-after)");
        prompt.SetAnswer(PromptQuestion::RestartAfterFirmware, PromptAnswer::No, "No (--reset-after not given)");
        EXPECT_EQ(prompt.AskQuestion(c.question, c.text, "Data transfer complete", PromptIcon::Information, c.buttons),
                  c.answer);
        EXPECT_EQ(stream.str(), c.printed);
    }
}

TEST(CliExitStatus, EachEndingOfAnExchangeHasItsCode)
{
    const std::pair<ExchangeResult, ExitStatus> cases[] = {
        {ExchangeResult::Accepted, kExitOk},          {ExchangeResult::Refused, kExitFailure},
        {ExchangeResult::Declined, kExitFailure},     {ExchangeResult::TimedOut, kExitNoPanel},
        {ExchangeResult::AdapterError, kExitAdapter}, {ExchangeResult::NoAdapter, kExitAdapter},
        {ExchangeResult::Unsendable, kExitUsage},     {ExchangeResult::FileError, kExitFile},
    };
    for (const auto& [result, status] : cases) {
        ExchangeOutcome outcome;
        outcome.exchange = Exchange::Write;
        outcome.result = result;
        EXPECT_EQ(cli::ExitStatusFor(outcome), status) << ExchangeResultName(result);
    }
}

// ---- the log format itself ---------------------------------------------------------------------

TEST(CandumpFormat, Lines)
{
    const auto frame = [](std::uint32_t id, std::uint8_t flags, std::uint8_t length) {
        CanFrame f;
        f.id = id;
        f.flags = flags;
        f.length = length;
        const std::uint8_t bytes[8] = {0x2D, 0x00, 0x00, 0x07, 0x90, 0x00, 0xE4, 0xB5};
        std::copy(bytes, bytes + 8, f.data);
        return f;
    };
    struct Case {
        CanFrame frame;
        const char* line;
    };
    const Case cases[] = {
        {frame(0x790, 0, 8), "(1700000000.000042) can0 790#2D0000079000E4B5"},
        {frame(0x60, 0, 2), "(1700000000.000042) can0 060#2D00"},
        {frame(0x60, 0, 0), "(1700000000.000042) can0 060#"},
        {frame(0x18FF0010, kFrameExtended, 3), "(1700000000.000042) can0 18FF0010#2D0000"},
        {frame(0x7, kFrameExtended, 8), "(1700000000.000042) can0 00000007#2D0000079000E4B5"},
        {frame(0x123, kFrameRemote, 0), "(1700000000.000042) can0 123#R"},
        {frame(0x123, kFrameRemote, 5), "(1700000000.000042) can0 123#R5"},
        {frame(0x4, kFrameStatus, 8), "(1700000000.000042) can0 20000004#2D0000079000E4B5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::FormatCandumpLine(c.frame, "can0", 1700000000, 42), c.line);

    EXPECT_EQ(cli::CandumpInterfaceName("virtualcan:can1"), "can1");
    EXPECT_EQ(cli::CandumpInterfaceName("socketcan:slcan0"), "slcan0");
    EXPECT_EQ(cli::CandumpInterfaceName("virtualcan:tcp://127.0.0.1:35500/can0"), "can0");
    EXPECT_EQ(cli::CandumpInterfaceName("Peak CAN - USB 1"), "can0");
    EXPECT_EQ(cli::CandumpInterfaceName(""), "can0");
}

} // namespace
