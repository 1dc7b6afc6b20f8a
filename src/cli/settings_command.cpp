// relvane-cli settings: what the utility's own settings say (adapter, bit rate, product, the
// connection identifiers) and where each value comes from; with NAME=VALUE arguments it changes
// them, checking every value as the Interface and Product menus and the CAN-Bus page do, and
// writes nothing when any value is refused.
#include "adapters/adapter_catalogue.h"
#include "cli/cli.h"
#include "config/connection_ids.h"
#include "config/page_rules.h"
#include "config/setting_words.h"
#include "config/settings.h"
#include "config/text_format.h"
#include "link/panel_protocol.h"

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Sections of the settings file used by the reads and writes below; the adapter and its speed code
// share one section.
constexpr const char* kAdapterSection = "InterfaceAdapterType";
constexpr const char* kDevicesSection = "Devices";
constexpr const char* kCanSection = "CAN";

// The source words shown in parentheses after each value.
constexpr const char* kFromFile = "settings file";
constexpr const char* kFromDefault = "default";
constexpr const char* kFromCommandLine = "command line";

int RunSettings(CliContext& context, const std::vector<std::string>& args);
// The entry is registered under "settings"; RunSettings finds it again by that name to parse its
// arguments.
const CliRegistration kSettings{
    {"settings", "settings [NAME=VALUE ...] [--adapter NAME] [--device NAME] [--speed RATE]",
     "show the utility's settings and where each value comes from, or change them", RunSettings,
     "  Without NAME=VALUE: the settings file, adapter, device, bit rate, product and the connection\n"
     "  identifiers tx-id (TxId) and rx-id (RxId), each with where its value comes from (settings\n"
     "  file, default, command line). --adapter, --device and --speed show what a device command\n"
     "  would use with them.\n"
     "  NAME=VALUE changes the settings file, with the checks of the window:\n"
     "    adapter=NAME   socketcan, peak (or pcan), canusb (or slcan), j2534 (or efi), sim, or the\n"
     "                   value \"SocketCAN Adapter\", \"Peak CAN Adapter\", \"CAN USB Adapter\", \"EFI CAN\n"
     "                   Adapter\" (or \"EFI Technology CAN Adapter\"), \"Simulated Panel\"; in any case,\n"
     "                   always stored as the value, which the window reads\n"
     "    speed=RATE     10k, 20k, 50k, 125k, 250k, 500k, 1000k (500kbps, 500000, 1M) or a code 1-7\n"
     "    product=NAME   PXU1 or PXU2\n"
     "    tx-id=HEX      the identifier the utility sends on (the panel's Receive ID 1), hexadecimal\n"
     "                   as on the CAN-Bus page; /29 marks a 29-bit one (tx-id=18FF0010/29)\n"
     "    rx-id=HEX      the identifier the panel answers on (its Send ID 1), the same way\n"
     "  When any value is refused nothing is written (exit code 2).\n"}};

// One printed line: the name padded to nine columns, the value, then "(source; note)".
struct Shown {
    std::string name;
    std::string value;
    std::string source;
    std::string note; // after the source, e.g. why a default is used
};

std::string SpeedText(int code)
{
    // kSpeedKbits is indexed by the code directly, so the code must be a valid index. ShowSpeed
    // range-checks the file's value and falls back to 7.
    return FormatText("%d kbit/s (code %d)", kSpeedKbits[code], code);
}

std::string IdText(std::uint32_t id, bool is29Bit)
{
    // For example, id 0x790 with is29Bit false gives "0x790 (1936), 11-bit".
    return FormatText("0x%X (%u), %s", id, id, is29Bit ? "29-bit" : "11-bit");
}

Shown ShowAdapter(const std::optional<std::string>& option)
{
    // A command-line adapter is shown without reading the file; it is already the stored setting
    // value that AdapterSettingFromName returned.
    if (option)
        return {"adapter", *option, kFromCommandLine, {}};
    std::string value;
    // A missing Adapter key is not an error: it shows "none" with a hint on how to choose one.
    if (!ReadSetting(kAdapterSection, "Adapter", value, 31))
        return {"adapter", "none", kFromDefault,
                "device commands need --adapter NAME or relvane-cli settings adapter=NAME"};
    Shown shown{"adapter", value, kFromFile, {}};
    // The comparison holds only when the stored text maps to itself, i.e. it is one of the stored
    // values. A short name such as "peak", or unknown text, gets the note.
    if (AdapterSettingFromName(value) != value)
        shown.note = "not an adapter of this program; choose one with relvane-cli settings adapter=NAME";
    return shown;
}

Shown ShowSpeed(const std::optional<int>& option)
{
    if (option)
        return {"speed", SpeedText(*option), kFromCommandLine, {}};
    std::uint32_t code = 0;
    // The value is read as a number first. Only when that fails or falls outside 1-7 is it read
    // again as text, to quote it: "InterfaceSpeed=9" shows code 7 with a note. A missing key shows
    // code 7 with no note.
    if (ReadIntSetting(kAdapterSection, "InterfaceSpeed", code) && code >= 1 && code <= 7)
        return {"speed", SpeedText(static_cast<int>(code)), kFromFile, {}};
    std::string text;
    const bool present = ReadSetting(kAdapterSection, "InterfaceSpeed", text, 30);
    return {"speed", SpeedText(7), kFromDefault,
            present ? "\"InterfaceSpeed=" + text + "\" is not a speed code 1-7" : std::string()};
}

Shown ShowProduct()
{
    // As the window chooses: exactly "PXU1" is the PXU1, anything else the PXU2.
    std::string text;
    // A missing key gives PXU2 without a note. The comparison is case-sensitive, so a stored
    // "pxu1" shows PXU2 with a note.
    if (!ReadSetting(kDevicesSection, "Product", text, 31))
        return {"product", "PXU2", kFromDefault, {}};
    if (text == "PXU1" || text == "PXU2")
        return {"product", text, kFromFile, {}};
    return {"product", "PXU2", kFromDefault, "\"Product=" + text + "\" is neither PXU1 nor PXU2"};
}

Shown ShowId(const char* name, const char* key, const char* flagKey, std::uint32_t fallback, const std::string& problem)
{
    std::uint32_t flag = 0;
    // The flag's read result is ignored: an absent flag stays 0, and only exactly 1 counts as
    // 29-bit.
    ReadIntSetting(kCanSection, flagKey, flag);
    std::uint32_t id = 0;
    // When the identifier is not a number, the fallback is shown as 11-bit whatever the flag says.
    if (!ReadIntSetting(kCanSection, key, id)) {
        std::string text;
        const bool present = ReadSetting(kCanSection, key, text, 30);
        return {name, IdText(fallback, false), kFromDefault,
                present ? "\"" + std::string(key) + "=" + text + "\" is not a decimal number" : std::string()};
    }
    Shown shown{name, IdText(id, flag == 1), kFromFile, {}};
    // Only a repair hint naming the setting is added here. RunSettings prints the problems
    // themselves on standard error.
    if (!problem.empty())
        shown.note =
            FormatText("does not fit its width: mend with relvane-cli settings %s=HEX or %s=HEX/29", name, name);
    return shown;
}

// ---- changes ------------------------------------------------------------------------------------

struct Write {
    // One pending write to the settings file; section and key point at string literals.
    const char* section;
    const char* key;
    std::string value;
};

// A connection identifier as the CAN-Bus page takes it: hexadecimal digits (an 0x before them is
// allowed), "/29" after them for a 29-bit identifier ("/11" or nothing for an 11-bit one), within
// the width's range. An empty text is a refusal here (the page would keep the old value).
std::optional<std::string> ParseConnectionId(const std::string& text, const char* caption, std::uint32_t& id,
                                             bool& is29Bit)
{
    std::string digits = text;
    is29Bit = false;
    // The size must exceed 3, so a bare "/29" keeps its text and is refused by the hex check.
    // "18FF0010/29" leaves "18FF0010" with is29Bit set.
    if (digits.size() > 3 && digits.compare(digits.size() - 3, 3, "/29") == 0) {
        is29Bit = true;
        digits.erase(digits.size() - 3);
    } else if (digits.size() > 3 && digits.compare(digits.size() - 3, 3, "/11") == 0) {
        digits.erase(digits.size() - 3);
    }
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits.erase(0, 2);
    // The length cap refuses very long digit strings before conversion. The range check for the
    // chosen width is left to CanIdFromText.
    if (digits.empty() || !rules::IsHexText(digits) || digits.size() > 30)
        return std::string("not a hexadecimal identifier (for example 790, 0x790 or 18FF0010/29)");
    const rules::RuleResult<std::uint32_t> result = rules::CanIdFromText(digits, is29Bit, caption);
    // CanIdFromText's sentence gets a hint with the width's maximum, e.g. "800" without /29 is
    // over 0x7FF.
    if (!result.accepted)
        return result.message +
            (is29Bit ? std::string(" (a 29-bit identifier is at most 0x1FFFFFFF)")
                     : std::string(" (an 11-bit identifier is at most 0x7FF; add /29 for "
                                   "a 29-bit one)"));
    // id is set only when the text is accepted; on a refusal the caller's value is left as it was.
    id = result.value;
    return std::nullopt;
}

// The writes for one NAME=VALUE, or the sentence that refuses it.
std::optional<std::string> Assignment(const std::string& name, const std::string& value, std::vector<Write>& writes)
{
    // Each known name appends its writes and returns no sentence. A refusal returns before this
    // argument appends anything.
    if (name == "adapter") {
        const std::optional<std::string> setting = AdapterSettingFromName(value);
        if (!setting)
            return "unknown adapter; the adapters are " + AdapterNamesList();
        writes.push_back({kAdapterSection, "Adapter", *setting});
        return std::nullopt;
    }
    if (name == "speed") {
        const std::optional<int> code = SpeedCodeFromText(value);
        if (!code)
            return std::string("unknown bit rate; give ") + kSpeedForms;
        writes.push_back({kAdapterSection, "InterfaceSpeed", std::to_string(*code)});
        return std::nullopt;
    }
    if (name == "product") {
        std::string upper;
        // The product is matched in any case and stored in upper case, so product=pxu1 writes
        // "PXU1", which ShowProduct's exact comparison accepts.
        for (const char c : value)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != "PXU1" && upper != "PXU2")
            return std::string("unknown product; the products are PXU1 and PXU2");
        writes.push_back({kDevicesSection, "Product", upper});
        return std::nullopt;
    }
    if (name == "tx-id" || name == "rx-id") {
        const bool tx = name == "tx-id";
        std::uint32_t id = 0;
        bool is29Bit = false;
        if (auto refusal = ParseConnectionId(
                value, tx ? rules::kConnectionSendCaption : rules::kConnectionReceiveCaption, id, is29Bit))
            return refusal;
        // An identifier takes two writes: its value in decimal (0x790 is stored as "1936") and its
        // width flag "1" or "0". ShowId reads them back the same way.
        writes.push_back({kCanSection, tx ? "TxId" : "RxId", std::to_string(id)});
        writes.push_back({kCanSection, tx ? "TxId29Bits" : "RxId29Bits", is29Bit ? "1" : "0"});
        return std::nullopt;
    }
    return std::string("unknown setting; the settings are adapter, speed, product, tx-id and rx-id");
}

int RunSettings(CliContext& context, const std::vector<std::string>& args)
{
    const CliCommand& command = *FindCliCommand("settings");
    CParsedArgs parsed;
    // Any parse failure ends the command with the usage exit code.
    if (!parsed.Parse(context, command, args, {{"--adapter", true}, {"--device", true}, {"--speed", true}}, 0, 10000))
        return kExitUsage;
    // UsageError's result is returned as the command's exit code.
    const auto usage = [&](const std::string& message) { return UsageError(context, "settings", message); };

    std::optional<std::string> adapter;
    if (const auto value = parsed.Value("--adapter")) {
        // The option is turned into the stored setting value at once, so --adapter peak is
        // displayed as "Peak CAN Adapter".
        adapter = AdapterSettingFromName(*value);
        if (!adapter)
            return usage("--adapter: unknown adapter '" + *value + "'; the adapters are " + AdapterNamesList());
    }
    std::optional<int> speed;
    if (const auto value = parsed.Value("--speed")) {
        speed = SpeedCodeFromText(*value);
        if (!speed)
            return usage(SpeedOptionRefusal(*value));
    }
    const std::optional<std::string> device = parsed.Value("--device");
    // "--device" with an empty value is refused rather than meaning the first device of the list.
    if (device && device->empty())
        return usage("--device needs a device name");

    // Every assignment is checked before anything is written.
    std::vector<Write> writes;
    for (const std::string& arg : parsed.Positionals()) {
        // The split is at the first '=', so a value may itself contain '='. An empty name
        // ("=500k") is refused. An empty value goes on to Assignment, which refuses it for
        // identifiers.
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0)
            return usage("'" + arg + "' is not NAME=VALUE (e.g. speed=500k)");
        const std::string name = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        if (const auto refusal = Assignment(name, value, writes))
            return usage(arg + ": " + *refusal + "; nothing was written");
    }
    // Writes go one at a time in argument order. A failed write stops the loop, and the writes
    // before it stay in the file, as the message says.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (!WriteSetting(writes[i].section, writes[i].key, writes[i].value)) {
            context.err << "relvane-cli settings: could not write " << SettingsFilePath() << " (" << writes[i].key
                        << "=" << writes[i].value << ")";
            if (i > 0)
                context.err << "; the values before it were written";
            context.err << "\n";
            return kExitFailure;
        }
    }

    // The identifiers are checked after the writes, so the display and the warning reflect the new
    // values. A problem is printed on standard error, but the exit code stays kExitOk.
    const ConnectionIdProblems problems = CheckConnectionIds();
    // Values come from the file after the writes, except where a command-line option overrides the
    // adapter, device or speed.
    const std::vector<Shown> lines = {
        ShowAdapter(adapter),
        device ? Shown{"device", *device, kFromCommandLine, {}}
               : Shown{"device", "the first of the adapter's list", kFromDefault, {}},
        ShowSpeed(speed),
        ShowProduct(),
        ShowId("tx-id", "TxId", "TxId29Bits", panel::kDefaultTxId, problems.txId),
        ShowId("rx-id", "RxId", "RxId29Bits", panel::kDefaultRxId, problems.rxId),
    };
    context.out << "file     " << SettingsFilePath() << "\n";
    for (const Shown& line : lines) {
        // Every name here has at most seven characters, so the padding count stays positive:
        // "tx-id    0x790 (1936), 11-bit  (settings file)".
        std::string text = line.name + std::string(9 - line.name.size(), ' ') + line.value + "  (" + line.source;
        if (!line.note.empty())
            text += "; " + line.note;
        context.out << text << ")\n";
    }
    if (problems.Any())
        context.err << "relvane-cli settings: " << problems.Text() << "\n";
    return kExitOk;
}

} // namespace
