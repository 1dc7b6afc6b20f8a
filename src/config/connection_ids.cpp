/*
 * Checks the utility's two connection identifiers against the width that their flag key gives.
 * Each misfit becomes one sentence naming the key, its value, the limit and the ways to mend it.
 * CheckConnectionIds runs Check for TxId and then for RxId, and Text joins the two sentences.
 */
#include "config/connection_ids.h"

#include "config/page_rules.h"
#include "config/settings.h"
#include "config/text_format.h"

#include <cstdint>

namespace {

constexpr const char* kCanSection = "CAN";

// One identifier key and its width key. `panelField` is the panel's identifier that the key
// follows, `pageField` the connection field of the CAN-Bus page that writes it.
std::string Check(const char* key, const char* flagKey, const char* panelField, const char* factory,
                  const char* pageField, const char* use)
{
    std::uint32_t id = 0;
    // A missing or unreadable key yields no problem here, so only a stored value is judged.
    if (!ReadIntSetting(kCanSection, key, id))
        return {};
    std::uint32_t flag = 0;
    // The result of this read is ignored; if it fails, flag stays 0 and the identifier is judged
    // as 11-bit.
    ReadIntSetting(kCanSection, flagKey, flag);
    const bool is29Bit = flag == 1;
    if (rules::IdFitsWidth(id, is29Bit))
        return {};
    const std::uint32_t max = is29Bit ? rules::kMax29BitId : rules::kMax11BitId;
    std::string text =
        FormatText("The setting %s=%u (0x%X) in section [CAN] of %s is not %s CAN identifier (at most %u, "
                   "0x%X, while %s is %s), so %s: set %s to the panel's %s in decimal (%s on a panel "
                   "from the factory)",
                   key, id, id, SettingsFilePath().c_str(), is29Bit ? "a 29-bit" : "an 11-bit", max, max, flagKey,
                   is29Bit ? "1" : "not 1", use, key, panelField, factory);
    // The flag hint is only given when the value would fit 29 bits. TxId=2048 with TxId29Bits=0
    // gets it; a value above the 29-bit maximum does not.
    if (!is29Bit && id <= rules::kMax29BitId)
        text += FormatText(", set %s=1 if it is a 29-bit identifier", flagKey);
    return text + FormatText(", or enter the connection %s on the CAN-Bus page.", pageField);
}

} // namespace

std::string ConnectionIdProblems::Text() const
{
    // With one sentence empty the other is returned alone, with no stray blank. Both empty give an
    // empty string.
    if (txId.empty() || rxId.empty())
        return txId + rxId;
    return txId + " " + rxId;
}

ConnectionIdProblems CheckConnectionIds()
{
    ConnectionIdProblems problems;
    problems.txId =
        Check("TxId", "TxId29Bits", "Receive ID 1", "1936 for 0x790", "Send ID", "no frame can be sent to the panel");
    problems.rxId = Check("RxId", "RxId29Bits", "Send ID 1", "96 for 0x60", "Receive ID",
                          "no answer of the panel can be recognised");
    return problems;
}
