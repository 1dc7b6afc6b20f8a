#include "config/config_image.h"
#include "config/panel_types.h"
#include "config/settings.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr const char* kDevicesSection = "Devices";
constexpr std::size_t kDeviceNameMax = 15; // 14 characters and the NUL
} // namespace

std::string PanelTypeName(int type)
{
    char key[32];
    std::snprintf(key, sizeof key, "DeviceName%d", type);
    std::string name;
    ReadSetting(kDevicesSection, key, name, kDeviceNameMax);
    return name;
}

int DefaultSwitchCount(int type)
{
    char key[32];
    std::snprintf(key, sizeof key, "DevNumSwit%d", type);
    std::uint32_t count = 0;
    // A type without a readable count of its own gets every switch: carrying over another
    // type's count would make one type's switch map depend on a neighbour's entry.
    if (!ReadIntSetting(kDevicesSection, key, count))
        return kSwitchCount;
    return static_cast<int>(std::min<std::uint32_t>(count, kSwitchCount));
}

void ResetToDefaults(ConfigImage& image)
{
    image.AdminBlock.fill(0);
    image.ConfigBlock.fill(0);

    cfg::SetPanelName(image, "CAN  controller");
    image.ConfigBlock[cfg::kPanelType] = 0;

    // The counts are read once, so every switch sees the same eight values even if the
    // settings file changes while the map is built.
    int counts[kPanelTypeCount];
    for (int k = 0; k < kPanelTypeCount; ++k)
        counts[k] = DefaultSwitchCount(k);

    for (int i = 0; i < kSwitchCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Switch  num  %02d", i + 1);
        cfg::SetSwitchName(image, i, name);
        cfg::SetSwitchFlags(image, i, 0x0001);
        cfg::SetPressTime(image, i, 0);
        cfg::SetReleaseTime(image, i, 0);
        for (int k = 0; k < kPanelTypeCount; ++k)
            cfg::SetSwitchMap(image, i, k, counts[k] > i ? static_cast<std::uint8_t>(i) : cfg::kSwitchNotUsed);
        cfg::SetSwitchGroup(image, i, static_cast<std::uint8_t>(0x80 + i));
    }

    cfg::SetLevelSettings(image, 0x7FFF);
    cfg::SetLedSwitch(image, cfg::kSwitchNotUsed);
    cfg::SetElSwitch(image, cfg::kSwitchNotUsed);
    cfg::SetUpdateSettings(image, 0xC3E8);
    cfg::SetCanSpeedByte(image, 0x0F);
    SetPanelId(image, cfg::kReceiveId1, 0x790);
    SetPanelId(image, cfg::kSendId1, 0x60);
    cfg::SetPxu2Level(image, cfg::kPxu2NormalLedOn, 255);
    cfg::SetPxu2Level(image, cfg::kPxu2AltLedOn, 128);
    cfg::SetPxu2Level(image, cfg::kPxu2NormalEl, 255);
    cfg::SetPxu2Level(image, cfg::kPxu2AltEl, 128);
    cfg::SetPxu2Level(image, cfg::kPxu2NormalLedOff, 0);
    cfg::SetPxu2Level(image, cfg::kPxu2AltLedOff, 0);

    cfg::SetConfigVersion(image, 1);
    UpdateChecksums(image);
}
