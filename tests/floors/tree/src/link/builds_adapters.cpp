#include "sim/sim_panel_adapter.h"
#include "adapters/adapter_catalogue.h"
#include "link/panel_protocol.h"
