#pragma once
// The panel's frames as a CAN database (DBC) for dashes, loggers and bus tools: every export
// message the configuration sends (export_frames.h says how its bytes are made) and the panel's
// own reports on its send identifiers, as one message multiplexed by the command byte.
//
//   - a node named after the panel name, sending every message;
//   - export k as "Export<k+1>" on its destination, 8 bytes, GenMsgCycleTime when periodic;
//     an LSB/MSB pair of one source in neighbouring bytes is one 16-bit signal (Intel when the
//     LSB comes first, Motorola when the MSB does), other bytes are 8-bit signals of their own;
//     switch signals carry a value table of the switch's export values per position, group
//     signals one of their members' values;
//   - "PanelReports" on Send ID 1 ("PanelReports2" on a different Send ID 2): status (0),
//     switch states (7), positions (8, 9), LEDs (10), announcement (15), analogue (54).
// Names are made valid identifiers ([A-Za-z_][A-Za-z0-9_]*) and unique in their message.
// A 29-bit message has bit 31 set in its identifier and says so again in its VFrameFormat
// attribute (ExtendedCAN; StandardCAN for an 11-bit one); the file's BusType is "CAN".
#include "config/config_file.h"
#include "config/config_image.h"
#include "config/prompt.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DbcOptions {
    std::string panelTypeName; // the settings' name of the image's panel type, may be empty
};

// `text` made a DBC identifier: every run of other characters becomes one '_', leading and
// trailing '_' are dropped. May be empty.
std::string DbcIdentifier(const std::string& text);

// One signal of a message. Start bit in DBC numbering: the least significant bit for Intel
// order, the most significant bit (byte x 8 + bit) for Motorola order.
struct DbcSignal {
    std::string name;
    int startBit = 0;
    int length = 8;
    bool motorola = false;
    double factor = 1;
    std::string unit;
    int mux = -1; // the multiplexor value this signal belongs to, -1 none
    bool multiplexor = false;
    std::map<std::uint32_t, std::string> values;
    std::string comment;
    int startValue = -1; // GenSigStartValue (raw), -1 none
};

struct DbcMessage {
    std::uint32_t dbcId = 0; // bit 31 set for a 29-bit identifier
    std::string name;
    std::vector<DbcSignal> signalList; // not "signals": Qt keeps that word
    std::string comment;
    std::uint32_t cycleMs = 0;
    int exportIndex = -1; // 0-7 for an export message, -1 for the panel's reports
};

// The messages of the file, in its order, with their signals named as written. Exports that
// cannot be described are left out, with a sentence each in `leftOut` (when given).
std::vector<DbcMessage> DbcMessages(const ConfigImage& image, std::vector<std::string>* leftOut = nullptr);

// The raw (unscaled) value of `signal` in the data bytes of a frame; bits beyond `length` bytes
// read as 0.
std::uint64_t DbcSignalRaw(const DbcSignal& signal, const std::uint8_t* data, int length);

// The whole file. Exports that cannot be described (identifier too large for its frame kind,
// identifier already used by another message) are left out; each such case is a sentence in
// `notes` (when given) and a comment in the file.
std::string BuildDbcText(const ConfigImage& image, const DbcOptions& options,
                         std::vector<std::string>* notes = nullptr);

// The Export DBC command after its file dialog: confirms an overwrite ("File already exists.
// Overwrite file?"), writes the file as a whole or not at all and reports the result as Save Hex
// does ("Data saved" / "File write complete", or "File saving error").
SaveOutcome SaveDbcFile(const std::string& path, const ConfigImage& image, const DbcOptions& options, IPrompt& prompt,
                        std::vector<std::string>* notes = nullptr);
