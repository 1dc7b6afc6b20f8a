#pragma once
// Where the help page is: in "Help" beside the program, or in the data folder of the installed
// layout (<prefix>/share/relvane/Help beside <prefix>/bin), which the build tree mirrors.
#include <QString>

// The full path of the help page `fileName`, or "" when it is in none of those places.
QString FindHelpFile(const QString& fileName);
