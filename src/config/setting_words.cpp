#include "config/setting_words.h"

#include "config/settings.h"

#include <cctype>
#include <cstdlib>

namespace {

std::string Lower(const std::string& text)
{
    std::string lower;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// `text` as a decimal number with an optional fraction ("500", "0.5"), in thousandths, followed
// by a unit; false when it does not start with a number or the number is absurdly long.
bool SplitNumber(const std::string& text, long long& thousandths, std::string& unit)
{
    std::size_t i = 0;
    long long whole = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (i >= 9)
            return false;
        whole = whole * 10 + (text[i] - '0');
        ++i;
    }
    if (i == 0)
        return false;
    long long fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int digits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (digits == 3)
                return false; // finer than a thousandth: no rate of a code
            fraction = fraction * 10 + (text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0)
            return false;
        while (digits++ < 3)
            fraction *= 10;
    }
    thousandths = whole * 1000 + fraction;
    unit = text.substr(i);
    return true;
}

} // namespace

std::optional<int> SpeedCodeFromText(const std::string& text)
{
    const std::string lower = Lower(text);
    if (lower.size() == 1 && lower[0] >= '1' && lower[0] <= '7')
        return lower[0] - '0';

    long long thousandths = 0;
    std::string unit;
    if (!SplitNumber(lower, thousandths, unit))
        return std::nullopt;
    // The rate in bit/s, times 1000.
    long long milliBits = 0;
    if (unit.empty()) {
        // A bare number: the kbit/s of a code (people write "500"), else bit/s ("500000").
        bool isKbits = false;
        for (int code = 1; code <= 7; ++code)
            isKbits = isKbits || thousandths == kSpeedKbits[code] * 1000LL;
        milliBits = isKbits ? thousandths * 1000 : thousandths;
    } else if (unit == "k" || unit == "kb" || unit == "kbps" || unit == "kbit" || unit == "kbit/s" || unit == "kb/s" ||
               unit == "kbits" || unit == "kbits/s") {
        milliBits = thousandths * 1000;
    } else if (unit == "m" || unit == "mb" || unit == "mbps" || unit == "mbit" || unit == "mbit/s" || unit == "mb/s" ||
               unit == "mbits" || unit == "mbits/s") {
        milliBits = thousandths * 1000000;
    } else if (unit == "bps" || unit == "bit/s" || unit == "b/s" || unit == "bits/s") {
        milliBits = thousandths;
    } else {
        return std::nullopt;
    }
    for (int code = 1; code <= 7; ++code) {
        if (milliBits == kSpeedKbits[code] * 1000LL * 1000LL)
            return code;
    }
    return std::nullopt;
}

std::string SpeedOptionRefusal(const std::string& text)
{
    return "--speed: unknown bit rate '" + text + "'; give " + kSpeedForms;
}

InterfaceSpeedSetting ReadInterfaceSpeedSetting()
{
    InterfaceSpeedSetting setting;
    if (!ReadSetting("InterfaceAdapterType", "InterfaceSpeed", setting.stored, 30))
        return setting; // missing (or empty): the default, without a word
    std::uint32_t code = 0;
    if (ReadIntSetting("InterfaceAdapterType", "InterfaceSpeed", code) && code >= 1 && code <= 7)
        setting.code = static_cast<int>(code);
    else
        setting.invalid = true;
    return setting;
}
