#pragma once
// The About box: the program icon, what the program is, its version ("Version 2.9") from the
// build's version number, and the build line with the full version as --version and the package
// spell it ("Build 2.9.0").
#include <QDialog>

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr);
    // "Version <major>.<minor>" of this build.
    static QString VersionLine();
    // "Build <major>.<minor>.<patch>".
    static QString BuildLine();
};
