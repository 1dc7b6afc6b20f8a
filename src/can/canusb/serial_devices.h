#pragma once
// Which serial devices the driver offers as adapters, and under which names.
#include <string>
#include <vector>

namespace canusb {

struct SerialDevice {
    std::string name; // what the user sees in the adapter list
    std::string path; // what is opened
};

// The adapters in the order they are listed:
//  - when the environment variable CANUSB_DEVICES is set: its colon-separated paths, in order,
//    each listed under its own path (set but empty: no adapter at all);
//  - else the entries of `byIdDir` (normally /dev/serial/by-id), sorted by name, listed by that
//    name, e.g. "usb-LAWICEL_CANUSB_LW123456-if00-port0";
//  - else the ttyUSB* and then ttyACM* devices of `devDir` (normally /dev), by name ("ttyUSB0").
std::vector<SerialDevice> ListSerialDevices(const std::string& byIdDir = "/dev/serial/by-id",
                                            const std::string& devDir = "/dev");

// Picks the device to open for a name given by the user: null or empty = the first listed;
// else a listed name; else a path beginning with '/'; else the first listed name that contains
// the text (a serial number such as "LW123456"). False when nothing matches.
bool ResolveSerialDevice(const char* name, const std::vector<SerialDevice>& devices,
                         std::string& path);

} // namespace canusb
