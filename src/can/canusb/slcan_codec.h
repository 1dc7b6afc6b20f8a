#pragma once
// The adapter's ASCII serial protocol, one line at a time (lines end with CR; the device answers
// a command with CR, or with BEL when it refuses it):
//   tiiiLdd..      standard frame: 3 hex digits identifier, length digit 0-8, 2 hex digits a byte
//   Tiiiiiiii Ldd.. extended frame: 8 hex digits identifier (no space on the wire)
//   riiiL / RiiiiiiiiL  remote frames
// Received frames may carry 4 more hex digits: the device's millisecond time stamp (0-59999).
// Transmit commands are answered "z" (standard) or "Z" (extended) on the CANUSB, a bare CR on
// other devices; "F", "V", "v" and "N" are answered with their letter and hex text.
#include "can/canusb/canusb_api.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace canusb {

// Longest line the device sends: "T" + 8 + 1 + 16 + 4 time stamp digits.
constexpr std::size_t kMaxLineLength = 30;

enum class LineKind {
    Frame, // a received frame: `msg` (and `hasTimeStamp`) filled
    Answer, // the positive answer to a command ("", "z", "Z", "Fxx", "Vxxxx", ...): `text`
    Garbled, // anything else
};

struct ParsedLine {
    LineKind kind = LineKind::Garbled;
    CANMsg msg{};
    bool hasTimeStamp = false;
    std::string text;
};

// Parses one line received from the device, without its CR.
ParsedLine ParseLine(std::string_view line);

// The transmit command for `msg` (without CR), or nothing when the message cannot be sent: a
// length above 8, or an identifier that does not fit 11 (standard) or 29 (extended) bits.
std::optional<std::string> FormatTransmit(const CANMsg& msg);

// The bit-rate command for a bit-rate text: kbit/s "10", "20", "50", "100", "125", "250", "500",
// "800", "1000" give "S0" to "S8"; "0xHHHH" (the two bit-timing register bytes, BTR0 first)
// gives "sHHHH". Nothing for any other text, the empty text included.
std::optional<std::string> BitRateCommand(const char* bitRate);

} // namespace canusb
