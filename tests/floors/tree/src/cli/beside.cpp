#include "cli/cli.h"
#include "pages/overview.h"
