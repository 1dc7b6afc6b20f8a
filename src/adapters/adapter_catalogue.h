#pragma once
// The adapters of this program, in one table: the value of the "Adapter" setting that chooses
// each, its item in the window's Interface menu, and how to build it. The window's Interface
// menu, the Monitor page's link and relvane-cli all take their adapters from here; the link
// itself only receives the adapter it is given.
//
//   std::unique_ptr<CCanInterface> adapter = CreateAdapter("Peak CAN Adapter");
//   for (const AdapterEntry& entry : AdapterCatalogue()) menu.add(entry.menuText);
//
// An adapter lists its own devices once it is built and initialised (GetAdapterNames of the
// adapter contract): "Refresh" on the Monitor page, the first open of every command.
#include "can/can_interface.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct AdapterEntry {
    const char* setting; // the value of "Adapter" in section [InterfaceAdapterType]
    const char* menuText; // the Interface menu's item
    const char* key; // the stem of the menu action's object name ("Peak": "actionPeak")
    bool hardware; // false for the built-in simulated panel, chosen only by name
    int namingOrder; // where the command line's lists of names put it (Peak first)
    // Builds the adapter, not yet initialised.
    std::unique_ptr<CCanInterface> (*make)();
    // The short names people type for it ("peak", "pcan"), in lower case; null after the last.
    std::array<const char*, 2> shortNames;
};

// Every adapter in the order of the Interface menu. The first is the one the window falls back
// to when the settings name none of them.
std::span<const AdapterEntry> AdapterCatalogue();

// The entry whose setting value is exactly `setting`; null for any other text.
const AdapterEntry* FindAdapter(const std::string& setting);

// Builds the adapter for the "Adapter" setting; null for a name that no entry has. The adapter
// factory of the window and the command line.
std::unique_ptr<CCanInterface> CreateAdapter(const std::string& adapterSetting);

// The "Adapter" setting value for a name of an adapter: the value itself ("EFI CAN Adapter"),
// the Interface menu's text ("EFI Technology CAN Adapter") or a short name ("efi", "j2534"), in
// any case, blanks ignored. Nothing for any other text.
std::optional<std::string> AdapterSettingFromName(const std::string& name);

// The names that AdapterSettingFromName accepts, as a list for a message: "Peak CAN Adapter" (or
// peak, pcan), "CAN USB Adapter" (or canusb, slcan), "EFI CAN Adapter" (or "EFI Technology CAN
// Adapter", j2534, efi), ...
std::string AdapterNamesList();

// The hardware adapters' setting values for a message:
// "Peak CAN Adapter", "CAN USB Adapter", "EFI CAN Adapter" or "SocketCAN Adapter".
std::string HardwareAdapterNames();
