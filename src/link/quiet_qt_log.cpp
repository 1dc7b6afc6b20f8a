/*
 * Sends Qt's log messages to a handler that drops all but fatal ones, unless debug output is
 * wanted.
 */
#include "link/quiet_qt_log.h"

#include "config/debug_log.h"

#include <QString>
#include <QtGlobal>

#include <iostream>

namespace {

void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg)
        std::cerr << message.toStdString() << std::endl;
}

} // namespace

void InstallQuietQtLog()
{
    if (!DebugOutputWanted())
        qInstallMessageHandler(QuietQtMessages);
}
