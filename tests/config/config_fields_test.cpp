// The field table: each field's accessor reaches its own bytes at every place, set names find
// their field, and set's rules refuse with the pages' sentences.
#include "config/config_fields.h"
#include "config/field_edges.h"
#include "config/page_rules.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using testsupport::EdgeValue;
using testsupport::HasValue;

// Writing a field at one place stores the value there, and only there: the same field at every
// other place keeps what it had (a wrong record size or slot offset shows here).
TEST(ConfigFields, EveryFieldStoresItsEdgeValuesAtItsOwnPlace)
{
    for (const fields::Field& field : fields::Table()) {
        if (!HasValue(field))
            continue;
        const std::vector<fields::Place> places = fields::Places(field);
        for (const bool high : {false, true}) {
            const long long value = EdgeValue(field, high);
            const long long other = EdgeValue(field, !high);
            for (const fields::Place& at : places) {
                ConfigImage image;
                for (const fields::Place& p : places)
                    field.put(image, p, other);
                field.put(image, at, value);
                for (const fields::Place& p : places) {
                    const bool here = p.entry == at.entry && p.slot == at.slot;
                    ASSERT_EQ(field.get(image, p), here ? value : other)
                        << field.path << " written at " << at.entry << "/" << at.slot << ", read at " << p.entry << "/"
                        << p.slot;
                }
            }
        }
    }
}

// Each field of one place holds its own bits: writing every other named field at its highest
// value leaves a field's lowest value as it was.
TEST(ConfigFields, NamedFieldsDoNotOverlap)
{
    for (const fields::Field& field : fields::Table()) {
        if (!HasValue(field) || field.kind == fields::Kind::Word)
            continue;
        ConfigImage image;
        field.put(image, {}, EdgeValue(field, false));
        for (const fields::Field& other : fields::Table()) {
            if (&other != &field && HasValue(other) && other.kind != fields::Kind::Word)
                for (const fields::Place& p : fields::Places(other))
                    other.put(image, p, EdgeValue(other, true));
        }
        EXPECT_EQ(field.get(image, {}), EdgeValue(field, false)) << field.path;
    }
}

TEST(ConfigFields, SetNamesFindTheirFieldAndPlace)
{
    // Every place of every field by its path, which is its name in show --json; a description's
    // name reaches the field it describes.
    for (const fields::Field& field : fields::Table()) {
        if (field.path == nullptr)
            continue;
        for (const fields::Place& at : fields::Places(field)) {
            const std::string name = fields::Expand(field.path, field.scope, at);
            fields::SetTarget target;
            ASSERT_TRUE(fields::FindSetName(name, target)) << name;
            const fields::Field* expected = field.describes != nullptr ? fields::FieldAtPath(field.describes) : &field;
            ASSERT_NE(expected, nullptr) << field.describes;
            EXPECT_EQ(target.field, expected) << name;
            EXPECT_EQ(target.part, field.describes != nullptr ? fields::Part::Text : fields::Part::Value) << name;
            EXPECT_EQ(target.at.entry, at.entry) << name;
            EXPECT_EQ(target.at.slot, at.slot) << name;
        }
    }

    struct Case {
        const char* name;
        const char* path; // nullptr: no such field
        fields::Part part;
        int entry;
        int slot;
    };
    using P = fields::Part;
    const Case cases[] = {
        {"switches.20.max", "switches.#.maxPosition", P::Text, 19, 0},
        {"switches.03.pressMs", "switches.#.pressTimeMs", P::Text, 2, 0},
        {"switches.3.releaseTimeMs", "switches.#.releaseTimeMs", P::Value, 2, 0},
        {"switches.3.nameBytes", "switches.#.name", P::Bytes, 2, 0},
        {"can.ids.legacySend2", "can.ids.#.id", P::Text, 7, 0},
        {"can.ids.5", "can.ids.#.id", P::Text, 4, 0},
        {"can.ids.5.id", "can.ids.#.id", P::Value, 4, 0},
        {"can.ids.send2.is29Bit", "can.ids.#.id", P::Width, 5, 0},
        {"can.ids.3.text", "can.ids.#.id", P::Text, 2, 0},
        {"can.ids.3.name", "can.ids.#.name", P::Value, 2, 0},
        {"can.speedIndex", "can.speedIndex", P::Value, 0, 0},
        {"can.speed", "can.speedIndex", P::Text, 0, 0},
        {"exports.8.bytes.7.value", "exports.#.bytes.*.value", P::Value, 7, 7},
        {"exports.2.destinationId", "exports.#.destinationId", P::Value, 1, 0},
        {"exports.2.is29Bit", "exports.#.destinationId", P::Width, 1, 0},
        {"panel.typeName", "panel.type", P::Text, 0, 0},
        {"levels.levelSettings", "levels.levelSettings", P::Value, 0, 0},
        {"switches.21.name", nullptr, P::Value, 0, 0},
        {"switches.0.name", nullptr, P::Value, 0, 0},
        {"switches.3.colour", nullptr, P::Value, 0, 0},
        {"switches.3", nullptr, P::Value, 0, 0},
        {"switches.5.switchMap.8", nullptr, P::Value, 0, 0},
        {"exports.9.onChange", nullptr, P::Value, 0, 0},
        {"exports.1.bytes.0", nullptr, P::Value, 0, 0},
        {"exports.1.nameBytes", nullptr, P::Value, 0, 0},
        {"switches.1.is29Bit", nullptr, P::Value, 0, 0},
        {"can.ids.receive3", nullptr, P::Value, 0, 0},
        {"can.ids.9", nullptr, P::Value, 0, 0},
        {"", nullptr, P::Value, 0, 0},
    };
    for (const Case& c : cases) {
        fields::SetTarget target;
        const bool known = fields::FindSetName(c.name, target);
        ASSERT_EQ(known, c.path != nullptr) << c.name;
        if (!known)
            continue;
        ASSERT_NE(target.field, nullptr) << c.name;
        EXPECT_STREQ(target.field->path, c.path) << c.name;
        EXPECT_EQ(target.part, c.part) << c.name;
        EXPECT_EQ(target.at.entry, c.entry) << c.name;
        EXPECT_EQ(target.at.slot, c.slot) << c.name;
    }

    // The bytes no field holds, by the offset that starts their range.
    fields::SetTarget target;
    ASSERT_TRUE(fields::FindSetName("unused.1228", target));
    ASSERT_NE(target.unused, nullptr);
    EXPECT_EQ(target.unused->offset, 1228u);
    for (const char* name : {"unused.1229", "unused.0", "unused.", "unused.x", "unused.18.0"})
        EXPECT_FALSE(fields::FindSetName(name, target)) << name;
}

// Out of range, set says what the page's message box says, and stores nothing.
TEST(ConfigFields, SetRefusesWithThePagesSentences)
{
    struct Case {
        const char* name;
        const char* value;
        std::string message;
    };
    const Case cases[] = {
        {"switches.3.group", "21", rules::GroupRangeMessage()},
        {"switches.3.group", "0", rules::GroupRangeMessage()},
        {"switches.1.exportValues.7", "65536", rules::ExportValueRangeMessage()},
        {"can.ids.receive2", "80000000", rules::kIdTooLargeMessage},
        {"can.ids.legacySend1", "800", rules::kIdTooLargeMessage}, // 11-bit: up to 0x7FF
        {"can.ids.send2", "20000000/29", rules::kIdTooLargeMessage}, // 29-bit: up to 0x1FFFFFFF
        {"can.ids.send1", "0", rules::kIdZeroMessage},
        {"exports.1.destination", "80000000", rules::kIdTooLargeMessage},
        {"panel.name", "Sixteen letters!", rules::TextTooLongReason()},
        {"switches.20.name", "Sixteen letters!", rules::TextTooLongReason()},
        // The names of show --json, with the values as it prints them.
        {"can.ids.1.id", "0", rules::kIdZeroMessage},
        {"can.ids.2.id", "2147483648", rules::kIdTooLargeMessage},
        {"can.ids.2.id", "0x20000000", rules::kIdTooLargeMessage}, // no width carries it
        {"can.ids.2.id", "99999999999999999999", rules::kIdTooLargeMessage},
        {"can.ids.2.id", "7E0", "not a whole number (decimal, or hexadecimal after 0x)"},
        {"exports.1.destinationId", "0x80000000", rules::kIdTooLargeMessage},
        {"can.ids.1.is29Bit", "maybe", "not a yes/no value (true, false, yes, no, on, off, 1, 0)"},
        {"switches.3.switchFlags", "65536", "65536 does not fit (0 to 65535)"},
        {"switches.3.switchFlags", "-1", "not a whole number (decimal, or hexadecimal after 0x)"},
        {"can.canSpeed", "0x100", "0x100 does not fit (0 to 255)"},
        {"switches.4.number", "3", "the entry's place in its list (4), which cannot change"},
        {"can.ids.3.name", "Send ID 1", "a description that cannot change (\"Legacy Receive ID 1\")"},
        {"switches.3.nameBytes", "00", "not 16 bytes in hexadecimal"},
        {"unused.18", "0", "not 2 bytes in hexadecimal"},
        {"unused.18", "00zz", "not 2 bytes in hexadecimal"},
    };
    for (const Case& c : cases) {
        fields::SetTarget target;
        ASSERT_TRUE(fields::FindSetName(c.name, target)) << c.name;
        ConfigImage image;
        const ConfigImage before = image;
        const fields::Outcome outcome = fields::Assign(image, target, c.value);
        EXPECT_FALSE(outcome.ok) << c.name << "=" << c.value;
        EXPECT_EQ(outcome.message, c.message) << c.name << "=" << c.value;
        EXPECT_EQ(image.ConfigBlock, before.ConfigBlock) << c.name << "=" << c.value;
    }

    // The identifier rule that build applies to a whole stored identifier is the same one.
    fields::SetTarget target;
    ASSERT_TRUE(fields::FindSetName("can.ids.receive1", target));
    const fields::Field* id = target.field;
    const fields::Place at = target.at;
    ASSERT_NE(id->check, nullptr);
    EXPECT_EQ(id->check(0x800, at).message, rules::kIdTooLargeMessage);
    EXPECT_EQ(id->check(cfg::MakeStoredId(0x20000000, true), at).message, rules::kIdTooLargeMessage);
    EXPECT_TRUE(id->check(cfg::MakeStoredId(0x1FFFFFFF, true), at).ok);
    EXPECT_TRUE(id->check(0x7FF, at).ok);
}

// An identifier's value and its width marker are set one at a time, in either order: the page's
// width rule is checked on what both assignments leave.
TEST(ConfigFields, AnIdentifierAndItsWidthAreCheckedTogether)
{
    fields::SetTarget id;
    fields::SetTarget width;
    ASSERT_TRUE(fields::FindSetName("can.ids.receive2.id", id));
    ASSERT_TRUE(fields::FindSetName("can.ids.2.is29Bit", width));
    ConfigImage image;
    SetPanelId(image, cfg::kReceiveId2, 0x123);

    // Wider: the value first leaves an 11-bit identifier that is too large until the marker comes.
    ASSERT_TRUE(fields::Assign(image, id, "0x18FF0010").ok);
    EXPECT_EQ(fields::CheckAssigned(image, id).message, rules::kIdTooLargeMessage);
    EXPECT_EQ(GetPanelId(image, cfg::kReceiveId2), 0x18FF0010u); // its width kept
    ASSERT_TRUE(fields::Assign(image, width, "true").ok);
    EXPECT_TRUE(fields::CheckAssigned(image, id).ok);
    EXPECT_TRUE(fields::CheckAssigned(image, width).ok);
    EXPECT_EQ(GetPanelId(image, cfg::kReceiveId2), 0x98FF0010u);

    // Narrower: the marker first, then a value that fits 11 bits.
    ASSERT_TRUE(fields::Assign(image, width, "no").ok);
    EXPECT_EQ(fields::CheckAssigned(image, width).message, rules::kIdTooLargeMessage);
    ASSERT_TRUE(fields::Assign(image, id, "2021").ok);
    EXPECT_TRUE(fields::CheckAssigned(image, width).ok);
    EXPECT_EQ(GetPanelId(image, cfg::kReceiveId2), 0x7E5u);

    // An export's destination has no width rule: any 31-bit value in either width.
    ASSERT_TRUE(fields::FindSetName("exports.1.destinationId", id));
    ASSERT_TRUE(fields::Assign(image, id, "0x7FFFFFFF").ok);
    EXPECT_TRUE(fields::CheckAssigned(image, id).ok);
    EXPECT_EQ(cfg::DestinationId(image, 0), 0x7FFFFFFFu);
}

// diff names every place of every listed field once, so a difference is never reported twice
// nor under another field's name.
TEST(ConfigFields, DiffNamesAreDistinct)
{
    std::set<std::string> names;
    for (const fields::FieldAt& item : fields::Listing()) {
        if (item.field->diffName == nullptr)
            continue;
        const std::string name = fields::DiffName(*item.field, item.at);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_TRUE(names.count("CAN-Bus Legacy Send ID 2") == 1);
    EXPECT_TRUE(names.count("export 8 byte 7 value") == 1);
    EXPECT_TRUE(names.count("switch 20 map type 7") == 1);
}

} // namespace
