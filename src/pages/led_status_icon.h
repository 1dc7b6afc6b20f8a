#pragma once
// The two-LED status icon of the switch rows (Switches and Switch Maps pages): a green and a red
// dot side by side on black, each bright when its LED is lit and pale when it is off.
#include <QPixmap>

#include <cstdint>

class QLabel;

// Icon state of one switch: bit 0 green lit, bit 1 red lit.
int LedIconState(int switchIndex, std::uint32_t greenMask, std::uint32_t redMask);
// One of the four icons (state 0-3), 32 x 18 pixels, built once.
const QPixmap& LedStatusPixmap(int state);
// Shows the icon of `state` in `label`; the state is kept as the label's "ledState" property.
void ShowLedStatus(QLabel* label, int state);
