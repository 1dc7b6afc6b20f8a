#pragma once
// Which serial devices the driver offers as adapters, and under which names.
#include <string>
#include <vector>

namespace canusb {

struct SerialDevice {
    std::string name; // what the user sees in the adapter list
    std::string path; // what is opened
};

// What the kernel publishes about the USB device behind a serial device (sysfs).
struct UsbIdentity {
    unsigned vendorId = 0; // idVendor; 0 when unknown
    unsigned productId = 0; // idProduct
    std::string manufacturer;
    std::string product;
    std::string serial;
};

// The USB device behind the terminal `ttyName` ("ttyUSB0"), from `sysDir` (normally /sys): the
// attributes of the first folder above /sys/class/tty/<ttyName>/device that has an idVendor.
// False when there is none (not a USB device, or no sysfs).
bool ReadUsbIdentity(const std::string& sysDir, const std::string& ttyName, UsbIdentity& identity);

// Whether a serial device is a CAN adapter speaking the ASCII protocol, from its USB identity
// (null when unknown) and its /dev/serial/by-id name ("" when none):
//  - by USB identifier: 0403:FFA8 (LAWICEL CANUSB), AD50:60C4 (CANable, CANtact),
//    16D0:117E (CANable 2);
//  - by a name the device gives itself (manufacturer, product, serial or by-id name, any case):
//    "CANUSB", "LAWICEL", "CANable", "CANtact", "USBtin" or "SLCAN";
//  - an FTDI chip (vendor 0403) with a LAWICEL serial number, "LW" and digits.
bool IsCanAdapter(const UsbIdentity* identity, const std::string& byIdName);

// The adapters in the order they are listed:
//  - when the environment variable CANUSB_DEVICES is set: its colon-separated paths, in order,
//    each listed under its own path, whatever the device (set but empty: no adapter at all);
//  - else the entries of `byIdDir` (normally /dev/serial/by-id) that IsCanAdapter accepts,
//    sorted by name, listed by that name, e.g. "usb-LAWICEL_CANUSB_LW123456-if00-port0";
//    then the ttyUSB* and ttyACM* devices of `devDir` (normally /dev) that no by-id entry
//    stands for and that IsCanAdapter accepts from sysfs, by name ("ttyUSB0").
// Any other serial device is opened only when the user names its path.
std::vector<SerialDevice> ListSerialDevices(const std::string& byIdDir = "/dev/serial/by-id",
                                            const std::string& devDir = "/dev", const std::string& sysDir = "/sys");

// Picks the device to open for a name given by the user: null or empty = the first listed;
// else a listed name; else a path beginning with '/'; else the first listed name that contains
// the text (a serial number such as "LW123456"). False when nothing matches.
bool ResolveSerialDevice(const char* name, const std::vector<SerialDevice>& devices, std::string& path);

} // namespace canusb
