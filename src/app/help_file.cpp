/*
 * Tries two paths relative to the running program's folder and returns the first that is a regular
 * file. The path comes back canonical, with links and ".." resolved. An empty string means neither
 * exists.
 */
#include "app/help_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString FindHelpFile(const QString& fileName)
{
    const QDir program(QCoreApplication::applicationDirPath());
    const QString candidates[] = {
        program.filePath(QStringLiteral("Help/") + fileName),
        program.filePath(QStringLiteral("../share/relvane/Help/") + fileName),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile())
            return info.canonicalFilePath();
    }
    return {};
}
