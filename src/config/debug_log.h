#pragma once
// Diagnostic lines for developers ("Send Attempt", "OpenCanDevice START", ...). Users never see
// them unless they turn the log on: set RELVANE_DEBUG=1 to have them written to standard error.
// Programs (the window, tests) may also install a sink that receives every line.
#include <functional>
#include <string>

void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when RELVANE_DEBUG is set to anything but "" or "0": diagnostic output is wanted on
// standard error (these lines, and the log lines of the libraries the programs use).
bool DebugOutputWanted();

using DebugSink = std::function<void(const std::string& line)>;
// Installs a sink that receives every line (in addition to standard error when RELVANE_DEBUG
// is set). An empty function removes it. Thread-safe.
void SetDebugSink(DebugSink sink);
