#include "cli/config_json.h"

#include "config/config_bytes.h"
#include "config/page_rules.h"
#include "config/text_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <optional>

namespace {

std::string HexText(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes)
        text += FormatText("%02X", b);
    return text;
}

bool ParseHexBytes(const std::string& text, std::size_t length, std::vector<std::uint8_t>& bytes)
{
    if (text.size() != 2 * length || !rules::IsHexText(text))
        return false;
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
    const std::string text = GetTextField(block, 0);
    std::uint8_t again[kTextFieldSize];
    SetTextField(again, 0, text);
    return std::equal(bytes.begin(), bytes.end(), again) &&
           QString::fromStdString(text).toStdString() == text;
}

} // namespace

void AddExactBytesJson(QJsonObject& root, const ConfigImage& image)
{
    QJsonObject panel = root["panel"].toObject();
    panel["panelType"] = cfg::PanelTypeByte(image);
    const std::vector<std::uint8_t> panelName = cfg::PanelNameBytes(image);
    if (!TextBytesCanonical(panelName))
        panel["nameBytes"] = QString::fromStdString(HexText(panelName));
    root["panel"] = panel;

    QJsonArray switches = root["switches"].toArray();
    for (int sw = 0; sw < switches.size() && sw < kSwitchCount; ++sw) {
        const std::vector<std::uint8_t> name = cfg::SwitchNameBytes(image, sw);
        if (TextBytesCanonical(name))
            continue;
        QJsonObject object = switches[sw].toObject();
        object["nameBytes"] = QString::fromStdString(HexText(name));
        switches[sw] = object;
    }
    root["switches"] = switches;

    QJsonObject unused;
    for (const cfg::ByteRange& range : cfg::UnusedRanges())
        unused[QString::number(range.offset)] = QString::fromStdString(HexText(cfg::GetBytes(image, range)));
    root["unused"] = unused;
}

// ---- build ------------------------------------------------------------------------------------

namespace {

// Reads a document of `show --json` into an image. Each reader takes the value at `path` and
// either stores it or fails with the path and the reason; the first failure ends the build.
class CJsonBuilder {
public:
    explicit CJsonBuilder(ConfigImage& image) : m_image(image) {}

    bool Build(const QJsonObject& root, std::size_t& size);
    const std::string& Error() const { return m_error; }

private:
    using Keys = std::initializer_list<const char*>;

    bool Fail(const std::string& path, const std::string& reason)
    {
        if (m_error.empty())
            m_error = path + ": " + reason;
        return false;
    }
    static std::string Join(const std::string& path, const std::string& key)
    {
        return path.empty() ? key : path + "." + key;
    }

    // Refuses keys of `object` outside `keys`.
    bool KnownKeys(const QJsonObject& object, const std::string& path, Keys keys)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            for (const char* key : keys)
                known = known || it.key() == QLatin1String(key);
            if (!known)
                return Fail(Join(path, it.key().toStdString()), "unknown field");
        }
        return true;
    }

    // An object member that must itself be an object (absent: empty).
    std::optional<QJsonObject> Object(const QJsonObject& parent, const char* key, const std::string& path)
    {
        if (!parent.contains(key))
            return QJsonObject();
        const QJsonValue value = parent[key];
        if (!value.isObject()) {
            Fail(Join(path, key), "not an object");
            return std::nullopt;
        }
        return value.toObject();
    }

    std::optional<QJsonArray> Array(const QJsonObject& parent, const char* key, const std::string& path,
                                    int maxCount)
    {
        if (!parent.contains(key))
            return QJsonArray();
        const QJsonValue value = parent[key];
        if (!value.isArray()) {
            Fail(Join(path, key), "not an array");
            return std::nullopt;
        }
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
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || std::floor(number) != number)
            return Fail(path, "not a whole number");
        if (number < static_cast<double>(min) || number > static_cast<double>(max))
            return Fail(path, FormatText("%.0f does not fit (%lld to %lld)", number, min, max));
        apply(static_cast<long long>(number));
        return true;
    }

    // "number" of a switch or export: the entry's place in its list, which decides where it is
    // stored, so a number that disagrees (entries moved or left out) is refused.
    bool EntryNumber(const QJsonValue& value, const std::string& path, int expected)
    {
        if (value.isUndefined() || (value.isDouble() && value.toDouble() == expected))
            return true;
        return Fail(path, FormatText("entry %d of the list cannot be number %s; entries are stored in "
                                     "the order of the list", expected,
                                     value.isDouble() ? QString::number(value.toDouble()).toStdString().c_str() : "\"?\""));
    }

    bool Boolean(const QJsonValue& value, const std::string& path, const std::function<void(bool)>& apply)
    {
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return Fail(path, "not true or false");
        apply(value.toBool());
        return true;
    }

    // A byte list entry: null or 255 for "none", else 0-254.
    bool OptionalIndex(const QJsonValue& value, const std::string& path, const std::function<void(std::uint8_t)>& apply)
    {
        if (value.isNull()) {
            apply(cfg::kSwitchNotUsed);
            return true;
        }
        return Integer(value, path, 0, 255, [&](long long v) { apply(static_cast<std::uint8_t>(v)); });
    }

    // A descriptive text (typeName, greenLedText, ...): only its type is checked.
    bool Text(const QJsonValue& value, const std::string& path)
    {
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
        if (!name.isUndefined() && !name.isString())
            return Fail(Join(path, "name"), "not a text");
        // With "nameBytes" the name only describes them (it may show more than the 15
        // characters a name can be given, or stand-ins for bytes that are not UTF-8).
        if (!name.isUndefined() && bytes.isUndefined()) {
            const std::string text = name.toString().toStdString();
            if (!rules::TextFits(text))
                return Fail(Join(path, "name"), rules::TextTooLongReason());
            std::vector<std::uint8_t> field(kTextFieldSize, 0);
            std::copy(text.begin(), text.end(), field.begin());
            apply(field);
        }
        if (!bytes.isUndefined()) {
            std::vector<std::uint8_t> field;
            if (!bytes.isString() || !ParseHexBytes(bytes.toString().toStdString(), kTextFieldSize, field))
                return Fail(Join(path, "nameBytes"), FormatText("not %zu bytes in hexadecimal", kTextFieldSize));
            apply(field);
        }
        return true;
    }

    bool Panel(const QJsonObject& root);
    bool Switches(const QJsonObject& root);
    bool Levels(const QJsonObject& root);
    bool Updates(const QJsonObject& root);
    bool Can(const QJsonObject& root);
    bool Exports(const QJsonObject& root);
    bool Pxu2Levels(const QJsonObject& root);
    bool Unused(const QJsonObject& root);
    bool Checksums(const QJsonObject& root, bool reduced);

    ConfigImage& m_image;
    std::string m_error;
};

bool CJsonBuilder::Build(const QJsonObject& root, std::size_t& size)
{
    if (!KnownKeys(root, "", {"file", "bytesRead", "layout", "configVersion", "panel", "switches",
                              "levels", "updateSettings", "can", "exports", "pxu2Levels",
                              "checksums", "unused"}))
        return false;
    bool reduced = false;
    if (root.contains("layout")) {
        const QString layout = root["layout"].toString();
        if (layout != "full" && layout != "reduced")
            return Fail("layout", "not \"full\" or \"reduced\"");
        reduced = layout == "reduced";
    }
    size = reduced ? kReducedConfigSize : kConfigBlockSize;
    if (!Text(root["file"], "file"))
        return false;
    if (!Integer(root["bytesRead"], "bytesRead", 0, kConfigBlockSize, [](long long) {}))
        return false;
    if (!Integer(root["configVersion"], "configVersion", 0, 255,
                 [&](long long v) { cfg::SetConfigVersion(m_image, static_cast<std::uint8_t>(v)); }))
        return false;
    return Panel(root) && Switches(root) && Levels(root) && Updates(root) && Can(root) &&
           Exports(root) && Pxu2Levels(root) && Unused(root) && Checksums(root, reduced);
}

bool CJsonBuilder::Panel(const QJsonObject& root)
{
    const auto panel = Object(root, "panel", "");
    if (!panel)
        return false;
    const std::string path = "panel";
    const QJsonObject& p = *panel;
    return KnownKeys(p, path, {"name", "nameBytes", "type", "typeName", "autoDetect", "panelType"}) &&
           TextField(p, path, [&](const auto& bytes) { cfg::SetPanelNameBytes(m_image, bytes); }) &&
           Integer(p["panelType"], Join(path, "panelType"), 0, 255,
                   [&](long long v) { cfg::SetPanelTypeByte(m_image, static_cast<std::uint8_t>(v)); }) &&
           Integer(p["type"], Join(path, "type"), 0, 7,
                   [&](long long v) { cfg::SetPanelTypeIndex(m_image, static_cast<int>(v)); }) &&
           Boolean(p["autoDetect"], Join(path, "autoDetect"),
                   [&](bool on) { cfg::SetPanelAutoDetect(m_image, on); }) &&
           Text(p["typeName"], Join(path, "typeName"));
}

bool CJsonBuilder::Switches(const QJsonObject& root)
{
    const auto switches = Array(root, "switches", "", kSwitchCount);
    if (!switches)
        return false;
    for (int sw = 0; sw < switches->size(); ++sw) {
        const std::string path = FormatText("switches.%d", sw + 1);
        const QJsonValue entry = switches->at(sw);
        if (!entry.isObject())
            return Fail(path, "not an object");
        const QJsonObject s = entry.toObject();
        if (!KnownKeys(s, path, {"number", "name", "nameBytes", "switchFlags", "maxPosition",
                                 "initialPosition", "mode", "greenLed", "greenLedText", "redLed",
                                 "redLedText", "pressTimeMs", "releaseTimeMs", "switchGroup", "group",
                                 "allowNoSelection", "switchMap", "exportValues"}))
            return false;
        const auto at = [&](const char* key) { return Join(path, key); };
        const auto time = [&](const char* key, void (*set)(ConfigImage&, int, std::uint8_t)) {
            return Integer(s[key], at(key), 0, 25500, [&](long long ms) {
                       if (ms % 100 != 0)
                           Fail(at(key), "not a multiple of 100");
                       set(m_image, sw, static_cast<std::uint8_t>(ms / 100));
                   }) && m_error.empty();
        };
        const bool ok =
            EntryNumber(s["number"], at("number"), sw + 1) &&
            TextField(s, path, [&](const auto& bytes) { cfg::SetSwitchNameBytes(m_image, sw, bytes); }) &&
            Integer(s["switchFlags"], at("switchFlags"), 0, 0xFFFF,
                    [&](long long v) { cfg::SetSwitchFlags(m_image, sw, static_cast<std::uint16_t>(v)); }) &&
            Integer(s["maxPosition"], at("maxPosition"), 0, 7,
                    [&](long long v) { cfg::SetMaxPosition(m_image, sw, static_cast<int>(v)); }) &&
            Integer(s["initialPosition"], at("initialPosition"), 0, 7,
                    [&](long long v) { cfg::SetInitialPosition(m_image, sw, static_cast<int>(v)); }) &&
            Integer(s["greenLed"], at("greenLed"), 0, 7,
                    [&](long long v) { cfg::SetGreenLedSource(m_image, sw, static_cast<int>(v)); }) &&
            Integer(s["redLed"], at("redLed"), 0, 7,
                    [&](long long v) { cfg::SetRedLedSource(m_image, sw, static_cast<int>(v)); }) &&
            Text(s["greenLedText"], at("greenLedText")) && Text(s["redLedText"], at("redLedText")) &&
            time("pressTimeMs", cfg::SetPressTime) && time("releaseTimeMs", cfg::SetReleaseTime) &&
            Integer(s["switchGroup"], at("switchGroup"), 0, 255,
                    [&](long long v) { cfg::SetSwitchGroup(m_image, sw, static_cast<std::uint8_t>(v)); }) &&
            Integer(s["group"], at("group"), 1, 32,
                    [&](long long v) { cfg::SetGroupIndex(m_image, sw, static_cast<int>(v - 1)); }) &&
            Boolean(s["allowNoSelection"], at("allowNoSelection"),
                    [&](bool on) { cfg::SetAllowNoSelection(m_image, sw, on); });
        if (!ok)
            return false;
        if (s.contains("mode")) {
            const int mode = s["mode"].isString() ? rules::FindItem(rules::ModeItems(), s["mode"].toString().toStdString()) : -1;
            if (mode < 0)
                return Fail(at("mode"), "not \"Moment\" or \"Latch\"");
            cfg::SetLatching(m_image, sw, mode == 1);
        }
        const auto map = Array(s, "switchMap", path, kPanelTypeCount);
        if (!map)
            return false;
        for (int k = 0; k < map->size(); ++k) {
            if (!OptionalIndex(map->at(k), FormatText("%s.switchMap.%d", path.c_str(), k),
                               [&](std::uint8_t v) { cfg::SetSwitchMap(m_image, sw, k, v); }))
                return false;
        }
        const auto values = Array(s, "exportValues", path, 8);
        if (!values)
            return false;
        for (int v = 0; v < values->size(); ++v) {
            if (!Integer(values->at(v), FormatText("%s.exportValues.%d", path.c_str(), v), 0, 0xFFFF,
                         [&](long long x) { cfg::SetExportValue(m_image, sw, v, static_cast<std::uint16_t>(x)); }))
                return false;
        }
    }
    return true;
}

bool CJsonBuilder::Levels(const QJsonObject& root)
{
    const auto levels = Object(root, "levels", "");
    if (!levels)
        return false;
    const QJsonObject& l = *levels;
    const std::string path = "levels";
    if (!KnownKeys(l, path, {"levelSettings", "normalLedLevel", "altLedLevel", "normalElLevel",
                             "altElLevel", "switchDebounce", "ledSwitch", "elSwitch"}))
        return false;
    if (!Integer(l["levelSettings"], Join(path, "levelSettings"), 0, 0xFFFF,
                 [&](long long v) { cfg::SetLevelSettings(m_image, static_cast<std::uint16_t>(v)); }))
        return false;
    const std::pair<const char*, cfg::LevelField> fields[] = {
        {"normalLedLevel", cfg::kNormalLedLevel}, {"altLedLevel", cfg::kAltLedLevel},
        {"normalElLevel", cfg::kNormalElLevel},   {"altElLevel", cfg::kAltElLevel},
        {"switchDebounce", cfg::kSwitchDebounce}};
    for (const auto& [key, field] : fields) {
        if (!Integer(l[key], Join(path, key), 0, 7,
                     [&, f = field](long long v) { cfg::SetLevel(m_image, f, static_cast<int>(v)); }))
            return false;
    }
    return (!l.contains("ledSwitch") ||
            OptionalIndex(l["ledSwitch"], Join(path, "ledSwitch"), [&](std::uint8_t v) { cfg::SetLedSwitch(m_image, v); })) &&
           (!l.contains("elSwitch") ||
            OptionalIndex(l["elSwitch"], Join(path, "elSwitch"), [&](std::uint8_t v) { cfg::SetElSwitch(m_image, v); }));
}

bool CJsonBuilder::Updates(const QJsonObject& root)
{
    const auto updates = Object(root, "updateSettings", "");
    if (!updates)
        return false;
    const QJsonObject& u = *updates;
    const std::string path = "updateSettings";
    return KnownKeys(u, path, {"raw", "onChange", "periodic", "periodMs"}) &&
           Integer(u["raw"], Join(path, "raw"), 0, 0xFFFF,
                   [&](long long v) { cfg::SetUpdateSettings(m_image, static_cast<std::uint16_t>(v)); }) &&
           Boolean(u["onChange"], Join(path, "onChange"), [&](bool on) { cfg::SetUpdateOnChange(m_image, on); }) &&
           Boolean(u["periodic"], Join(path, "periodic"), [&](bool on) { cfg::SetUpdatePeriodic(m_image, on); }) &&
           Integer(u["periodMs"], Join(path, "periodMs"), 0, 0x3FFF,
                   [&](long long v) { cfg::SetUpdatePeriodMs(m_image, static_cast<int>(v)); });
}

bool CJsonBuilder::Can(const QJsonObject& root)
{
    const auto can = Object(root, "can", "");
    if (!can)
        return false;
    const QJsonObject& c = *can;
    const std::string path = "can";
    if (!KnownKeys(c, path, {"canSpeed", "speedIndex", "speed", "terminated", "ids"}) ||
        !Integer(c["canSpeed"], Join(path, "canSpeed"), 0, 255,
                 [&](long long v) { cfg::SetCanSpeedByte(m_image, static_cast<std::uint8_t>(v)); }) ||
        !Integer(c["speedIndex"], Join(path, "speedIndex"), 0, 7,
                 [&](long long v) { cfg::SetCanSpeedIndex(m_image, static_cast<int>(v)); }) ||
        !Boolean(c["terminated"], Join(path, "terminated"), [&](bool on) { cfg::SetCanTerminated(m_image, on); }) ||
        !Text(c["speed"], Join(path, "speed")))
        return false;
    const auto ids = Array(c, "ids", path, kPanelIdCount);
    if (!ids)
        return false;
    for (int k = 0; k < ids->size(); ++k) {
        const std::string at = FormatText("can.ids.%d", k + 1);
        if (!ids->at(k).isObject())
            return Fail(at, "not an object");
        const QJsonObject id = ids->at(k).toObject();
        std::uint32_t stored = GetPanelId(m_image, k);
        if (!KnownKeys(id, at, {"name", "id", "is29Bit", "text"}) || !Text(id["name"], Join(at, "name")) ||
            !Text(id["text"], Join(at, "text")) ||
            !Integer(id["id"], Join(at, "id"), 0, rules::kMaxCanId,
                     [&](long long v) { stored = cfg::MakeStoredId(static_cast<std::uint32_t>(v), cfg::IdIs29Bit(stored)); }) ||
            !Boolean(id["is29Bit"], Join(at, "is29Bit"),
                     [&](bool on) { stored = cfg::MakeStoredId(cfg::IdValue(stored), on); }))
            return false;
        // The CAN-Bus page's rule: an identifier that its width cannot carry is refused.
        if (const auto id = rules::CheckStoredCanId(stored, rules::PanelIdCaptions()[k]); !id.accepted)
            return Fail(Join(at, "id"), id.message);
        SetPanelId(m_image, k, stored);
    }
    return true;
}

bool CJsonBuilder::Exports(const QJsonObject& root)
{
    const auto exports = Array(root, "exports", "", kExportCount);
    if (!exports)
        return false;
    for (int e = 0; e < exports->size(); ++e) {
        const std::string path = FormatText("exports.%d", e + 1);
        if (!exports->at(e).isObject())
            return Fail(path, "not an object");
        const QJsonObject x = exports->at(e).toObject();
        std::uint32_t destination = cfg::DestinationId(m_image, e);
        if (!KnownKeys(x, path, {"number", "destinationId", "is29Bit", "onChange", "periodic", "periodMs", "bytes"}) ||
            !EntryNumber(x["number"], Join(path, "number"), e + 1) ||
            !Integer(x["destinationId"], Join(path, "destinationId"), 0, rules::kMaxCanId,
                     [&](long long v) { destination = cfg::MakeStoredId(static_cast<std::uint32_t>(v), cfg::IdIs29Bit(destination)); }) ||
            !Boolean(x["is29Bit"], Join(path, "is29Bit"),
                     [&](bool on) { destination = cfg::MakeStoredId(cfg::IdValue(destination), on); }) ||
            !Boolean(x["onChange"], Join(path, "onChange"), [&](bool on) { cfg::SetExportOnChange(m_image, e, on); }) ||
            !Boolean(x["periodic"], Join(path, "periodic"), [&](bool on) { cfg::SetExportPeriodic(m_image, e, on); }) ||
            !Integer(x["periodMs"], Join(path, "periodMs"), 0, 0x3FFFFFFF,
                     [&](long long v) { cfg::SetExportPeriodMs(m_image, e, static_cast<std::uint32_t>(v)); }))
            return false;
        cfg::SetDestinationId(m_image, e, destination);
        const auto bytes = Array(x, "bytes", path, 8);
        if (!bytes)
            return false;
        for (int b = 0; b < bytes->size(); ++b) {
            const std::string at = FormatText("%s.bytes.%d", path.c_str(), b);
            if (!bytes->at(b).isObject())
                return Fail(at, "not an object");
            const QJsonObject byte = bytes->at(b).toObject();
            if (!KnownKeys(byte, at, {"format", "formatText", "value", "valueText"}) ||
                !Integer(byte["format"], Join(at, "format"), 0, 255,
                         [&](long long v) { cfg::SetFormatCode(m_image, e, b, static_cast<std::uint8_t>(v)); }) ||
                !Integer(byte["value"], Join(at, "value"), 0, 255,
                         [&](long long v) { cfg::SetValueIndex(m_image, e, b, static_cast<std::uint8_t>(v)); }) ||
                !Text(byte["formatText"], Join(at, "formatText")) || !Text(byte["valueText"], Join(at, "valueText")))
                return false;
        }
    }
    return true;
}

bool CJsonBuilder::Pxu2Levels(const QJsonObject& root)
{
    const auto levels = Object(root, "pxu2Levels", "");
    if (!levels)
        return false;
    const std::pair<const char*, std::size_t> fields[] = {
        {"normalLedOn", cfg::kPxu2NormalLedOn}, {"altLedOn", cfg::kPxu2AltLedOn},
        {"normalEl", cfg::kPxu2NormalEl},       {"altEl", cfg::kPxu2AltEl},
        {"normalLedOff", cfg::kPxu2NormalLedOff}, {"altLedOff", cfg::kPxu2AltLedOff}};
    if (!KnownKeys(*levels, "pxu2Levels", {"normalLedOn", "altLedOn", "normalEl", "altEl", "normalLedOff", "altLedOff"}))
        return false;
    for (const auto& [key, offset] : fields) {
        if (!Integer((*levels)[key], Join("pxu2Levels", key), 0, 255,
                     [&, o = offset](long long v) { cfg::SetPxu2Level(m_image, o, static_cast<std::uint8_t>(v)); }))
            return false;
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
        const unsigned offset = it.key().toUInt(&isNumber, 10);
        const cfg::ByteRange* range = isNumber ? cfg::FindUnusedRange(offset) : nullptr;
        if (range == nullptr)
            return Fail(path, "unknown field (not the start of an unused range)");
        std::vector<std::uint8_t> bytes;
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
        if (!valid.isUndefined() && !valid.isNull() && !valid.isBool())
            return Fail(Join(path, "valid"), "not true, false or null");
        const QJsonValue stored = (*checksum)["stored"];
        std::vector<std::uint8_t> bytes;
        std::string text = stored.toString().toStdString();
        if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
            text = text.substr(2);
        if (!stored.isUndefined() && (!stored.isString() || !ParseHexBytes(text, 2, bytes)))
            return Fail(Join(path, "stored"), "not a 16-bit number in hexadecimal (0x1234)");
        if (!Text((*checksum)["computed"], Join(path, "computed")))
            return false;
        if (valid.isBool() && !valid.toBool() && !bytes.empty())
            keep[n] = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    }
    cfg::SetStoredChecksumV0(m_image, keep[0] ? *keep[0] : cfg::ComputedChecksumV0(m_image));
    if (!reduced)
        cfg::SetStoredChecksumV1(m_image, keep[1] ? *keep[1] : cfg::ComputedChecksumV1(m_image));
    return true;
}

// Lists the leaves of `given` that differ from `built` (what a reading of the built file shows).
void CollectUnused(const QJsonValue& given, const QJsonValue& built, const std::string& path,
                   std::vector<std::string>& notes)
{
    if (path == "file" || path == "panel.typeName" || path == "checksums")
        return;
    if (given.isObject() && built.isObject()) {
        const QJsonObject g = given.toObject();
        const QJsonObject b = built.toObject();
        for (auto it = g.begin(); it != g.end(); ++it) {
            if (b.contains(it.key()))
                CollectUnused(it.value(), b[it.key()], path.empty() ? it.key().toStdString() : path + "." + it.key().toStdString(), notes);
        }
        return;
    }
    if (given.isArray() && built.isArray()) {
        const QJsonArray g = given.toArray();
        const QJsonArray b = built.toArray();
        // Switches, identifiers and exports are numbered from 1, everything else from 0.
        const bool fromOne = path == "switches" || path == "exports" || path == "can.ids";
        for (int i = 0; i < g.size() && i < b.size(); ++i)
            CollectUnused(g[i], b[i], path + "." + std::to_string(fromOne ? i + 1 : i), notes);
        return;
    }
    if (given != built) {
        const auto text = [](const QJsonValue& v) {
            if (v.isString())
                return "\"" + v.toString().toStdString() + "\"";
            const std::string array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
            return array.substr(1, array.size() - 2); // without the brackets
        };
        notes.push_back(path + ": " + text(given) + " is not used; the built file gives " + text(built));
    }
}

} // namespace

bool BuildConfigFromJson(const QByteArray& text, BuiltConfig& built, std::string& error)
{
    QJsonParseError parseError;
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
    const QJsonObject shown = ConfigToJson(document.object()["file"].toString().toStdString(), readBack, built.size);
    built.notes.clear();
    CollectUnused(document.object(), shown, "", built.notes);
    return true;
}
