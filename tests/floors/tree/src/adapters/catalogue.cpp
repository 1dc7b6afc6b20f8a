#include "can/peak/peak_can.h"
#include "sim/sim_panel_adapter.h"
#include "link/link_engine.h"
