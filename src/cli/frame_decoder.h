#pragma once
// Frames on the panel's bus in words: the panel's reports and exchange frames by name with their
// values, the configuration's export messages as the signals the DBC export gives them, anything
// else raw. Used by `decode` (a recorded log) and `watch` (the live bus).
//
//   CFrameDecoder decoder(image);              // the configuration: identifiers, names, exports
//   const FrameDescription d = decoder.Decode(frame);
//   d.summary   "status: PXU2, software version 0.12"
//   d.details   {"switch 3 Wipers: position 1", ...} (one line per value of a report)
//   d.json      the same as members of one JSON object
//
// Which frames are the panel's: frames on its send identifiers ("Send ID 1", "Send ID 2" of the
// configuration and the "RxId" setting) come from it, frames on its receive identifiers
// ("Receive ID 1", "Receive ID 2", the "TxId" setting) go to it, as the link engine decides
// them; the LED test goes to "Legacy Receive ID 1" as a standard frame (0 too: the link sends it
// there); an announcement counts on any identifier. Identifiers are compared with their 29-bit
// flag. Other identifiers of 0 in the configuration stand for unused entries and match nothing.
#include "can/can_interface.h"
#include "config/config_image.h"
#include "config/dbc_export.h"
#include "link/panel_protocol.h"

#include <QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// A bus identifier with its frame kind.
struct BusId {
    std::uint32_t id = 0;
    bool extended = false;
    bool operator==(const BusId& other) const { return id == other.id && extended == other.extended; }
};

struct FrameDescription {
    enum class Direction { Unknown, FromPanel, ToPanel };
    Direction direction = Direction::Unknown;
    std::string kind; // "status", "switch positions 1-16", "export", "unknown", ...
    std::string summary; // one line
    std::vector<std::string> details; // further lines, one per value
    QJsonObject json; // "direction", "kind" and the values
    int exportIndex = -1; // 0-7 for an export message
    // For a frame of the panel protocol (either direction): what the protocol's decoder made of
    // it. The utility's LED test is not decoded there (its layout is not the panel's LED status).
    bool panelFrame = false;
    panel::DecodedFrame panel;
};

class CFrameDecoder {
public:
    // Takes the identifiers, switch names and export messages of `image`, and the "TxId" and
    // "RxId" settings (read once, here).
    explicit CFrameDecoder(const ConfigImage& image);

    FrameDescription Decode(const CanFrame& frame) const;

    // The two questions Decode answers first, for callers that want no text: whether the frame
    // is one of the panel's (from it, to it, or Unknown for neither; the utility's LED test
    // counts as to it) and which export message it is (nullptr for none).
    FrameDescription::Direction DirectionOf(const CanFrame& frame) const;
    const DbcMessage* ExportOf(const CanFrame& frame) const;

    const ConfigImage& Image() const { return m_image; }
    // The export messages of the configuration, as the DBC export describes them.
    const std::vector<DbcMessage>& Exports() const { return m_exports; }
    // "switch 3 Wipers" (the name left out when empty).
    std::string SwitchLabel(int sw) const;

private:
    void DescribePanelFrame(const CanFrame& frame, FrameDescription& out) const;
    void DescribeExport(const CanFrame& frame, const DbcMessage& message, FrameDescription& out) const;
    bool IsLedTest(const CanFrame& frame) const;

    ConfigImage m_image;
    std::vector<BusId> m_fromPanel;
    std::vector<BusId> m_toPanel;
    BusId m_ledTest;
    std::vector<DbcMessage> m_exports;
};

// The frame's bytes as upper-case hex pairs without blanks ("0004000C").
std::string DataHex(const CanFrame& frame);

// The members every frame object of `decode --json` and `watch --json` carries: "id",
// "extended", "remote", "length", "data".
void PutFrameMembers(QJsonObject& json, const CanFrame& frame);

// One JSON object as one line of text (no line break).
std::string JsonLine(const QJsonObject& json);

// An export signal's value as text: the scaled value, and its value-table entry in brackets
// when it has one ("2 (position 1)").
std::string SignalValueText(const DbcSignal& signal, std::uint64_t raw);

} // namespace cli
