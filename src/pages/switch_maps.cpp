#include "pages/switch_maps.h"

CSwitchMaps::CSwitchMaps(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent) {}
