/*
 * Converts between a configuration image and the JSON that show --json prints, with both
 * directions driven by the one field table. Writing, AddFieldsJson splits each table path into
 * segments, and Put places the field's value at every entry or slot it occupies, adding nameBytes
 * and width leaves where needed; AddUnusedBytesJson adds the unused ranges in hexadecimal.
 * Reading, BuildConfigFromJson parses the text, resets the image to defaults and lets CJsonBuilder
 * walk a tree built once from the same table, checking keys, types and ranges and storing values,
 * then unused bytes and checksums. The first failure ends it as "path: reason". The built image is
 * then rendered again, and each given value the result does not show becomes a note.
 */
#include "cli/config_json.h"

#include "config/config_bytes.h"
#include "config/config_fields.h"
#include "config/page_rules.h"
#include "config/text_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <functional>
#include <algorithm>
#include <optional>

namespace {

bool ParseHexBytes(const std::string& text, std::size_t length, std::vector<std::uint8_t>& bytes)
{
    // Exactly two hex digits per byte: with length 2, "0a10" gives {0x0A, 0x10}, while "a10" is
    // refused. The hex test runs first, so stoul only sees hex digits.
    if (text.size() != 2 * length || !rules::IsHexText(text))
        return false;
    // Cleared only after the checks pass, so a refused text leaves the caller's vector as it was.
    bytes.clear();
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16)));
    return true;
}

// True when the 16 bytes are the text, NUL padded, and the text survives JSON's UTF-8.
bool TextBytesCanonical(const std::vector<std::uint8_t>& bytes)
{
    std::uint8_t block[kTextFieldSize];
    std::copy(bytes.begin(), bytes.end(), block);
    // Round trip: the text is read out of the bytes and written into a fresh block. Any byte the
    // text does not reproduce makes the comparison fail.
    const std::string text = GetTextField(block, 0);
    std::uint8_t again[kTextFieldSize];
    SetTextField(again, 0, text);
    // The second test refuses text that changes when passed through QString, as bytes that are not
    // valid UTF-8 would, since a JSON string could not carry them.
    return std::equal(bytes.begin(), bytes.end(), again) && QString::fromStdString(text).toStdString() == text;
}

} // namespace

namespace {

// Splits on every dot and keeps empty pieces: "a.#.b" gives {"a", "#", "b"}, "a..b" gives {"a",
// "", "b"}, and "" gives {""}.
std::vector<std::string> Segments(const char* path)
{
    std::vector<std::string> segments;
    std::string segment;
    for (const char* c = path;; ++c) {
        if (*c == '.' || *c == '\0') {
            segments.push_back(segment);
            segment.clear();
            if (*c == '\0')
                return segments;
        } else {
            segment += *c;
        }
    }
}

bool IsIndex(const std::string& segment)
{
    // "#" marks a list of entries and "*" a list of slots; both step into arrays rather than
    // objects.
    return segment == "#" || segment == "*";
}

// `node` with `value` placed at segments[n...]; "#" and "*" index arrays by the place.
QJsonValue Put(const QJsonValue& node, const std::vector<std::string>& segments, std::size_t n, fields::Place at,
               const QJsonValue& value)
{
    // Past the last segment, the value replaces whatever was there.
    if (n == segments.size())
        return value;
    if (IsIndex(segments[n])) {
        // A node that is not yet an array (undefined at first) becomes an empty one.
        QJsonArray array = node.toArray();
        const int index = segments[n] == "#" ? at.entry : at.slot;
        // Pads with nulls up to the index, so places can arrive in any order: entry 2 into an
        // empty array appends three nulls, then fills index 2.
        while (array.size() <= index)
            array.append(QJsonValue());
        array[index] = Put(array.at(index), segments, n + 1, at, value);
        return array;
    }
    QJsonObject object = node.toObject();
    const QString key = QString::fromStdString(segments[n]);
    // A member not yet present starts as undefined, and the recursion creates it.
    object[key] = Put(object.value(key), segments, n + 1, at, value);
    return object;
}

// The same path with its last key replaced ("is29Bit" beside "destinationId").
std::vector<std::string> Sibling(std::vector<std::string> segments, const char* key)
{
    // Precondition: segments is not empty, which Segments always ensures.
    segments.back() = key;
    return segments;
}

} // namespace

QJsonValue LeafJson(const ConfigImage& image, const fields::Field& field, fields::Part part, fields::Place at)
{
    // Width gives an identifier's 29-bit flag and Bytes the raw bytes in hex; Value and Text go on
    // to the field's kind.
    switch (part) {
    case fields::Part::Width: return cfg::IdIs29Bit(static_cast<std::uint32_t>(field.get(image, at)));
    case fields::Part::Bytes: return QString::fromStdString(HexBytes(field.bytes(image, at)));
    case fields::Part::Value:
    case fields::Part::Text: break;
    }
    switch (field.kind) {
    case fields::Kind::Number:
    // Sent as qint64, so values beyond the int range stay exact.
    case fields::Kind::Word: return static_cast<qint64>(field.get(image, at));
    case fields::Kind::Flag: return field.get(image, at) != 0;
    case fields::Kind::Item:
        // An item is shown by its text from the field's list, which LeafValue looks up again with
        // rules::FindItem.
        return QString::fromStdString(fields::ItemText(field.items(), static_cast<unsigned>(field.get(image, at))));
    case fields::Kind::SwitchRef: {
        const long long position = field.get(image, at);
        // kSwitchNotUsed becomes JSON null, which LeafValue turns back into kSwitchNotUsed.
        return position == cfg::kSwitchNotUsed ? QJsonValue() : QJsonValue(static_cast<qint64>(position));
    }
    case fields::Kind::Text: return QString::fromStdString(GetTextField(field.bytes(image, at).data(), 0));
    // Only the identifier's value; its width bit goes to the widthKey sibling through Part::Width.
    case fields::Kind::Id: return static_cast<qint64>(cfg::IdValue(static_cast<std::uint32_t>(field.get(image, at))));
    case fields::Kind::Label: return QString::fromStdString(field.text(image, at));
    // The entry number from 1, which EntryNumber checks again on reading.
    case fields::Kind::Entry: return at.entry + 1;
    case fields::Kind::Spare: break;
    }
    // Spare bits: the whole word that holds them.
    const fields::Field* word = fields::FieldAtPath(field.word);
    // Recurses with the same part and place into the word named by field.word; an unknown word
    // gives null.
    return word != nullptr ? LeafJson(image, *word, part, at) : QJsonValue();
}

bool HasBytesLeaf(const ConfigImage& image, const fields::Field& field, fields::Place at)
{
    // Only text fields can need nameBytes, and only when their bytes do not round trip as text.
    return field.kind == fields::Kind::Text && !TextBytesCanonical(field.bytes(image, at));
}

void AddFieldsJson(QJsonObject& root, const ConfigImage& image)
{
    // Works on a QJsonValue because Put returns new values. The result goes back into root at the
    // end, keeping the members root already had.
    QJsonValue tree = root;
    for (const fields::Field& field : fields::Table()) {
        // Fields without a path do not appear in the JSON; Tree skips them the same way.
        if (field.path == nullptr)
            continue;
        const std::vector<std::string> segments = Segments(field.path);
        for (const fields::Place at : fields::Places(field)) {
            tree = Put(tree, segments, 0, at, LeafJson(image, field, fields::Part::Value, at));
            // Bytes that are more than the text and its NUL padding travel whole.
            if (HasBytesLeaf(image, field, at))
                tree =
                    Put(tree, Sibling(segments, "nameBytes"), 0, at, LeafJson(image, field, fields::Part::Bytes, at));
            // The width leaf lets the builder set an identifier's value and width independently.
            if (field.kind == fields::Kind::Id)
                tree = Put(tree, Sibling(segments, field.widthKey), 0, at,
                           LeafJson(image, field, fields::Part::Width, at));
        }
    }
    root = tree.toObject();
}

void AddUnusedBytesJson(QJsonObject& root, const ConfigImage& image)
{
    QJsonObject unused;
    // Keyed by the decimal start offset, which Unused requires on reading.
    for (const cfg::ByteRange& range : cfg::UnusedRanges())
        unused[QString::number(range.offset)] = QString::fromStdString(HexBytes(cfg::GetBytes(image, range)));
    root["unused"] = unused;
}

// ---- build ------------------------------------------------------------------------------------

namespace {

// Reads a document of `show --json` into an image. Each reader takes the value at `path` and
// either stores it or fails with the path and the reason; the first failure ends the build.
class CJsonBuilder {
public:
    // The image is written in place. BuildConfigFromJson resets it to defaults first, so anything
    // the document leaves out keeps its default.
    explicit CJsonBuilder(ConfigImage& image) : m_image(image) {}

    bool Build(const QJsonObject& root, std::size_t& size);
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& path, const std::string& reason)
    {
        // Always returns false, so readers can write return Fail(...). Only the first message is
        // kept.
        if (m_error.empty())
            m_error = path + ": " + reason;
        return false;
    }
    static std::string Join(const std::string& path, const std::string& key)
    {
        // Join("", "panel") gives "panel"; Join("panel", "name") gives "panel.name".
        return path.empty() ? key : path + "." + key;
    }

    // Refuses keys of `object` outside `keys`.
    bool KnownKeys(const QJsonObject& object, const std::string& path, const std::vector<std::string>& keys)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The failing path names the unknown key itself, e.g. "panel.colour".
            if (std::find(keys.begin(), keys.end(), it.key().toStdString()) == keys.end())
                return Fail(Join(path, it.key().toStdString()), "unknown field");
        }
        return true;
    }

    // An object member that must itself be an object (absent: empty).
    std::optional<QJsonObject> Object(const QJsonObject& parent, const char* key, const std::string& path)
    {
        // An absent member reads as an empty object, so the walk below it finds nothing and keeps
        // the defaults.
        if (!parent.contains(key))
            return QJsonObject();
        const QJsonValue value = parent[key];
        if (!value.isObject()) {
            Fail(Join(path, key), "not an object");
            return std::nullopt;
        }
        return value.toObject();
    }

    std::optional<QJsonArray> Array(const QJsonObject& parent, const char* key, const std::string& path, int maxCount)
    {
        if (!parent.contains(key))
            return QJsonArray();
        const QJsonValue value = parent[key];
        if (!value.isArray()) {
            Fail(Join(path, key), "not an array");
            return std::nullopt;
        }
        // Capped by the list's capacity: with maxCount 8, a nine-element array fails with "more
        // than 8 entries" before any element is stored.
        if (value.toArray().size() > maxCount) {
            Fail(Join(path, key), FormatText("more than %d entries", maxCount));
            return std::nullopt;
        }
        return value.toArray();
    }

    // A whole number in [min, max]; `apply` stores it. Absent: nothing happens.
    bool Integer(const QJsonValue& value, const std::string& path, long long min, long long max,
                 const std::function<void(long long)>& apply)
    {
        if (value.isUndefined())
            return true;
        // A non-number yields NaN here but is refused by isDouble. 2.5 fails as "not a whole
        // number", and 300 in the range 0 to 255 fails as "300 does not fit (0 to 255)".
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || std::floor(number) != number)
            return Fail(path, "not a whole number");
        if (number < static_cast<double>(min) || number > static_cast<double>(max))
            return Fail(path, FormatText("%.0f does not fit (%lld to %lld)", number, min, max));
        // apply runs only for an accepted value, so an absent key leaves the image untouched.
        apply(static_cast<long long>(number));
        return true;
    }

    // "number" of a switch or export: the entry's place in its list, which decides where it is
    // stored, so a number that disagrees (entries moved or left out) is refused.
    bool EntryNumber(const QJsonValue& value, const std::string& path, int expected)
    {
        // Absent is accepted. The third element expects 3, so 3 passes and 5 fails with "entry 3
        // of the list cannot be number 5; ...". A non-number is quoted as "?".
        if (value.isUndefined() || (value.isDouble() && value.toDouble() == expected))
            return true;
        return Fail(path,
                    FormatText("entry %d of the list cannot be number %s; entries are stored in "
                               "the order of the list",
                               expected,
                               value.isDouble() ? QString::number(value.toDouble()).toStdString().c_str() : "\"?\""));
    }

    bool Boolean(const QJsonValue& value, const std::string& path, const std::function<void(bool)>& apply)
    {
        if (value.isUndefined())
            return true;
        // No conversion from other types: 1 or "true" is refused.
        if (!value.isBool())
            return Fail(path, "not true or false");
        apply(value.toBool());
        return true;
    }

    // A descriptive text (typeName, greenLedText, ...): only its type is checked.
    bool Text(const QJsonValue& value, const std::string& path)
    {
        // Only type-checked and never stored.
        if (value.isUndefined() || value.isString())
            return true;
        return Fail(path, "not a text");
    }

    // A 16-byte text field: "name", or "nameBytes" (exact bytes, which win over "name").
    bool TextField(const QJsonObject& object, const std::string& path,
                   const std::function<void(const std::vector<std::uint8_t>&)>& apply)
    {
        const QJsonValue name = object["name"];
        const QJsonValue bytes = object["nameBytes"];
        // name is type-checked even when nameBytes is present.
        if (!name.isUndefined() && !name.isString())
            return Fail(Join(path, "name"), "not a text");
        // With "nameBytes" the name only describes them (it may show more than the 15
        // characters a name can be given, or stand-ins for bytes that are not UTF-8).
        if (!name.isUndefined() && bytes.isUndefined()) {
            const std::string text = name.toString().toStdString();
            // Fails before anything is stored.
            if (!rules::TextFits(text))
                return Fail(Join(path, "name"), rules::TextTooLongReason());
            // Copied into a zero-filled 16-byte field, so the rest is NUL padding.
            std::vector<std::uint8_t> field(kTextFieldSize, 0);
            std::copy(text.begin(), text.end(), field.begin());
            apply(field);
        }
        // The name branch is skipped whenever nameBytes is given, so the bytes alone decide the
        // field.
        if (!bytes.isUndefined()) {
            std::vector<std::uint8_t> field;
            if (!bytes.isString() || !ParseHexBytes(bytes.toString().toStdString(), kTextFieldSize, field))
                return Fail(Join(path, "nameBytes"), FormatText("not %zu bytes in hexadecimal", kTextFieldSize));
            apply(field);
        }
        return true;
    }

    // The fields of the table as the document nests them: objects with their members in the
    // table's order, lists of entries or slots, and the fields at the leaves.
    struct Node {
        std::string key; // the member's name in its parent object
        // children[0] is a leaf for a list of plain values, or an object node for a list of
        // objects.
        bool list = false; // an array; children[0] is its element
        bool slotList = false; // a list of slots ("*", from 0) rather than entries
        // Set from the fields that pass through the list; it decides the list's maximum length
        // through EntryCount.
        fields::Scope scope = fields::Scope::Config;
        const fields::Field* field = nullptr; // a leaf
        std::vector<Node> children;
    };
    static const Node& Tree();
    static std::vector<std::string> KeysOf(const Node& node);

    bool Walk(const Node& node, const QJsonObject& object, const std::string& path, fields::Place at);
    bool WalkObject(const Node& node, const QJsonObject& object, const std::string& path, fields::Place at)
    {
        // Unknown keys are refused before any value of the object is stored.
        return KnownKeys(object, path, KeysOf(node)) && Walk(node, object, path, at);
    }
    bool Leaf(const fields::Field& field, const QJsonObject& object, const std::string& key, const std::string& path,
              fields::Place at);
    bool LeafValue(const fields::Field& field, const QJsonValue& value, const std::string& path, fields::Place at);

    bool Unused(const QJsonObject& root);
    bool Checksums(const QJsonObject& root, bool reduced);

    ConfigImage& m_image;
    std::string m_error;
};

bool CJsonBuilder::Build(const QJsonObject& root, std::size_t& size)
{
    // The top-level keys are the tree's members plus bookkeeping members that the walk itself does
    // not read.
    std::vector<std::string> keys = KeysOf(Tree());
    for (const char* key : {"file", "bytesRead", "layout", "checksums", "unused"})
        keys.push_back(key);
    if (!KnownKeys(root, "", keys))
        return false;
    bool reduced = false;
    if (root.contains("layout")) {
        // toString gives an empty text for a non-string, so a non-string layout is refused too.
        const QString layout = root["layout"].toString();
        if (layout != "full" && layout != "reduced")
            return Fail("layout", "not \"full\" or \"reduced\"");
        reduced = layout == "reduced";
    }
    // A reduced layout builds kReducedConfigSize bytes, and Checksums leaves V1 alone.
    size = reduced ? kReducedConfigSize : kConfigBlockSize;
    if (!Text(root["file"], "file"))
        return false;
    // Only range-checked: the empty apply discards it, because the size comes from layout.
    if (!Integer(root["bytesRead"], "bytesRead", 0, kConfigBlockSize, [](long long) {}))
        return false;
    // Order matters: fields first, then unused bytes, then checksums, which are computed over the
    // bytes stored by the first two.
    return Walk(Tree(), root, "", {}) && Unused(root) && Checksums(root, reduced);
}

const CJsonBuilder::Node& CJsonBuilder::Tree()
{
    // Built once on first use, in table order, so each object's members follow the table.
    static const Node tree = [] {
        Node root;
        for (const fields::Field& field : fields::Table()) {
            if (field.path == nullptr)
                continue;
            const std::vector<std::string> segments = Segments(field.path);
            Node* node = &root;
            for (std::size_t n = 0; n < segments.size(); ++n) {
                // An index segment descends into the list's single element node, created on first
                // use, so all entries share one description.
                if (IsIndex(segments[n])) {
                    if (node->children.empty())
                        node->children.emplace_back();
                    node = &node->children.front();
                } else {
                    // Reuses a member of the same name, so fields with a common prefix share their
                    // parent nodes.
                    auto it = std::find_if(node->children.begin(), node->children.end(),
                                           [&](const Node& child) { return child.key == segments[n]; });
                    if (it == node->children.end()) {
                        Node member;
                        member.key = segments[n];
                        it = node->children.insert(node->children.end(), member);
                    }
                    node = &*it;
                }
                // A member followed by "#" or "*" is a list: "a.*.b" marks a as a slot list whose
                // element holds b.
                if (n + 1 < segments.size() && IsIndex(segments[n + 1])) {
                    node->list = true;
                    node->slotList = segments[n + 1] == "*";
                    node->scope = field.scope;
                }
            }
            // The node at the end of the path is the leaf. A list of plain values ends on its
            // element node, so element.field is set.
            node->field = &field;
        }
        return root;
    }();
    return tree;
}

std::vector<std::string> CJsonBuilder::KeysOf(const Node& node)
{
    std::vector<std::string> keys;
    for (const Node& child : node.children) {
        keys.push_back(child.key);
        // Text fields also accept nameBytes, and identifiers their width key, beside the leaf's
        // own key.
        if (child.field != nullptr && child.field->kind == fields::Kind::Text)
            keys.push_back("nameBytes");
        if (child.field != nullptr && child.field->widthKey != nullptr)
            keys.push_back(child.field->widthKey);
    }
    return keys;
}

// The values of an object are read before its nested objects and lists, each in the table's order.
bool CJsonBuilder::Walk(const Node& node, const QJsonObject& object, const std::string& path, fields::Place at)
{
    for (const Node& child : node.children) {
        if (child.field != nullptr && !Leaf(*child.field, object, child.key, path, at))
            return false;
    }
    for (const Node& child : node.children) {
        if (child.field != nullptr)
            continue;
        const std::string childPath = Join(path, child.key);
        if (!child.list) {
            // Object reports failures under the parent path joined with the key.
            const auto member = Object(object, child.key.c_str(), path);
            if (!member || !WalkObject(child, *member, childPath, at))
                return false;
            continue;
        }
        // Slot lists take at most 8 elements; entry lists take the capacity of their scope.
        const auto array = Array(object, child.key.c_str(), path, child.slotList ? 8 : fields::EntryCount(child.scope));
        if (!array)
            return false;
        const Node& element = child.children.front();
        for (int i = 0; i < array->size(); ++i) {
            // Copies the outer place and sets only this list's index, so a slot inside an entry
            // keeps that entry.
            fields::Place place = at;
            (child.slotList ? place.slot : place.entry) = i;
            // Switches, identifiers and exports are numbered from 1, slots from 0.
            const std::string elementPath = FormatText("%s.%d", childPath.c_str(), child.slotList ? i : i + 1);
            // A list of plain values: each element is a value of the element's field.
            if (element.field != nullptr) {
                if (!LeafValue(*element.field, array->at(i), elementPath, place))
                    return false;
                continue;
            }
            if (!array->at(i).isObject())
                return Fail(elementPath, "not an object");
            if (!WalkObject(element, array->at(i).toObject(), elementPath, place))
                return false;
        }
    }
    return true;
}

bool CJsonBuilder::Leaf(const fields::Field& field, const QJsonObject& object, const std::string& key,
                        const std::string& path, fields::Place at)
{
    const std::string keyPath = Join(path, key);
    if (field.kind == fields::Kind::Text)
        return TextField(object, path, [&](const auto& bytes) { field.putBytes(m_image, at, bytes); });
    if (field.kind == fields::Kind::Id) {
        // Starts from the stored identifier, so giving only the value keeps the width, and giving
        // only the width keeps the value.
        std::uint32_t stored = static_cast<std::uint32_t>(field.get(m_image, at));
        if (!Integer(object[QString::fromStdString(key)], keyPath, field.min, field.max,
                     [&](long long v) {
                         // The value is applied first with the old width, then the width with the
                         // new value, so the check sees both together.
                         stored = cfg::MakeStoredId(static_cast<std::uint32_t>(v), cfg::IdIs29Bit(stored));
                     }) ||
            !Boolean(object[field.widthKey], Join(path, field.widthKey),
                     [&](bool on) { stored = cfg::MakeStoredId(cfg::IdValue(stored), on); }))
            return false;
        // The page's rule: an identifier that its width cannot carry is refused.
        if (field.check != nullptr) {
            // The check sees the combined stored form and the place, and refuses before anything
            // is put.
            if (const fields::Outcome outcome = field.check(stored, at); !outcome.ok)
                return Fail(keyPath, outcome.message);
        }
        // Written even when neither key was given, rewriting the value that was read.
        field.put(m_image, at, stored);
        return true;
    }
    return LeafValue(field, object[QString::fromStdString(key)], keyPath, at);
}

bool CJsonBuilder::LeafValue(const fields::Field& field, const QJsonValue& value, const std::string& path,
                             fields::Place at)
{
    const auto put = [&](long long v) { field.put(m_image, at, v); };
    switch (field.kind) {
    case fields::Kind::Number:
    case fields::Kind::Word:
        // Integer's apply cannot return false, so a wrong multiple is recorded with Fail and the
        // result is read from m_error. With step 5, the value 12 gives "not a multiple of 5".
        return Integer(value, path, field.min, field.max,
                       [&](long long v) {
                           if (v % field.step != 0)
                               Fail(path, FormatText("not a multiple of %lld", field.step));
                           put(v);
                       }) &&
            m_error.empty();
    case fields::Kind::Flag: return Boolean(value, path, [&](bool on) { put(on ? 1 : 0); });
    case fields::Kind::Item: {
        if (value.isUndefined())
            return true;
        // Non-strings count as not found. For items a, b and c the message is "not \"a\", \"b\" or
        // \"c\"".
        const int item = value.isString() ? rules::FindItem(field.items(), value.toString().toStdString()) : -1;
        if (item < 0) {
            std::string items;
            for (std::size_t i = 0; i < field.items().size(); ++i)
                items += (i == 0 ? "\"" : i + 1 == field.items().size() ? " or \"" : ", \"") + field.items()[i] + "\"";
            return Fail(path, "not " + items);
        }
        put(item);
        return true;
    }
    case fields::Kind::SwitchRef:
        // null means "not used" and is tested before Integer, which would refuse it.
        if (value.isNull()) {
            put(cfg::kSwitchNotUsed);
            return true;
        }
        return Integer(value, path, field.min, field.max, put);
    // Labels and entry numbers are checked but never stored.
    case fields::Kind::Label: return Text(value, path);
    case fields::Kind::Entry: return EntryNumber(value, path, at.entry + 1);
    case fields::Kind::Text:
    case fields::Kind::Id:
    // Text and Id are handled by Leaf; Spare leaves are accepted and ignored.
    case fields::Kind::Spare: break;
    }
    return true;
}

bool CJsonBuilder::Unused(const QJsonObject& root)
{
    const auto unused = Object(root, "unused", "");
    if (!unused)
        return false;
    for (auto it = unused->begin(); it != unused->end(); ++it) {
        const std::string key = it.key().toStdString();
        const std::string path = Join("unused", key);
        bool isNumber = false;
        // Keys must be decimal: "12" looks up the range that starts at 12, while "0x0C" or "-1"
        // fail.
        const unsigned offset = it.key().toUInt(&isNumber, 10);
        const cfg::ByteRange* range = isNumber ? cfg::FindUnusedRange(offset) : nullptr;
        if (range == nullptr)
            return Fail(path, "unknown field (not the start of an unused range)");
        std::vector<std::uint8_t> bytes;
        // The hex text must match the range's length exactly.
        if (!it.value().isString() || !ParseHexBytes(it.value().toString().toStdString(), range->length, bytes))
            return Fail(path, FormatText("not %zu bytes in hexadecimal", range->length));
        cfg::SetBytes(m_image, *range, bytes);
    }
    return true;
}

// The stored checksums are taken only from a document that says they were invalid, so that such
// a file is built byte for byte again; valid (or absent) checksums are computed for the new bytes.
bool CJsonBuilder::Checksums(const QJsonObject& root, bool reduced)
{
    const auto checksums = Object(root, "checksums", "");
    // Each level refuses unknown keys. An absent checksums object reads as empty, so both
    // checksums are computed.
    if (!checksums || !KnownKeys(*checksums, "checksums", {"checksumV0", "checksumV1"}))
        return false;
    std::optional<std::uint16_t> keep[2];
    const char* const names[2] = {"checksumV0", "checksumV1"};
    for (int n = 0; n < 2; ++n) {
        const std::string path = Join("checksums", names[n]);
        const auto checksum = Object(*checksums, names[n], "checksums");
        if (!checksum || !KnownKeys(*checksum, path, {"stored", "computed", "applies", "valid"}))
            return false;
        const QJsonValue valid = (*checksum)["valid"];
        // null is allowed and does not keep the stored value.
        if (!valid.isUndefined() && !valid.isNull() && !valid.isBool())
            return Fail(Join(path, "valid"), "not true, false or null");
        const QJsonValue stored = (*checksum)["stored"];
        std::vector<std::uint8_t> bytes;
        // A "0x" or "0X" prefix is dropped, so "0x1A2B" parses to the bytes {0x1A, 0x2B}.
        std::string text = stored.toString().toStdString();
        if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
            text = text.substr(2);
        // toString of an absent value is empty; that text is only parsed when stored is present.
        if (!stored.isUndefined() && (!stored.isString() || !ParseHexBytes(text, 2, bytes)))
            return Fail(Join(path, "stored"), "not a 16-bit number in hexadecimal (0x1234)");
        if (!Text((*checksum)["computed"], Join(path, "computed")))
            return false;
        // Only "valid": false with a stored value keeps it: 0x1A2B becomes (0x1A << 8) | 0x2B.
        if (valid.isBool() && !valid.toBool() && !bytes.empty())
            keep[n] = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    }
    // V0 is always written and V1 only in the full layout, each computed after all fields and
    // unused bytes are set.
    cfg::SetStoredChecksumV0(m_image, keep[0] ? *keep[0] : cfg::ComputedChecksumV0(m_image));
    if (!reduced)
        cfg::SetStoredChecksumV1(m_image, keep[1] ? *keep[1] : cfg::ComputedChecksumV1(m_image));
    return true;
}

// Lists the leaves of `given` that differ from `built` (what a reading of the built file shows).
void CollectUnused(const QJsonValue& given, const QJsonValue& built, const std::string& path,
                   std::vector<std::string>& notes)
{
    // These members are never compared.
    if (path == "file" || path == "panel.typeName" || path == "checksums")
        return;
    if (given.isObject() && built.isObject()) {
        const QJsonObject g = given.toObject();
        const QJsonObject b = built.toObject();
        for (auto it = g.begin(); it != g.end(); ++it) {
            // Members the rendering lacks are skipped, so only values both sides show are
            // compared.
            if (b.contains(it.key()))
                CollectUnused(it.value(), b[it.key()],
                              path.empty() ? it.key().toStdString() : path + "." + it.key().toStdString(), notes);
        }
        return;
    }
    if (given.isArray() && built.isArray()) {
        const QJsonArray g = given.toArray();
        const QJsonArray b = built.toArray();
        // Switches, identifiers and exports are numbered from 1, everything else from 0.
        bool fromOne = false;
        for (const fields::Field& field : fields::Table())
            fromOne = fromOne || (field.path != nullptr && std::string(field.path).rfind(path + ".#.", 0) == 0);
        // Only the common length is compared; extra elements on either side are not noted.
        for (int i = 0; i < g.size() && i < b.size(); ++i)
            CollectUnused(g[i], b[i], path + "." + std::to_string(fromOne ? i + 1 : i), notes);
        return;
    }
    // Anything else is compared whole, so a type mismatch such as 1 against true is noted too.
    if (given != built) {
        const auto text = [](const QJsonValue& v) {
            if (v.isString())
                return "\"" + v.toString().toStdString() + "\"";
            // A scalar is serialised inside a one-element array and the brackets are stripped: 1
            // gives "[1]", then "1".
            const std::string array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
            return array.substr(1, array.size() - 2); // without the brackets
        };
        // For example, "a.b: 7 is not used; the built file gives 5".
        notes.push_back(path + ": " + text(given) + " is not used; the built file gives " + text(built));
    }
}

} // namespace

bool BuildConfigFromJson(const QByteArray& text, BuiltConfig& built, std::string& error)
{
    QJsonParseError parseError;
    // The whole text is parsed first; the offset in the message is the byte offset of the first
    // error.
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = FormatText("malformed JSON at offset %d: %s", parseError.offset,
                           parseError.errorString().toStdString().c_str());
        return false;
    }
    if (!document.isObject()) {
        error = "malformed JSON: the document is not an object";
        return false;
    }
    // Defaults come first, so every field the document omits keeps its default value.
    ResetToDefaults(built.image);
    CJsonBuilder builder(built.image);
    if (!builder.Build(document.object(), built.size)) {
        error = builder.Error();
        return false;
    }

    // What a reading of the built file shows: a 628-byte file reads as the defaults overlaid
    // with its bytes.
    ConfigImage readBack = built.image;
    if (built.size == kReducedConfigSize) {
        ResetToDefaults(readBack);
        std::copy(built.image.ConfigBlock.begin(), built.image.ConfigBlock.begin() + kReducedConfigSize,
                  readBack.ConfigBlock.begin());
    }
    // Rendered with the document's own file name and the built size, as show --json would print
    // the built file.
    const QJsonObject shown = ConfigToJson(document.object()["file"].toString().toStdString(), readBack, built.size);
    built.notes.clear();
    // Notes do not fail the build; they list values the document gave that the built image does
    // not show.
    CollectUnused(document.object(), shown, "", built.notes);
    return true;
}
