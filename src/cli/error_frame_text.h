#pragma once
// An error frame in words. Adapters hand a bus error or status report on as an error frame
// (flag kFrameStatus): its identifier holds the error classes of <linux/can/error.h> and its
// eight data bytes their details (data[0] the bit where arbitration was lost, data[1] the
// controller's state, data[2] and data[3] the kind and place of a protocol violation, data[4] the
// transceiver's wires, data[6] and data[7] the error counters).
#include "can/can_interface.h"

#include <string>

namespace cli {

// The classes of the error frame with their details, one word each, separated by blanks:
//   "controller-problem{rx-warning,tx-warning} error-counters{tx=96,rx=97}"
//   "protocol-violation{stuff-error,at-data-field} bus-error"
//   "lost-arbitration{bit-5}"  "no-acknowledgement"  "bus-off"  "restarted"
// A class bit that <linux/can/error.h> does not define is written as "class-0x400"; a frame
// without any class as "no-error-class".
std::string ErrorFrameText(const CanFrame& frame);

} // namespace cli
