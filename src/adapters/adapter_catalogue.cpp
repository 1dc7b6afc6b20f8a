/*
 * Keeps every adapter in one constant table and answers lookups against it. CreateAdapter and
 * FindAdapter need the exact setting value. AdapterSettingFromName takes typed names, compared
 * with letters lowered and blanks dropped, against the setting, the menu text or a short name. The
 * two message lists walk the same rows, reordered by namingOrder. AdapterCatalogue and the lookups
 * keep the table's own order, which is the Interface menu's.
 */
#include "adapters/adapter_catalogue.h"

#include "can/canusb/can_usb.h"
#include "can/j2534/efi_can.h"
#include "can/peak/peak_can.h"
#include "can/socketcan/socket_can.h"
#include "sim/sim_panel_adapter.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// One instantiation per adapter class gives each row a plain function pointer for `make`; the
// adapter it returns is built but not initialised.
template<typename Adapter> std::unique_ptr<CCanInterface> Make()
{
    return std::make_unique<Adapter>();
}

// Rows are in Interface menu order, while namingOrder gives the order of the message lists: Peak
// 0, CAN USB 1, EFI 2, SocketCAN 3, Simulated 4. Short names are compared unfolded against folded
// text, so they must already be lower case and blank-free.
const AdapterEntry kCatalogue[] = {
    {"CAN USB Adapter", "CAN USB Adapter", "CanUsb", true, 1, Make<CCanUsb>, {"canusb", "slcan"}},
    {"Peak CAN Adapter", "Peak CAN Adapter", "Peak", true, 0, Make<CPeakCan>, {"peak", "pcan"}},
    {"EFI CAN Adapter", "EFI Technology CAN Adapter", "Efi", true, 2, Make<CEfiCan>, {"j2534", "efi"}},
    {kSocketCanAdapterSetting, kSocketCanAdapterSetting, "SocketCan", true, 3, Make<CSocketCan>, {"socketcan"}},
    {kSimulatedPanelAdapter, kSimulatedPanelAdapter, "Simulated", false, 4, Make<CSimPanelAdapter>, {"sim"}},
};

// Letters in lower case, blanks left out: "EFI  can Adapter" and "efi CAN adapter" compare equal.
std::string Folded(const std::string& text)
{
    std::string folded;
    for (const char c : text) {
        // isspace and tolower need a value representable as unsigned char; passing a negative char
        // straight through would be undefined.
        if (!std::isspace(static_cast<unsigned char>(c)))
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
}

// The entries in the order the command line names them.
std::vector<const AdapterEntry*> InNamingOrder()
{
    std::vector<const AdapterEntry*> entries;
    for (const AdapterEntry& entry : kCatalogue)
        entries.push_back(&entry);
    // Stable, so rows with equal namingOrder keep their table order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AdapterEntry* a, const AdapterEntry* b) { return a->namingOrder < b->namingOrder; });
    return entries;
}

std::string Quoted(const char* text)
{
    return std::string("\"") + text + "\"";
}

} // namespace

std::span<const AdapterEntry> AdapterCatalogue()
{
    return kCatalogue;
}

const AdapterEntry* FindAdapter(const std::string& setting)
{
    for (const AdapterEntry& entry : kCatalogue) {
        // Exact comparison: case and blanks count here, unlike in AdapterSettingFromName.
        if (setting == entry.setting)
            return &entry;
    }
    return nullptr;
}

std::unique_ptr<CCanInterface> CreateAdapter(const std::string& adapterSetting)
{
    const AdapterEntry* entry = FindAdapter(adapterSetting);
    return entry ? entry->make() : nullptr;
}

std::optional<std::string> AdapterSettingFromName(const std::string& name)
{
    const std::string folded = Folded(name);
    // Empty or all-blank text folds to "" and is refused before any row is compared.
    if (folded.empty())
        return std::nullopt;
    for (const AdapterEntry& entry : kCatalogue) {
        // "EFI Technology can adapter" folds to "efitechnologycanadapter", equal to the folded
        // menu text of the EFI row, so "EFI CAN Adapter" is returned; the first matching row in
        // table order wins.
        bool match = folded == Folded(entry.setting) || folded == Folded(entry.menuText);
        for (const char* shortName : entry.shortNames)
            match = match || (shortName != nullptr && folded == shortName);
        if (match)
            return std::string(entry.setting);
    }
    return std::nullopt;
}

std::string AdapterNamesList()
{
    std::string list;
    for (const AdapterEntry* entry : InNamingOrder()) {
        if (!list.empty())
            list += ", ";
        list += Quoted(entry->setting);
        std::string others;
        // Menu text is listed only when it differs: EFI gives "EFI CAN Adapter" (or "EFI
        // Technology CAN Adapter", j2534, efi), SocketCAN only (or socketcan).
        if (std::string(entry->menuText) != entry->setting)
            others = Quoted(entry->menuText);
        for (const char* shortName : entry->shortNames)
            if (shortName != nullptr)
                others += (others.empty() ? "" : ", ") + std::string(shortName);
        if (!others.empty())
            list += " (or " + others + ")";
    }
    return list;
}

std::string HardwareAdapterNames()
{
    std::vector<std::string> names;
    for (const AdapterEntry* entry : InNamingOrder()) {
        // The simulated panel has hardware false and is left out.
        if (entry->hardware)
            names.push_back(Quoted(entry->setting));
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}
