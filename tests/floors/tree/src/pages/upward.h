#include "app/relvane_dlg.h"
#include "config/config_image.h"
