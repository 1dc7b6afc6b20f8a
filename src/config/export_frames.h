#pragma once
// The CAN export messages as the panel transmits them: which of the eight are sent, on which
// identifier, when, and the eight data bytes their FORMAT/VALUE rows give for the panel's
// current switch positions and analogue readings. The simulated panel sends these bytes and the
// DBC export describes them, so both read the configuration through this one model.
//
// How a row is read:
//   None                  the byte is 0;
//   Switch Value LSB/MSB  low/high byte of the switch's export value for its current position
//                         (value k of its Extra Switch Settings for position k);
//   Group  Value LSB/MSB  low/high byte of the group's value: the export value of the group's
//                         selected switch, the lowest-numbered member not in position 0, or 0
//                         when no member is selected;
//   Constant              the VALUE index itself;
//   Analogue  Value LSB/MSB  low/high byte of the reading as the Misc page shows it (inputs 1-3
//                         as reported, the battery as its byte x 4);
//   Analogue  Value 8 bit the reading's high byte for inputs 1-3, the battery byte itself.
// A VALUE index outside its list, or a FORMAT code above 8, gives 0.
#include "config/config_image.h"

#include <array>
#include <cstdint>

namespace exports {

enum Format : std::uint8_t {
    kNone = 0,
    kSwitchLsb = 1,
    kSwitchMsb = 2,
    kGroupLsb = 3,
    kGroupMsb = 4,
    kConstant = 5,
    kAnalogueLsb = 6,
    kAnalogueMsb = 7,
    kAnalogue8Bit = 8,
};

constexpr int kAnalogueInputs = 3;
constexpr int kBatterySource = 3; // VALUE index of "Battery Voltage" under the analogue formats
constexpr int kFrameLength = 8; // an export frame always carries its eight bytes
constexpr std::uint32_t kMinSendPeriodMs = 10; // shortest period the simulated panel keeps

// What the panel measures and shows at one moment.
struct PanelInputs {
    std::array<std::uint8_t, kSwitchCount> positions{};
    std::array<std::uint16_t, kAnalogueInputs> analogue{};
    std::uint8_t batteryRaw = 0; // d7 of the analogue report; shown x 4
};

// Export `exp` (0-7) is sent at all: it has a destination (identifier not 0) and is sent on
// change, or periodically with a period above 0.
bool IsSent(const ConfigImage& image, int exp);
// Its periodic sending: the period in ms, or 0 when it is not sent periodically.
std::uint32_t CyclePeriodMs(const ConfigImage& image, int exp);
// The bus identifier of export `exp`. False when the destination does not fit its frame kind
// (an 11-bit identifier above 0x7FF, a 29-bit one above 0x1FFFFFFF): such an export is not sent.
bool BusIdentifier(const ConfigImage& image, int exp, std::uint32_t& id, bool& extended);

// The 16-bit values behind the formats.
std::uint16_t SwitchValue(const ConfigImage& image, int sw, int position);
// `group` is the group index 0-19 (group number - 1); -1 when no member is selected.
int SelectedGroupMember(const ConfigImage& image, int group, const PanelInputs& inputs);
std::uint16_t GroupValue(const ConfigImage& image, int group, const PanelInputs& inputs);
// Analogue source 0-2 (inputs 1-3) or 3 (battery, its byte x 4).
std::uint16_t AnalogueValue(const PanelInputs& inputs, int source);

std::uint8_t ExportByte(const ConfigImage& image, int exp, int byte, const PanelInputs& inputs);
std::array<std::uint8_t, kFrameLength> ExportBytes(const ConfigImage& image, int exp, const PanelInputs& inputs);

} // namespace exports
