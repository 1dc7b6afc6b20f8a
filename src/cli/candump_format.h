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

namespace cli {

// The line for one frame, without the newline.
std::string FormatCandumpLine(const CanFrame& frame, const std::string& interfaceName,
                              std::int64_t seconds, std::uint32_t microseconds);

// The interface column for an adapter name: the last part of a "plugin:interface" name or of a
// URL ("virtualcan:can0" -> "can0", "socketcan:slcan0" -> "slcan0",
// "virtualcan:tcp://127.0.0.1:35500/can1" -> "can1") when it is a plain interface name (a
// letter, then letters, digits, '_' or '-'); "can0" for every other adapter name.
std::string CandumpInterfaceName(const std::string& adapterName);

} // namespace cli
