// relvane-cli diff, set and build, run as a separate program: show --json and build reproduce
// every byte, set applies the pages' checks, diff names the fields that differ.
#include "config/config_bytes.h"
#include "config/config_fields.h"
#include "config/config_file.h"
#include "cli/cli_file_fixture.h"
#include "config/field_edges.h"
#include "config/page_rules.h"
#include "config/test_support.h"
#include "config/text_format.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

using namespace testsupport;
using namespace clitest;

// Every test writes its inputs into dir and reads the program's outputs back from there, so each
// Run sees only the files that the test itself made.
class CliEditCommands : public CCliFileFixture {
protected:
    // Names panel type 0 "Eight Switch" in the settings, which is the text that set's
    // panel.type=Eight Switch turns into type index 0.
    void SetUp() override { WriteSettings("[Devices]\nDeviceName0=Eight Switch\nDevNumSwit0=8\n"); }

    // Loads a full-size file written by the program into an image that can be compared with one
    // built by the cfg setters; reduced files are compared through ReadBytes instead.
    ConfigImage ReadImage(const std::string& name) const
    {
        const std::vector<std::uint8_t> bytes = ReadBytes(dir / name);
        // A file of any other size is reported here, so a mismatch shows up as a size failure
        // rather than only as differing bytes.
        EXPECT_EQ(bytes.size(), kConfigBlockSize) << name;
        ConfigImage image;
        // Copies at most kConfigBlockSize bytes, so a long file cannot overrun the block; with a
        // short file the rest of the block keeps what a fresh ConfigImage holds.
        std::copy_n(bytes.begin(), std::min(bytes.size(), kConfigBlockSize), image.ConfigBlock.begin());
        return image;
    }

    // show --json of `name` into `name`.json, then build it into `name`.built.
    Result RoundTrip(const std::string& name) const
    {
        // A failure of show is reported but does not stop the build, so a broken show shows up as
        // two failures rather than as a crash.
        const Result shown = Run({"show", Path(name), "--json"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        // The temporary ofstream is destroyed at the end of this statement, which closes and
        // flushes the JSON file before build reads it.
        std::ofstream(dir / (name + ".json")) << shown.out;
        // The caller checks build's exit code and its "not used" warnings; the built bytes are in
        // name.built, next to the input they must equal.
        return Run({"build", Path(name + ".json"), "-o", Path(name + ".built")});
    }

    QJsonObject ShowJson(const std::string& name) const
    {
        // A malformed or empty output parses to an empty object, so a failing show makes the later
        // key lookups come back empty instead of throwing.
        return QJsonDocument::fromJson(QByteArray::fromStdString(Run({"show", Path(name), "--json"}).out)).object();
    }

    void WriteJson(const std::string& name, const QJsonObject& object) const
    {
        // As in RoundTrip, the temporary stream is flushed at the end of the statement, before the
        // next Run can read the file.
        std::ofstream(dir / name) << QJsonDocument(object).toJson().toStdString();
    }
};

// ---- build: the reverse of show --json ----------------------------------------------------------

TEST_F(CliEditCommands, ShowJsonThenBuildGivesTheSameBytes)
{
    // The defaults at full length and cut to kReducedConfigSize, so build has to reproduce both
    // file lengths.
    WriteImage("default.cfg", Defaults());
    // The third argument truncates the written file; show reports the shorter layout, and build
    // must write exactly that many bytes back.
    WriteImage("reduced.cfg", Defaults(), kReducedConfigSize);

    // Random images: every byte, bytes after a name's NUL, names without a NUL and invalid
    // checksums included; one with valid checksums too. The CAN-Bus identifiers are random within
    // their width (build refuses others, as the page does).
    std::mt19937 random(20261212);
    // Overwrites every panel identifier with a random one of a random width, so the random bytes
    // never hold an identifier that build would refuse.
    const auto randomIds = [&random](ConfigImage& image) {
        for (int k = 0; k < kPanelIdCount; ++k) {
            // Picks the width first and then masks the random value to it: 0x7FF for 11 bits and
            // 0x1FFFFFFF for 29 bits.
            const bool is29Bit = random() % 2 != 0;
            SetPanelId(image, k, cfg::MakeStoredId(random() & (is29Bit ? 0x1FFFFFFFu : 0x7FFu), is29Bit));
        }
    };
    // The two default images come first; the random ones are appended with the names that the loop
    // below reads back.
    std::vector<std::string> names{"default.cfg", "reduced.cfg"};
    // Six random full-size images; every byte is random apart from the identifiers, so names may
    // lack a NUL and may hold bytes after one.
    for (int n = 0; n < 6; ++n) {
        ConfigImage image;
        for (std::uint8_t& b : image.ConfigBlock)
            b = static_cast<std::uint8_t>(random());
        randomIds(image);
        // Only the first random image gets valid checksums. The others keep random checksum bytes,
        // which the byte comparison below requires build to write back unchanged, not recompute.
        if (n == 0)
            UpdateChecksums(image);
        names.push_back("random" + std::to_string(n) + ".cfg");
        WriteImage(names.back(), image);
    }
    // A random image written at the reduced size, which also covers random bytes in the shorter
    // layout.
    ConfigImage reducedRandom;
    for (std::uint8_t& b : reducedRandom.ConfigBlock)
        b = static_cast<std::uint8_t>(random());
    randomIds(reducedRandom);
    names.push_back("reduced-random.cfg");
    WriteImage(names.back(), reducedRandom, kReducedConfigSize);

    // Each image goes through show --json and then build, and the built file must match the input
    // byte for byte.
    for (const std::string& name : names) {
        const Result built = RoundTrip(name);
        EXPECT_EQ(built.exitCode, 0) << name << ": " << built.err;
        // A document made by show holds no value that build leaves unused, so any such warning
        // means show and build disagree about a field.
        EXPECT_FALSE(Contains(built.err, "not used")) << name << ": " << built.err;
        EXPECT_EQ(ReadBytes(dir / (name + ".built")), ReadBytes(dir / name)) << name;
    }

    // The unused ranges are carried as hexadecimal, keyed by their offset.
    const QJsonObject json = ShowJson("random1.cfg");
    // The unused range at offset 1228 is 394 bytes long, so its hexadecimal string has 788 digits,
    // two for each byte.
    EXPECT_EQ(json["unused"].toObject()["1228"].toString().size(), 2 * 394);
    // A random switch name is not a plain NUL-terminated text, so show carries its raw bytes in
    // nameBytes; the default names are plain and get no nameBytes.
    EXPECT_TRUE(json["switches"].toArray()[0].toObject().contains("nameBytes"));
    EXPECT_FALSE(ShowJson("default.cfg")["switches"].toArray()[0].toObject().contains("nameBytes"));
}

// Every field of the table at its lowest and at its highest value: show --json and build give the
// same bytes, and each named field reads its value back from the built file. One past the highest
// value is refused with the field's path and range, and nothing is written.
TEST_F(CliEditCommands, EveryFieldAtItsEdgesSurvivesShowJsonAndBuild)
{
    // Two passes: every field at its minimum, then every field at its maximum.
    for (const bool high : {false, true}) {
        // Words first (table order), then the named fields inside them.
        ConfigImage image = Defaults();
        // Table order puts each word before the named fields inside it, so the fields written
        // after a word overwrite its bits with their own edge values.
        for (const fields::Field& field : fields::Table()) {
            // Fields without a value of their own are skipped, because there is nothing to set or
            // read back.
            if (!HasValue(field))
                continue;
            for (const fields::Place& at : fields::Places(field))
                field.put(image, at, EdgeValue(field, high));
        }
        // Valid checksums mean the built file is compared against a well-formed image, not one
        // that build would carry unchanged anyway.
        UpdateChecksums(image);
        const std::string name = high ? "high.cfg" : "low.cfg";
        WriteImage(name, image);
        const Result built = RoundTrip(name);
        // ASSERT stops this pass, because a failed build leaves no built file to read back.
        ASSERT_EQ(built.exitCode, 0) << name << ": " << built.err;
        EXPECT_FALSE(Contains(built.err, "not used")) << built.err;
        EXPECT_EQ(ReadBytes(dir / (name + ".built")), ReadBytes(dir / name)) << name;
        const ConfigImage back = ReadImage(name + ".built");
        for (const fields::Field& field : fields::Table()) {
            // Words are skipped on read-back: their named fields overwrote them, so a word no
            // longer holds its own edge value.
            if (!HasValue(field) || field.kind == fields::Kind::Word)
                continue;
            for (const fields::Place& at : fields::Places(field))
                EXPECT_EQ(field.get(back, at), EdgeValue(field, high)) << fields::Expand(field.path, field.scope, at);
        }
    }

    // The low-edge document is the base, so one field at a time can be pushed past its maximum
    // while every other value stays valid.
    const QJsonObject base = ShowJson("low.cfg");
    for (const fields::Field& field : fields::Table()) {
        // Only numbers, words and identifiers are refused with a numeric range; the other kinds
        // are left to their own tests.
        if (field.kind != fields::Kind::Number && field.kind != fields::Kind::Word && field.kind != fields::Kind::Id)
            continue;
        // The first place of the field: its path with every "#" 1 and every "*" 0.
        const std::string path = fields::Expand(field.path, field.scope, {});
        // Each field edits a fresh copy of the base, so earlier edits never leak into later cases.
        QJsonValue document = base;
        // QJsonValue, QJsonArray and QJsonObject are values, so changing a nested leaf means
        // rebuilding every level on the way down and handing each rebuilt level back to its
        // parent.
        std::function<QJsonValue(const QJsonValue&, const QStringList&)> edit = [&](const QJsonValue& node,
                                                                                    const QStringList& keys) {
            // All keys have been used up: this is the leaf, and it becomes one step past the
            // maximum. With max 255 and step 1, for example, that is 256.
            if (keys.isEmpty())
                return QJsonValue(static_cast<qint64>(field.max + field.step));
            const QStringList rest = keys.mid(1);
            bool isIndex = false;
            // A numeric key indexes an array only when the node is an array; numeric keys of an
            // object, such as the offsets under "unused", stay object keys.
            const int index = keys[0].toInt(&isIndex);
            if (isIndex && node.isArray()) {
                QJsonArray array = node.toArray();
                array[index] = edit(array[index], rest);
                return QJsonValue(array);
            }
            // A missing key gives an undefined value whose toObject is empty, so the edit creates
            // the path instead of failing.
            QJsonObject object = node.toObject();
            object[keys[0]] = edit(object[keys[0]], rest);
            return QJsonValue(object);
        };
        // The JSON keys of the first place: the first entry and the first slot of each array.
        QStringList keys = QString::fromLatin1(field.path).split('.');
        // "#" and "*" become "0" because JSON arrays count from 0, while the expanded path counts
        // entries from 1. A path shaped like exports.#.bytes.*.value gives the keys exports, 0,
        // bytes, 0, value and the reported path exports.1.bytes.0.value.
        for (QString& key : keys)
            if (key == "#" || key == "*")
                key = "0";
        document = edit(document, keys);
        WriteJson("over.json", document.toObject());
        const Result r = Run({"build", Path("over.json"), "-o", Path("over.cfg")});
        // Exit code 1 marks a refused document, as opposed to 2 for a bad command line.
        EXPECT_EQ(r.exitCode, 1) << path;
        // The message gives the value that was refused and the field's own range, using the same
        // min, max and step that the table holds.
        EXPECT_TRUE(Contains(r.err,
                             FormatText("relvane-cli build: %s: %lld does not fit (%lld to %lld)", path.c_str(),
                                        field.max + field.step, field.min, field.max)))
            << r.err;
        // A refused build must not leave a partial output file behind.
        EXPECT_FALSE(std::filesystem::exists(dir / "over.cfg")) << path;
    }
}

TEST_F(CliEditCommands, BuildTakesAPartialDocumentAndReportsValuesItDidNotUse)
{
    WriteImage("default.cfg", Defaults());
    // Starts from show's own document of the defaults, so only the edited keys differ from what
    // build would reproduce anyway.
    QJsonObject json = ShowJson("default.cfg");
    QJsonArray switches = json["switches"].toArray();
    // Index 2 of the array is switch entry 3, which is why the warnings below name switches.3.
    QJsonObject third = switches[2].toObject();
    third["mode"] = "Latch"; // switchFlags still says Moment: the named value wins
    third["greenLedText"] = "Rx ID 2"; // a description only
    switches[2] = third;
    json["switches"] = switches;
    WriteJson("edited.json", json);
    Result r = Run({"build", Path("edited.json"), "-o", Path("edited.cfg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The document's switchFlags says 1, but with mode Latch the built word is 65: the named
    // mode's bit is set on top of the word, and the word as written is reported as unused.
    EXPECT_TRUE(Contains(r.err, "switches.3.switchFlags: 1 is not used; the built file gives 65")) << r.err;
    EXPECT_TRUE(Contains(r.err, "switches.3.greenLedText: \"Rx ID 2\" is not used")) << r.err;
    // The expected image changes only the latching of switch index 2, so the description text
    // leaves the built bytes alone.
    ConfigImage expected = Defaults();
    cfg::SetLatching(expected, 2, true);
    UpdateChecksums(expected);
    EXPECT_EQ(ReadImage("edited.cfg").ConfigBlock, expected.ConfigBlock);

    // Fields left out keep the defaults.
    WriteJson("small.json",
              QJsonObject{{"panel", QJsonObject{{"name", "Car 7"}}},
                          {"switches", QJsonArray{QJsonObject{}, QJsonObject{{"name", "Wipers"}}}}});
    // The first switch is an empty object and keeps its defaults; the second only renames switch
    // index 1.
    r = Run({"build", Path("small.json"), "-o", Path("small.cfg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expected = Defaults();
    cfg::SetPanelName(expected, "Car 7");
    cfg::SetSwitchName(expected, 1, "Wipers");
    UpdateChecksums(expected);
    EXPECT_EQ(ReadImage("small.cfg").ConfigBlock, expected.ConfigBlock);

    // A reduced document writes 628 bytes; what lies beyond them is reported as not used.
    WriteImage("reduced.cfg", Defaults(), kReducedConfigSize);
    // The document of a reduced file still lists exports, but their bytes lie beyond the 628 bytes
    // that a reduced document writes.
    json = ShowJson("reduced.cfg");
    QJsonArray exports = json["exports"].toArray();
    QJsonObject first = exports[0].toObject();
    // 0x7E5 is 2021 in decimal, which is the number the warning prints.
    first["destinationId"] = 0x7E5;
    exports[0] = first;
    json["exports"] = exports;
    WriteJson("reduced.json", json);
    r = Run({"build", Path("reduced.json"), "-o", Path("reduced.built")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The edit is reported as unused rather than refused, and build still succeeds.
    EXPECT_TRUE(Contains(r.err, "exports.1.destinationId: 2021 is not used")) << r.err;
    // Nothing was written past byte 627, so the built file equals the reduced input.
    EXPECT_EQ(ReadBytes(dir / "reduced.built"), ReadBytes(dir / "reduced.cfg"));
}

TEST_F(CliEditCommands, BuildRefusesWhatCannotBeStoredAndWritesNothing)
{
    WriteImage("default.cfg", Defaults());
    // Every case edits a copy of this document, so each refusal comes from its one edit alone.
    const QJsonObject base = ShowJson("default.cfg");
    // Each edit of the document, and the start of the refusal.
    const std::vector<std::pair<std::function<void(QJsonObject&)>, std::string>> cases = {
        {[](QJsonObject& j) { j["colour"] = 1; }, "colour: unknown field"},
        {[](QJsonObject& j) {
             // toArray and toObject return copies, so the changed entry has to be stored back into
             // the array and the array back into the document.
             QJsonArray s = j["switches"].toArray();
             QJsonObject o = s[2].toObject();
             // Sixteen characters, one more than the 15 that a name may hold.
             o["name"] = "Sixteen letters!";
             s[2] = o;
             j["switches"] = s;
         },
         "switches.3.name: longer than 15 characters"},
        {[](QJsonObject& j) {
             QJsonArray s = j["switches"].toArray();
             QJsonObject o = s[3].toObject();
             // Position 8 cannot be stored; set refuses the same value as not an item of its list.
             o["maxPosition"] = 8;
             s[3] = o;
             j["switches"] = s;
         },
         "switches.4.maxPosition: 8 does not fit"},
        {[](QJsonObject& j) {
             QJsonArray s = j["switches"].toArray();
             QJsonObject o = s[0].toObject();
             // build requires press times that are multiples of 100, whereas set rounds 150 down
             // to one step.
             o["pressTimeMs"] = 150;
             s[0] = o;
             j["switches"] = s;
         },
         "switches.1.pressTimeMs: not a multiple of 100"},
        {[](QJsonObject& j) {
             QJsonObject can = j["can"].toObject();
             QJsonArray ids = can["ids"].toArray();
             QJsonObject id = ids[1].toObject();
             // 2^31 is written as a double because it does not fit in a 32-bit int; the refusal
             // still prints it as a whole number.
             id["id"] = 2147483648.0;
             ids[1] = id;
             can["ids"] = ids;
             j["can"] = can;
         },
         "can.ids.2.id: 2147483648 does not fit"},
        // The CAN-Bus page's width rule: an 11-bit 0x800 and a 29-bit 0x20000000 are refused.
        {[](QJsonObject& j) {
             QJsonObject can = j["can"].toObject();
             QJsonArray ids = can["ids"].toArray();
             QJsonObject id = ids[0].toObject();
             // 0x800 is one past the 11-bit maximum of 0x7FF.
             id["id"] = 0x800;
             id["is29Bit"] = false;
             ids[0] = id;
             can["ids"] = ids;
             j["can"] = can;
         },
         "can.ids.1.id: Error in CAN ID exceeds max value"},
        {[](QJsonObject& j) {
             QJsonObject can = j["can"].toObject();
             QJsonArray ids = can["ids"].toArray();
             QJsonObject id = ids[5].toObject();
             // 0x20000000 is one past the 29-bit maximum of 0x1FFFFFFF.
             id["id"] = 0x20000000;
             id["is29Bit"] = true;
             ids[5] = id;
             can["ids"] = ids;
             j["can"] = can;
         },
         "can.ids.6.id: Error in CAN ID exceeds max value"},
        {[](QJsonObject& j) {
             QJsonObject u = j["unused"].toObject();
             // "00" is one byte, where the unused range at offset 18 holds two bytes, that is four
             // hex digits.
             u["18"] = "00";
             j["unused"] = u;
         },
         "unused.18: not 2 bytes in hexadecimal"},
        {[](QJsonObject& j) {
             // Replaces the whole switches list with one entry; 65535 is the highest export value
             // that set accepts, so 65536 is one past it.
             j["switches"] = QJsonArray{QJsonObject{{"exportValues", QJsonArray{65536}}}};
         },
         "switches.1.exportValues.0: 65536 does not fit"},
        {[](QJsonObject& j) {
             // The first entry of the list says number 2; entry numbers follow their place in the
             // list and cannot be moved.
             j["switches"] = QJsonArray{QJsonObject{{"number", 2}, {"name", "Horn"}}};
         },
         "switches.1.number: entry 1 of the list cannot be number 2"},
        {[](QJsonObject& j) {
             // A text where a whole number is expected is refused as a type error, not as a range
             // error.
             j["levels"] = QJsonObject{{"ledSwitch", "three"}};
         },
         "levels.ledSwitch: not a whole number"},
    };
    // Each case starts from a fresh copy of the base document.
    for (const auto& [edit, message] : cases) {
        QJsonObject json = base;
        edit(json);
        WriteJson("case.json", json);
        const Result r = Run({"build", Path("case.json"), "-o", Path("case.cfg")});
        EXPECT_EQ(r.exitCode, 1) << message;
        // Every refusal starts with the program name and the command, followed by the field's
        // path.
        EXPECT_TRUE(Contains(r.err, "relvane-cli build: " + message)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "case.cfg")) << message;
    }
    // A JSON text cut off mid-object must be refused as malformed, not taken as an empty document.
    std::ofstream(dir / "broken.json") << "{\"panel\": {";
    const Result r = Run({"build", Path("broken.json"), "-o", Path("case.cfg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "malformed JSON")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "case.cfg"));
    // Without -o, build has no output path: that is a usage error with exit code 2, not a refusal.
    EXPECT_EQ(Run({"build", Path("broken.json")}).exitCode, 2);
}

// ---- set ----------------------------------------------------------------------------------------

TEST_F(CliEditCommands, SetChangesEachKindOfFieldAsThePagesStoreIt)
{
    WriteImage("in.cfg", Defaults());
    struct Case {
        // The argument passed to set. can.speed takes list items, shorthand rates and codes: 250k
        // and 250kbps both give index 5, 500000 and 0.5M both give 6, 125 is a rate giving 4, and
        // 3, which is no listed rate, is speed code 3.
        const char* assignment;
        // Applies to a defaults image what the assignment should store. A 29-bit identifier is
        // stored with the top bit set, so 0x18FF1234/29 becomes 0x98FF1234 and 0x800/29 becomes
        // 0x80000800.
        std::function<void(ConfigImage&)> expect;
    };
    // Entries count from 1 and cfg indices from 0, so switches.3 is index 2 and group 20 is index
    // 19. Times are stored in 100 ms steps: 300 gives 3, 150 is truncated to 1 and 99999 is capped
    // at 255. An update period of 20000 is capped at 16383.
    const std::vector<Case> cases = {
        {"panel.name=Car 7", [](ConfigImage& i) { cfg::SetPanelName(i, "Car 7"); }},
        {"panel.type=Eight Switch", [](ConfigImage& i) { cfg::SetPanelTypeIndex(i, 0); }},
        {"panel.type=5", [](ConfigImage& i) { cfg::SetPanelTypeIndex(i, 5); }},
        {"panel.autoDetect=yes", [](ConfigImage& i) { cfg::SetPanelAutoDetect(i, true); }},
        {"switches.3.name=Wipers", [](ConfigImage& i) { cfg::SetSwitchName(i, 2, "Wipers"); }},
        {"switches.3.mode=Latch", [](ConfigImage& i) { cfg::SetLatching(i, 2, true); }},
        {"switches.20.maxPosition=5", [](ConfigImage& i) { cfg::SetMaxPosition(i, 19, 5); }},
        {"switches.1.initialPosition=2", [](ConfigImage& i) { cfg::SetInitialPosition(i, 0, 2); }},
        {"switches.2.greenLed=Rx ID 2", [](ConfigImage& i) { cfg::SetGreenLedSource(i, 1, 2); }},
        {"switches.2.redLed=4", [](ConfigImage& i) { cfg::SetRedLedSource(i, 1, 4); }},
        {"switches.3.pressMs=300", [](ConfigImage& i) { cfg::SetPressTime(i, 2, 3); }},
        {"switches.3.pressMs=150", [](ConfigImage& i) { cfg::SetPressTime(i, 2, 1); }},
        {"switches.3.releaseMs=99999", [](ConfigImage& i) { cfg::SetReleaseTime(i, 2, 255); }},
        {"switches.4.group=20", [](ConfigImage& i) { cfg::SetGroupIndex(i, 3, 19); }},
        {"switches.4.allowNoSelection=false", [](ConfigImage& i) { cfg::SetAllowNoSelection(i, 3, false); }},
        {"switches.5.switchMap.1=N/A", [](ConfigImage& i) { cfg::SetSwitchMap(i, 4, 1, 0xFF); }},
        {"switches.5.switchMap.0=20", [](ConfigImage& i) { cfg::SetSwitchMap(i, 4, 0, 19); }},
        {"switches.6.exportValues.7=65535", [](ConfigImage& i) { cfg::SetExportValue(i, 5, 7, 65535); }},
        {"levels.normalLedLevel=3", [](ConfigImage& i) { cfg::SetLevel(i, cfg::kNormalLedLevel, 3); }},
        {"levels.ledSwitch=Switch  num  03", [](ConfigImage& i) { cfg::SetLedSwitch(i, 2); }},
        {"levels.elSwitch=5", [](ConfigImage& i) { cfg::SetElSwitch(i, 4); }},
        {"updateSettings.periodMs=20000", [](ConfigImage& i) { cfg::SetUpdatePeriodMs(i, 16383); }},
        {"updateSettings.periodic=off", [](ConfigImage& i) { cfg::SetUpdatePeriodic(i, false); }},
        {"can.speed=250kbps", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 5); }},
        {"can.speed=250k", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 5); }},
        {"can.speed=500000", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 6); }},
        {"can.speed=125", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 4); }},
        {"can.speed=20 kbit/s", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 2); }},
        {"can.speed=0.5M", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 6); }},
        {"can.speed=Disabled", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 0); }},
        {"can.speed=3", [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 3); }},
        {"can.terminated=0", [](ConfigImage& i) { cfg::SetCanTerminated(i, false); }},
        {"can.ids.receive2=0x18FF1234/29", [](ConfigImage& i) { SetPanelId(i, cfg::kReceiveId2, 0x98FF1234u); }},
        {"can.ids.5=7E0", [](ConfigImage& i) { SetPanelId(i, cfg::kSendId1, 0x7E0); }},
        {"can.ids.legacySend2=0x7FF", [](ConfigImage& i) { SetPanelId(i, cfg::kLegacySendId2, 0x7FF); }},
        {"can.ids.legacySend1=0x800/29", [](ConfigImage& i) { SetPanelId(i, cfg::kLegacySendId1, 0x80000800u); }},
        {"can.ids.send2=1FFFFFFF/29", [](ConfigImage& i) { SetPanelId(i, cfg::kSendId2, 0x9FFFFFFFu); }},
        {"exports.1.destination=0x7E5", [](ConfigImage& i) { cfg::SetDestinationId(i, 0, 0x7E5); }},
        {"exports.2.destination=0xFFF", [](ConfigImage& i) { cfg::SetDestinationId(i, 1, 0xFFF); }},
        {"exports.8.destination=0x18FF0010 (29-bit)", [](ConfigImage& i) { cfg::SetDestinationId(i, 7, 0x98FF0010u); }},
        {"exports.2.onChange=true", [](ConfigImage& i) { cfg::SetExportOnChange(i, 1, true); }},
        {"exports.2.periodMs=250", [](ConfigImage& i) { cfg::SetExportPeriodMs(i, 1, 250); }},
        {"exports.3.bytes.7.format=Constant", [](ConfigImage& i) { cfg::SetFormatCode(i, 2, 7, 5); }},
        {"pxu2Levels.altEl=17", [](ConfigImage& i) { cfg::SetPxu2Level(i, cfg::kPxu2AltEl, 17); }},
    };
    // in.cfg stays at the defaults throughout, so each case changes exactly one field against a
    // fresh expected image.
    for (const Case& c : cases) {
        // --yes is needed because out.cfg exists after the first case, and another output file is
        // replaced only with --yes.
        const Result r = Run({"set", Path("in.cfg"), c.assignment, "-o", Path("out.cfg"), "--yes"});
        ASSERT_EQ(r.exitCode, 0) << c.assignment << ": " << r.err;
        ConfigImage expected = Defaults();
        c.expect(expected);
        // set recomputes the checksums, so the expected image must recompute them too before the
        // bytes can match.
        UpdateChecksums(expected);
        EXPECT_EQ(ReadImage("out.cfg").ConfigBlock, expected.ConfigBlock) << c.assignment;
    }

    // Several at once, in place; a data byte's VALUE is checked against the FORMAT set with it.
    const Result r = Run({"set", Path("in.cfg"), "exports.1.bytes.0.value=Group 5",
                          "exports.1.bytes.0.format=group value lsb", "switches.3.pressMs=30000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 30000 ms is over 255 steps of 100 ms, so set stores 255 and reports 25500 ms.
    EXPECT_TRUE(Contains(r.err, "switches.3.pressMs=30000: stored as 25500 ms")) << r.err;
    // No one answered the overwrite question: the line says what was done and why, not "Yes".
    EXPECT_TRUE(Contains(r.err,
                         "File already exists. Overwrite file? -> replaced (in place: set writes back the "
                         "file it read)\n"))
        << r.err;
    // When no --yes answer was given, the log must not claim that the overwrite question was
    // answered.
    EXPECT_FALSE(Contains(r.err, "-> Yes")) << r.err;
    const ConfigImage image = ReadImage("in.cfg");
    // The format named "group value lsb" is stored as code 3, and "Group 5" is item index 4 of the
    // value list for that format.
    EXPECT_EQ(cfg::FormatCode(image, 0, 0), 3);
    EXPECT_EQ(cfg::ValueIndex(image, 0, 0), 4);
    EXPECT_EQ(cfg::PressTime(image, 2), 255);
    // Both checksums are valid after an in-place edit, because set computes them.
    EXPECT_TRUE(IsChecksumV0Valid(image) && IsChecksumV1Valid(image));
}

TEST_F(CliEditCommands, SetRefusesWithThePagesSentencesAndWritesNothing)
{
    ConfigImage original = Defaults();
    WriteImage("in.cfg", original);
    // Each assignment paired with the sentence that must follow it on stderr.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"switches.3.name=Sixteen letters!", "longer than 15 characters"},
        {"panel.name=ABCDEFGHIJKLMNOPQ", "longer than 15 characters"},
        {"switches.3.group=0", "Group values must be between 1 and 20"},
        {"switches.3.group=21", "Group values must be between 1 and 20"},
        {"switches.3.group=257", "Group values must be between 1 and 20"},
        {"switches.3.group=", "Group values must be between 1 and 20"},
        {"can.ids.receive2=0x80000000", "Error in CAN ID exceeds max value"},
        // The CAN-Bus page's width rule: 11-bit up to 0x7FF, 29-bit up to 0x1FFFFFFF.
        {"can.ids.receive1=0x800", "Error in CAN ID exceeds max value"},
        {"can.ids.legacyReceive2=18FF0000", "Error in CAN ID exceeds max value"},
        {"can.ids.send1=0x20000000/29", "Error in CAN ID exceeds max value"},
        {"exports.1.destination=80000100", "Error in CAN ID exceeds max value"},
        {"can.ids.receive1=0", "This field cannot be set to zero"},
        {"can.ids.send2=0x12G", "not a hexadecimal identifier"},
        {"switches.1.exportValues.0=65536", "Values must be in the range 0 - 65535"},
        {"switches.3.mode=Toggle", "not an item of the list (\"Moment\", \"Latch\")"},
        {"can.speed=300kbps", "not an item of the list (\"Disabled\", \"10kbps\""},
        {"can.speed=100k",
         "not an item of the list (\"Disabled\", \"10kbps\", \"20kbps\", \"50kbps\", \"125kbps\", "
         "\"250kbps\", \"500kbps\", \"1Mbps\") nor a speed code 1-7 or a bit rate of 10, 20, 50, 125, "
         "250, 500 or 1000 kbit/s"},
        {"switches.5.switchMap.0=0", "not an item of the list"},
        {"exports.1.bytes.0.value=Switch 3", "not an item of the VALUE list of \"None\""},
        {"exports.1.periodMs=12345678", "more than 7 digits"},
        {"switches.21.name=x", "unknown field"},
        {"switches.3.colour=red", "unknown field"},
        {"exports.9.onChange=yes", "unknown field"},
        {"switches.3.allowNoSelection=maybe", "not a yes/no value"},
    };
    // A valid assignment goes before each bad one, and the file must stay unchanged: set writes
    // all of its assignments or none.
    for (const auto& [assignment, message] : cases) {
        const Result r = Run({"set", Path("in.cfg"), "switches.1.name=Horn", assignment});
        EXPECT_EQ(r.exitCode, 1) << assignment;
        // The refusal repeats the assignment exactly as typed, followed by the page's sentence.
        EXPECT_TRUE(Contains(r.err, std::string(assignment) + ": " + message)) << r.err;
        EXPECT_TRUE(Contains(r.err, "nothing written")) << r.err;
        EXPECT_EQ(ReadImage("in.cfg").ConfigBlock, original.ConfigBlock) << assignment;
    }
    // An assignment without "=" is a usage error, exit code 2.
    EXPECT_EQ(Run({"set", Path("in.cfg"), "switches.1.name"}).exitCode, 2);
    // set with no assignment at all is also a usage error.
    EXPECT_EQ(Run({"set", Path("in.cfg")}).exitCode, 2);
    // Another output file is replaced only with --yes.
    WriteImage("other.cfg", original);
    // Another existing output file without --yes is refused with exit code 1, and its bytes are
    // left as they were.
    EXPECT_EQ(Run({"set", Path("in.cfg"), "switches.1.name=Horn", "-o", Path("other.cfg")}).exitCode, 1);
    EXPECT_EQ(ReadImage("other.cfg").ConfigBlock, original.ConfigBlock);
}

// ---- diff ---------------------------------------------------------------------------------------

TEST_F(CliEditCommands, DiffNamesTheFieldsThatDiffer)
{
    ConfigImage a = Defaults();
    WriteImage("a.cfg", a);
    WriteImage("same.cfg", a);
    // Two identical files: exit code 0 and a sentence saying so.
    Result r = Run({"diff", Path("a.cfg"), Path("same.cfg")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "The files hold the same configuration.")) << r.out;
    // Each file gets a line with its size and the state of each checksum; 1624 is the full length.
    EXPECT_TRUE(Contains(r.out, "a.cfg: 1624 bytes, checksumV0 valid, checksumV1 valid")) << r.out;

    // One changed field of each kind, made with set, and the line diff prints for it.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"switches.3.name=Wipers", "switch 3 name: \"Switch  num  03\" -> \"Wipers\""},
        {"switches.3.mode=Latch", "switch 3 mode: Moment -> Latch"},
        {"switches.3.pressMs=300", "switch 3 press ms: 0 -> 300"},
        {"switches.3.group=7", "switch 3 group: 3 -> 7"},
        {"switches.9.switchMap.0=9", "switch 9 map type 0: N/A -> 9"},
        {"switches.2.exportValues.4=12", "switch 2 export value 4: 0 -> 12"},
        {"can.ids.receive2=0x124/29", "CAN-Bus Receive ID 2: 0x000 -> 0x00000124 (29-bit)"},
        {"can.speed=250kbps", "CAN-Bus Speed: 1Mbps -> 250kbps"},
        {"levels.switchDebounce=2", "PXU1 Switch De-bounce: 7 -> 2"},
        {"levels.elSwitch=2", "EL Switch: Not Used -> 02 \"Switch  num  02\""},
        {"updateSettings.onChange=no", "Send Update On Switch Change: yes -> no"},
        {"exports.4.destination=0x7E5", "export 4 destination: 0x000 -> 0x7E5"},
        {"exports.4.bytes.2.format=Constant", "export 4 byte 2 format: None -> Constant"},
        {"pxu2Levels.normalLedOff=9", "PXU2 Normal LED Off: 0 -> 9"},
        {"panel.autoDetect=on", "Auto-detect: off -> on"},
    };
    // Each case derives b.cfg from the unchanged a.cfg, so exactly one field differs.
    for (const auto& [assignment, line] : cases) {
        ASSERT_EQ(Run({"set", Path("a.cfg"), assignment, "-o", Path("b.cfg"), "--yes"}).exitCode, 0) << assignment;
        r = Run({"diff", Path("a.cfg"), Path("b.cfg")});
        EXPECT_EQ(r.exitCode, 1) << assignment;
        // The trailing newline makes the match end the line, so a longer line that merely starts
        // with this text does not pass.
        EXPECT_TRUE(Contains(r.out, std::string(line) + "\n")) << r.out;
        // Only that field (the checksums follow it and are not listed).
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    }

    // Unused bytes by offset; checksums that no field explains; each file's checksum state.
    ConfigImage b = a;
    // Changes two unused bytes without recomputing the checksums. b.cfg's V0 stays valid while V1
    // turns invalid, so only checksumV1 covers these bytes.
    cfg::SetBytes(b, {1300, 2}, {0x12, 0x34});
    WriteImage("b.cfg", b);
    r = Run({"diff", Path("a.cfg"), Path("b.cfg")});
    EXPECT_EQ(r.exitCode, 1);
    // Unused bytes are listed by their offset range, with the old and new bytes in hexadecimal.
    EXPECT_TRUE(Contains(r.out, "unused bytes 1300-1301: 0000 -> 1234\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "b.cfg: 1624 bytes, checksumV0 valid, checksumV1 INVALID")) << r.out;
    // b.cfg now holds the changed bytes with matching checksums.
    UpdateChecksums(b);
    WriteImage("b.cfg", b);
    // c.cfg puts back a's bytes but keeps b's stored checksums; V0 did not change, so the stored
    // checksumV1 is the only difference left.
    cfg::SetBytes(b, {1300, 2}, {0, 0}); // the old bytes with the new, now wrong, checksums
    WriteImage("c.cfg", b);
    r = Run({"diff", Path("a.cfg"), Path("c.cfg"), "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_FALSE(json["same"].toBool());
    ASSERT_EQ(json["differences"].toArray().size(), 1) << r.out;
    // A stored checksum that no field explains is named as its own leaf.
    EXPECT_EQ(json["differences"].toArray()[0].toObject()["field"].toString(), "checksums.checksumV1.stored");
    EXPECT_EQ(json["differences"].toArray()[0].toObject()["fieldText"].toString(), "checksumV1");
    // files[1] is c.cfg, whose stored V1 no longer matches its bytes.
    EXPECT_FALSE(json["files"].toArray()[1].toObject()["checksumV1Valid"].toBool());

    // diff with a single file is a usage error.
    EXPECT_EQ(Run({"diff", Path("a.cfg")}).exitCode, 2);
    // A missing file gives exit code 2, not 1, so "differs" and "could not compare" stay apart.
    EXPECT_EQ(Run({"diff", Path("a.cfg"), Path("missing.cfg")}).exitCode, 2);
}

TEST_F(CliEditCommands, DiffComparesA628ByteFileAsTheReducedLayout)
{
    ConfigImage full = Defaults();
    // Export value 0 of export 0 lies beyond byte 627, so the reduced copy does not contain it.
    cfg::SetExportValue(full, 0, 0, 77); // beyond byte 627
    UpdateChecksums(full);
    WriteImage("full.cfg", full);
    WriteImage("reduced.cfg", full, kReducedConfigSize);
    // A 628-byte file against a full one is compared only over the reduced layout, so the export
    // value beyond it is no difference.
    Result r = Run({"diff", Path("reduced.cfg"), Path("full.cfg")});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "reduced layout (bytes 0-627)")) << r.out;
    // The reduced file's line stops after checksumV0, since that layout has no checksumV1.
    EXPECT_TRUE(Contains(r.out, "reduced.cfg: 628 bytes, checksumV0 valid\n")) << r.out;

    // A change inside the first 628 bytes must now be found.
    cfg::SetSwitchName(full, 0, "Horn");
    UpdateChecksums(full);
    WriteImage("full.cfg", full);
    r = Run({"diff", Path("reduced.cfg"), Path("full.cfg"), "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    // The JSON names the layout that was compared.
    EXPECT_EQ(json["compared"].toString(), "reduced");
    ASSERT_EQ(json["differences"].toArray().size(), 1) << r.out;
    const QJsonObject difference = json["differences"].toArray()[0].toObject();
    EXPECT_EQ(difference["field"].toString(), "switches.1.name");
    EXPECT_EQ(difference["b"].toString(), "Horn");
    EXPECT_EQ(difference["bText"].toString(), "\"Horn\"");
    // A reduced file has no checksumV1, so its validity is null rather than false.
    EXPECT_TRUE(json["files"].toArray()[0].toObject()["checksumV1Valid"].isNull());
}

// ---- one name for every field -------------------------------------------------------------------

// Every leaf of a show --json document by its dotted name, as set and diff --json name it: the
// entries of switches, identifiers and exports from 1, slots from 0.
std::map<std::string, QJsonValue> Leaves(const QJsonValue& node, const std::string& name = {})
{
    // Collects the leaves of all children through recursion; the names are disjoint paths, so
    // merge never drops a leaf.
    std::map<std::string, QJsonValue> leaves;
    const auto add = [&](const std::string& key, const QJsonValue& child) {
        // At the root the name is empty, so the first key stands alone ("panel"); below it keys
        // are joined with dots ("panel.name").
        leaves.merge(Leaves(child, name.empty() ? key : name + "." + key));
    };
    // An empty object or array adds no leaf at all.
    if (node.isObject()) {
        const QJsonObject object = node.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            add(it.key().toStdString(), it.value());
    } else if (node.isArray()) {
        const QJsonArray array = node.toArray();
        // With no dot in the name, rfind gives npos, and npos + 1 wraps to 0, so the whole name is
        // the list name; for "can.ids" it is "ids".
        const std::string list = name.substr(name.rfind('.') + 1);
        // Switches, identifiers and exports count from 1; other arrays, such as slots, count from
        // 0. "exports.1.bytes" gives "bytes", so its slots count from 0.
        const int first = list == "switches" || list == "ids" || list == "exports" ? 1 : 0;
        for (int i = 0; i < array.size(); ++i)
            add(std::to_string(i + first), array[i]);
    } else {
        // A scalar, null included, is a leaf under its full dotted name.
        leaves[name] = node;
    }
    return leaves;
}

// The name with every number replaced by "N": the leaves of one kind ("switches.N.name").
std::string Pattern(const std::string& name)
{
    std::string pattern;
    // Splits on dots and rebuilds the name with every numeric part turned into "N"; "unused.1228"
    // becomes "unused.N".
    for (const QString& part : QString::fromStdString(name).split('.')) {
        bool number = false;
        // toUInt only reports whether the part is a whole number; the converted value is not used.
        part.toUInt(&number);
        pattern += (pattern.empty() ? "" : ".") + (number ? std::string("N") : part.toStdString());
    }
    return pattern;
}

// The name of the same leaf with its last key replaced ("...bytes.2.format" beside "...value").
std::string Beside(const std::string& name, const std::string& key)
{
    // Keeps everything up to and including the last dot, so an empty key gives the parent's
    // prefix, e.g. "exports.1.bytes.2.".
    return name.substr(0, name.rfind('.') + 1) + key;
}

// A configuration unlike the defaults in every field at every place, with values its pages take:
// each field the next value of its list or range, 29-bit identifiers, spare bits and unused bytes
// set, and one switch name with bytes after its NUL.
ConfigImage OtherConfiguration(ConfigImage image)
{
    // Table order sets a data byte's format before its value, which the value branch below relies
    // on.
    for (const fields::Field& field : fields::Table()) {
        // Words are skipped because their fields below change them bit by bit.
        if (!HasValue(field) || field.kind == fields::Kind::Word)
            continue;
        const std::string path = field.path;
        // Every place of each field gets its own next value, so repeated entries also differ from
        // the defaults.
        for (const fields::Place& at : fields::Places(field)) {
            // The value is read back from the image being changed, so a field sharing bytes with
            // an earlier one sees the earlier edit.
            const long long v = field.get(image, at);
            // Each kind gets a value that differs from v and that the pages accept. Flags flip,
            // group 20 wraps to 1, configVersion flips between 0 and 1, and plain numbers step and
            // wrap: with max 255 and step 1, 255 becomes 0. A used switch reference becomes not
            // used, and a not-used one becomes (entry + slot + 1) modulo the switch count.
            long long next = 0;
            if (field.kind == fields::Kind::Flag)
                next = v == 0 ? 1 : 0;
            else if (field.kind == fields::Kind::SwitchRef)
                next = v == cfg::kSwitchNotUsed ? (at.entry + at.slot + 1) % kSwitchCount : cfg::kSwitchNotUsed;
            else if (field.kind == fields::Kind::Id)
                next = cfg::MakeStoredId(field.check != nullptr ? 0x101u + at.entry : 0x18FF0000u + at.entry, true);
            else if (path == "exports.#.bytes.*.value") // an item of the list its format (set before) chooses
                next = (v + 1) %
                    static_cast<long long>(rules::ValueItems(cfg::FormatCode(image, at.entry, at.slot)).size());
            else if (field.items != nullptr) // the next item; a data byte's format one more per slot
                next = (v + 1 + at.slot) % static_cast<long long>(field.items().size());
            else if (path == "panel.type")
                next = (v + 1) % kPanelTypeCount;
            else if (path == "configVersion")
                next = 1 - v;
            else if (path == "switches.#.group")
                next = v % 20 + 1;
            else
                next = (v + field.step) % (field.max + field.step);
            // Writing at once lets later fields of the table see this value.
            field.put(image, at, next);
        }
    }
    // The loop above leaves these texts and raw bits alone, so they are changed by hand.
    cfg::SetPanelName(image, "Car 7");
    // Sets a bit of the panel type byte beyond the type index, so show must carry it as spare
    // bits.
    cfg::SetPanelTypeByte(image, cfg::PanelTypeByte(image) | 0x08);
    for (int sw = 0; sw < kSwitchCount; ++sw) {
        // Gives every switch a new name, numbered from 1: "Other 01" to the last.
        cfg::SetSwitchName(image, sw, FormatText("Other %02d", sw + 1));
        // Sets flag bit 0x0080, which diff calls a spare flag bit.
        cfg::SetSwitchFlags(image, sw, cfg::SwitchFlags(image, sw) | 0x0080);
        // Sets bit 0x20 of each group byte beyond the group index.
        cfg::SetSwitchGroup(image, sw, cfg::SwitchGroup(image, sw) | 0x20);
    }
    // Switch index 2, entry 3, gets "Odd" then a NUL and junk, so show must give that name's raw
    // bytes as nameBytes.
    cfg::SetSwitchNameBytes(image, 2, {'O', 'd', 'd', 0, 'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0, 0});
    cfg::SetLevelSettings(image, cfg::LevelSettings(image) | 0x8000);
    cfg::SetCanSpeedByte(image, cfg::CanSpeedByte(image) | 0x10);
    // Flipping bits of the first byte of each unused range with XOR makes it differ from the
    // defaults whatever it held.
    for (const cfg::ByteRange& range : cfg::UnusedRanges()) {
        std::vector<std::uint8_t> bytes = cfg::GetBytes(image, range);
        bytes[0] ^= 0x5A;
        cfg::SetBytes(image, range, bytes);
    }
    // Checksums last, after every byte has its final value, so the image is valid.
    UpdateChecksums(image);
    return image;
}

class CliFieldNames : public CliEditCommands {
protected:
    // Replaces the base settings: each panel type gets its own name, so the typeName leaf differs
    // between the two configurations.
    void SetUp() override
    {
        // A name for every panel type, so that typeName tells the types apart.
        std::string text = "[Devices]\nDevNumSwit0=8\n";
        for (int type = 0; type < kPanelTypeCount; ++type)
            text += FormatText("DeviceName%d=Panel Type %d\n", type, type);
        WriteSettings(text);
        // Both configurations are written before each test; OtherConfiguration starts from the
        // defaults.
        WriteImage("default.cfg", Defaults());
        WriteImage("other.cfg", OtherConfiguration(Defaults()));
    }

    // Every leaf of a file's show --json by its dotted name.
    std::map<std::string, QJsonValue> LeavesOf(const std::string& name) const { return Leaves(ShowJson(name)); }

    // The differences of diff --json by their "field".
    std::map<std::string, QJsonObject> DiffJson(const std::string& a, const std::string& b) const
    {
        const Result r = Run({"diff", Path(a), Path(b), "--json"});
        // Every caller compares files that differ, so exit code 0 would mean diff missed them.
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        std::map<std::string, QJsonObject> byField;
        // Field differences and unused-byte runs go into one map keyed by "field"; a name repeated
        // in both keeps the last one.
        for (const char* list : {"differences", "unusedBytes"})
            for (const QJsonValue& entry : json[list].toArray())
                byField[entry.toObject()["field"].toString().toStdString()] = entry.toObject();
        return byField;
    }
};

// The leaves that describe the file that was read (its name, size, layout and checksums), not
// fields of the configuration.
bool DescribesTheFile(const std::string& name)
{
    // rfind with position 0 only matches at the start, so this is a prefix test for every checksum
    // leaf.
    return name == "file" || name == "bytesRead" || name == "layout" || name.rfind("checksums.", 0) == 0;
}

// The leaves that no edit changes: an entry's number and an identifier's name.
bool IsFixed(const std::string& name)
{
    fields::SetTarget target;
    // FindSetName resolves a dotted name to the field, part and place that set would write; only
    // the value part of an Entry or Label field counts as fixed.
    return fields::FindSetName(name, target) && target.field != nullptr && target.part == fields::Part::Value &&
        (target.field->kind == fields::Kind::Entry || target.field->kind == fields::Kind::Label);
}

// Each leaf of show --json, in the default configuration and in one with other values in every
// field, set to the value the other configuration's show --json gives it: set takes the name,
// show --json then gives that value, and diff --json names the leaf (a description: the field it
// describes; a whole word: the fields inside it) with its values as show --json types them.
TEST_F(CliFieldNames, EveryLeafOfShowJsonGoesThroughSetAndBack)
{
    // Leaves of both configurations, indexed 0 for the defaults and 1 for the other.
    const std::map<std::string, QJsonValue> leaves[2] = {LeavesOf("default.cfg"), LeavesOf("other.cfg")};
    const std::string files[2] = {"default.cfg", "other.cfg"};
    // The configurations differ in every leaf but the file's own and the fixed ones.
    std::set<std::string> names;
    // The union of names keeps leaves found in only one document, such as nameBytes.
    for (const auto& side : leaves)
        for (const auto& [name, value] : side)
            names.insert(name);
    for (const std::string& name : names) {
        if (!DescribesTheFile(name) && !IsFixed(name)) {
            // A leaf passes when it is missing on one side or differs in value.
            EXPECT_TRUE(!leaves[0].count(name) || !leaves[1].count(name) || leaves[0].at(name) != leaves[1].at(name))
                << name << " is the same in both configurations";
        }
    }
    // The junk after the NUL in switch index 2 makes show give nameBytes for entry 3.
    EXPECT_TRUE(leaves[1].count("switches.3.nameBytes"));
    // OtherConfiguration makes every identifier 29-bit, export 1's included.
    EXPECT_TRUE(leaves[1].at("exports.1.is29Bit").toBool());

    // Counts every leaf walked, so a walk that silently skips most leaves fails at the end.
    int walked = 0;
    // Pass 0 sets other.cfg to the defaults' leaves; pass 1 sets default.cfg to the other
    // configuration's leaves.
    for (const int from : {0, 1}) {
        const std::map<std::string, QJsonValue>& source = leaves[from];
        const std::map<std::string, QJsonValue>& before = leaves[1 - from];
        // set reads the target but writes walk.cfg, so each kind of leaf starts again from the
        // unchanged target.
        const std::string& target = files[1 - from];
        // The value as set takes it: as show --json prints it, but for the two kinds of field
        // whose numbers set reads as the window shows them.
        const auto text = [&](const std::string& name) {
            // A name set cannot resolve leaves found empty, so the checks below fall through to
            // the value's JSON type.
            fields::SetTarget found;
            fields::FindSetName(name, found);
            const QJsonValue value = source.at(name);
            // show gives a switch reference counted from 0, while set reads it counted from 1: a
            // leaf of 1 is passed as 2.
            if (found.field != nullptr && found.field->kind == fields::Kind::SwitchRef && value.isDouble())
                return std::to_string(value.toInteger() + 1); // switches numbered from 1
            // A setLast value is passed as its text, which names an item of the list its format
            // chooses.
            if (found.field != nullptr && found.field->setLast && found.part == fields::Part::Value)
                return source.at(Beside(name, "valueText")).toString().toStdString(); // "Switch 5"
            // A null leaf, such as a switch reference that is not used, is passed as the text
            // "null".
            if (value.isNull())
                return std::string("null");
            if (value.isBool())
                return std::string(value.toBool() ? "true" : "false");
            if (value.isDouble())
                return std::to_string(value.toInteger());
            return value.toString().toStdString();
        };
        // Groups the leaves to change by Pattern, so that one set call carries every leaf of one
        // kind.
        std::map<std::string, std::vector<std::string>> kinds;
        for (const auto& [name, value] : source) {
            // Only leaves that differ from the target and that describe neither the file nor a
            // fixed entry are set.
            if (!DescribesTheFile(name) && !IsFixed(name) && (!before.count(name) || before.at(name) != value))
                kinds[Pattern(name)].push_back(name);
        }
        // All names of a kind go to one set call, so fields that must agree, such as a value and
        // its format, are checked together.
        for (const auto& [pattern, group] : kinds) {
            QStringList args{"set", Path(target)};
            for (const std::string& name : group) {
                fields::SetTarget found;
                ASSERT_TRUE(fields::FindSetName(name, found)) << name;
                // A data byte's value is an item of the list its format chooses.
                if (found.field != nullptr && found.field->setLast)
                    args << QString::fromStdString(Beside(name, "format") + "=" + text(Beside(name, "format")));
                // The format assignment, when added, comes first; set still checks the value
                // against it.
                args << QString::fromStdString(name + "=" + text(name));
            }
            args << "-o" << Path("walk.cfg") << "--yes";
            const Result r = Run(args);
            // ASSERT stops the walk, because a refused set leaves no walk.cfg to read.
            ASSERT_EQ(r.exitCode, 0) << pattern << ": " << r.err;
            const std::map<std::string, QJsonValue> after = LeavesOf("walk.cfg");
            const std::map<std::string, QJsonObject> differences = DiffJson(target, "walk.cfg");
            for (const std::string& name : group) {
                ++walked;
                // A leaf missing from walk.cfg compares as Undefined and fails against the source
                // value.
                EXPECT_EQ(after.count(name) ? after.at(name) : QJsonValue(QJsonValue::Undefined), source.at(name))
                    << name;
                fields::SetTarget found;
                fields::FindSetName(name, found);
                std::string named = name; // the leaf diff --json names
                // An assignment to a text part is reported by diff under the leaf of the value it
                // sets.
                if (found.field != nullptr && found.part == fields::Part::Text)
                    named = fields::LeafName(*found.field, fields::Part::Value, found.at);
                if (found.field != nullptr && found.field->kind == fields::Kind::Word) {
                    // A whole word: the fields it holds (or its spare bits), in the same object.
                    const std::string object = Beside(name, "");
                    EXPECT_TRUE(std::any_of(differences.begin(), differences.end(), [&](const auto& d) {
                        return d.first.rfind(object, 0) == 0;
                    })) << name;
                } else {
                    // Every other leaf must be named under its own name.
                    EXPECT_TRUE(differences.count(named)) << name << " is not named as " << named;
                }
            }
            // Every difference gives its leaf's values as the two show --json documents do.
            for (const auto& [field, difference] : differences) {
                // Unused bytes are matched by the range that holds them, so their values are not
                // leaves of the two documents.
                if (field.rfind("unused.", 0) == 0)
                    continue; // the differing run of bytes, by offset
                // Checks only the leaves present on each side; a leaf that appears or disappears
                // is covered by the texts.
                if (before.count(field)) {
                    EXPECT_EQ(difference["a"], before.at(field)) << field;
                }
                if (after.count(field)) {
                    EXPECT_EQ(difference["b"], after.at(field)) << field;
                }
                // Even when a typed value is null, the text of each side and the field's text must
                // be present.
                EXPECT_TRUE(difference["aText"].isString() && difference["bText"].isString()) << field;
                EXPECT_TRUE(difference["fieldText"].isString()) << field;
            }
        }
    }
    // A walk that skipped most leaves would fall below this count.
    EXPECT_GT(walked, 1000);

    // The leaves that no edit changes take their own value and refuse another.
    const std::map<std::string, QJsonValue>& base = leaves[0];
    // same assigns each fixed leaf its own value, and other one that differs.
    QStringList same{"set", Path("default.cfg")};
    QStringList other{"set", Path("default.cfg")};
    int fixed = 0;
    for (const auto& [name, value] : base) {
        if (!IsFixed(name))
            continue;
        ++fixed;
        // A number is passed as its integer text and a description as its text.
        const std::string own = value.isDouble() ? std::to_string(value.toInteger()) : value.toString().toStdString();
        same << QString::fromStdString(name + "=" + own);
        // Numbers become one more and texts get an "x" appended, e.g. "Legacy Send ID 2x".
        other << QString::fromStdString(name + "=" +
                                        (value.isDouble() ? std::to_string(value.toInteger() + 1) : own + "x"));
    }
    // One fixed leaf for each switch's number, each export's number and each identifier's name.
    EXPECT_EQ(fixed, kSwitchCount + kExportCount + kPanelIdCount);
    Result r = Run(other);
    EXPECT_EQ(r.exitCode, 1);
    // One refusal line for each fixed leaf and one for "nothing written", so no refusal stops the
    // rest from being reported.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), fixed + 1) << r.err; // and "nothing written"
    // Switch 20's number is 20, so the attempt to set 21 is refused with the place it keeps.
    EXPECT_TRUE(Contains(r.err, "switches.20.number=21: the entry's place in its list (20), which cannot change"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "can.ids.8.name=Legacy Send ID 2x: a description that cannot change")) << r.err;
    const std::vector<std::uint8_t> bytes = ReadBytes(dir / "default.cfg");
    // Setting every fixed leaf to its own value is taken, and rewriting in place leaves the bytes
    // as they were.
    r = Run(same);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "default.cfg"), bytes);

    // The leaves that describe the file are refused for what they are.
    QStringList file{"set", Path("default.cfg")};
    // Every leaf that describes the file is given the text "1".
    for (const auto& [name, value] : base)
        if (DescribesTheFile(name))
            file << QString::fromStdString(name + "=1");
    r = Run(file);
    EXPECT_EQ(r.exitCode, 1);
    // Each is refused for what it is, never as an unknown name.
    EXPECT_FALSE(Contains(r.err, "unknown field")) << r.err;
    EXPECT_TRUE(Contains(r.err, "layout=1: describes the file that was read, not a field")) << r.err;
    EXPECT_TRUE(Contains(r.err, "checksums.checksumV1.stored=1: set computes the checksums")) << r.err;
    // A refused set leaves the file untouched.
    EXPECT_EQ(ReadBytes(dir / "default.cfg"), bytes);
}

// The names set took before it took every name of show --json: each still sets what the name of
// show --json sets, and is refused with the same sentence.
TEST_F(CliEditCommands, SetTakesTheOlderNamesAsAliases)
{
    WriteImage("in.cfg", Defaults());
    struct Case {
        QStringList older;
        QStringList current;
        const char* refusal; // nullptr: both are taken
    };
    // Each older assignment and its current equivalent must write the same bytes, or be refused
    // with the same sentence.
    const std::vector<Case> cases = {
        {{"switches.3.max=5"}, {"switches.3.maxPosition=5"}, nullptr},
        {{"switches.3.initial=2"}, {"switches.3.initialPosition=2"}, nullptr},
        {{"switches.3.pressMs=300"}, {"switches.3.pressTimeMs=300"}, nullptr},
        {{"switches.20.releaseMs=1200"}, {"switches.20.releaseTimeMs=1200"}, nullptr},
        {{"can.speed=250k"}, {"can.speedIndex=5"}, nullptr},
        {{"can.ids.receive2=0x18FF1234/29"}, {"can.ids.2.id=0x18FF1234", "can.ids.2.is29Bit=true"}, nullptr},
        {{"can.ids.receive2=0x18FF1234/29"}, {"can.ids.2.is29Bit=true", "can.ids.2.id=419369524"}, nullptr},
        {{"can.ids.5=7E0"}, {"can.ids.5.id=0x7E0"}, nullptr},
        {{"can.ids.legacySend1=0x800/29"}, {"can.ids.legacySend1.id=2048", "can.ids.7.is29Bit=yes"}, nullptr},
        {{"can.ids.send2=0x123"}, {"can.ids.6.text=0x123"}, nullptr},
        {{"exports.1.destination=0x124"}, {"exports.1.destinationId=0x124"}, nullptr},
        {{"exports.1.destination=124"}, {"exports.1.destinationId=292"}, nullptr},
        {{"exports.8.destination=0x18FF0010 (29-bit)"},
         {"exports.8.destinationId=0x18FF0010", "exports.8.is29Bit=1"},
         nullptr},
        {{"can.ids.receive1=0x800"}, {"can.ids.1.id=0x800"}, "Error in CAN ID exceeds max value"},
        {{"can.ids.send1=0"}, {"can.ids.5.id=0"}, "This field cannot be set to zero"},
        {{"exports.1.destination=80000000"},
         {"exports.1.destinationId=2147483648"},
         "Error in CAN ID exceeds max value"},
        {{"switches.3.max=8"}, {"switches.3.maxPosition=8"}, "not an item of the list"},
    };
    // The input bytes are kept to show below that a taken assignment really changed something.
    const std::vector<std::uint8_t> original = ReadBytes(dir / "in.cfg");
    for (const Case& c : cases) {
        const std::string label = c.older.join(" ").toStdString();
        const Result older =
            Run(QStringList{"set", Path("in.cfg")} + c.older + QStringList{"-o", Path("older.cfg"), "--yes"});
        const Result current =
            Run(QStringList{"set", Path("in.cfg")} + c.current + QStringList{"-o", Path("current.cfg"), "--yes"});
        // A refused pair writes nothing, and only the sentence is compared.
        if (c.refusal != nullptr) {
            EXPECT_EQ(older.exitCode, 1) << label;
            EXPECT_EQ(current.exitCode, 1) << label;
            EXPECT_TRUE(Contains(older.err, c.refusal)) << older.err;
            EXPECT_TRUE(Contains(current.err, c.refusal)) << current.err;
            continue;
        }
        ASSERT_EQ(older.exitCode, 0) << label << ": " << older.err;
        ASSERT_EQ(current.exitCode, 0) << label << ": " << current.err;
        // Older and current names must give byte-identical files.
        EXPECT_EQ(ReadBytes(dir / "older.cfg"), ReadBytes(dir / "current.cfg")) << label;
        // And the file must differ from the input, so an assignment that does nothing does not
        // pass.
        EXPECT_NE(ReadBytes(dir / "older.cfg"), original) << label;
    }

    // An identifier and its width marker, set one at a time, are checked together.
    ConfigImage wide = Defaults();
    // Stores 0x18FF0000 as a 29-bit identifier at send2, which is entry 6.
    SetPanelId(wide, cfg::kSendId2, cfg::MakeStoredId(0x18FF0000, true));
    UpdateChecksums(wide);
    WriteImage("wide.cfg", wide);
    // Clearing the width alone leaves 0x18FF0000 as an 11-bit identifier, which is over 0x7FF, so
    // it is refused.
    Result r = Run({"set", Path("wide.cfg"), "can.ids.6.is29Bit=false"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "can.ids.6.is29Bit=false: Error in CAN ID exceeds max value")) << r.err;
    // Both parts in one call pass, because the new identifier fits 11 bits; the file is written in
    // place.
    r = Run({"set", Path("wide.cfg"), "can.ids.6.is29Bit=false", "can.ids.6.id=0x7FF"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // An 11-bit identifier is stored without the 29-bit marker, so the word reads back as plain
    // 0x7FF.
    EXPECT_EQ(GetPanelId(ReadImage("wide.cfg"), cfg::kSendId2), 0x7FFu);
}

// diff --json gives each leaf that differs by its name in show --json, with its values as show
// --json types them beside the texts that diff prints.
TEST_F(CliEditCommands, DiffJsonGivesTypedValuesBesideTheirTexts)
{
    const ConfigImage defaults = Defaults();
    WriteImage("a.cfg", defaults);
    // The defaults' flag word of switch index 2, so the expected values follow whatever Defaults
    // holds.
    const int flags = cfg::SwitchFlags(defaults, 2);
    // The raw name bytes of switch entry 4, as show gives them in nameBytes.
    const QString name4 = QString::fromStdString(HexBytes(cfg::SwitchNameBytes(defaults, 3)));
    struct Case {
        QStringList assignments;
        const char* field;
        QJsonValue a, b;
        std::string aText;
        std::string bText;
        const char* fieldText;
    };
    // Each case gives a leaf's typed values beside diff's texts. A switch reference is typed from
    // 0 and shown from 1: EL Switch b is 1 and its text "02". A not-used reference is null and its
    // text "Not Used".
    const std::vector<Case> cases = {
        {{"switches.3.name=Wipers"},
         "switches.3.name",
         "Switch  num  03",
         "Wipers",
         "\"Switch  num  03\"",
         "\"Wipers\"",
         "switch 3 name"},
        {{"switches.3.mode=Latch"}, "switches.3.mode", "Moment", "Latch", "Moment", "Latch", "switch 3 mode"},
        {{"switches.3.pressMs=300"}, "switches.3.pressTimeMs", 0, 300, "0", "300", "switch 3 press ms"},
        {{"levels.elSwitch=2"}, "levels.elSwitch", QJsonValue(), 1, "Not Used", "02 \"Switch  num  02\"", "EL Switch"},
        {{"can.terminated=no"}, "can.terminated", true, false, "yes", "no", "CAN-Bus Terminated"},
        {{"can.ids.receive2=0x124/29"},
         "can.ids.2.id",
         0,
         0x124,
         "0x000",
         "0x00000124 (29-bit)",
         "CAN-Bus Receive ID 2"},
        {{"can.ids.receive2=0x124/29"},
         "can.ids.2.is29Bit",
         false,
         true,
         "0x000",
         "0x00000124 (29-bit)",
         "CAN-Bus Receive ID 2"},
        {{QString("switches.3.switchFlags=%1").arg(flags | 0x80)},
         "switches.3.switchFlags",
         flags,
         flags | 0x80,
         "0x0000",
         "0x0080",
         "switch 3 spare flag bits 7, 14-15"},
        {{"switches.4.nameBytes=416200787878787878787878787878FF"},
         "switches.4.nameBytes",
         name4,
         "416200787878787878787878787878FF",
         "\"Switch  num  04\"",
         "\"Ab\" (bytes 416200787878787878787878787878FF)",
         "switch 4 name"},
    };
    // Each case derives b.cfg from a.cfg with its own assignments, so the differences come from
    // those alone.
    for (const Case& c : cases) {
        const std::string label = c.assignments.join(" ").toStdString();
        ASSERT_EQ(
            Run(QStringList{"set", Path("a.cfg")} + c.assignments + QStringList{"-o", Path("b.cfg"), "--yes"}).exitCode,
            0)
            << label;
        const Result r = Run({"diff", Path("a.cfg"), Path("b.cfg"), "--json"});
        EXPECT_EQ(r.exitCode, 1) << label;
        // Several differences may appear; only the one for the case's field is checked.
        QJsonObject found;
        for (const QJsonValue& entry :
             QJsonDocument::fromJson(QByteArray::fromStdString(r.out))["differences"].toArray())
            if (entry.toObject()["field"].toString() == c.field)
                found = entry.toObject();
        // An empty object means diff did not name the field at all.
        ASSERT_FALSE(found.isEmpty()) << label << ": " << r.out;
        EXPECT_EQ(found["a"], c.a) << label;
        EXPECT_EQ(found["b"], c.b) << label;
        EXPECT_EQ(found["aText"].toString().toStdString(), c.aText) << label;
        EXPECT_EQ(found["bText"].toString().toStdString(), c.bText) << label;
        EXPECT_EQ(found["fieldText"].toString().toStdString(), c.fieldText) << label;
    }

    // Unused bytes that differ name the leaf of show --json that holds them.
    ASSERT_EQ(Run({"set", Path("a.cfg"), "unused.1228=" + QString(788, '0').replace(0, 4, "00AB"), "-o", Path("b.cfg"),
                   "--yes"})
                  .exitCode,
              0);
    const Result r = Run({"diff", Path("a.cfg"), Path("b.cfg"), "--json"});
    // Unused bytes come in their own array, apart from the field differences.
    const QJsonArray unused = QJsonDocument::fromJson(QByteArray::fromStdString(r.out))["unusedBytes"].toArray();
    ASSERT_EQ(unused.size(), 1) << r.out;
    EXPECT_EQ(unused[0].toObject()["field"].toString(), "unused.1228");
    // The leaf starts at 1228, but the first differing byte is the second one, so the offset is
    // 1229 and b is that single byte, "AB".
    EXPECT_EQ(unused[0].toObject()["offset"].toInt(), 1229);
    EXPECT_EQ(unused[0].toObject()["b"].toString(), "AB");
}

} // namespace
