#pragma once
// The input rules of the configuration pages, as plain functions: the list items of the pages'
// drop-down lists, how the text of an edit field becomes the stored value, the safe value used
// when the text is refused, and the sentence and caption of the message box. The pages and
// relvane-cli's set command call these, so both take the same values and say the same words.
//
// A check returns a RuleResult: `value` is what the page stores (the parsed value, or the page's
// safe value when the input is refused), `accepted` says whether the page takes the input as it
// is, and `message`/`caption` are the message box to show when it does not. Clamps that the pages
// apply without a message (press time above 25500 ms, update period above 16383 ms) come back
// accepted, with `clamped` set.
//
//   rules::RuleResult<std::uint8_t> group = rules::GroupIndexFromText(edit.text());
//   if (!group.accepted) box(group.message, group.caption);  // "Group values must be between 1 and 20"
//   cfg::SetGroupIndex(image, sw, group.value);               // 0 (group 1) when refused
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rules {

template<typename T> struct RuleResult {
    T value{}; // the value to store
    bool accepted = true; // false: the page shows message/caption and stores `value` instead
    bool clamped = false; // accepted, but the text's value did not fit and was limited silently
    std::string message; // message box text when not accepted
    std::string caption; // message box caption when not accepted
};

// ---- texts (panel name, switch name, serial number) -------------------------------------------

// The edits are limited to 15 characters; the field holds them and a NUL.
constexpr std::size_t kMaxTextLength = 15;
// True when `text` fits a 16-byte text field: at most 15 bytes and no NUL inside.
bool TextFits(const std::string& text);
// The reason a text does not fit, for a command line ("longer than 15 characters").
std::string TextTooLongReason();

// ---- list items (the item index is the stored code) -------------------------------------------

// Switches page: Mode list ("Moment", "Latch"; bit 6 of switchFlags).
const std::vector<std::string>& ModeItems();
// Switches page: Green Leds / Red Leds lists ("Local", "Rx ID 1", "Rx ID 2", "Leg Rx ID 1",
// "Leg Rx ID 2"; codes 0-4).
const std::vector<std::string>& LedSourceItems();
// Switches page: Initial and Max lists, "0" ... "7".
const std::vector<std::string>& PositionItems();
// CAN-Bus page: "CAN-Bus Speed" ("Disabled", "10kbps", ... "1Mbps"; index 0-7).
const std::vector<std::string>& SpeedItems();
// CAN-Bus Export page: FORMAT list (nine texts, codes 0-8; the double blanks are part of them).
const std::vector<std::string>& FormatItems();
// CAN-Bus Export page: the VALUE list for FORMAT code `format` (empty above 8).
std::vector<std::string> ValueItems(unsigned format);
// Switch Maps page: "1" ... "20", then "N/A" (item 20, stored as 0xFF).
const std::vector<std::string>& SwitchMapItems();
// Misc page: the level lists "0" ... "7" (PXU1) and "0" ... "255" (PXU2).
const std::vector<std::string>& Pxu1LevelItems();
const std::vector<std::string>& Pxu2LevelItems();
// The closing items of the lists that store 0xFF.
constexpr const char* kNotUsedItem = "Not Used"; // LED Switch / EL Switch
constexpr const char* kNotApplicableItem = "N/A"; // Switch Maps
constexpr std::uint8_t kListNone = 0xFF;

// The index of `text` in `items`, or -1. An exact item matches first; otherwise the match ignores
// letter case and treats runs of blanks as one blank ("group value lsb" finds "Group  Value LSB").
int FindItem(const std::vector<std::string>& items, const std::string& text);

// ---- Switches page ----------------------------------------------------------------------------

constexpr int kGroupCount = 20;
constexpr const char* kGroupCaption = "Group Value Error";
// "Group values must be between 1 and 20".
std::string GroupRangeMessage();
// Group edit -> bits 0-4 of switchGroup: (decimal value of the text) - 1. Text "0", empty text or
// a group above 20 is refused with GroupRangeMessage()/kGroupCaption and stores 0 (group 1).
RuleResult<std::uint8_t> GroupIndexFromText(const std::string& text);

// Press (ms) / Release (ms) edit -> pressTime / releaseTime in units of 100 ms: the decimal value
// divided by 100, truncated; above 255 stores 255 (clamped, no message). Text that is not a
// number gives 0.
RuleResult<std::uint8_t> TimeUnitsFromText(const std::string& text);
RuleResult<std::uint8_t> TimeUnitsFromMs(unsigned long long ms);
constexpr unsigned kMaxTimeMs = 25500;

// ---- Extra switch settings dialog --------------------------------------------------------------

// "Values must be in the range 0 - 65535" (the dialog's note, on one line).
std::string ExportValueRangeMessage();
// Value edit -> exportValues[k]: the decimal value; text without a number gives 0. A value above
// 65535 is refused with ExportValueRangeMessage() (caption "Extra Switch Settings") and `value`
// holds its low 16 bits, which is what the dialog stores.
RuleResult<std::uint16_t> ExportValueFromText(const std::string& text);

// ---- Misc page ----------------------------------------------------------------------------------

// Update Period (ms) edit -> bits 0-13 of updateSettings; above 16383 stores 16383 (clamped).
constexpr unsigned kMaxUpdatePeriodMs = 16383;
RuleResult<std::uint16_t> UpdatePeriodFromText(const std::string& text);
RuleResult<std::uint16_t> UpdatePeriodFromMs(unsigned long long ms);

// ---- CAN-Bus page --------------------------------------------------------------------------------

constexpr std::uint32_t kMaxCanId = 0x7FFFFFFFu;
constexpr const char* kIdTooLargeMessage = "Error in CAN ID exceeds max value";
constexpr const char* kIdZeroMessage = "This field cannot be set to zero";
constexpr const char* kIdZeroCaption = "Field Error";
// The captions of the identifier messages, in panelIds order (cfg::PanelId): "Receive CAN ID 1",
// "Receive CAN ID 2", "Legacy receive CAN ID 1", ... "Legacy send CAN ID 2".
const std::vector<std::string>& PanelIdCaptions();
// The field names of the eight identifiers, in the same order: "Receive ID 1", ... "Legacy Send ID 2".
const std::vector<std::string>& PanelIdNames();
constexpr const char* kConnectionSendCaption = "CAN connection send ID";
constexpr const char* kConnectionReceiveCaption = "CAN connection receive ID";

// An identifier field's text (up to 30 characters) as a hexadecimal number, no prefix. Text that
// does not parse gives 0 (accepted). A value above 0x7FFFFFFF is refused with kIdTooLargeMessage
// and `caption` (the field's name) and `value` is 0. No width is checked here (the CAN-Bus
// Export page's destination takes any 31-bit value); the CAN-Bus page's identifiers go through
// CanIdFromText.
RuleResult<std::uint32_t> IdFromText(const std::string& text, const std::string& caption);

// The largest identifier of each width.
constexpr std::uint32_t kMax11BitId = 0x7FF;
constexpr std::uint32_t kMax29BitId = 0x1FFFFFFF;
// True when `id` can travel in a frame of that width: at most 0x7FF (11-bit) or 0x1FFFFFFF.
bool IdFitsWidth(std::uint32_t id, bool is29Bit);
// The rule of every identifier of the CAN-Bus page (the eight panel identifiers and the two
// connection identifiers), wherever such an identifier is entered: the text as IdFromText reads
// it, refused with kIdTooLargeMessage and `caption` when it does not fit the width its "29 Bit
// Address" box chooses (value 0 then; the page keeps what it had).
RuleResult<std::uint32_t> CanIdFromText(const std::string& text, bool is29Bit, const std::string& caption);
// The same rule for an identifier as the image stores it (bits 0-30 the identifier, bit 31 the
// 29-bit marker); `value` is bits 0-30 when accepted.
RuleResult<std::uint32_t> CheckStoredCanId(std::uint32_t stored, const std::string& caption);
// True when a text is all hexadecimal digits (what ValidateHexField leaves in a field).
bool IsHexText(const std::string& text);
// The zero check of "Send ID 1" and "Receive ID 1": true when the text is empty, does not parse,
// or parses to 0 (then show kIdZeroMessage, kIdZeroCaption).
bool IdTextIsZero(const std::string& text);
// The text an identifier field shows: bits 0-30 in upper-case hexadecimal, no leading zeros.
std::string IdFieldText(std::uint32_t stored);

// ---- CAN-Bus Export page -------------------------------------------------------------------------

// Send Periodically (ms) edit: digits only, at most 7 characters.
constexpr std::size_t kMaxExportPeriodDigits = 7;
// Period text -> bits 0-29 of sendControl: its decimal value, 0 when it does not parse.
std::uint32_t ExportPeriodFromText(const std::string& text);

// ---- shared -------------------------------------------------------------------------------------

// The decimal value of the leading digits of `text` (after blanks and an optional sign), as the
// pages read their edits; false when there are no digits. Values beyond 64 bits saturate.
bool ParseDecimal(const std::string& text, long long& value);

} // namespace rules
