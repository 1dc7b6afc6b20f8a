// relvane-cli's file commands, run as a separate program: outputs, exit codes and messages.
#include "config/config_file.h"
#include "config/hex_export.h"
#include "cli/cli_file_fixture.h"
#include "config/test_support.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace {

using namespace testsupport;
using namespace clitest;

// Drives relvane-cli as a separate process through the fixture's Run and checks its exit codes,
// stdout and stderr for help and for the defaults, show, check and hex commands. Each test builds
// input files in the fixture's directory with the in-process config helpers, runs the program, and
// compares what it wrote byte for byte or text for text against those same helpers. Across the
// tests, 2 marks a usage error, 1 a refused overwrite or a file that check rejects, and 5 a file
// that defaults or hex could not open, read or save. SetUp writes the settings file before every
// test, so panel type indices resolve to the device names listed there.
class CliFileCommands : public CCliFileFixture {
protected:
    void SetUp() override
    {
        // Type 0 is "Eight Switch" with 8 switches and type 1 is "Twenty" with 20; the show test
        // expects typeName "Twenty" for index 1, and the defaults test relies on type 0's count of
        // 8.
        WriteSettings("[Devices]\nDeviceName0=Eight Switch\nDevNumSwit0=8\nDeviceName1=Twenty\nDevNumSwit1=20\n");
    }
};

TEST_F(CliFileCommands, HelpAndUsageErrors)
{
    Result r = Run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Streaming the usage string into the failure message names the line missing from --help's
    // output.
    for (const char* usage : {"defaults -o FILE.cfg", "show FILE.cfg [--json]", "check FILE.cfg",
                              "hex FILE.cfg -o OUT.hex [--reduced]", "--settings FILE", "--yes"})
        EXPECT_TRUE(Contains(r.out, usage)) << usage;

    // --help after a command still prints the general usage and exits 0.
    r = Run({"hex", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.out, "usage: relvane-cli")) << r.out;

    struct Case {
        QStringList args;
        const char* message;
    };
    // Each command line must fail with exit code 2 and put its message on stderr; an empty
    // argument list prints usage but still counts as an error.
    const Case cases[] = {
        {{}, "usage: relvane-cli"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"show"}, "missing argument"},
        {{"show", "a.cfg", "b.cfg"}, "unexpected argument b.cfg"},
        {{"show", "a.cfg", "--xml"}, "unknown option --xml"},
        {{"defaults"}, "option -o FILE.cfg is required"},
        {{"hex", "a.cfg", "-o"}, "option -o needs a value"},
    };
    for (const Case& c : cases) {
        r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
}

TEST_F(CliFileCommands, DefaultsWritesTheDefaultImageAndNeverOverwritesUnasked)
{
    // out names the same file that Run receives through Path, so the test can read what the
    // program wrote.
    const std::string out = dir / "d.cfg";
    Result r = Run({"defaults", "-o", Path("d.cfg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ConfigImage want = Defaults();
    // The written file must equal the whole config block of the in-process defaults, byte for
    // byte.
    EXPECT_EQ(ReadBytes(out), std::vector<std::uint8_t>(want.ConfigBlock.begin(), want.ConfigBlock.end()));
    // With DevNumSwit0=8 from SetUp, the compared value is 0xFF, the eight low bits set.
    EXPECT_EQ(cfg::SwitchMap(want, 8, 0), 0xFF); // the settings' count of type 0 took effect
    EXPECT_TRUE(Contains(r.err, "Data saved"));

    // An existing output is refused without --yes and stays as it was.
    WriteBytes(out, {1, 2, 3});
    // The second run finds the three-byte file and, without --yes, exits 1 and leaves it as it
    // was.
    r = Run({"defaults", "-o", Path("d.cfg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "File already exists. Overwrite file?")) << r.err;
    EXPECT_EQ(ReadBytes(out), (std::vector<std::uint8_t>{1, 2, 3}));
    // --yes goes before the command and --output is the long form of -o; the overwrite restores a
    // full-size block.
    r = Run({"--yes", "defaults", "--output", Path("d.cfg")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(out).size(), kConfigBlockSize);

    // The parent directory does not exist, so opening fails with errno 2 and the exit code is 5
    // rather than the 1 of a refused overwrite.
    r = Run({"defaults", "-o", Path("missing/d.cfg")});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "Error opening file - returned 2 (No such file or directory)")) << r.err;
}

TEST_F(CliFileCommands, ShowDecodesEveryField)
{
    ConfigImage image = Defaults();
    cfg::SetPanelName(image, "Dash left");
    cfg::SetPanelTypeIndex(image, 1);
    cfg::SetPanelAutoDetect(image, true);
    cfg::SetLatching(image, 2, true);
    cfg::SetMaxPosition(image, 2, 3);
    cfg::SetGreenLedSource(image, 2, 4);
    cfg::SetPressTime(image, 2, 15);
    // Stored values differ from shown ones: group index 6 is reported as group 7, and press time
    // 15 as 1500 ms.
    cfg::SetGroupIndex(image, 2, 6);
    cfg::SetAllowNoSelection(image, 2, false);
    cfg::SetExportValue(image, 2, 5, 65535);
    cfg::SetLedSwitch(image, 4);
    cfg::SetCanSpeedIndex(image, 0);
    // The stored ID carries the 29-bit flag, which show reports as is29Bit true in JSON and
    // "(29-bit)" in text.
    SetPanelId(image, cfg::kLegacyReceiveId2, cfg::MakeStoredId(0x18FF0010, true));
    cfg::SetDestinationId(image, 7, cfg::MakeStoredId(0x123, false));
    cfg::SetExportOnChange(image, 7, true);
    cfg::SetExportPeriodMs(image, 7, 250);
    cfg::SetFormatCode(image, 7, 3, 6);
    cfg::SetValueIndex(image, 7, 3, 3);
    cfg::SetPxu2Level(image, cfg::kPxu2AltEl, 77);
    // Sums are made valid first so that only the flip below breaks one: checksumV0 stays valid,
    // checksumV1 does not, and show still exits 0.
    UpdateChecksums(image);
    image.ConfigBlock[1500] ^= 1; // checksumV1 no longer matches
    WriteImage("s.cfg", image);

    Result r = Run({"show", Path("s.cfg"), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QJsonParseError error{};
    // The parse error is kept so a malformed output fails with the raw text attached.
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
    // Switch 2, export 7 and CAN id entry 3 are the entries changed above; entry 3 is the legacy
    // receive ID 2.
    const QJsonObject sw = json["switches"].toArray()[2].toObject();
    const QJsonObject exp = json["exports"].toArray()[7].toObject();
    const QJsonObject id = json["can"].toObject()["ids"].toArray()[3].toObject();
    const QJsonObject sums = json["checksums"].toObject();
    // Each pair is actual then expected; QJsonValue() is JSON null, used where show reports a
    // field as not applicable.
    const std::pair<QJsonValue, QJsonValue> fields[] = {
        {json["layout"], "full"},
        {json["panel"].toObject()["name"], "Dash left"},
        {json["panel"].toObject()["typeName"], "Twenty"},
        {json["panel"].toObject()["autoDetect"], true},
        {sw["mode"], "Latch"},
        {sw["maxPosition"], 3},
        {sw["greenLedText"], "Leg Rx ID 2"},
        {sw["pressTimeMs"], 1500},
        {sw["group"], 7},
        {sw["allowNoSelection"], false},
        {sw["exportValues"].toArray()[5], 65535},
        {json["switches"].toArray()[9].toObject()["switchMap"].toArray()[0], QJsonValue()}, // N/A
        {json["levels"].toObject()["ledSwitch"], 4},
        {json["levels"].toObject()["elSwitch"], QJsonValue()},
        {json["can"].toObject()["speed"], "Disabled"},
        {id["name"], "Legacy Receive ID 2"},
        {id["id"], 0x18FF0010},
        {id["is29Bit"], true},
        {exp["destinationId"], 0x123},
        {exp["onChange"], true},
        {exp["periodMs"], 250},
        {exp["bytes"].toArray()[3].toObject()["formatText"], "Analogue  Value LSB"},
        {exp["bytes"].toArray()[3].toObject()["valueText"], "Battery Voltage"},
        {json["pxu2Levels"].toObject()["altEl"], 77},
        {sums["checksumV0"].toObject()["valid"], true},
        {sums["checksumV1"].toObject()["valid"], false},
    };
    // The index in the failure message identifies which pair differs.
    for (std::size_t i = 0; i < std::size(fields); ++i)
        EXPECT_EQ(fields[i].first, fields[i].second) << "field " << i;

    // In text mode the LED switch stored as 4 appears as "05", while the JSON above gives 4.
    r = Run({"show", Path("s.cfg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* part :
         {"Panel type:     1 \"Twenty\"", "Legacy Receive ID 2: 0x18FF0010 (29-bit)", "Receive ID 1:        0x790",
          "LED Switch:            05 \"Switch  num  05\"", "Speed:      Disabled",
          "byte 3: Analogue  Value LSB / Battery Voltage", "checksumV0: stored", "checksumV1: stored", "INVALID"})
        EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;

    // A reduced file: only checksumV0 applies.
    WriteImage("r.cfg", Defaults(), kReducedConfigSize);
    // A file of kReducedConfigSize bytes is decoded as the reduced layout, where checksumV1 is
    // marked as not applying.
    r = Run({"show", Path("r.cfg"), "--json"});
    const QJsonObject reduced = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(reduced["layout"], "reduced");
    EXPECT_EQ(reduced["checksums"].toObject()["checksumV1"].toObject()["applies"], false);

    // --no-path: the same configuration at two places shows the same text (git's textconv).
    WriteImage("copy.cfg", Defaults(), kConfigBlockSize);
    WriteImage("other.cfg", Defaults(), kConfigBlockSize);
    // The two files differ only in name, so equal outputs show --no-path drops the path while the
    // header keeps the size and layout.
    const Result a = Run({"show", Path("copy.cfg"), "--no-path"});
    const Result b = Run({"show", Path("other.cfg"), "--no-path"});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_TRUE(Contains(a.out, "File: (1624 bytes, full layout)")) << a.out;
    EXPECT_FALSE(Contains(a.out, "copy.cfg")) << a.out;
}

TEST_F(CliFileCommands, CheckLengthsAndChecksums)
{
    const ConfigImage good = Defaults();
    ConfigImage badV1 = good;
    // Byte 700 lies beyond the 628-byte reduced layout, so flipping it breaks only checksumV1;
    // byte 100 lies inside it and breaks checksumV0.
    badV1.ConfigBlock[700] ^= 0xFF;
    ConfigImage badV0 = good;
    badV0.ConfigBlock[100] ^= 0xFF;
    // long.cfg is the full block plus one byte, 1625 in all; check accepts it with exit 0.
    std::vector<std::uint8_t> longer(good.ConfigBlock.begin(), good.ConfigBlock.end());
    longer.push_back(0x55);
    WriteBytes(dir / "long.cfg", longer);

    struct Case {
        const char* name;
        const ConfigImage* image;
        std::size_t size;
        int exitCode;
        const char* err;
    };
    // Only 1624, 628 and the 1625-byte file pass; 627, 629 and 0 bytes fail against the expected
    // 1624, and a missing file exits 1 under check, not 5.
    const Case cases[] = {
        {"good.cfg", &good, 1624, 0, ""},
        {"v1.cfg", &badV1, 1624, 1, "checksumV1 is invalid"},
        {"v0.cfg", &badV0, 1624, 1, "checksumV0 is invalid"},
        {"reduced.cfg", &good, 628, 0, ""},
        {"reduced-v1.cfg", &badV1, 628, 0, ""}, // byte 700 is not in a 628-byte file
        {"reduced-v0.cfg", &badV0, 628, 1, "checksumV0 is invalid"},
        {"short.cfg", &good, 627, 1, "Error reading file - read 627 bytes but expected 1624 bytes"},
        {"629.cfg", &good, 629, 1, "Error reading file - read 629 bytes but expected 1624 bytes"},
        {"empty.cfg", &good, 0, 1, "Error reading file - read 0 bytes but expected 1624 bytes"},
        {"long.cfg", nullptr, 1625, 0, ""},
        {"missing.cfg", nullptr, 0, 1, "Error opening file - returned 2 (No such file or directory)"},
    };
    for (const Case& c : cases) {
        // Cases without an image are either written above (long.cfg) or deliberately absent
        // (missing.cfg).
        if (c.image)
            WriteImage(c.name, *c.image, c.size);
        const Result r = Run({"check", Path(c.name)});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.out << r.err;
        EXPECT_TRUE(Contains(r.err, c.err)) << c.name << ": " << r.err;
        if (c.exitCode == 0) {
            EXPECT_TRUE(Contains(r.out, "checksumV0")) << r.out;
            // The checksumV1 line appears on stdout for the 1624- and 1625-byte files but not for
            // the 628-byte one.
            EXPECT_EQ(Contains(r.out, "checksumV1"), c.size != 628) << r.out;
        }
    }
}

TEST_F(CliFileCommands, HexRecomputesChecksumsAndExports)
{
    ConfigImage image = Defaults();
    cfg::SetPanelName(image, "stale sums");
    cfg::SetConfigVersion(image, 1);
    // The file keeps the checksums from before the edits, while the in-memory image is then
    // updated, so a matching hex proves the command recomputes them.
    WriteImage("in.cfg", image); // checksums not updated after the change
    UpdateChecksums(image);

    Result r = Run({"hex", Path("in.cfg"), "-o", Path("full.hex")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The expected text has no admin block and the full 1624-byte configuration.
    EXPECT_EQ(ReadText(dir / "full.hex"), BuildHexText(image, false, kConfigBlockSize));
    // No one answered the version question: the line says what the option decided.
    EXPECT_TRUE(
        Contains(r.err, "Is target firmware 0.11 or later -> 1624 bytes (--reduced not given: 0.11 or later)\n"))
        << r.err;
    // No prompt answer is printed, only the decision taken from the option.
    EXPECT_FALSE(Contains(r.err, "-> Yes")) << r.err;

    r = Run({"hex", Path("in.cfg"), "-o", Path("reduced.hex"), "--reduced"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The same input with --reduced must match the 628-byte export.
    EXPECT_EQ(ReadText(dir / "reduced.hex"), BuildHexText(image, false, kReducedConfigSize));
    EXPECT_TRUE(Contains(r.err, "Is target firmware 0.11 or later -> 628 bytes (--reduced given: before 0.11)\n"))
        << r.err;
    EXPECT_FALSE(Contains(r.err, "-> No")) << r.err;

    // Admin block from a file.
    ConfigImage withAdmin = image;
    adm::SetSerialNumber(withAdmin, "SN-7");
    adm::SetHardwareVersion(withAdmin, 3);
    // admin.bin holds only the admin block; the sums are updated afterwards so the expected hex,
    // built with the admin flag set, carries valid checksums.
    WriteBytes(dir / "admin.bin", {withAdmin.AdminBlock.begin(), withAdmin.AdminBlock.end()});
    UpdateChecksums(withAdmin);
    r = Run({"hex", Path("in.cfg"), "-o", Path("admin.hex"), "--admin", Path("admin.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(dir / "admin.hex"), BuildHexText(withAdmin, true, kConfigBlockSize));
    WriteBytes(dir / "short.bin", {1, 2, 3});
    // A three-byte admin file is shorter than the 24-byte admin block, which is a read failure
    // with exit 5.
    r = Run({"hex", Path("in.cfg"), "-o", Path("x.hex"), "--admin", Path("short.bin")});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "read 3 bytes but expected 24 bytes")) << r.err;

    // Existing output: refused without --yes, replaced with it.
    const std::string before = ReadText(dir / "reduced.hex");
    // reduced.hex now holds the reduced export; the refusal must leave it unchanged.
    r = Run({"hex", Path("in.cfg"), "-o", Path("reduced.hex")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "File already exists. Overwrite file? -> No")) << r.err;
    EXPECT_EQ(ReadText(dir / "reduced.hex"), before);
    // -y is the short form of --yes; without --reduced the replacement is the full-size export.
    r = Run({"hex", Path("in.cfg"), "-o", Path("reduced.hex"), "-y"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(dir / "reduced.hex"), BuildHexText(image, false, kConfigBlockSize));

    // Failures: unreadable input, unwritable output; nothing is left behind.
    r = Run({"hex", Path("nothing.cfg"), "-o", Path("n.hex")});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "Error opening file - returned 2 (No such file or directory)")) << r.err;
    r = Run({"hex", Path("in.cfg"), "-o", Path("gone/n.hex")});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(Contains(r.err, "File saving error: Error opening file - returned 2 (No such file or directory)"))
        << r.err;
    // The failed run with the unreadable input left no n.hex behind in the directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "n.hex"));
}

} // namespace
