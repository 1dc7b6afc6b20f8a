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
    // Every place of every field that set takes, by its name.
    for (const fields::Field& field : fields::Table()) {
        if (field.setPath == nullptr)
            continue;
        for (const fields::Place& at : fields::Places(field)) {
            const std::string name = fields::Expand(field.setPath, field.scope, at);
            const fields::Field* found = nullptr;
            fields::Place place;
            ASSERT_TRUE(fields::FindSetName(name, found, place)) << name;
            EXPECT_EQ(found, &field) << name;
            EXPECT_EQ(place.entry, at.entry) << name;
            EXPECT_EQ(place.slot, at.slot) << name;
        }
    }

    struct Case {
        const char* name;
        const char* path; // nullptr: no such field
        int entry;
        int slot;
    };
    const Case cases[] = {
        {"switches.20.max", "switches.#.maxPosition", 19, 0},
        {"switches.03.pressMs", "switches.#.pressTimeMs", 2, 0},
        {"switches.3.releaseTimeMs", "switches.#.releaseTimeMs", 2, 0},
        {"can.ids.legacySend2", "can.ids.#.id", 7, 0},
        {"can.ids.5", "can.ids.#.id", 4, 0},
        {"can.speedIndex", "can.speedIndex", 0, 0},
        {"exports.8.bytes.7.value", "exports.#.bytes.*.value", 7, 7},
        {"switches.21.name", nullptr, 0, 0},
        {"switches.0.name", nullptr, 0, 0},
        {"switches.3.colour", nullptr, 0, 0},
        {"switches.3", nullptr, 0, 0},
        {"switches.5.switchMap.8", nullptr, 0, 0},
        {"exports.9.onChange", nullptr, 0, 0},
        {"exports.1.bytes.0", nullptr, 0, 0},
        {"can.ids.receive3", nullptr, 0, 0},
        {"can.ids.9", nullptr, 0, 0},
        {"panel.typeName", nullptr, 0, 0}, // a description, not a field of its own
        {"levels.levelSettings", nullptr, 0, 0}, // a whole word: set takes the named fields
        {"", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        const fields::Field* found = nullptr;
        fields::Place place;
        const bool known = fields::FindSetName(c.name, found, place);
        ASSERT_EQ(known, c.path != nullptr) << c.name;
        if (!known)
            continue;
        EXPECT_STREQ(found->path, c.path) << c.name;
        EXPECT_EQ(place.entry, c.entry) << c.name;
        EXPECT_EQ(place.slot, c.slot) << c.name;
    }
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
    };
    for (const Case& c : cases) {
        const fields::Field* field = nullptr;
        fields::Place at;
        ASSERT_TRUE(fields::FindSetName(c.name, field, at)) << c.name;
        ConfigImage image;
        const ConfigImage before = image;
        const fields::Outcome outcome = fields::Assign(image, *field, at, c.value);
        EXPECT_FALSE(outcome.ok) << c.name << "=" << c.value;
        EXPECT_EQ(outcome.message, c.message) << c.name << "=" << c.value;
        EXPECT_EQ(image.ConfigBlock, before.ConfigBlock) << c.name << "=" << c.value;
    }

    // The identifier rule that build applies to a whole stored identifier is the same one.
    const fields::Field* id = nullptr;
    fields::Place at;
    ASSERT_TRUE(fields::FindSetName("can.ids.receive1", id, at));
    ASSERT_NE(id->check, nullptr);
    EXPECT_EQ(id->check(0x800, at).message, rules::kIdTooLargeMessage);
    EXPECT_EQ(id->check(cfg::MakeStoredId(0x20000000, true), at).message, rules::kIdTooLargeMessage);
    EXPECT_TRUE(id->check(cfg::MakeStoredId(0x1FFFFFFF, true), at).ok);
    EXPECT_TRUE(id->check(0x7FF, at).ok);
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
