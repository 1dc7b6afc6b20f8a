#include "config/prompt.h"
