#pragma once
// printf-style formatting into a std::string, for the system's sentences and report lines.
#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<sentence> - returned <error> (<the system's reason>)": a message about a file that could not
// be opened, carrying the error number (errno) and the system's words for it, e.g.
// "Error opening file - returned 13 (Permission denied)". Without a number (0) the reason is left
// out.
std::string OpenErrorText(const char* sentence, int error);
