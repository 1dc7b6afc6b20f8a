#pragma once
// Qt's own log lines (the virtual CAN bus's server and client messages, plugin notes, the
// platform's notes such as "QStandardPaths: ...") read like errors to a user. Both programs drop
// them unless RELVANE_DEBUG asks for debug output; fatal messages are always written.

// Installs the filter, unless RELVANE_DEBUG is set; call it before the application object is
// created so that the messages of its start are filtered too.
void InstallQuietQtLog();
