#pragma once
// The About box: the program icon, what the program is, and its version ("Version 2.9") from the
// build's version number.
#include <QDialog>

class CAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit CAboutBox(QWidget* parent = nullptr);
    // "Version <major>.<minor>" of this build.
    static QString VersionLine();
};
