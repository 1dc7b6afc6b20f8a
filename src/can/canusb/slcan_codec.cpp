/*
 * Converts between the adapter's ASCII line protocol and CANMsg. ParseLine sorts each received
 * line, given without its CR, into a frame, a positive command answer or garbage, and hands frame
 * lines to ParseFrame. FormatTransmit and BitRateCommand build the command text to send. The
 * functions keep no state between calls.
 */
#include "can/canusb/slcan_codec.h"

#include <cstdio>
#include <cstring>

namespace canusb {
namespace {

// Returns -1 for any character that is not a hex digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads `digits` hex digits at `pos`; false when the text is too short or not hex.
bool ReadHex(std::string_view text, std::size_t pos, std::size_t digits, std::uint32_t& value)
{
    // Callers read at most 8 digits, so the value fits 32 bits; "7FF" gives 0x7FF.
    if (pos + digits > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int v = HexValue(text[pos + i]);
        if (v < 0)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Also true for the empty text.
bool AllAlnum(std::string_view text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// Called only for lines starting with t, T, r or R, so line[0] exists. Any failure returns with
// kind still Garbled, even when msg was partly filled.
ParsedLine ParseFrame(std::string_view line)
{
    ParsedLine result;
    const char kind = line[0];
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    const std::size_t idDigits = extended ? 8 : 3;

    std::uint32_t id = 0;
    // The range check rejects "t800...", since a standard identifier has only 11 bits.
    if (!ReadHex(line, 1, idDigits, id) || id > (extended ? 0x1FFFFFFFu : 0x7FFu))
        return result;
    const std::size_t lenPos = 1 + idDigits;
    if (lenPos >= line.size() || line[lenPos] < '0' || line[lenPos] > '8')
        return result;
    const std::size_t len = static_cast<std::size_t>(line[lenPos] - '0');
    // Remote frames carry a length digit but no data digits.
    const std::size_t dataDigits = remote ? 0 : 2 * len;
    const std::size_t bare = lenPos + 1 + dataDigits;
    // The line must be exactly the bare frame, or the bare frame plus a 4-digit stamp. For
    // "t1232AABB" bare is 1+3+1+4 = 9, so only 9 or 13 characters are accepted.
    if (line.size() != bare && line.size() != bare + 4)
        return result;

    CANMsg& msg = result.msg;
    msg.id = id;
    msg.flags = static_cast<std::uint8_t>((extended ? CANMSG_EXTENDED : 0) | (remote ? CANMSG_RTR : 0));
    msg.len = static_cast<std::uint8_t>(len);
    for (std::size_t i = 0; i < dataDigits / 2; ++i) {
        std::uint32_t byte = 0;
        if (!ReadHex(line, lenPos + 1 + 2 * i, 2, byte))
            return result;
        msg.data[i] = static_cast<std::uint8_t>(byte);
    }
    // The stamp is stored as received, without checking the device's range.
    if (line.size() == bare + 4) {
        std::uint32_t stamp = 0;
        if (!ReadHex(line, bare, 4, stamp))
            return result;
        msg.timestamp = stamp;
        result.hasTimeStamp = true;
    }
    result.kind = LineKind::Frame;
    return result;
}

} // namespace

ParsedLine ParseLine(std::string_view line)
{
    ParsedLine result;
    // An over-long line is garbage before anything else is looked at.
    if (line.size() > kMaxLineLength)
        return result;
    // An empty line is the bare CR that acknowledges a command.
    if (line.empty() || line == "z" || line == "Z") {
        result.kind = LineKind::Answer;
        result.text = std::string(line);
        return result;
    }
    switch (line[0]) {
    case 't':
    case 'T':
    case 'r':
    case 'R': return ParseFrame(line);
    case 'F': {
        std::uint32_t flags = 0;
        // Accepted only as "F" followed by exactly two hex digits.
        if (line.size() == 3 && ReadHex(line, 1, 2, flags)) {
            result.kind = LineKind::Answer;
            result.text = std::string(line);
        }
        return result;
    }
    case 'V':
    case 'v':
    case 'N':
        // Accepted only as the letter and exactly four letters or digits, such as "V1013".
        if (line.size() == 5 && AllAlnum(line.substr(1))) {
            result.kind = LineKind::Answer;
            result.text = std::string(line);
        }
        return result;
    default: return result;
    }
}

std::optional<std::string> FormatTransmit(const CANMsg& msg)
{
    const bool extended = (msg.flags & CANMSG_EXTENDED) != 0;
    const bool remote = (msg.flags & CANMSG_RTR) != 0;
    // These checks come before formatting, so the buffer below is never too small: the longest
    // command, extended with 8 bytes, is 1+8+1+16 = 26 characters.
    if (msg.len > 8 || msg.id > (extended ? 0x1FFFFFFFu : 0x7FFu))
        return std::nullopt;
    char line[kMaxLineLength + 1];
    int n = std::snprintf(line, sizeof line, extended ? "%c%08X%u" : "%c%03X%u",
                          extended ? (remote ? 'R' : 'T') : (remote ? 'r' : 't'), static_cast<unsigned>(msg.id),
                          static_cast<unsigned>(msg.len));
    // Remote frames send only the identifier and length; their data bytes are ignored.
    if (!remote)
        for (unsigned i = 0; i < msg.len; ++i)
            n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02X", msg.data[i]);
    // n counts every character written. Identifier 0x123, length 2 and data AA BB give
    // "t1232AABB".
    return std::string(line, static_cast<std::size_t>(n));
}

std::optional<std::string> BitRateCommand(const char* bitRate)
{
    if (bitRate == nullptr)
        return std::nullopt;
    // A rate's position in this table is the digit of the S command: "125" is at 4 and gives "S4".
    // Matching is exact, so "0125" is not recognised.
    static constexpr const char* kRates[] = {"10", "20", "50", "100", "125", "250", "500", "800", "1000"};
    for (std::size_t i = 0; i < std::size(kRates); ++i)
        if (std::strcmp(bitRate, kRates[i]) == 0)
            return "S" + std::to_string(i);
    const std::string_view text(bitRate);
    std::uint32_t btr = 0;
    // Needs exactly "0x" or "0X" and four hex digits. Lower-case digits are accepted and sent in
    // upper case: "0x1c05" gives "s1C05".
    if (text.size() == 6 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") && ReadHex(text, 2, 4, btr)) {
        char command[8];
        std::snprintf(command, sizeof command, "s%04X", static_cast<unsigned>(btr));
        return std::string(command);
    }
    return std::nullopt;
}

} // namespace canusb
