#pragma once
// The configuration's fields in one table: for every field its place in the JSON document of
// relvane-cli's show --json and build, which is also its name for set and in diff --json, its
// title in diff's text, the older names set still takes, its accessor on the image, what kind of
// value it is, the range its bytes can hold, and the rule of the page that edits it. The commands
// walk the table; none of them lists the fields or their names itself.
//
//   for (const fields::Field& field : fields::Table())
//       for (const fields::Place& at : fields::Places(field))
//           print(fields::DiffName(field, at), field.text(image, at));   // "switch 3 mode", "Latch"
//
// Paths are dotted. "#" stands for the entry of a list of switches, identifiers or exports,
// numbered from 1 as the window numbers them; "*" for a slot of eight (panel types, export values,
// data bytes), numbered from 0. In a diff name "@" stands for the name of the entry's identifier
// ("Receive ID 1").
#include "config/config_bytes.h"
#include "config/config_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fields {

enum class Kind {
    Number, // a whole number in [min, max] (a multiple of `step` when step > 1)
    Flag, // true or false
    Item, // an item of a page's list, written as the item's text ("Moment", "Latch")
    SwitchRef, // a switch (0-254) or 0xFF for none (JSON null)
    Text, // a 16-byte text field: "name", with "nameBytes" for bytes that are more than text
    Id, // a stored identifier: bits 0-30 at `path`, bit 31 at the sibling `widthKey`
    Word, // a whole stored word that named fields share (JSON only; the named fields win)
    Label, // a description of other fields (JSON only: build checks only that it is a text)
    Spare, // bits of a word that no field uses (listed by diff only)
    Entry, // "number" of a switch or export: the entry's place in its list
};

// What "#" of a path counts.
enum class Scope { Config, Switch, PanelId, Export };

// One field of one entry and slot (both 0-based; 0 where the path has no "#" or "*").
struct Place {
    int entry = 0;
    int slot = 0;
};

// The answer to one set assignment: refused with a sentence, or taken (with a note when the value
// was stored as the page stores it rather than as written).
struct Outcome {
    bool ok = true;
    std::string message;
};

struct Field {
    const char* path = nullptr; // JSON path and set's name, nullptr for Spare
    const char* diffName = nullptr; // diff's title, nullptr when diff does not list it
    const char* setAlias = nullptr; // an older name set takes (read as Part::Text), or nullptr
    Kind kind = Kind::Number;
    Scope scope = Scope::Config;
    bool reduced = true; // lies in the reduced layout (bytes 0-627)
    long long min = 0; // the values the bytes can hold (Number, Word, SwitchRef, Id)
    long long max = 0;
    long long step = 1; // Number: the stored unit (100 for times kept in 100 ms)
    // The value as a number: Number, Word, Flag (0/1), Item (the index), SwitchRef, Id (as stored).
    long long (*get)(const ConfigImage& image, Place at) = nullptr;
    void (*put)(ConfigImage& image, Place at, long long value) = nullptr;
    // The text diff shows, and a Label's text.
    std::string (*text)(const ConfigImage& image, Place at) = nullptr;
    // set: the page's rule for a text; nullptr takes the kind's rule (Text, Flag, Item, and
    // Number with `items`).
    Outcome (*assign)(ConfigImage& image, Place at, const std::string& value) = nullptr;
    // The page's list whose index is stored (Item; Number edited through a list).
    const std::vector<std::string>& (*items)() = nullptr;
    // Text: the 16 bytes as stored.
    std::vector<std::uint8_t> (*bytes)(const ConfigImage& image, Place at) = nullptr;
    void (*putBytes)(ConfigImage& image, Place at, const std::vector<std::uint8_t>& bytes) = nullptr;
    // Id: the JSON key of the 29-bit marker beside the last key of `path`, and the page's rule
    // for a whole stored identifier (nullptr: any identifier of 31 bits).
    const char* widthKey = nullptr;
    Outcome (*check)(std::uint32_t stored, Place at) = nullptr;
    // Label: the path of the field whose value it describes (set reads the label as that field's
    // text); nullptr for a label that no edit changes ("Receive ID 1").
    const char* describes = nullptr;
    // Spare: the path of the whole word that holds the bits (diff --json names them by it).
    const char* word = nullptr;
    // set applies it after the other assignments: its rule reads another field (a data byte's
    // VALUE is an item of the list that its FORMAT chooses).
    bool setLast = false;
};

// Every field, in the order of the image's reading: the panel, the switches, the PXU1 levels and
// update settings, the CAN bus and its identifiers, then the full layout's extra switch settings,
// exports and PXU2 levels. Fields of one JSON object follow one another.
const std::vector<Field>& Table();
// The field whose path is `path` ("switches.#.switchFlags"), or nullptr.
const Field* FieldAtPath(const char* path);

// The number of entries "#" counts for `scope` (1 for Config), and of slots "*" counts (8, or 1).
int EntryCount(Scope scope);
int SlotCount(const Field& field);
// Every place of a field: entries in order, and inside each entry its slots.
std::vector<Place> Places(const Field& field);

// Every field at every place, in the order of a reading of the image: the reduced layout's fields
// first, then the full layout's. Consecutive fields of one list run entry by entry (switch 1's
// fields, then switch 2's), and consecutive fields of one slot list slot by slot (byte 0's format
// and value, then byte 1's).
struct FieldAt {
    const Field* field;
    Place at;
};
std::vector<FieldAt> Listing();

// `pattern` ("switch # map type *") with the entry number (from 1), the slot (from 0) and the
// identifier's name filled in.
std::string Expand(const char* pattern, Scope scope, Place at);
std::string DiffName(const Field& field, Place at);

// The leaves of a field in the JSON document, and how set reads a value written for one.
enum class Part {
    Value, // the leaf at `path`, the value written as show --json prints it
    Text, // the value written as the pages show it: the older names and the descriptions
    Width, // Id: the 29-bit marker `widthKey` beside the identifier
    Bytes, // Text: "nameBytes" beside the name, the 16 stored bytes in hexadecimal
};
// The leaf's name at a place: "can.ids.2.is29Bit", "switches.3.nameBytes" (Text: the path's;
// Spare: the whole word's, "switches.3.switchFlags").
std::string LeafName(const Field& field, Part part, Place at);

// What a set name refers to: a leaf of a field at a place, or a range of unused bytes.
struct SetTarget {
    const Field* field = nullptr; // nullptr for unused bytes
    Part part = Part::Value;
    Place at;
    const cfg::ByteRange* unused = nullptr; // "unused.1228": the range that starts there
};
// Finds what the set name `name` refers to: every leaf name of show --json of a field
// ("switches.3.pressTimeMs", "can.ids.2.is29Bit", "unused.1228"; a description's name reaches
// the field it describes, as Part::Text), and the older names ("switches.3.pressMs",
// "can.ids.receive2"); false when nothing has that name.
bool FindSetName(const std::string& name, SetTarget& target);
// Applies one set assignment with the page's rule of the field.
Outcome Assign(ConfigImage& image, const SetTarget& target, const std::string& value);
Outcome Assign(ConfigImage& image, const Field& field, Place at, const std::string& value); // Part::Text
// The page's rule on what all assignments left of a field that several leaves share (an
// identifier and its width marker are set one at a time, so their width rule waits for both).
Outcome CheckAssigned(const ConfigImage& image, const SetTarget& target);

// The keys set takes for the eight identifiers, in panelIds order ("receive1" ... "legacySend2").
const std::vector<std::string>& PanelIdKeys();

// Texts of values as show prints them.
std::string IdText(std::uint32_t stored); // 0x790, 0x18FF0010 (29-bit)
std::string ItemText(const std::vector<std::string>& items, unsigned code); // the item or "code N"
std::string ExportValueText(std::uint8_t format, std::uint8_t value); // "Switch 3", "17"
std::string SwitchRefText(const ConfigImage& image, std::uint8_t index); // 03 "Horn", Not Used

} // namespace fields
