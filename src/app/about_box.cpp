/*
 * Builds the About dialog in its constructor. The drawn program icon sits at 48 pixels on the
 * left. On the right are the description, the version line and the build line, both made from the
 * build's version macros. The dialog has only an OK button, which accepts it.
 */
#include "app/about_box.h"

#include "app/app_icons.h"
#include "relvane_version.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Relvane"));
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(48, 48));
    auto* text = new QVBoxLayout;
    text->addWidget(new QLabel(QStringLiteral("CAN Switch Control Configuration Utility"), this));
    auto* version = new QLabel(VersionLine(), this);
    // Object names let the version and build labels be found with findChild.
    version->setObjectName(QStringLiteral("versionLine"));
    text->addWidget(version);
    auto* build = new QLabel(BuildLine(), this);
    build->setObjectName(QStringLiteral("buildLine"));
    // The build line can be selected with the mouse, so the full version can be copied.
    build->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->addWidget(build);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addLayout(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // With SetFixedSize the dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAboutBox::VersionLine()
{
    return QString::asprintf("Version %d.%d", RELVANE_VERSION_MAJOR, RELVANE_VERSION_MINOR);
}

QString CAboutBox::BuildLine()
{
    // Literal concatenation: RELVANE_VERSION_STRING must expand to a string literal, joined at
    // compile time.
    return QStringLiteral("Build " RELVANE_VERSION_STRING);
}
