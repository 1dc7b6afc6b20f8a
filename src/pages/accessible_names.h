#pragma once
// Names of the controls for assistive tools (screen readers, UI automation, tests).
//
// Every control carries the name of its label: through QLabel::setBuddy where a label stands
// beside it, through setAccessibleName where the label is a column heading or a row caption, with
// the row in front ("Switch 03 Name", "Bytes 0 FORMAT").
//
// Qt names a drop-down list after its current item on Linux and leaves the label to a relation,
// so that two lists of one page showing "Not Used" cannot be told apart by their name. The
// interface installed here names a list like every other control (its accessible name, else the
// text of its buddy label) and reports the current item as its value.
#include <QString>

class QWidget;

// Installs the drop-down lists' interface; once per process is enough, later calls do nothing.
// Call it before the first list is asked for its interface (the window does, when it is built).
void InstallAccessibleNames();

// "Switch 03": the name of a row of the switch pages (switch index 0-19), as the rows number it.
QString SwitchRowName(int switchIndex);

// Sets the accessible name of `control` to the row and the column, "<row> <column>".
void NameInRow(QWidget* control, const QString& row, const QString& column);
