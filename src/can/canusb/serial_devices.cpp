/*
 * Finds the serial devices offered as CAN adapters and turns a name given by the user into a path
 * to open. ListSerialDevices either takes the CANUSB_DEVICES list as it stands or scans the by-id
 * folder and then the kernel-named terminals. For each candidate, ReadUsbIdentity walks sysfs up
 * from the terminal to the USB device's attributes, and IsCanAdapter judges the by-id name and
 * those attributes. ResolveSerialDevice then chooses among the listed entries. Nothing is cached:
 * each call reads the file system afresh.
 */
#include "can/canusb/serial_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace canusb {
namespace {

// The names in `dir` that begin with `prefix`, leaving out "." and ".."; an empty prefix takes
// every name. The result is empty when the folder cannot be opened.
std::vector<std::string> SortedEntries(const std::string& dir, const char* prefix)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    const std::string_view want(prefix);
    while (const dirent* entry = readdir(d)) {
        const std::string_view name(entry->d_name);
        // substr clamps to the name's length, so a name shorter than the prefix simply fails the
        // comparison.
        if (name == "." || name == ".." || name.substr(0, want.size()) != want)
            continue;
        names.emplace_back(name);
    }
    closedir(d);
    // ttyUSB10 after ttyUSB9: shorter names first, then by text.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// One line of a sysfs attribute file, without its line end; "" when there is none.
std::string ReadAttribute(const std::filesystem::path& file)
{
    // A missing or unreadable file leaves the stream failed, so getline reads nothing and the
    // result is "". getline already drops the '\n'; the loop below removes a trailing CR or
    // spaces.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Parses a hex attribute written without a 0x prefix: "0403" gives 0x403. Returns 0 for an empty
// file or any non-hex character. It also returns 0 once the value exceeds 0xFFFF before another
// digit, so text of six or more digits gives 0.
unsigned ReadHex(const std::filesystem::path& file)
{
    const std::string text = ReadAttribute(file);
    unsigned value = 0;
    for (const char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : c >= 'a' && c <= 'f'                                    ? c - 'a' + 10
            : c >= 'A' && c <= 'F'                                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0 || value > 0xFFFF)
            return 0;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// Case-insensitive substring test. An empty word matches any text, since std::search then returns
// the start.
bool ContainsNoCase(const std::string& text, std::string_view word)
{
    const auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// True when the text contains any of these words in any case; an empty text never matches.
bool NamesAnAdapter(const std::string& text)
{
    static constexpr std::string_view kWords[] = {"CANUSB", "LAWICEL", "CANable", "CANtact", "USBtin", "SLCAN"};
    for (const std::string_view word : kWords)
        if (ContainsNoCase(text, word))
            return true;
    return false;
}

// "LW" followed by digits only: the serial numbers LAWICEL gives its CANUSB adapters.
bool IsLawicelSerial(const std::string& serial)
{
    // At least one digit must follow the two letters: "LW" alone is rejected, while "lw0042" is
    // accepted.
    return serial.size() > 2 && (serial[0] == 'L' || serial[0] == 'l') && (serial[1] == 'W' || serial[1] == 'w') &&
        std::all_of(serial.begin() + 2, serial.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The terminal a /dev/serial/by-id entry stands for ("ttyUSB0"): the last part of its link
// target, or "" when it is not a link.
std::string TtyOfLink(const std::filesystem::path& link)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    // For a relative target such as "../../ttyUSB0", only the last component is kept.
    return error ? std::string() : target.filename().string();
}

} // namespace

// The fields are written only when a folder with idVendor is found. A missing idProduct or text
// attribute then leaves 0 or "" in that field.
bool ReadUsbIdentity(const std::string& sysDir, const std::string& ttyName, UsbIdentity& identity)
{
    namespace fs = std::filesystem;
    // The name is joined into a sysfs path, so a name containing '/' or a dot entry could point
    // outside class/tty; such a name is refused.
    if (ttyName.empty() || ttyName.find('/') != std::string::npos || ttyName == "." || ttyName == "..")
        return false;
    std::error_code error;
    // The walk below stops on reaching this resolved root, so a sysDir given through a link still
    // bounds it.
    const fs::path root = fs::weakly_canonical(fs::path(sysDir), error);
    if (error)
        return false;
    // canonical follows the device link to the real device folder. It fails when the terminal or
    // its link does not exist.
    fs::path dir = fs::canonical(fs::path(sysDir) / "class" / "tty" / ttyName / "device", error);
    if (error)
        return false;
    // The port, the interface, then the USB device: a few levels at most, never above the root.
    for (int level = 0; level < 6 && dir.has_relative_path() && dir != root; ++level, dir = dir.parent_path()) {
        // An existence check that errors counts as absent, and the loop moves to the parent. The
        // walk ends after six levels, at the file-system root (which has no relative part), or at
        // sysDir itself.
        if (!fs::exists(dir / "idVendor", error))
            continue;
        // Both identifiers go through ReadHex, so a malformed value becomes 0.
        identity.vendorId = ReadHex(dir / "idVendor");
        identity.productId = ReadHex(dir / "idProduct");
        identity.manufacturer = ReadAttribute(dir / "manufacturer");
        identity.product = ReadAttribute(dir / "product");
        identity.serial = ReadAttribute(dir / "serial");
        return true;
    }
    return false;
}

// The by-id name is checked first and needs no identity, so a device with a null identity can
// still be accepted by its name alone.
bool IsCanAdapter(const UsbIdentity* identity, const std::string& byIdName)
{
    if (NamesAnAdapter(byIdName))
        return true;
    if (identity == nullptr)
        return false;
    struct UsbId {
        unsigned vendor;
        unsigned product;
    };
    static constexpr UsbId kAdapters[] = {
        {0x0403, 0xFFA8}, // LAWICEL CANUSB (FTDI chip with LAWICEL's product id)
        {0xAD50, 0x60C4}, // CANable / CANtact, ASCII-protocol firmware
        {0x16D0, 0x117E}, // CANable 2, ASCII-protocol firmware
    };
    for (const UsbId& id : kAdapters)
        if (identity->vendorId == id.vendor && identity->productId == id.product)
            return true;
    if (NamesAnAdapter(identity->manufacturer) || NamesAnAdapter(identity->product) || NamesAnAdapter(identity->serial))
        return true;
    // Vendor 0x0403 alone is not enough: the serial must also be "LW" followed by digits.
    return identity->vendorId == 0x0403 && IsLawicelSerial(identity->serial);
}

std::vector<SerialDevice> ListSerialDevices(const std::string& byIdDir, const std::string& devDir,
                                            const std::string& sysDir)
{
    std::vector<SerialDevice> devices;
    // When CANUSB_DEVICES is set, nothing is scanned. Each non-empty colon-separated item is both
    // name and path, so "/dev/ttyS0::/dev/ttyS1" gives two entries and skips the empty middle
    // item.
    if (const char* list = std::getenv("CANUSB_DEVICES")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view item = rest.substr(0, colon);
            if (!item.empty())
                devices.push_back({std::string(item), std::string(item)});
            // The last item has no colon after it; npos ends the loop once that item has been
            // taken.
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
        return devices;
    }

    std::vector<std::string> byId = SortedEntries(byIdDir, "");
    // SortedEntries orders by length first; this second sort puts the by-id names in plain text
    // order.
    std::sort(byId.begin(), byId.end());
    std::vector<std::string> named; // terminals that have a by-id entry
    for (const std::string& name : byId) {
        const std::string path = byIdDir + "/" + name;
        const std::string tty = TtyOfLink(path);
        // Every by-id entry's terminal is recorded, accepted or not. The kernel-name pass below
        // therefore never reconsiders a device already judged by its by-id entry.
        named.push_back(tty);
        UsbIdentity identity;
        // A link that cannot be read gives an empty terminal name, which ReadUsbIdentity refuses.
        // IsCanAdapter then decides on the by-id name alone.
        const bool known = ReadUsbIdentity(sysDir, tty, identity);
        if (IsCanAdapter(known ? &identity : nullptr, name))
            devices.push_back({name, path});
    }
    // Terminals udev gave no by-id entry (or no udev at all), by their kernel names.
    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& name : SortedEntries(devDir, prefix)) {
            if (std::find(named.begin(), named.end(), name) != named.end())
                continue;
            UsbIdentity identity;
            // There is no by-id name here, so only the sysfs identity can make the device an
            // adapter; a device without one is skipped.
            if (ReadUsbIdentity(sysDir, name, identity) && IsCanAdapter(&identity, ""))
                devices.push_back({name, devDir + "/" + name});
        }
    return devices;
}

// `path` is written only when true is returned.
bool ResolveSerialDevice(const char* name, const std::vector<SerialDevice>& devices, std::string& path)
{
    if (name == nullptr || *name == '\0') {
        if (devices.empty())
            return false;
        path = devices.front().path;
        return true;
    }
    // Exact names are tried first, so a listed name that starts with '/' (as with CANUSB_DEVICES)
    // matches as listed.
    const std::string_view wanted(name);
    for (const SerialDevice& device : devices)
        if (device.name == wanted) {
            path = device.path;
            return true;
        }
    // wanted is non-empty here, so front() is valid. An absolute path is accepted even when it is
    // not listed.
    if (wanted.front() == '/') {
        path = std::string(wanted);
        return true;
    }
    // Substring match as the last resort: "LW123456" finds "usb-..._LW123456-if00-port0". When
    // several entries match, the first listed wins.
    for (const SerialDevice& device : devices)
        if (device.name.find(wanted) != std::string::npos) {
            path = device.path;
            return true;
        }
    return false;
}

} // namespace canusb
