/*
 * Builds a DBC description of the panel's CAN traffic from a configuration image and saves it.
 * DbcMessages collects report messages for the panel's send identifiers and one message per sent
 * export. It leaves out any identifier that does not fit its width or repeats an earlier one,
 * recording a note for each. BuildDbcText writes the nodes, the messages with their signals,
 * comments, attributes and value tables, walking the same message list for each section.
 * SaveDbcFile asks before overwriting, writes through an atomic file and reports the outcome
 * through the prompt.
 */
#include "config/dbc_export.h"

#include "config/atomic_file.h"
#include "config/debug_log.h"
#include "config/export_frames.h"
#include "config/page_rules.h"
#include "config/text_format.h"
#include "relvane_version.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

using Signal = DbcSignal;
using Message = DbcMessage;

// Keywords of the DBC format. BuildDbcText prefixes a node name equal to one of them so that it
// cannot be read as a keyword.
const char* const kReservedWords[] = {"VERSION",      "NS_",
                                      "NS_DESC_",     "CM_",
                                      "BA_DEF_",      "BA_",
                                      "VAL_",         "CAT_DEF_",
                                      "CAT_",         "FILTER",
                                      "BA_DEF_DEF_",  "EV_DATA_",
                                      "ENVVAR_DATA_", "SGTYPE_",
                                      "SGTYPE_VAL_",  "BA_DEF_SGTYPE_",
                                      "BA_SGTYPE_",   "SIG_TYPE_REF_",
                                      "VAL_TABLE_",   "SIG_GROUP_",
                                      "SIG_VALTYPE_", "SIGTYPE_VALTYPE_",
                                      "BO_TX_BU_",    "BA_DEF_REL_",
                                      "BA_REL_",      "BA_DEF_DEF_REL_",
                                      "BU_SG_REL_",   "BU_EV_REL_",
                                      "BU_BO_REL_",   "SG_MUL_VAL_",
                                      "BS_",          "BU_",
                                      "BO_",          "SG_",
                                      "EV_",          "Vector__XXX"};

// Text for a DBC string: no double quotes, backslashes or control characters.
std::string QuoteSafe(const std::string& text)
{
    std::string out;
    // Each character maps to exactly one character, so the output keeps the input's length: quotes
    // become apostrophes, backslashes become slashes, and control characters and DEL become
    // blanks.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"')
            out += '\'';
        else if (c == '\\')
            out += '/';
        else if (u < 0x20 || u == 0x7F)
            out += ' ';
        else
            out += c;
    }
    return out;
}

// Makes `name` unique among `used` by appending _2, _3, ...
std::string Unique(const std::string& name, std::set<std::string>& used)
{
    std::string candidate = name;
    // Suffixes start at 2: the first "Speed" stays as it is, the second becomes "Speed_2" and a
    // third "Speed_3". The result is added to `used`, so later calls see it.
    for (int n = 2; used.count(candidate) != 0; ++n)
        candidate = name + "_" + std::to_string(n);
    used.insert(candidate);
    return candidate;
}

std::string SwitchBaseName(const ConfigImage& image, int sw)
{
    // The number is 1-based and zero-padded: switch index 4 named "Main light" gives
    // Sw05_Main_light, and an empty cleaned name leaves just Sw05.
    const std::string cleaned = DbcIdentifier(cfg::SwitchName(image, sw));
    return FormatText("Sw%02d", sw + 1) + (cleaned.empty() ? "" : "_" + cleaned);
}

std::string AnalogueBaseName(int source)
{
    // Sources below the battery source are numbered from 1, so source 0 gives Analogue1.
    return source == exports::kBatterySource ? std::string("Battery") : "Analogue" + std::to_string(source + 1);
}

// Value table of a switch's export values over the positions it can take; `part` 0 = the whole
// 16-bit value, 1 = its low byte, 2 = its high byte. Positions sharing a value share an entry.
std::map<std::uint32_t, std::string> SwitchValueTable(const ConfigImage& image, int sw, int part)
{
    std::map<std::uint32_t, std::string> table;
    // Positions run from 0 through MaxPosition inclusive.
    for (int p = 0; p <= cfg::MaxPosition(image, sw); ++p) {
        std::uint32_t v = exports::SwitchValue(image, sw, p);
        // Part 1 masks to the low byte and part 2 shifts down the high byte, so 0x1234 gives 0x34
        // and 0x12 respectively.
        if (part == 1)
            v &= 0xFF;
        else if (part == 2)
            v >>= 8;
        // operator[] creates an empty entry on first use. A repeated value therefore appends to
        // the existing text, giving for example "position 0 or position 2".
        std::string& text = table[v];
        text += (text.empty() ? "" : " or ") + std::string("position ") + std::to_string(p);
    }
    return table;
}

// Value table of a group's value: each member's export value for each position other than 0
// ("switch 10 position 1"), and 0 for no selection; `part` as for SwitchValueTable.
std::map<std::uint32_t, std::string> GroupValueTable(const ConfigImage& image, int group, int part)
{
    std::map<std::uint32_t, std::string> table;
    const auto add = [&](std::uint32_t v, const std::string& text) {
        if (part == 1)
            v &= 0xFF;
        else if (part == 2)
            v >>= 8;
        std::string& entry = table[v];
        entry += (entry.empty() ? "" : " or ") + text;
    };
    // This is added first, so a member value of 0 has its text follow "no selection" in the same
    // entry.
    add(0, "no selection");
    for (int sw = 0; sw < kSwitchCount; ++sw) {
        if (cfg::GroupIndex(image, sw) != group)
            continue;
        // The loop starts at 1, so position 0 of a member adds nothing.
        for (int p = 1; p <= cfg::MaxPosition(image, sw); ++p)
            add(exports::SwitchValue(image, sw, p), FormatText("switch %d position %d", sw + 1, p));
    }
    return table;
}

Signal ByteSignal(const std::string& name, int byte)
{
    Signal s;
    s.name = name;
    // A one-byte Intel signal starts at the byte's bit 0, so byte 3 starts at bit 24.
    s.startBit = 8 * byte;
    s.length = 8;
    return s;
}

// The signals of export `exp`, byte by byte.
std::vector<Signal> ExportSignals(const ConfigImage& image, int exp)
{
    std::vector<Signal> signals;
    // Marks the second byte of a 16-bit pair so that it is not emitted again as a signal of its
    // own.
    bool consumed[exports::kFrameLength] = {};
    for (int i = 0; i < exports::kFrameLength; ++i) {
        if (consumed[i])
            continue;
        const std::uint8_t format = cfg::FormatCode(image, exp, i);
        const int value = cfg::ValueIndex(image, exp, i);
        if (format == exports::kConstant) {
            Signal s = ByteSignal(FormatText("Const_Byte%d", i), i);
            s.comment = FormatText("Constant %d (0x%02X)", value, value);
            // Later written out as the GenSigStartValue attribute of this signal.
            s.startValue = value;
            signals.push_back(s);
            continue;
        }
        const bool isSwitch = format == exports::kSwitchLsb || format == exports::kSwitchMsb;
        const bool isGroup = format == exports::kGroupLsb || format == exports::kGroupMsb;
        const bool isAnalogue =
            format == exports::kAnalogueLsb || format == exports::kAnalogueMsb || format == exports::kAnalogue8Bit;
        if (!isSwitch && !isGroup && !isAnalogue)
            continue; // None, or a code without meaning: the byte is 0
        // Analogue sources run up to the battery source inclusive; switch and group indices must
        // be below kSwitchCount.
        if ((isAnalogue && value > exports::kBatterySource) || (!isAnalogue && value >= kSwitchCount))
            continue; // a VALUE outside its list: the byte is 0

        const std::string base = isSwitch ? SwitchBaseName(image, value)
            : isGroup                     ? FormatText("Group%02d", value + 1)
                                          : AnalogueBaseName(value);
        if (format == exports::kAnalogue8Bit) {
            Signal s = ByteSignal(base + "_8bit", i);
            // An 8-bit analogue byte carries only the high byte, hence factor 256; the battery
            // byte is scaled by 4 instead.
            s.factor = value == exports::kBatterySource ? 4 : 256;
            s.comment = value == exports::kBatterySource ? std::string("Battery voltage byte, shown x 4")
                                                         : FormatText("High byte of analogue input %d", value + 1);
            signals.push_back(s);
            continue;
        }
        const bool lsb =
            format == exports::kSwitchLsb || format == exports::kGroupLsb || format == exports::kAnalogueLsb;
        // Takes each MSB code to be its LSB code plus one, so the partner of an LSB code is the
        // MSB code of the same kind and vice versa.
        const std::uint8_t partner = lsb ? format + 1 : format - 1;
        // A pair needs the next byte to hold the partner code for the same value. For example,
        // bytes 2 and 3 holding switch LSB and MSB of the same switch become one 16-bit signal.
        const bool pair = i + 1 < exports::kFrameLength && cfg::FormatCode(image, exp, i + 1) == partner &&
            cfg::ValueIndex(image, exp, i + 1) == value;
        Signal s;
        if (pair) {
            consumed[i + 1] = true;
            s.name = base;
            s.length = 16;
            s.motorola = !lsb;
            // Intel signals start at their least significant bit. Motorola signals start at bit 7
            // of their first byte, the most significant bit, so byte 2 gives start bit 23.
            s.startBit = lsb ? 8 * i : 8 * i + 7;
            if (isSwitch)
                s.values = SwitchValueTable(image, value, 0);
            else if (isGroup)
                s.values = GroupValueTable(image, value, 0);
        } else {
            s = ByteSignal(base + (lsb ? "_LSB" : "_MSB"), i);
            // A lone high analogue byte is scaled by 256 so that it stands for the full reading.
            if (isAnalogue && !lsb)
                s.factor = 256;
            if (isSwitch)
                s.values = SwitchValueTable(image, value, lsb ? 1 : 2);
            else if (isGroup)
                s.values = GroupValueTable(image, value, lsb ? 1 : 2);
            s.comment = lsb ? "Low byte only" : "High byte only";
        }
        // For a group the comment is replaced; an unpaired group keeps "Low byte only" or "High
        // byte only" after a semicolon.
        if (isGroup)
            s.comment = FormatText("Export value of the selected switch of group %d (0: none)", value + 1) +
                (pair ? "" : "; " + s.comment);
        signals.push_back(s);
    }
    return signals;
}

// DBC start bit of bit `k` (0 = least significant) of a big-endian number ending in byte 7.
int BigEndianBit(int k)
{
    // Byte 7 holds bits 0-7, byte 6 bits 8-15, and so on. For example, k=10 gives (7-1)*8+2 = 50.
    return (7 - k / 8) * 8 + k % 8;
}

Message ReportMessage(const ConfigImage& image, std::uint32_t dbcId, const std::string& name, const std::string& idText)
{
    Message m;
    m.dbcId = dbcId;
    m.name = name;
    m.comment = "The panel's own reports on its " + idText + ", told apart by their first byte";
    // Command in byte 0 is the multiplexor. Every other signal sets mux to the command value under
    // which it appears.
    Signal command = ByteSignal("Command", 0);
    command.multiplexor = true;
    command.values = {
        {0, "status"},      {7, "switch states"}, {8, "switch positions 1-16"}, {9, "switch positions 17-20"},
        {10, "LED states"}, {15, "announcement"}, {54, "analogue readings"}};
    m.signalList.push_back(command);

    const std::map<std::uint32_t, std::string> products = {{1, "PXU1"}, {4, "PXU2"}, {5, "KLB"}};
    Signal product = ByteSignal("Product", 1);
    product.mux = 0;
    product.values = products;
    m.signalList.push_back(product);
    Signal major = ByteSignal("VersionMajor", 2);
    major.mux = 0;
    m.signalList.push_back(major);
    Signal minor = ByteSignal("VersionMinor", 3);
    minor.mux = 0;
    m.signalList.push_back(minor);

    for (int sw = 0; sw < kSwitchCount; ++sw) {
        const std::string base = SwitchBaseName(image, sw);
        Signal legacy;
        legacy.name = base + "_Leg";
        // Legacy bits count from the last byte backwards: switch 0 is start bit 56 and switch 9 is
        // bit 49.
        legacy.startBit = BigEndianBit(sw);
        legacy.length = 1;
        legacy.mux = 7;
        legacy.comment = FormatText("Legacy on/off bit of switch %d", sw + 1);
        m.signalList.push_back(legacy);

        Signal position;
        position.name = base;
        // Each switch takes three bits, and switches from 16 upward restart at 0 under command 9.
        // For example, sw=17 gives k=5, start bit 61 and bits 61 down to 59.
        const int k = 3 * (sw < 16 ? sw : sw - 16) + 2; // the position's top bit
        position.startBit = BigEndianBit(k);
        position.length = 3;
        position.motorola = true;
        position.mux = sw < 16 ? 8 : 9;
        position.comment = FormatText("Position of switch %d", sw + 1);
        m.signalList.push_back(position);

        Signal green;
        green.name = base + "_Green";
        // Green bits run from byte 4 backwards, so switch 9 gives (4-1)*8+1 = 25; red bits share
        // the legacy layout from byte 7.
        green.startBit = (4 - sw / 8) * 8 + sw % 8;
        green.length = 1;
        green.mux = 10;
        m.signalList.push_back(green);
        // The copy keeps length 1 and mux 10 from green; only the name and start bit change.
        Signal red = green;
        red.name = base + "_Red";
        red.startBit = BigEndianBit(sw);
        m.signalList.push_back(red);
    }

    Signal announced29;
    announced29.name = "AnnouncedId29Bit";
    // The flag is the top bit of byte 1, and the 31-bit Motorola identifier starts just below it,
    // running through byte 4. Together they fill 32 bits, and the product follows in byte 5.
    announced29.startBit = 15;
    announced29.length = 1;
    announced29.mux = 15;
    m.signalList.push_back(announced29);
    Signal announcedId;
    announcedId.name = "AnnouncedReceiveId";
    announcedId.startBit = 14;
    announcedId.length = 31;
    announcedId.motorola = true;
    announcedId.mux = 15;
    announcedId.comment = "The identifier the panel listens on";
    m.signalList.push_back(announcedId);
    Signal announcedProduct = ByteSignal("AnnouncedProduct", 5);
    announcedProduct.mux = 15;
    announcedProduct.values = products;
    m.signalList.push_back(announcedProduct);

    // The loop includes the battery source, which is read from byte 7 with factor 4. Analogue
    // input n sits big-endian from byte 1+2n, so source 1 starts at bit 31.
    for (int source = 0; source <= exports::kBatterySource; ++source) {
        Signal s;
        s.name = AnalogueBaseName(source);
        s.mux = 54;
        if (source == exports::kBatterySource) {
            s.startBit = 56;
            s.length = 8;
            s.factor = 4;
        } else {
            s.startBit = 8 * (1 + 2 * source) + 7;
            s.length = 16;
            s.motorola = true;
        }
        m.signalList.push_back(s);
    }
    return m;
}

std::string Number(double value)
{
    char text[32];
    // %.10g drops trailing zeros, so factor 256 prints as 256 and 0.25 as 0.25.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

void AppendSignal(std::string& out, const Signal& s)
{
    out += " SG_ " + s.name + " ";
    if (s.multiplexor)
        out += "M ";
    else if (s.mux >= 0)
        out += "m" + std::to_string(s.mux) + " ";
    // The range maximum is the largest raw value times the factor, so length 8 with factor 4 gives
    // [0|1020].
    const double rawMax = static_cast<double>((std::uint64_t{1} << s.length) - 1);
    // @0 marks Motorola and @1 Intel; every signal is unsigned, with offset 0 and no receiving
    // node.
    out += ": " + std::to_string(s.startBit) + "|" + std::to_string(s.length) + "@" + (s.motorola ? "0" : "1") + "+ (" +
        Number(s.factor) + ",0) [0|" + Number(rawMax * s.factor) + "] \"" + QuoteSafe(s.unit) + "\" Vector__XXX\n";
}

} // namespace

std::uint64_t DbcSignalRaw(const DbcSignal& signal, const std::uint8_t* data, int length)
{
    const auto bitAt = [&](int bit) -> std::uint64_t {
        // Bits below 0 or beyond the first `length` bytes read as 0, so a signal reaching past the
        // data gets zero bits there.
        if (bit < 0 || bit / 8 >= length)
            return 0;
        return (data[bit / 8] >> (bit % 8)) & 1u;
    };
    std::uint64_t value = 0;
    if (signal.motorola) {
        // From the most significant bit down: within a byte towards bit 0, then on to bit 7 of
        // the next byte.
        int bit = signal.startBit;
        for (int i = 0; i < signal.length; ++i) {
            value = (value << 1) | bitAt(bit);
            // After bit 0 of a byte the walk jumps to bit 7 of the next byte, so bit 16 is
            // followed by bit 31.
            bit = bit % 8 == 0 ? bit + 15 : bit - 1;
        }
    } else {
        for (int i = 0; i < signal.length; ++i)
            value |= bitAt(signal.startBit + i) << i;
    }
    return value;
}

std::string DbcIdentifier(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Runs of other characters collapse into one underscore, and leading ones are dropped: "
        // Main  light!" becomes "Main_light".
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (ok)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

std::vector<DbcMessage> DbcMessages(const ConfigImage& image, std::vector<std::string>* leftOutNotes)
{
    std::vector<Message> messages;
    std::vector<std::string> leftOut;
    std::map<std::uint32_t, std::string> usedIds; // DBC identifier -> message name

    const auto reportOn = [&](int panelId, const std::string& name, const std::string& idText) {
        // Reads the stored panel identifier and splits it into its value and its 29-bit flag.
        const std::uint32_t stored = GetPanelId(image, panelId);
        const std::uint32_t id = cfg::IdValue(stored);
        const bool extended = cfg::IdIs29Bit(stored);
        if (!rules::IdFitsWidth(id, extended)) {
            leftOut.push_back(FormatText("The panel's reports on %s are left out: 0x%X does not fit %s identifier",
                                         idText.c_str(), static_cast<unsigned>(id),
                                         extended ? "a 29-bit" : "an 11-bit"));
            return;
        }
        // Bit 31 marks an extended identifier in the DBC file, and the same value keys usedIds.
        const std::uint32_t dbcId = id | (extended ? 0x80000000u : 0u);
        // A second send identifier equal to the first adds nothing, and no note.
        if (usedIds.count(dbcId) != 0)
            return;
        usedIds[dbcId] = name;
        messages.push_back(ReportMessage(image, dbcId, name, idText));
    };
    reportOn(cfg::kSendId1, "PanelReports", "Send ID 1");
    // Send ID 2 is only described when its identifier value is not 0.
    if (cfg::IdValue(GetPanelId(image, cfg::kSendId2)) != 0)
        reportOn(cfg::kSendId2, "PanelReports2", "Send ID 2");

    for (int exp = 0; exp < kExportCount; ++exp) {
        if (!exports::IsSent(image, exp))
            continue;
        std::uint32_t id = 0;
        bool extended = false;
        const std::string name = "Export" + std::to_string(exp + 1);
        if (!exports::BusIdentifier(image, exp, id, extended)) {
            leftOut.push_back(FormatText("%s is left out: its destination 0x%X does not fit %s identifier",
                                         name.c_str(), static_cast<unsigned>(id), extended ? "a 29-bit" : "an 11-bit"));
            continue;
        }
        const std::uint32_t dbcId = id | (extended ? 0x80000000u : 0u);
        // Report identifiers are registered first, so an export that shares a report's identifier
        // is the one left out.
        if (const auto it = usedIds.find(dbcId); it != usedIds.end()) {
            leftOut.push_back(FormatText("%s is left out: its destination 0x%X is already the identifier of %s",
                                         name.c_str(), static_cast<unsigned>(id), it->second.c_str()));
            continue;
        }
        usedIds[dbcId] = name;
        Message m;
        m.dbcId = dbcId;
        m.name = name;
        m.cycleMs = exports::CyclePeriodMs(image, exp);
        const bool onChange = cfg::ExportOnChange(image, exp);
        // For example, cycle 100 with on-change gives "CAN-Bus Export 3, sent every 100 ms and on
        // change".
        m.comment = FormatText("CAN-Bus Export %d", exp + 1) +
            (m.cycleMs > 0 ? FormatText(", sent every %u ms", static_cast<unsigned>(m.cycleMs)) : "") +
            (onChange ? (m.cycleMs > 0 ? " and on change" : ", sent on change") : "");
        m.signalList = ExportSignals(image, exp);
        m.exportIndex = exp;
        messages.push_back(std::move(m));
    }

    // Unique signal names per message.
    for (Message& m : messages) {
        // Names need only be unique within a message. Two byte signals both named Sw05_LSB become
        // Sw05_LSB and Sw05_LSB_2.
        std::set<std::string> used;
        for (Signal& s : m.signalList)
            s.name = Unique(s.name, used);
    }

    if (leftOutNotes)
        *leftOutNotes = leftOut;
    return messages;
}

std::string BuildDbcText(const ConfigImage& image, const DbcOptions& options, std::vector<std::string>* notes)
{
    const std::string panelName = cfg::PanelName(image);
    // The node name must be an identifier that neither starts with a digit nor is a keyword: "12V"
    // becomes Panel_12V, and an empty result becomes Panel.
    std::string node = DbcIdentifier(panelName);
    if (node.empty())
        node = "Panel";
    else if ((node[0] >= '0' && node[0] <= '9') ||
             std::find(std::begin(kReservedWords), std::end(kReservedWords), node) != std::end(kReservedWords))
        node = "Panel_" + node;

    std::vector<std::string> leftOut;
    // The notes for left-out messages are kept here, written as comments below and handed back
    // through `notes`.
    const std::vector<Message> messages = DbcMessages(image, &leftOut);

    const std::string typeText = options.panelTypeName.empty()
        ? FormatText("type %d", cfg::PanelTypeIndex(image))
        : options.panelTypeName + FormatText(" (type %d)", cfg::PanelTypeIndex(image));
    std::string out;
    // Header sections come in DBC order: version, new symbols, bit timing and nodes, then the
    // messages.
    out += "VERSION \"\"\n\n\n";
    out += "NS_ :\n\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tBA_DEF_DEF_\n\n";
    out += "BS_:\n\n";
    out += "BU_: " + node + "\n\n\n";
    for (const Message& m : messages) {
        // Every message is declared kFrameLength bytes long and sent by the panel node.
        out += "BO_ " + std::to_string(m.dbcId) + " " + m.name + ": " + std::to_string(exports::kFrameLength) + " " +
            node + "\n";
        for (const Signal& s : m.signalList)
            AppendSignal(out, s);
        out += "\n";
    }
    out += "\n";
    out += "CM_ \"" +
        QuoteSafe("Panel \"" + panelName + "\", " + typeText + "; written by Relvane " + RELVANE_VERSION_STRING) +
        "\";\n";
    // Each left-out message becomes a free comment, so the file itself tells what it omits.
    for (const std::string& note : leftOut)
        out += "CM_ \"" + QuoteSafe(note) + "\";\n";
    out += "CM_ BU_ " + node + " \"" + QuoteSafe("Panel name: " + panelName + "; panel type: " + typeText) + "\";\n";
    for (const Message& m : messages) {
        const std::string id = std::to_string(m.dbcId);
        out += "CM_ BO_ " + id + " \"" + QuoteSafe(m.comment) + "\";\n";
        for (const Signal& s : m.signalList)
            if (!s.comment.empty())
                out += "CM_ SG_ " + id + " " + s.name + " \"" + QuoteSafe(s.comment) + "\";\n";
    }
    // Attributes: every definition, then every default, then the values. A message's frame format
    // is written twice, as bit 31 of its identifier and as VFrameFormat, since some readers take
    // it from the one and some from the other.
    out += "BA_DEF_ \"BusType\" STRING;\n";
    out += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 1073741823;\n";
    out += "BA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\";\n";
    out += "BA_DEF_ SG_ \"GenSigStartValue\" INT 0 65535;\n";
    out += "BA_DEF_DEF_ \"BusType\" \"\";\n";
    out += "BA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n";
    out += "BA_DEF_DEF_ \"VFrameFormat\" \"StandardCAN\";\n";
    out += "BA_DEF_DEF_ \"GenSigStartValue\" 0;\n";
    out += "BA_ \"BusType\" \"CAN\";\n";
    // Only messages with a cycle get GenMsgCycleTime; the others take the default 0.
    for (const Message& m : messages)
        if (m.cycleMs > 0)
            out += "BA_ \"GenMsgCycleTime\" BO_ " + std::to_string(m.dbcId) + " " + std::to_string(m.cycleMs) + ";\n";
    // Value 1 selects ExtendedCAN, the second entry of the enum.
    for (const Message& m : messages)
        out += "BA_ \"VFrameFormat\" BO_ " + std::to_string(m.dbcId) + ((m.dbcId & 0x80000000u) != 0 ? " 1" : " 0") +
            ";\n";
    // Only signals with a startValue of 0 or more, such as constant bytes, get a start value.
    for (const Message& m : messages)
        for (const Signal& s : m.signalList)
            if (s.startValue >= 0)
                out += "BA_ \"GenSigStartValue\" SG_ " + std::to_string(m.dbcId) + " " + s.name + " " +
                    std::to_string(s.startValue) + ";\n";
    for (const Message& m : messages)
        for (const Signal& s : m.signalList) {
            if (s.values.empty())
                continue;
            out += "VAL_ " + std::to_string(m.dbcId) + " " + s.name;
            // std::map yields the values in ascending order.
            for (const auto& [value, text] : s.values)
                out += " " + std::to_string(value) + " \"" + QuoteSafe(text) + "\"";
            out += " ;\n";
        }
    if (notes)
        *notes = leftOut;
    return out;
}

SaveOutcome SaveDbcFile(const std::string& path, const ConfigImage& image, const DbcOptions& options, IPrompt& prompt,
                        std::vector<std::string>* notes)
{
    // Declining leaves any existing file untouched and shows no message.
    if (!ConfirmOverwrite(path, prompt))
        return SaveOutcome::Declined;
    relvane::CAtomicFile file;
    if (const int error = file.Open(path); error != 0) {
        prompt.Ask(FormatText("Error opening file - returned %d", error), "File saving error", PromptIcon::Error,
                   PromptButtons::Ok);
        return SaveOutcome::Failed;
    }
    const std::string text = BuildDbcText(image, options, notes);
    // Commit runs only after a full write. A failing commit counts as nothing written, so the
    // message below reports 0 bytes.
    std::size_t written = file.Write(text.data(), text.size());
    if (written == text.size()) {
        if (const int error = file.Commit(); error != 0) {
            DebugLine("SaveDbcFile: could not put %s in place, errno %d", path.c_str(), error);
            written = 0;
        }
    }
    if (written != text.size()) {
        prompt.Ask(FormatText("Error saving file - wrote %d bytes but expected %d bytes", static_cast<int>(written),
                              static_cast<int>(text.size())),
                   "File saving error", PromptIcon::Error, PromptButtons::Ok);
        return SaveOutcome::Failed;
    }
    // The success message is shown only after the write and the commit have both succeeded.
    prompt.Ask("Data saved", "File write complete", PromptIcon::Information, PromptButtons::Ok);
    return SaveOutcome::Saved;
}
