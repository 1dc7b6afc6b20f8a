/*
 * Decodes captured CAN frames into descriptions. CFrameDecoder is built from a configuration image
 * and gathers the identifiers frames come from and go to (from the image and the "CAN" settings),
 * the LED test identifier and the image's export messages. Decode first settles a frame's
 * direction, then describes it as an LED test, a panel protocol frame (through
 * panel::DecodePanelFrame and a visitor over its value) or an export message; anything else is
 * "unknown". Each description carries a kind, a summary, detail lines and a JSON object. The free
 * functions at the end format raw frames and signal values for the same output.
 */
#include "cli/frame_decoder.h"

#include "config/export_frames.h"
#include "config/settings.h"
#include "config/text_format.h"
#include "link/panel_protocol.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace cli {

namespace {

BusId FromStored(std::uint32_t stored)
{
    // Splits a stored identifier into its value and the 29-bit marker.
    return {cfg::IdValue(stored), cfg::IdIs29Bit(stored)};
}

// A connection identifier of section "CAN" with its width key; `fallback` when absent.
BusId SettingId(const char* key, const char* widthKey, std::uint32_t fallback)
{
    // fallback is the starting value, left in place unless ReadIntSetting replaces it.
    std::uint32_t id = fallback;
    ReadIntSetting("CAN", key, id);
    std::uint32_t wide = 0;
    // The identifier is extended only when the width key is present and reads exactly 1.
    const bool extended = ReadIntSetting("CAN", widthKey, wide) && wide == 1;
    // Cut to 29 bits, so a setting of 0xE0000123 gives 0x123.
    return {id & 0x1FFFFFFFu, extended};
}

void AddUnique(std::vector<BusId>& ids, BusId id)
{
    // An identifier of 0 is never added, so an unset identifier cannot match frames. Duplicates
    // are skipped.
    if (id.id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

bool Contains(const std::vector<BusId>& ids, const CanFrame& frame)
{
    // The standard/extended flag is part of the compared key, so 0x123 standard and 0x123 extended
    // are different identifiers.
    const BusId id{frame.id, (frame.flags & kFrameExtended) != 0};
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::uint32_t BigEndian(const std::uint8_t* d, int count)
{
    // Most significant byte first: bytes 01 02 03 with count 3 give 0x010203.
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | d[i];
    return value;
}

std::string Hex(std::uint32_t value, int digits)
{
    // Zero-padded to `digits`, e.g. Hex(0x12, 3) gives "0x012".
    return FormatText("0x%0*X", digits, static_cast<unsigned>(value));
}

const char* BlockKindName(std::uint8_t kind)
{
    switch (kind) {
    case panel::kKindConfig: return "configuration";
    case panel::kKindAdmin: return "admin";
    case panel::kKindFirmware: return "firmware";
    // nullptr tells callers to write "unknown block" in text and the raw kind number in JSON.
    default: return nullptr;
    }
}

std::string ProductName(std::uint8_t product)
{
    switch (product) {
    case panel::kProductPxu1: return "PXU1";
    case panel::kProductPxu2: return "PXU2";
    case panel::kProductKlb: return "KLB";
    // An unknown code is shown as its number, e.g. "product 9".
    default: return "product " + std::to_string(product);
    }
}

const char* AckResultText(std::uint8_t result)
{
    switch (result) {
    case panel::kAckAccepted: return "accepted";
    case panel::kAckChecksumMismatch: return "Check sum mismatch";
    case panel::kAckLengthMismatch: return "Data length mismatch";
    case panel::kAckUnknownError: return "An unknown error occurred";
    case panel::kAckNextChunk: return "send the next firmware chunk";
    // Any result code not listed here gets this generic text.
    default: return "unknown result";
    }
}

// The identifier as the panel's frames carry it: 3 hex digits for a standard one, 8 for a
// stored value with the 29-bit marker.
std::string StoredIdText(std::uint32_t stored)
{
    return cfg::IdIs29Bit(stored) ? Hex(cfg::IdValue(stored), 8) + " (29-bit)" : Hex(stored, 3);
}

// Names of the switches that are set in `mask`, as detail lines "switch 3 Wipers: <what>".
template<typename Label>
void MaskDetails(std::uint32_t mask, const char* what, const Label& label, std::vector<std::string>& details)
{
    // Only bits 0 to kReportedSwitches-1 are looked at; bit 0 is switch 1.
    for (int sw = 0; sw < panel::kReportedSwitches; ++sw)
        if ((mask >> sw) & 1u)
            details.push_back(label(sw) + ": " + what);
}

} // namespace

// Frames from the panel are matched against its two send identifiers and the RxId setting; frames
// to the panel against its two receive identifiers and the TxId setting. Zero and duplicate
// identifiers are dropped by AddUnique.
CFrameDecoder::CFrameDecoder(const ConfigImage& image) : m_image(image)
{
    AddUnique(m_fromPanel, FromStored(GetPanelId(image, cfg::kSendId1)));
    AddUnique(m_fromPanel, FromStored(GetPanelId(image, cfg::kSendId2)));
    AddUnique(m_fromPanel, SettingId("RxId", "RxId29Bits", panel::kDefaultRxId));
    AddUnique(m_toPanel, FromStored(GetPanelId(image, cfg::kReceiveId1)));
    AddUnique(m_toPanel, FromStored(GetPanelId(image, cfg::kReceiveId2)));
    AddUnique(m_toPanel, SettingId("TxId", "TxId29Bits", panel::kDefaultTxId));
    // The LED test frame goes out as a standard frame on the stored value without its marker.
    m_ledTest = {cfg::IdValue(GetPanelId(image, cfg::kLegacyReceiveId1)), false};
    // Only messages with an export index are kept for ExportOf; they are moved out of the
    // temporary list.
    for (DbcMessage& message : DbcMessages(image))
        if (message.exportIndex >= 0)
            m_exports.push_back(std::move(message));
}

// sw is 0-based. The label is "switch 3 Wipers", or just "switch 3" when the name is empty.
std::string CFrameDecoder::SwitchLabel(int sw) const
{
    const std::string name = cfg::SwitchName(m_image, sw);
    return "switch " + std::to_string(sw + 1) + (name.empty() ? "" : " " + name);
}

// Needs a standard frame on the LED test identifier whose first byte is kLedStatus. The frame must
// also not be on one of the panel's own identifiers, so the panel's LED status frames are not
// taken for tests.
bool CFrameDecoder::IsLedTest(const CanFrame& frame) const
{
    return frame.length > 0 && frame.data[0] == panel::kLedStatus && frame.id == m_ledTest.id &&
        (frame.flags & kFrameExtended) == 0 && !Contains(m_fromPanel, frame);
}

// Remote and empty frames are never given a direction. The LED test is checked before the
// identifier lists, so its identifier need not be in m_toPanel. Because from-panel is checked
// before to-panel, an identifier in both lists counts as from the panel. An announcement is
// recognised by its content on any identifier.
FrameDescription::Direction CFrameDecoder::DirectionOf(const CanFrame& frame) const
{
    using Direction = FrameDescription::Direction;
    if ((frame.flags & kFrameRemote) != 0 || frame.length == 0)
        return Direction::Unknown;
    if (IsLedTest(frame))
        return Direction::ToPanel;
    if (Contains(m_fromPanel, frame))
        return Direction::FromPanel;
    if (Contains(m_toPanel, frame))
        return Direction::ToPanel;
    if (frame.data[0] == panel::kAnnouncement && panel::IsValidAnnouncement(frame))
        return Direction::FromPanel;
    return Direction::Unknown;
}

const DbcMessage* CFrameDecoder::ExportOf(const CanFrame& frame) const
{
    if ((frame.flags & kFrameRemote) != 0)
        return nullptr;
    // Bit 31 marks an extended frame, matching how dbcId is compared: standard 0x123 looks for
    // 0x123, extended 0x123 for 0x80000123.
    const std::uint32_t dbcId = frame.id | ((frame.flags & kFrameExtended) != 0 ? 0x80000000u : 0u);
    const auto message =
        std::find_if(m_exports.begin(), m_exports.end(), [&](const DbcMessage& m) { return m.dbcId == dbcId; });
    // Points into m_exports, so it stays usable only while the decoder lives.
    return message == m_exports.end() ? nullptr : &*message;
}

FrameDescription CFrameDecoder::Decode(const CanFrame& frame) const
{
    FrameDescription out;
    out.direction = DirectionOf(frame);
    // IsLedTest is asked again because ToPanel also covers ordinary frames to the panel.
    if (out.direction != FrameDescription::Direction::Unknown && IsLedTest(frame)) {
        out.kind = "LED test";
        out.summary = "LED test";
        // A short LED test frame is reported as a problem with no masks. Otherwise the masks come
        // from bytes 1-3 and 5-7.
        if (frame.length < 8) {
            out.summary += ": " + std::string(panel::FrameProblemText(panel::FrameProblem::ShortFrame));
            out.json["problem"] = panel::FrameProblemText(panel::FrameProblem::ShortFrame);
        } else {
            const std::uint32_t a = BigEndian(frame.data + 1, 3);
            const std::uint32_t b = BigEndian(frame.data + 5, 3);
            out.summary += ": mask A " + Hex(a, 6) + ", mask B " + Hex(b, 6);
            out.json["maskA"] = static_cast<qint64>(a);
            out.json["maskB"] = static_cast<qint64>(b);
        }
    } else if (out.direction != FrameDescription::Direction::Unknown) {
        DescribePanelFrame(frame, out);
    } else if (const DbcMessage* message = ExportOf(frame)) {
        DescribeExport(frame, *message, out);
    }
    // An empty kind means nothing matched, including a panel frame whose kind name is empty.
    // Remote frames get the summary "remote frame" and others an empty one.
    if (out.kind.empty()) {
        out.kind = "unknown";
        out.summary = (frame.flags & kFrameRemote) != 0 ? "remote frame" : "";
    }
    out.json["kind"] = QString::fromStdString(out.kind);
    // The "direction" member is written only when the direction is known.
    if (out.direction != FrameDescription::Direction::Unknown)
        out.json["direction"] = out.direction == FrameDescription::Direction::FromPanel ? "from panel" : "to panel";
    return out;
}

// Starts the summary with the frame kind's name, and an unknown command shows its number. A frame
// with a problem ends after the problem text; otherwise the visitor adds what its value type
// carries.
void CFrameDecoder::DescribePanelFrame(const CanFrame& frame, FrameDescription& out) const
{
    out.panelFrame = true;
    out.panel = panel::DecodePanelFrame(frame);
    const panel::DecodedFrame& decoded = out.panel;
    out.kind = panel::FrameKindName(decoded.kind);
    out.summary = out.kind;
    QJsonObject& json = out.json;
    if (decoded.kind == panel::FrameKind::Unknown) {
        out.summary = FormatText("unknown command %u", frame.data[0]);
        json["command"] = frame.data[0];
    }
    if (!decoded.Ok()) {
        out.summary += std::string(": ") + panel::FrameProblemText(decoded.problem);
        json["problem"] = panel::FrameProblemText(decoded.problem);
        return;
    }
    // label builds the detail-line text and names the JSON entry with the 1-based number and the
    // switch name; both read the image.
    const auto label = [this](int sw) { return SwitchLabel(sw); };
    const auto names = [this](int sw) {
        QJsonObject entry;
        entry["switch"] = sw + 1;
        entry["name"] = QString::fromStdString(cfg::SwitchName(m_image, sw));
        return entry;
    };
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, panel::PanelStatus>) {
                out.summary += ": " + ProductName(value.product) +
                    FormatText(", software version %d.%d", value.versionMajor, value.versionMinor);
                json["product"] = QString::fromStdString(ProductName(value.product));
                json["version"] = QString::fromStdString(FormatText("%d.%d", value.versionMajor, value.versionMinor));
            } else if constexpr (std::is_same_v<T, panel::SwitchStateMask>) {
                out.summary += ": " + Hex(value.mask, 6);
                // Only switches that are on get a detail line, while the JSON array lists all
                // reported switches with true or false.
                MaskDetails(value.mask, "on", label, out.details);
                json["mask"] = static_cast<qint64>(value.mask);
                QJsonArray switches;
                for (int sw = 0; sw < panel::kReportedSwitches; ++sw) {
                    QJsonObject entry = names(sw);
                    entry["on"] = ((value.mask >> sw) & 1u) != 0;
                    switches.append(entry);
                }
                json["switches"] = switches;
            } else if constexpr (std::is_same_v<T, panel::SwitchPositions>) {
                QJsonArray switches;
                // Covers only switches first to first+count-1; position is indexed by the switch's
                // absolute number.
                for (int sw = value.first; sw < value.first + value.count; ++sw) {
                    out.details.push_back(label(sw) + FormatText(": position %d", value.position[sw]));
                    QJsonObject entry = names(sw);
                    entry["position"] = value.position[sw];
                    switches.append(entry);
                }
                json["switches"] = switches;
            } else if constexpr (std::is_same_v<T, panel::LedMasks>) {
                out.summary += ": green " + Hex(value.green, 6) + ", red " + Hex(value.red, 6);
                for (int sw = 0; sw < panel::kReportedSwitches; ++sw) {
                    const bool green = ((value.green >> sw) & 1u) != 0;
                    const bool red = ((value.red >> sw) & 1u) != 0;
                    // A switch gets a detail line only when at least one of its LEDs is on.
                    if (green || red)
                        out.details.push_back(label(sw) + ": " +
                                              (green && red ? "green and red"
                                                   : green  ? "green"
                                                            : "red"));
                }
                json["green"] = static_cast<qint64>(value.green);
                json["red"] = static_cast<qint64>(value.red);
                QJsonArray switches;
                for (int sw = 0; sw < panel::kReportedSwitches; ++sw) {
                    QJsonObject entry = names(sw);
                    entry["green"] = ((value.green >> sw) & 1u) != 0;
                    entry["red"] = ((value.red >> sw) & 1u) != 0;
                    switches.append(entry);
                }
                json["switches"] = switches;
            } else if constexpr (std::is_same_v<T, panel::AnalogueInputs>) {
                out.summary += FormatText(": input 1 %d, input 2 %d, input 3 %d, battery %d", value.input[0],
                                          value.input[1], value.input[2], value.battery);
                json["inputs"] = QJsonArray{value.input[0], value.input[1], value.input[2]};
                json["battery"] = value.battery;
            } else if constexpr (std::is_same_v<T, panel::PanelAnnouncement>) {
                // The receive identifier keeps its stored form, so StoredIdText shows the 29-bit
                // marker. The send identifier's width comes from sendExtended.
                out.summary += ": " + ProductName(value.product) + " listens on " + StoredIdText(value.receiveId) +
                    ", sends on " + Hex(value.sendId, value.sendExtended ? 8 : 3) +
                    (value.sendExtended ? " (29-bit)" : "");
                json["product"] = QString::fromStdString(ProductName(value.product));
                json["receiveId"] = static_cast<qint64>(cfg::IdValue(value.receiveId));
                json["receiveExtended"] = cfg::IdIs29Bit(value.receiveId);
                json["sendId"] = static_cast<qint64>(value.sendId);
                json["sendExtended"] = value.sendExtended;
            } else if constexpr (std::is_same_v<T, panel::BlockEnd>) {
                const char* kind = BlockKindName(value.kind);
                out.summary += FormatText(": %s, %s, checksum 0x%04X", kind ? kind : "unknown block",
                                          Counted(value.length, "byte").c_str(), value.checksum);
                // The block's name when known, else its raw kind number.
                json["block"] = kind ? QJsonValue(kind) : QJsonValue(value.kind);
                json["bytes"] = static_cast<qint64>(value.length);
                json["checksum"] = value.checksum;
            } else if constexpr (std::is_same_v<T, panel::Acknowledgment>) {
                const char* kind = BlockKindName(value.kind);
                out.summary += std::string(": ") + (kind ? kind : "unknown block") + ", " + AckResultText(value.result);
                json["block"] = kind ? QJsonValue(kind) : QJsonValue(value.kind);
                json["result"] = value.result;
                json["resultText"] = AckResultText(value.result);
            } else if constexpr (std::is_same_v<T, panel::BlockData>) {
                out.summary += FormatText(": packet %u", static_cast<unsigned>(value.packet));
                json["packet"] = value.packet;
            } else if constexpr (std::is_same_v<T, panel::TxIdRequest>) {
                out.summary += ": TxId " + Hex(value.txId, 3);
                json["txId"] = static_cast<qint64>(value.txId);
            }
        },
        decoded.value);
}

// Each signal of the matched message is read from the frame with DbcSignalRaw and shown as raw
// times factor, plus its value-table text when there is one. A frame shorter than kFrameLength is
// flagged in the summary and with "short" in the JSON.
void CFrameDecoder::DescribeExport(const CanFrame& frame, const DbcMessage& exportMessage, FrameDescription& out) const
{
    const DbcMessage* message = &exportMessage;
    out.kind = "export";
    out.exportIndex = message->exportIndex;
    // Exports are numbered from 1 in text and JSON, while exportIndex counts from 0.
    out.summary = FormatText("export %d (%s)", message->exportIndex + 1, message->name.c_str());
    out.json["export"] = message->exportIndex + 1;
    out.json["message"] = QString::fromStdString(message->name);
    QJsonArray signalValues;
    for (const DbcSignal& signal : message->signalList) {
        const std::uint64_t raw = DbcSignalRaw(signal, frame.data, frame.length);
        out.details.push_back(signal.name + " = " + SignalValueText(signal, raw));
        QJsonObject s;
        s["name"] = QString::fromStdString(signal.name);
        s["raw"] = static_cast<qint64>(raw);
        s["value"] = static_cast<double>(raw) * signal.factor;
        // The lookup key is the raw value cut to 32 bits, as in SignalValueText.
        if (const auto it = signal.values.find(static_cast<std::uint32_t>(raw)); it != signal.values.end())
            s["text"] = QString::fromStdString(it->second);
        signalValues.append(s);
    }
    out.json["signals"] = signalValues;
    if (frame.length < exports::kFrameLength) {
        out.summary += FormatText(", %d of its 8 bytes", frame.length);
        out.json["short"] = true;
    }
}

std::string DataHex(const CanFrame& frame)
{
    std::string text;
    // At most 8 bytes, uppercase, no separators: data 01 AB gives "01AB".
    for (int i = 0; i < std::min<int>(frame.length, 8); ++i)
        text += FormatText("%02X", frame.data[i]);
    return text;
}

void PutFrameMembers(QJsonObject& json, const CanFrame& frame)
{
    // Writes the frame's identifier, flags, length and data as hex.
    json["id"] = static_cast<qint64>(frame.id);
    json["extended"] = (frame.flags & kFrameExtended) != 0;
    json["remote"] = (frame.flags & kFrameRemote) != 0;
    json["length"] = frame.length;
    json["data"] = QString::fromStdString(DataHex(frame));
}

std::string JsonLine(const QJsonObject& json)
{
    // Compact form puts the whole object on one line.
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

std::string SignalValueText(const DbcSignal& signal, std::uint64_t raw)
{
    // Printed with up to ten significant digits, e.g. raw 25 with factor 0.5 gives "12.5",
    // followed by " (text)" when the value table has an entry for the raw value.
    const double value = static_cast<double>(raw) * signal.factor;
    std::string text = FormatText("%.10g", value);
    if (const auto it = signal.values.find(static_cast<std::uint32_t>(raw)); it != signal.values.end())
        text += " (" + it->second + ")";
    return text;
}

} // namespace cli
