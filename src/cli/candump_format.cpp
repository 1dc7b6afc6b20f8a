/*
 * Writes and reads frames in can-utils' compact log notation. FormatCandumpLine builds "(s.us)
 * iface ID#DATA" from a CanFrame, and CandumpInterfaceName picks the iface column from an adapter
 * name. ParseCandumpLine splits a log line into three blank-separated fields, converts the stamp
 * to microseconds and hands the frame field to ParseFrame, which ParseCanFrameText also uses for
 * bare cansend text. Only ParseCandumpLine passes an errorFlag pointer, so an identifier with the
 * error flag is read as an error frame from a log but refused in cansend text as above 1FFFFFFF.
 */
#include "cli/candump_format.h"

#include "config/text_format.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cli {

std::string FormatCandumpLine(const CanFrame& frame, const std::string& interfaceName, std::int64_t seconds,
                              std::uint32_t microseconds)
{
    static const char kHex[] = "0123456789ABCDEF";
    char head[64];
    // The modulo keeps the fraction to six digits: 1234567 microseconds prints ".234567"; seconds
    // go through long long to match %lld.
    std::snprintf(head, sizeof head, "(%lld.%06u) ", static_cast<long long>(seconds),
                  static_cast<unsigned>(microseconds % 1000000u));
    std::string line = head;
    line += interfaceName;
    line += ' ';

    const bool status = (frame.flags & kFrameStatus) != 0;
    const bool extended = (frame.flags & kFrameExtended) != 0;
    char id[16];
    if (status)
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>((frame.id & 0x1FFFFFFFu) | 0x20000000u));
    else if (extended)
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(frame.id & 0x1FFFFFFFu));
    else
        std::snprintf(id, sizeof id, "%03X", static_cast<unsigned>(frame.id & 0x7FFu));
    line += id;
    line += '#';

    // Clamped so no more than eight data bytes are read and the remote length digit stays 0-8.
    const unsigned length = frame.length > 8 ? 8u : frame.length;
    if (status) {
        // Error frames always carry eight bytes.
        for (unsigned i = 0; i < 8; ++i) {
            // High nibble first, uppercase, no separators: byte 0x2D is written "2D".
            line += kHex[frame.data[i] >> 4];
            line += kHex[frame.data[i] & 0x0F];
        }
    } else if (frame.flags & kFrameRemote) {
        line += 'R';
        // Length 0 is written as a bare "R", length 5 as "R5", as ParseFrame reads them back.
        if (length != 0)
            line += kHex[length];
    } else {
        for (unsigned i = 0; i < length; ++i) {
            line += kHex[frame.data[i] >> 4];
            line += kHex[frame.data[i] & 0x0F];
        }
    }
    return line;
}

std::string CandumpInterfaceName(const std::string& adapterName)
{
    const std::size_t cut = adapterName.find_last_of(":/");
    const std::string last = cut == std::string::npos ? std::string() : adapterName.substr(cut + 1);
    // Interface names have at most 15 characters on Linux.
    bool plain = !last.empty() && last.size() <= 15 && std::isalpha(static_cast<unsigned char>(last[0])) != 0;
    for (const char c : last)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-');
    return plain ? last : std::string("can0");
}

namespace {

bool AllHex(std::string_view text)
{
    for (const char c : text)
        if (HexDigit(c) < 0)
            return false;
    return true;
}

// Does no checking of its own: callers run AllHex first and pass at most 8 digits.
std::uint32_t HexNumber(std::string_view text)
{
    std::uint32_t value = 0;
    for (const char c : text)
        value = value * 16 + static_cast<std::uint32_t>(HexDigit(c));
    return value;
}

// The identifier part: 1-3 digits standard, 8 digits extended (the error flag allowed when
// `errorFlag` is given, and reported there).
bool ParseIdentifier(std::string_view text, CanFrame& frame, bool* errorFlag, std::string& why)
{
    if (text.empty() || !AllHex(text)) {
        why = "the identifier \"" + std::string(text) + "\" is not hexadecimal";
        return false;
    }
    // 1-3 digits are standard; "800" parses but is refused as above 7FF.
    if (text.size() <= 3) {
        frame.id = HexNumber(text);
        frame.flags = 0;
        if (frame.id > 0x7FF) {
            why = "the standard identifier " + std::string(text) + " is above 7FF";
            return false;
        }
        return true;
    }
    // Unlike the filter notation, 4-7 digits are refused here: an extended identifier needs all 8.
    if (text.size() != 8) {
        why = "an identifier has 1-3 hex digits (standard) or 8 (extended), not " + std::to_string(text.size());
        return false;
    }
    const std::uint32_t value = HexNumber(text);
    // Accepted as an error frame only when bit 29 is set and bits 30-31 are clear, i.e.
    // 20000000-3FFFFFFF; "20000004" gives id 4 with the status flag.
    if (errorFlag != nullptr && (value & 0x20000000u) != 0 && value <= 0x3FFFFFFFu) {
        *errorFlag = true;
        frame.id = value & 0x1FFFFFFFu;
        frame.flags = kFrameStatus;
        return true;
    }
    if (value > 0x1FFFFFFFu) {
        why = "the extended identifier " + std::string(text) + " is above 1FFFFFFF";
        return false;
    }
    frame.id = value;
    frame.flags = kFrameExtended;
    return true;
}

bool ParseFrame(std::string_view text, CanFrame& out, bool* errorFlag, std::string& why)
{
    // The first '#' splits identifier from data, so a second '#' right after it marks CAN FD.
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        why = "\"" + std::string(text) + "\" has no '#' between identifier and data";
        return false;
    }
    CanFrame frame;
    if (!ParseIdentifier(text.substr(0, hash), frame, errorFlag, why))
        return false;
    std::string_view data = text.substr(hash + 1);
    if (!data.empty() && data[0] == '#') {
        why = "CAN FD frames (\"##\") are not supported";
        return false;
    }
    // A status frame never becomes a remote frame; its 'R' is read as data instead.
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r') && (frame.flags & kFrameStatus) == 0) {
        frame.flags |= kFrameRemote;
        if (data.size() == 1) {
            frame.length = 0;
        } else if (data.size() == 2 && data[1] >= '0' && data[1] <= '8') {
            frame.length = static_cast<std::uint8_t>(data[1] - '0');
        } else {
            why = "a remote frame is ID#R or ID#R0 to ID#R8, not ID#" + std::string(data);
            return false;
        }
        out = frame;
        return true;
    }
    unsigned length = 0;
    for (std::size_t i = 0; i < data.size();) {
        // A '.' is skipped only between bytes: not first, not last, not after another '.'. Since
        // bytes are read in pairs, "DE.AD" works while "D.EAD" fails on the pair "D.".
        if (data[i] == '.' && i > 0 && i + 1 < data.size() && data[i - 1] != '.') {
            ++i;
            continue;
        }
        // An odd digit count fails here: in "ABC" the third digit has no partner.
        if (i + 1 >= data.size() || HexDigit(data[i]) < 0 || HexDigit(data[i + 1]) < 0) {
            why = "the data \"" + std::string(data) + "\" is not hex byte pairs";
            return false;
        }
        // A ninth byte is refused before it is stored.
        if (length == 8) {
            why = "more than 8 data bytes";
            return false;
        }
        frame.data[length++] = static_cast<std::uint8_t>(HexDigit(data[i]) * 16 + HexDigit(data[i + 1]));
        i += 2;
    }
    // Error frames go through this same loop, so any 0-8 bytes are accepted for them, not only
    // eight.
    frame.length = static_cast<std::uint8_t>(length);
    // The result is copied out only on success, so the caller's frame is untouched on failure.
    out = frame;
    return true;
}

} // namespace

bool ParseCanFrameText(std::string_view text, CanFrame& frame, std::string& why)
{
    return ParseFrame(text, frame, nullptr, why);
}

bool ParseCandumpLine(std::string_view line, CandumpRecord& record, std::string& why)
{
    // A CRLF log written elsewhere still parses.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Fields are separated by blanks (one or more spaces or tabs).
    std::vector<std::string_view> fields;
    // Runs of spaces and tabs count as one separator, and leading or trailing blanks are ignored.
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        fields.push_back(line.substr(i, end - i));
        i = end;
    }
    CandumpRecord parsed;
    // A line of only blanks is not an error: it yields a default record of Kind::Empty.
    if (fields.empty()) {
        record = parsed;
        return true;
    }
    if (fields.size() != 3) {
        why = "a log line is \"(SECONDS.MICROSECONDS) INTERFACE ID#DATA\"";
        return false;
    }
    const std::string_view stamp = fields[0];
    const std::size_t dot = stamp.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // "(1.5)" is the shortest valid form. The integer part is capped at 12 digits so seconds times
    // 1000000 stays far below the int64 limit.
    if (stamp.size() < 4 || stamp.front() != '(' || stamp.back() != ')' || dot == std::string_view::npos ||
        !digits(stamp.substr(1, dot - 1)) || !digits(stamp.substr(dot + 1, stamp.size() - dot - 2)) || dot - 1 > 12) {
        why = "the time stamp \"" + std::string(stamp) + "\" is not (SECONDS.MICROSECONDS)";
        return false;
    }
    std::int64_t seconds = 0;
    for (const char c : stamp.substr(1, dot - 1))
        seconds = seconds * 10 + (c - '0');
    // Any number of decimals; microseconds are kept.
    std::int64_t micros = 0;
    const std::string_view fraction = stamp.substr(dot + 1, stamp.size() - dot - 2);
    // Exactly six fraction digits are read, padded with zeros and cut after six: ".5" gives
    // 500000, ".1234567" gives 123456.
    for (std::size_t i = 0; i < 6; ++i)
        micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    parsed.micros = seconds * 1000000 + micros;
    // The interface column is kept as written; it is not checked against any name.
    parsed.iface = std::string(fields[1]);
    bool errorFrame = false;
    // The record is assigned only after the frame parsed, so a failing line leaves `record` as it
    // was.
    if (!ParseFrame(fields[2], parsed.frame, &errorFrame, why))
        return false;
    parsed.kind = errorFrame ? CandumpRecord::Kind::ErrorFrame : CandumpRecord::Kind::Frame;
    record = parsed;
    return true;
}

} // namespace cli
