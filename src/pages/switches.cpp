#include "pages/switches.h"

CSwitches::CSwitches(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent) {}
