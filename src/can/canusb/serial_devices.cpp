#include "can/canusb/serial_devices.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>

namespace canusb {
namespace {

std::vector<std::string> SortedEntries(const std::string& dir, const char* prefix)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    const std::string_view want(prefix);
    while (const dirent* entry = readdir(d)) {
        const std::string_view name(entry->d_name);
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

} // namespace

std::vector<SerialDevice> ListSerialDevices(const std::string& byIdDir, const std::string& devDir)
{
    std::vector<SerialDevice> devices;
    if (const char* list = std::getenv("CANUSB_DEVICES")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view item = rest.substr(0, colon);
            if (!item.empty())
                devices.push_back({std::string(item), std::string(item)});
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
        return devices;
    }

    std::vector<std::string> byId = SortedEntries(byIdDir, "");
    std::sort(byId.begin(), byId.end());
    for (const std::string& name : byId)
        devices.push_back({name, byIdDir + "/" + name});
    if (!devices.empty())
        return devices;

    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& name : SortedEntries(devDir, prefix))
            devices.push_back({name, devDir + "/" + name});
    return devices;
}

bool ResolveSerialDevice(const char* name, const std::vector<SerialDevice>& devices,
                         std::string& path)
{
    if (name == nullptr || *name == '\0') {
        if (devices.empty())
            return false;
        path = devices.front().path;
        return true;
    }
    const std::string_view wanted(name);
    for (const SerialDevice& device : devices)
        if (device.name == wanted) {
            path = device.path;
            return true;
        }
    if (wanted.front() == '/') {
        path = std::string(wanted);
        return true;
    }
    for (const SerialDevice& device : devices)
        if (device.name.find(wanted) != std::string::npos) {
            path = device.path;
            return true;
        }
    return false;
}

} // namespace canusb
