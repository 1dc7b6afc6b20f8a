// Draws the program icon as the PNG files of the hicolor icon theme:
//   relvane-render-icons OUTDIR  ->  OUTDIR/<n>x<n>/apps/relvane.png for the usual sizes.
#include "app/app_icons.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: relvane-render-icons OUTDIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen"); // no display needed to draw into images
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        if (!out.mkpath(folder) || !DrawProgramIcon(size).save(out.filePath(folder + QStringLiteral("/relvane.png")))) {
            std::fprintf(stderr, "relvane-render-icons: cannot write %s\n", qPrintable(out.filePath(folder)));
            return 1;
        }
    }
    return 0;
}
