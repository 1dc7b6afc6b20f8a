#include "pages/overview.h"

COverview::COverview(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent) {}
