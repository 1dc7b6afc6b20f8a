#include "can/can_interface.h"
