#include "pages/miscellaneous.h"

CMiscellaneous::CMiscellaneous(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent) {}

void CMiscellaneous::ShowAnalogueInputs(int, int, int, int) {}
