/*
 * Formats each line into a fixed buffer, then under one mutex writes it to standard error when
 * wanted and passes it to the installed sink, so lines logged from different threads do not
 * interleave.
 */
#include "config/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
DebugSink g_sink;

bool StderrEnabled()
{
    // Read once, on the first line logged, so a later change to RELVANE_DEBUG has no effect.
    static const bool enabled = DebugOutputWanted();
    return enabled;
}

} // namespace

bool DebugOutputWanted()
{
    const char* value = std::getenv("RELVANE_DEBUG");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void DebugLine(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);

    std::lock_guard lock(g_mutex);
    if (StderrEnabled())
        std::fprintf(stderr, "relvane: %s\n", buffer);
    if (g_sink)
        g_sink(buffer);
}

void SetDebugSink(DebugSink sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}
