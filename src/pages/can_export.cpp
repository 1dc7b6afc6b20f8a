#include "pages/can_export.h"

CCanExport::CCanExport(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent) {}
