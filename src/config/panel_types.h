#pragma once
// The eight panel types exist only in the settings file: section "Devices", "DeviceName%d" (the
// name shown, up to 14 characters) and "DevNumSwit%d" (its number of switches).
#include <string>

// "DeviceName%d" of `type` (0-7), cut to 14 characters; "" when missing.
std::string PanelTypeName(int type);

// The switch count that the default configuration uses for `type` (0-7): "DevNumSwit%d" when it
// is present and all digits, capped at kSwitchCount; a missing, empty or unreadable entry means
// every switch is present (kSwitchCount). Each type is decided on its own entry alone.
int DefaultSwitchCount(int type);
