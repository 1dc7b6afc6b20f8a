/*
 * Computes, for one export message at a time, whether it is sent, its identifier and period, and
 * its eight data bytes from the configuration and a snapshot of panel inputs. ExportBytes calls
 * ExportByte once per byte, which picks a 16-bit switch, group or analogue value by the row's
 * FORMAT code and takes its low or high half. No state is kept between calls.
 */
#include "config/export_frames.h"

#include "config/page_rules.h"

namespace exports {

bool IsSent(const ConfigImage& image, int exp)
{
    if (exp < 0 || exp >= kExportCount)
        return false;
    // A destination whose identifier value is 0 is never sent, whatever its on-change or periodic
    // settings say.
    if (cfg::IdValue(cfg::DestinationId(image, exp)) == 0)
        return false;
    return cfg::ExportOnChange(image, exp) || CyclePeriodMs(image, exp) > 0;
}

std::uint32_t CyclePeriodMs(const ConfigImage& image, int exp)
{
    // A periodic export with a stored period of 0 also gives 0, so IsSent does not count it as
    // periodic.
    return cfg::ExportPeriodic(image, exp) ? cfg::ExportPeriodMs(image, exp) : 0;
}

bool BusIdentifier(const ConfigImage& image, int exp, std::uint32_t& id, bool& extended)
{
    const std::uint32_t stored = cfg::DestinationId(image, exp);
    id = cfg::IdValue(stored);
    extended = cfg::IdIs29Bit(stored);
    // `id` and `extended` are filled in even when the identifier does not fit and false is
    // returned.
    return rules::IdFitsWidth(id, extended);
}

std::uint16_t SwitchValue(const ConfigImage& image, int sw, int position)
{
    // Only the low three bits of the position are used, so position 9 reads export value 1.
    return cfg::ExportValue(image, sw, position & 7);
}

int SelectedGroupMember(const ConfigImage& image, int group, const PanelInputs& inputs)
{
    // The lowest-numbered member not in position 0 wins: with switch indexes 4 and 7 of the group
    // both on, switch 4 supplies the value.
    for (int sw = 0; sw < kSwitchCount; ++sw)
        if (cfg::GroupIndex(image, sw) == group && inputs.positions[static_cast<std::size_t>(sw)] != 0)
            return sw;
    return -1;
}

std::uint16_t GroupValue(const ConfigImage& image, int group, const PanelInputs& inputs)
{
    const int sw = SelectedGroupMember(image, group, inputs);
    return sw < 0 ? 0 : SwitchValue(image, sw, inputs.positions[static_cast<std::size_t>(sw)]);
}

std::uint16_t AnalogueValue(const PanelInputs& inputs, int source)
{
    if (source >= 0 && source < kAnalogueInputs)
        return inputs.analogue[static_cast<std::size_t>(source)];
    // The battery byte times 4 always fits 16 bits: 50 gives 200, the largest byte 255 gives 1020.
    if (source == kBatterySource)
        return static_cast<std::uint16_t>(inputs.batteryRaw * 4);
    return 0;
}

std::uint8_t ExportByte(const ConfigImage& image, int exp, int byte, const PanelInputs& inputs)
{
    const std::uint8_t format = cfg::FormatCode(image, exp, byte);
    const int value = cfg::ValueIndex(image, exp, byte);
    const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    switch (format) {
    case kSwitchLsb:
    case kSwitchMsb: {
        // A VALUE index past the last switch gives 0 instead of reading outside the positions.
        if (value >= kSwitchCount)
            return 0;
        const std::uint16_t v = SwitchValue(image, value, inputs.positions[static_cast<std::size_t>(value)]);
        return format == kSwitchLsb ? low(v) : high(v);
    }
    case kGroupLsb:
    case kGroupMsb: {
        if (value >= kSwitchCount)
            return 0;
        const std::uint16_t v = GroupValue(image, value, inputs);
        return format == kGroupLsb ? low(v) : high(v);
    }
    // The byte is the VALUE index itself: index 42 sends 42.
    case kConstant: return static_cast<std::uint8_t>(value);
    case kAnalogueLsb:
    case kAnalogueMsb:
    case kAnalogue8Bit: {
        if (value > kBatterySource)
            return 0;
        if (format == kAnalogue8Bit)
            return value == kBatterySource ? inputs.batteryRaw : high(AnalogueValue(inputs, value));
        const std::uint16_t v = AnalogueValue(inputs, value);
        return format == kAnalogueLsb ? low(v) : high(v);
    }
    default: return 0;
    }
}

std::array<std::uint8_t, kFrameLength> ExportBytes(const ConfigImage& image, int exp, const PanelInputs& inputs)
{
    std::array<std::uint8_t, kFrameLength> bytes{};
    for (int i = 0; i < kFrameLength; ++i)
        bytes[static_cast<std::size_t>(i)] = ExportByte(image, exp, i, inputs);
    return bytes;
}

} // namespace exports
