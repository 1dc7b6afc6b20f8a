// relvane-cli as people type it: "-" for standard input and output on every file argument, the
// settings command that shows and changes the utility's settings with the window's checks, the
// adapters' short names, and what it says (or keeps to itself) about the command line and the
// settings.
#include "cli/cli_file_fixture.h"

#include "config/config_bytes.h"
#include "config/hex_export.h"
#include "config/settings.h"

#include <QStandardPaths>

#include <algorithm>

namespace {

using namespace clitest;
using testsupport::ReadBytes;
using testsupport::ReadText;

// Runs relvane-cli as a separate program in the fixture folder, against that folder's own settings
// file, and checks what the program prints, which exit code it returns and what it leaves on disk.
// Bytes and CliWords::Distinct build the test inputs. Distinct starts from the same defaults the
// program would make and changes two names, so that show, diff and set have something to report.
// The "-" tests run each command twice, once with the bytes on standard input and once with the
// same bytes in a file, and compare the two outputs. The settings tests write Relvane.ini, run the
// settings command, and read the file back in process or as text.
std::string Bytes(const ConfigImage& image, std::size_t size = kConfigBlockSize)
{
    // Takes the first `size` bytes of ConfigBlock, sliced the same way WriteImage slices them, so
    // standard input gets exactly the bytes a written file would hold. The default size gives the
    // full 1624-byte layout; kReducedConfigSize gives the 628-byte reduced one.
    return {image.ConfigBlock.begin(), image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(size)};
}

class CliWords : public CCliFileFixture {
protected:
    // A configuration unlike the defaults, checksums right.
    ConfigImage Distinct() const
    {
        // Starts from Defaults so the image matches what the program itself would make under this
        // settings file, apart from the two names set next.
        ConfigImage image = Defaults();
        cfg::SetPanelName(image, "car 7");
        cfg::SetSwitchName(image, 2, "Wipers");
        // Checksums are recomputed after both names are set, so the image passes check and diff
        // compares contents only. "Wipers" is the name that diff later reports against the default
        // b.cfg.
        UpdateChecksums(image);
        return image;
    }

    // Reads a file in the fixture folder as text. It is used both for command outputs and for
    // Relvane.ini, the settings file the program edits.
    std::string FileText(const std::string& name) const { return ReadText(dir / name); }
};

// ---- "-" ----------------------------------------------------------------------------------------

TEST_F(CliWords, DashReadsStandardInputLikeAFile)
{
    const ConfigImage image = Distinct();
    WriteImage("a.cfg", image);
    // b.cfg holds the plain defaults, so diffing it against a.cfg's bytes has a difference to
    // find.
    WriteImage("b.cfg", Defaults());
    const std::string input = Bytes(image);

    struct Case {
        QStringList viaStdin; // with a.cfg's bytes on standard input
        QStringList viaFile; // the same command on the file
    };
    // Each case is the same command twice, with "-" in one and a.cfg's path in the other; the
    // outputs must then be equal.
    const Case cases[] = {
        {{"show", "-", "--no-path"}, {"show", Path("a.cfg"), "--no-path"}},
        {{"show", "-", "--json", "--no-path"}, {"show", Path("a.cfg"), "--json", "--no-path"}},
        {{"dbc", "-", "-o", "-"}, {"dbc", Path("a.cfg"), "-o", "-"}},
        {{"hex", "-", "-o", "-", "--reduced"}, {"hex", Path("a.cfg"), "-o", "-", "--reduced"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viaStdin.join(' ').toStdString());
        const Result fromStdin = RunWithInput(c.viaStdin, input);
        const Result fromFile = Run(c.viaFile);
        ASSERT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
        ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
        // Without this, two runs that both printed nothing would pass the equality check below.
        EXPECT_FALSE(fromStdin.out.empty());
        EXPECT_EQ(fromStdin.out, fromFile.out);
    }

    // check and diff name "-" as the file; diff takes it on either side.
    Result r = RunWithInput({"check", "-"}, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The report names the file "-", and 1624 bytes is the full layout that Bytes gives by
    // default.
    EXPECT_TRUE(Contains(r.out, "-: 1624 bytes, full layout")) << r.out;
    r = RunWithInput({"diff", "-", Path("b.cfg")}, input);
    // diff exits 1 when the two configurations differ and 0 when they match. The next run pipes
    // a.cfg's own bytes against a.cfg and so expects 0.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.out, "Wipers")) << r.out;
    r = RunWithInput({"diff", Path("a.cfg"), "-"}, input);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // A reduced file through a pipe is still a reduced file.
    r = RunWithInput({"check", "-"}, Bytes(image, kReducedConfigSize));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "628 bytes, reduced layout")) << r.out;

    // Standard input is read once: "-" for both files is a wrong command line.
    r = RunWithInput({"diff", "-", "-"}, input);
    // Exit code 2 is used for every command-line mistake in these tests, with the reason on
    // standard error.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.err, "standard input (-) can be only one of the two files")) << r.err;

    // Nothing on standard input is a short file, refused as the Open command refuses it.
    r = RunWithInput({"show", "-"}, "");
    // An empty pipe gives exit code 5 and "read 0 bytes", the same code that replay uses for a log
    // it cannot open.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "read 0 bytes")) << r.err;
}

TEST_F(CliWords, DashWritesStandardOutput)
{
    const ConfigImage image = Distinct();
    WriteImage("a.cfg", image);

    // defaults: the same bytes as the file it writes.
    Result r = Run({"defaults", "-o", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Run({"defaults", "-o", Path("d.cfg")}).exitCode, 0);
    // Standard output must carry the same bytes as the file that "-o FILE" writes, and nothing
    // else.
    EXPECT_EQ(r.out, FileText("d.cfg"));

    // build from standard input to standard output: the bytes of the file its JSON came from.
    const Result json = Run({"show", Path("a.cfg"), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The JSON comes from show on a.cfg. Building it from standard input must give back a.cfg's
    // full 1624 bytes, so the JSON round trip loses nothing.
    r = RunWithInput({"build", "-", "-o", "-"}, json.out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Bytes(image));

    // set: "-o -", and a configuration from standard input goes back to standard output.
    ASSERT_EQ(Run({"set", Path("a.cfg"), "switches.1.name=Horn", "-o", Path("set.cfg")}).exitCode, 0);
    r = Run({"set", Path("a.cfg"), "switches.1.name=Horn", "-o", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, FileText("set.cfg"));
    r = RunWithInput({"set", "-", "switches.1.name=Horn"}, Bytes(image));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, FileText("set.cfg"));
    // set with an input file leaves that file untouched; only the output named by -o, or standard
    // output, receives the change.
    EXPECT_EQ(ReadBytes(dir / "a.cfg"), std::vector<std::uint8_t>(image.ConfigBlock.begin(), image.ConfigBlock.end()));

    // hex and dbc: the text they write into a file.
    ASSERT_EQ(Run({"hex", Path("a.cfg"), "-o", Path("a.hex")}).exitCode, 0);
    r = Run({"hex", Path("a.cfg"), "-o", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, FileText("a.hex"));
    // Without --reduced, hex warns on standard error, so standard output still holds only the hex
    // text that matches a.hex.
    EXPECT_TRUE(Contains(r.err, "Is target firmware 0.11 or later -> 1624 bytes (--reduced not given")) << r.err;
    ASSERT_EQ(Run({"dbc", Path("a.cfg"), "-o", Path("a.dbc")}).exitCode, 0);
    r = Run({"dbc", Path("a.cfg"), "-o", "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, FileText("a.dbc"));

    // No file called "-" was made on the way.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "-"));
}

TEST_F(CliWords, BinaryOutputIsNotWrittenToATerminal)
{
    // script(1) gives the program a terminal as standard output.
    const QString script = QStandardPaths::findExecutable("script");
    // The test is skipped rather than failed where script(1) is missing, because no terminal can
    // be supplied without it.
    if (script.isEmpty())
        GTEST_SKIP() << "script(1) is not installed";
    // The settings path is in single quotes so the shell that script starts keeps a path with
    // spaces as one argument.
    const std::string command = std::string(RELVANE_CLI_PATH) + " --settings '" + settings + "' defaults -o -";
    QProcess process;
    // -q keeps script's own messages out, -e returns the command's exit code, -c runs the command
    // line, and /dev/null discards the typescript. What the program writes to its terminal comes
    // back on script's standard output.
    process.start(script, {"-qec", QString::fromStdString(command), "/dev/null"});
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(120000));
    const std::string said = process.readAllStandardOutput().toStdString();
    // The refusal gives exit code 1, and the message appears in `said` because standard error goes
    // to the same terminal.
    EXPECT_EQ(process.exitCode(), 1) << said;
    EXPECT_TRUE(Contains(said, "not writing a binary configuration to a terminal; redirect standard output")) << said;
}

// ---- settings -----------------------------------------------------------------------------------

TEST_F(CliWords, SettingsShowEachValueAndWhereItCameFrom)
{
    // With an empty settings file every value shows its default. The "file" line is followed by
    // the settings path, which the next check looks for.
    WriteSettings("");
    Result r = Run({"settings"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"file     ", "adapter  none  (default; device commands need --adapter NAME",
                             "device   the first of the adapter's list  (default)",
                             "speed    1000 kbit/s (code 7)  (default)", "product  PXU2  (default)",
                             "tx-id    0x790 (1936), 11-bit  (default)", "rx-id    0x60 (96), 11-bit  (default)"})
        EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, settings)) << r.out;

    // TxId is decimal: 419364880 is 0x18FF0010, made 29-bit by TxId29Bits=1. Speed code 5 is 250
    // kbit/s. "RxId=abc" is not decimal, so rx-id falls back to its default 0x60 and the reason is
    // shown.
    WriteSettings("[InterfaceAdapterType]\nAdapter=EFI CAN Adapter\nInterfaceSpeed=5\n[Devices]\nProduct=PXU1\n"
                  "[CAN]\nTxId=419364880\nTxId29Bits=1\nRxId=abc\n");
    r = Run({"settings"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"adapter  EFI CAN Adapter  (settings file)", "speed    250 kbit/s (code 5)  (settings file)",
          "product  PXU1  (settings file)", "tx-id    0x18FF0010 (419364880), 29-bit  (settings file)",
          "rx-id    0x60 (96), 11-bit  (default; \"RxId=abc\" is not a decimal number)"})
        EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;

    // The device options show what a device command would use with them.
    r = Run({"--speed", "500k", "settings", "--adapter", "simulated panel", "--device", "virtualcan:can1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"adapter  Simulated Panel  (command line)", "device   virtualcan:can1  (command line)",
                             "speed    500 kbit/s (code 6)  (command line)"})
        EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;

    // Values the window would not take are named with what is used instead.
    WriteSettings("[InterfaceAdapterType]\nAdapter=Serial Adapter\nInterfaceSpeed=9\n[Devices]\nProduct=KLB\n");
    r = Run({"settings"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"adapter  Serial Adapter  (settings file; not an adapter of this program",
                             "speed    1000 kbit/s (code 7)  (default; \"InterfaceSpeed=9\" is not a speed code 1-7)",
                             "product  PXU2  (default; \"Product=KLB\" is neither PXU1 nor PXU2)"})
        EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
}

TEST_F(CliWords, SettingsChangeWithTheWindowsChecks)
{
    WriteSettings("; the workstation's settings\n[Devices]\nDeviceName0=Dash\n");
    // rx-id=60 is read as hex (0x60), and the /29 suffix is what makes tx-id 29-bit. adapter,
    // speed and product are given in a different case or spelling from the values the window
    // stores.
    const Result r = Run({"settings", "adapter=efi technology can adapter", "speed=250kbit/s", "product=pxu1",
                          "tx-id=0x18FF0010/29", "rx-id=60"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The result is shown, and the keys are those the window writes.
    EXPECT_TRUE(Contains(r.out, "adapter  EFI CAN Adapter  (settings file)")) << r.out;
    // ReadSetting and ReadIntSetting read through the override, so they see this test's file; it
    // is cleared at the end so later in-process code does not.
    SetSettingsFileOverride(settings);
    std::string value;
    EXPECT_TRUE(ReadSetting("InterfaceAdapterType", "Adapter", value, 31));
    EXPECT_EQ(value, "EFI CAN Adapter");
    std::uint32_t number = 0;
    EXPECT_TRUE(ReadIntSetting("InterfaceAdapterType", "InterfaceSpeed", number));
    EXPECT_EQ(number, 5u);
    EXPECT_TRUE(ReadSetting("Devices", "Product", value, 31));
    EXPECT_EQ(value, "PXU1");
    EXPECT_TRUE(ReadIntSetting("CAN", "TxId", number));
    EXPECT_EQ(number, 0x18FF0010u);
    EXPECT_TRUE(ReadIntSetting("CAN", "TxId29Bits", number));
    EXPECT_EQ(number, 1u);
    EXPECT_TRUE(ReadIntSetting("CAN", "RxId", number));
    EXPECT_EQ(number, 0x60u);
    // rx-id was given without /29, so RxId29Bits is written as 0 rather than left out.
    EXPECT_TRUE(ReadIntSetting("CAN", "RxId29Bits", number));
    EXPECT_EQ(number, 0u);
    // Other lines are kept.
    EXPECT_TRUE(ReadSetting("Devices", "DeviceName0", value, 31));
    EXPECT_EQ(value, "Dash");
    SetSettingsFileOverride({});
    // Comment lines survive as well as settings, so the program edits the file rather than
    // rewriting it from its own values.
    EXPECT_TRUE(Contains(FileText("Relvane.ini"), "; the workstation's settings")) << FileText("Relvane.ini");
}

TEST_F(CliWords, SettingsMendAnIdentifierThatDoesNotFitItsWidth)
{
    // 2048 is 0x800, one past the 11-bit maximum of 0x7FF. settings still exits 0, but it flags
    // the value on standard output and names the raw line on standard error.
    WriteSettings("[CAN]\nTxId=2048\nTxId29Bits=0\n");
    Result r = Run({"settings"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out,
                         "tx-id    0x800 (2048), 11-bit  (settings file; does not fit its width: mend with "
                         "relvane-cli settings tx-id=HEX or tx-id=HEX/29)"))
        << r.out;
    EXPECT_TRUE(Contains(r.err, "TxId=2048 (0x800)")) << r.err;

    // Keeping the number and adding /29 makes it fit 29 bits; after that the warning is gone and
    // standard error is empty.
    r = Run({"settings", "tx-id=800/29"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "tx-id    0x800 (2048), 29-bit  (settings file)")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(CliWords, SettingsRefuseBadValuesAndWriteNothing)
{
    const std::string before = "[InterfaceAdapterType]\nAdapter=CAN USB Adapter\nInterfaceSpeed=7\n";
    struct Case {
        QStringList args;
        const char* message;
    };
    // 1FFFFFFFF has nine hex digits, above the 29-bit maximum. Its case puts two good values first
    // to show that no value is written when any one is refused.
    const Case cases[] = {
        {{"adapter=vector"}, "adapter=vector: unknown adapter; the adapters are \"Peak CAN Adapter\" (or peak, pcan)"},
        {{"speed=100k"}, "speed=100k: unknown bit rate; give a speed code 1-7 or a bit rate of 10, 20, 50"},
        {{"product=PXU3"}, "product=PXU3: unknown product; the products are PXU1 and PXU2"},
        {{"tx-id=800"}, "tx-id=800: Error in CAN ID exceeds max value (an 11-bit identifier is at most 0x7FF; add /29"},
        {{"rx-id=20000000/29"}, "rx-id=20000000/29: Error in CAN ID exceeds max value (a 29-bit identifier is at most"},
        {{"rx-id=7G0"}, "rx-id=7G0: not a hexadecimal identifier"},
        {{"rx-id="}, "rx-id=: not a hexadecimal identifier"},
        {{"colour=red"}, "colour=red: unknown setting; the settings are adapter, speed, product, tx-id and rx-id"},
        {{"speed"}, "'speed' is not NAME=VALUE"},
        // One bad value among good ones: none is written.
        {{"speed=500k", "adapter=Peak CAN Adapter", "tx-id=1FFFFFFFF/29"}, "tx-id=1FFFFFFFF/29: "},
        {{"--adapter", "Serial"}, "--adapter: unknown adapter 'Serial'"},
        {{"--speed", "300k"}, "--speed: unknown bit rate '300k'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        WriteSettings(before);
        const Result r = Run(QStringList{"settings"} + c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(FileText("Relvane.ini"), before);
    }
}

// ---- short adapter names ------------------------------------------------------------------------

TEST_F(CliWords, ShortAdapterNamesAreStoredAsTheWindowsValues)
{
    struct Case {
        const char* name;
        const char* value;
    };
    // Short names are matched regardless of case (PCAN, SLCAN, Efi), and the full window value is
    // accepted as it stands.
    const Case cases[] = {
        {"socketcan", "SocketCAN Adapter"}, {"peak", "Peak CAN Adapter"}, {"PCAN", "Peak CAN Adapter"},
        {"canusb", "CAN USB Adapter"},      {"SLCAN", "CAN USB Adapter"}, {"j2534", "EFI CAN Adapter"},
        {"Efi", "EFI CAN Adapter"},         {"sim", "Simulated Panel"},   {"Peak CAN Adapter", "Peak CAN Adapter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings("");
        Result r = Run({"settings", QString("adapter=") + c.name});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The file holds the value the window reads, never the short name.
        EXPECT_TRUE(Contains(FileText("Relvane.ini"), std::string("Adapter=") + c.value + "\n"))
            << FileText("Relvane.ini");
        EXPECT_TRUE(Contains(r.out, std::string("adapter  ") + c.value + "  (settings file)")) << r.out;
        // --adapter takes it for one run, without writing it.
        WriteSettings("");
        r = Run({"settings", "--adapter", c.name});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, std::string("adapter  ") + c.value + "  (command line)")) << r.out;
        // The file stays empty: --adapter is used for one run only and is never written.
        EXPECT_EQ(FileText("Relvane.ini"), "");
    }
}

// ---- quiet unless something is wrong ----------------------------------------------------------

// A missing "InterfaceSpeed" takes 1000 kbit/s without a word; one that holds something else
// is named.
TEST_F(CliWords, AMissingInterfaceSpeedTakesItsDefaultSilently)
{
    WriteText(dir / "one.log", "(1700000000.100000) can0 123#02\n");
    // Both a missing line and an empty "InterfaceSpeed=" give 1000 kbit/s silently; only
    // "InterfaceSpeed=9", a value outside 1-7, is warned about.
    for (const std::string speedLine : {"", "InterfaceSpeed=\n", "InterfaceSpeed=9\n"}) {
        SCOPED_TRACE(speedLine);
        const bool warned = speedLine == "InterfaceSpeed=9\n";
        WriteSettings("[InterfaceAdapterType]\nAdapter=Simulated Panel\n" + speedLine);
        for (const QStringList& args :
             {QStringList{"send", "123#01"}, QStringList{"replay", Path("one.log")},
              QStringList{"simulate", "--seconds", "0.2", "--device", FreeVirtualBusDevice()}}) {
            const Result r = Run(args);
            EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString() << "\n" << r.err;
            EXPECT_EQ(Contains(r.err, "no valid \"InterfaceSpeed\""), warned) << args.join(' ').toStdString() << "\n"
                                                                              << r.err;
        }
        const Result r = Run({"settings"});
        EXPECT_TRUE(Contains(r.out,
                             warned ? "speed    1000 kbit/s (code 7)  (default; \"InterfaceSpeed=9\" is not a "
                                      "speed code 1-7)\n"
                                    : "speed    1000 kbit/s (code 7)  (default)\n"))
            << r.out;
    }
}

// A wrong command line is one line on standard error: what is wrong, and where to read more.
TEST_F(CliWords, AWrongCommandLineIsOneLineThatPointsToTheHelp)
{
    // No .cfg or .log files exist here, so every case has to be refused on its command line alone,
    // before any file would be opened.
    WriteSettings("");
    struct Case {
        QStringList args;
        const char* line; // the whole line, or its start when it ends in "..."
        const char* command; // "" for relvane-cli's own options
    };
    const Case cases[] = {
        {{"send", "12G#00"}, "relvane-cli send: \"12G#00\": the identifier \"12G\" is not hexadecimal", "send"},
        {{"send", "123#0G"}, "relvane-cli send: \"123#0G\": the data \"0G\" is not hex byte pairs", "send"},
        {{"send"}, "relvane-cli send: missing argument (send ID#DATA ... [device options])", "send"},
        {{"show"}, "relvane-cli show: missing argument (show FILE.cfg [--json] [--no-path])", "show"},
        {{"show", "a.cfg", "b.cfg"},
         "relvane-cli show: unexpected argument b.cfg (show FILE.cfg [--json] [--no-path])",
         "show"},
        {{"show", "a.cfg", "--xml"}, "relvane-cli show: unknown option --xml", "show"},
        {{"hex", "a.cfg"}, "relvane-cli hex: option -o OUT.hex is required", "hex"},
        {{"dbc", "a.cfg", "-o"}, "relvane-cli dbc: option -o needs a value", "dbc"},
        {{"decode"}, "relvane-cli decode: missing argument (decode LOG [--config FILE.cfg] [--json])", "decode"},
        {{"monitor", "--filter", "060:7FG"}, "relvane-cli monitor: \"060:7FG\" is not a filter: ...", "monitor"},
        {{"replay", "x.log", "--rate", "0"},
         "relvane-cli replay: --rate takes a positive number (2 = twice as fast)",
         "replay"},
        {{"replay", "x.log", "--filter", "800"}, "relvane-cli replay: \"800\" is not a filter: ...", "replay"},
        {{"leds", "0x1000000", "0"}, "relvane-cli leds: GREENMASK must be a number from 0 to 0xFFFFFF", "leds"},
        {{"read", "-o", "x.cfg", "--speed", "9"}, "relvane-cli read: --speed: unknown bit rate '9'; give ...", "read"},
        {{"reset", "--adapter", "vector"}, "relvane-cli reset: --adapter: unknown adapter 'vector'; ...", "reset"},
        {{"firmware", "x.bin", "--product", "PXU3"}, "relvane-cli firmware: --product takes PXU1 or PXU2", "firmware"},
        {{"watch", "--seconds", "x"}, "relvane-cli watch: --seconds takes a positive number", "watch"},
        {{"settings", "speed=100k"}, "relvane-cli settings: speed=100k: unknown bit rate; give ...", "settings"},
        {{"simulate", "--product", "PXU9"},
         "relvane-cli simulate: unknown product \"PXU9\" (PXU1, PXU2 or KLB)",
         "simulate"},
        {{"set", "a.cfg", "speed"}, "relvane-cli set: \"speed\" is not NAME=VALUE", "set"},
        {{"set", "a.cfg", "can.speed=250k", "--output="}, "relvane-cli set: option -o needs a file name", "set"},
        {{"diff", "-", "-"}, "relvane-cli diff: standard input (-) can be only one of the two files", "diff"},
        {{"build", "a.json"}, "relvane-cli build: option -o FILE.cfg is required", "build"},
        {{"frobnicate"}, "relvane-cli: unknown command 'frobnicate'", ""},
        {{"--bogus", "show"}, "relvane-cli: unknown option --bogus", ""},
        {{"show", "--settings"}, "relvane-cli: option --settings needs a value", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        // For command "send", `end` is "; see relvane-cli send --help\n"; for relvane-cli's own
        // options (empty command) it is "; see relvane-cli --help\n".
        const std::string end = std::string("; see relvane-cli ") + c.command + (*c.command ? " " : "") + "--help\n";
        std::string start = c.line;
        // A line ending in "..." is checked only as a prefix, with the dots cut off. Any other
        // line gets `end` appended, so that line is the whole expected message.
        const bool prefix = start.size() > 3 && start.compare(start.size() - 3, 3, "...") == 0;
        if (prefix)
            start.resize(start.size() - 3);
        else
            start += end;
        // Exactly one newline, together with the start and end checks, pins full lines exactly and
        // keeps prefix lines to a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // rfind with position 0 finds `start` only at the very beginning, which makes this a
        // starts-with test.
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.size() >= end.size() && r.err.compare(r.err.size() - end.size(), end.size(), end) == 0)
            << r.err;
    }
}

// Every count is written with its noun in the singular for one.
TEST_F(CliWords, OneFrameIsOneFrame)
{
    // The Simulated Panel adapter lets replay run without a virtual bus, and the summary names it.
    WriteSettings("[InterfaceAdapterType]\nAdapter=Simulated Panel\nInterfaceSpeed=7\n");
    WriteText(dir / "one.log", "(1700000000.100000) can0 123#02\n");
    Result r = Run({"replay", Path("one.log")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One frame gives "1 frame" and two give "2 frames", so the noun follows the count.
    EXPECT_TRUE(Contains(r.err, "relvane-cli replay: sent 1 frame (built-in simulated panel")) << r.err;
    WriteText(dir / "two.log", "(1700000000.100000) can0 123#02\n(1700000000.100100) can0 123#03\n");
    r = Run({"replay", Path("two.log")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "relvane-cli replay: sent 2 frames (built-in simulated panel")) << r.err;
}

} // namespace
