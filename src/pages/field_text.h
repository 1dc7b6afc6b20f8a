#pragma once
// Reading and writing numbers in the edit fields of the pages: hexadecimal identifiers and
// decimal numbers, with the C library's lenient prefix rules but without its overflow faults
// (values saturate instead of wrapping).
#include <QString>

#include <cstdint>
#include <optional>

namespace fieldtext {

// True for 0-9, A-F and a-f.
bool IsHexDigit(QChar c);
// True when every character of `text` is a hexadecimal digit (also for the empty text).
bool IsAllHex(const QString& text);

// The hexadecimal number at the start of `text` (after blanks, with an optional "0x"); empty
// when no digit follows. Values beyond 32 bits give UINT64 values above 0xFFFFFFFF (saturated at
// 2^63), so callers can reject them instead of seeing a wrapped number.
std::optional<std::uint64_t> ParseHex(const QString& text);

// The decimal number at the start of `text`: leading blanks, an optional sign, then digits.
// Text without digits gives 0. Saturates at the limits of a 64-bit signed number.
std::int64_t LeadingDecimal(const QString& text);

// Upper-case hexadecimal without leading zeros or prefix ("0" for 0).
QString HexText(std::uint32_t value);

} // namespace fieldtext
