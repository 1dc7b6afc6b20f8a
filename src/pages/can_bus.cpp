#include "pages/can_bus.h"

CCanBus::CCanBus(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent) {}
