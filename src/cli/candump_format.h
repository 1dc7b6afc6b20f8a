#pragma once
// Traffic lines in the compact log format of the Linux can-utils (candump -l, canplayer,
// log2asc):
//   (1700000000.123456) can0 790#2D0000079000E4B5
// The time is seconds.microseconds since 1970; a standard identifier is written with 3 hex
// digits, an extended one with 8; data bytes follow the '#' as hex pairs (none for length 0);
// a remote frame is "ID#R", followed by its length digit when that is not 0; a status frame of
// an adapter is written as an error frame (identifier with the error flag 0x20000000, 8 bytes).
#include "can/can_interface.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// The line for one frame, without the newline.
std::string FormatCandumpLine(const CanFrame& frame, const std::string& interfaceName, std::int64_t seconds,
                              std::uint32_t microseconds);

// The interface column for an adapter name: the last part of a "plugin:interface" name or of a
// URL ("virtualcan:can0" -> "can0", "socketcan:slcan0" -> "slcan0",
// "virtualcan:tcp://127.0.0.1:35500/can1" -> "can1") when it is a plain interface name (a
// letter, then letters, digits, '_' or '-'); "can0" for every other adapter name.
std::string CandumpInterfaceName(const std::string& adapterName);

// A frame in can-utils' cansend notation, the part after the interface in a log line:
//   123#DEADBEEF   standard identifier (1-3 hex digits, at most 7FF), 0-8 data bytes
//   1F334455#1122  extended identifier (exactly 8 hex digits, at most 1FFFFFFF)
//   123#R  123#R5  remote frame, with its length digit 0-8 when not 0
//   123#DE.AD.BE.EF  '.' may stand between data bytes
// Hex digits in either case. Returns false with the reason in `why` for anything else (CAN FD
// "##", a byte split by a '.', an odd digit, more than 8 bytes); `frame` is then unchanged.
bool ParseCanFrameText(std::string_view text, CanFrame& frame, std::string& why);

// One line of a candump log, as FormatCandumpLine writes it and candump -l does:
// "(SECONDS.FRACTION) IFACE FRAME", where FRAME is in the notation above; an error frame
// (identifier with 0x20000000, 8 hex digits) is recognised as such and not sent anywhere.
struct CandumpRecord {
    enum class Kind { Frame, ErrorFrame, Empty };
    Kind kind = Kind::Empty;
    std::int64_t micros = 0; // the time stamp in microseconds since 1970
    std::string iface;
    CanFrame frame;
};
// Parses `line` (a trailing '\r' is allowed); a blank line is Kind::Empty. False with the reason
// in `why` for a line that is not in the format.
bool ParseCandumpLine(std::string_view line, CandumpRecord& record, std::string& why);

} // namespace cli
