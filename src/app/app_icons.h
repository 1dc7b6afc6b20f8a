#pragma once
// The program's icon and the three icons of the communications lamp, drawn rather than loaded,
// so that they exist in every build and at every size. The installed icon files are drawn by
// the same code.
#include <QIcon>
#include <QImage>

// The program icon at `size` × `size` pixels: a panel with two rows of lit switches.
QImage DrawProgramIcon(int size);
QIcon ProgramIcon();
// The lamp of link state 1 (green: panel talking), 2 (red: no panel heard) or 3 (purple:
// adapter failed to open); any other state gives a grey lamp.
QImage DrawLamp(int state, int size);
QIcon LampIcon(int state);
