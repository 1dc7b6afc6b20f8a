#pragma once
// printf-style formatting into a std::string, for the system's sentences and report lines, and
// the hexadecimal digits of texts and byte dumps.
#include <cstdint>
#include <string>
#include <vector>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<sentence> - returned <error> (<the system's reason>)": a message about a file that could not
// be opened, carrying the error number (errno) and the system's words for it, e.g.
// "Error opening file - returned 13 (Permission denied)". Without a number (0) the reason is left
// out.
std::string OpenErrorText(const char* sentence, int error);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigit(char c);

// The bytes as upper-case hexadecimal, two digits each, nothing between them ("00AB7F").
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

// A count with its noun, singular for one: Counted(1, "frame") is "1 frame", Counted(3, "frame")
// "3 frames", Counted(0, "entry", "entries") "0 entries".
std::string Counted(std::uint64_t count, const std::string& singular, const std::string& plural = {});
