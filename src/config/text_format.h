#pragma once
// printf-style formatting into a std::string, for the system's sentences and report lines.
#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
