#include "pages/tab_base_class.h"
#include "link/link_engine.h"
#include "sim/sim_panel.h"
#include <QWidget>
#include "relvane_version.h"
#include "adapters/adapter_catalogue.h"
