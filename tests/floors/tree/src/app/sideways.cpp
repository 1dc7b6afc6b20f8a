#include "cli/cli.h"
#include "app/about_box.h"
