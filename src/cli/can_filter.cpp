/*
 * Turns candump-style filter words into masked identifier rules plus one accumulated error-class
 * mask, and tests frames against them. Add splits a word at commas and builds every rule into a
 * local list, appending to the members only when the whole word parsed, so a bad word leaves the
 * filter as it was. Passes rebuilds the kernel-style can_id from a frame's id and flags, judges
 * status frames by the error mask alone, and lets any other frame through when one rule matches.
 * TakeFilterOption pulls the --filter words out of an argument list before other parsing sees
 * them.
 */
#include "cli/can_filter.h"

#include "config/text_format.h"

namespace cli {

namespace {

// The identifier flags of the kernel's can_id (<linux/can.h>), as filters compare them.
constexpr std::uint32_t kEffFlag = 0x80000000u; // extended frame
constexpr std::uint32_t kRtrFlag = 0x40000000u; // remote frame
constexpr std::uint32_t kErrFlag = 0x20000000u; // error frame
constexpr std::uint32_t kSffMask = 0x000007FFu;
constexpr std::uint32_t kEffMask = 0x1FFFFFFFu;

constexpr const char* kNotation = "a filter is ID, ID:MASK, ID~MASK, ~ID:MASK or #ERRMASK, in hexadecimal";

// A hexadecimal number of 1-8 digits, 0x optional; `digits` is how many were written.
bool ParseHexNumber(std::string_view text, std::uint32_t& value, std::size_t& digits)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // At most eight digits fit a 32-bit value, so the shift-and-add below cannot overflow.
    if (text.empty() || text.size() > 8)
        return false;
    value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // Counted after the prefix is dropped, so "0x123" has 3 digits and is a standard identifier.
    digits = text.size();
    return true;
}

} // namespace

bool CCanFilter::Add(std::string_view word, std::string& why)
{
    // Collected here and merged only at the end, so a word refused halfway adds nothing.
    std::vector<Rule> rules;
    std::uint32_t errorMask = 0;
    bool errorMaskGiven = false;
    const auto refuse = [&](std::string_view item, const std::string& reason) {
        why = "\"" + std::string(item) + "\" is not a filter: " + reason;
        return false;
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = word.find(',', start);
        const std::string_view item =
            word.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::uint32_t id = 0;
        std::uint32_t mask = 0;
        std::size_t digits = 0;
        // A trailing or doubled comma ("123,") gives an empty item and refuses the whole word.
        if (item.empty())
            return refuse(word, std::string("an empty filter; ") + kNotation);
        if (item[0] == '#') {
            if (!ParseHexNumber(item.substr(1), mask, digits))
                return refuse(item, "the error mask is not 1-8 hex digits");
            // Only the low 29 bits can match a status frame's id, so #FFFFFFFF is kept as
            // 1FFFFFFF; several # items are ORed together.
            errorMask |= mask & kEffMask;
            errorMaskGiven = true;
        } else if (const std::size_t split = item.find_first_of(":~"); split != std::string_view::npos) {
            // ID:MASK, ID~MASK, or ~ID:MASK as some write the inverse.
            const bool leadingTilde = item[0] == '~';
            const std::string_view body = leadingTilde ? item.substr(1) : item;
            const std::size_t at = body.find_first_of(":~");
            // For "~123" there is no separator after the tilde, and "~123~7FF" would invert twice;
            // both are refused.
            if (at == std::string_view::npos || (leadingTilde && body[at] == '~'))
                return refuse(item, kNotation);
            std::size_t maskDigits = 0;
            if (!ParseHexNumber(body.substr(0, at), id, digits) ||
                !ParseHexNumber(body.substr(at + 1), mask, maskDigits))
                return refuse(item, std::string("ID and MASK must be 1-8 hex digits each; ") + kNotation);
            // As candump: an identifier of 8 digits is an extended one, and the mask never
            // looks at the error flag.
            if (digits == 8)
                id |= kEffFlag;
            // Bit 29 is cleared, so error frames can never match an ID:MASK rule.
            mask &= ~kErrFlag;
            // As the kernel: a mask that asks for the frame format, with a standard ID, compares
            // the standard identifier's bits only.
            if ((mask & kEffFlag) != 0 && (id & kEffFlag) == 0)
                mask &= kSffMask | kEffFlag | kRtrFlag;
            // The id is stored already masked so Passes needs one AND and a compare. Example
            // 123:C00007FF: mask C00007FF, id 123; a standard data frame 123 gives 123 and
            // matches, the remote frame gives 40000123 and does not.
            rules.push_back({id & mask, mask, leadingTilde || body[at] == '~'});
        } else {
            // A bare identifier: 1-3 digits a standard one, more an extended one (or any with
            // the extended flag 0x80000000 written in).
            if (!ParseHexNumber(item, id, digits))
                return refuse(item, std::string("not an identifier of 1-8 hex digits; ") + kNotation);
            // Example "0123" is 4 digits, so it is the extended identifier 123; "80000123" is
            // extended because the flag is written in.
            const bool extended = digits > 3 || (id & kEffFlag) != 0;
            id &= ~kEffFlag;
            if (!extended && id > kSffMask)
                return refuse(item,
                              "the standard identifier " + std::string(item) +
                                  " is above 7FF (an extended one has more than 3 digits)");
            if (extended && id > kEffMask)
                return refuse(item, "the extended identifier " + std::string(item) + " is above 1FFFFFFF");
            // The mask includes the format bit but not the remote bit, so "123" gives mask
            // 800007FF, id 123: standard data and remote frames 123 pass, the extended frame 123
            // does not.
            mask = kEffFlag | (extended ? kEffMask : kSffMask);
            rules.push_back({(extended ? id | kEffFlag : id) & mask, mask, false});
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // Words accumulate: rules from earlier Add calls stay, and a later error mask widens the
    // earlier one.
    m_rules.insert(m_rules.end(), rules.begin(), rules.end());
    m_errorMask |= errorMask;
    m_errorMaskGiven = m_errorMaskGiven || errorMaskGiven;
    return true;
}

bool CCanFilter::Passes(const CanFrame& frame) const
{
    // With no filter at all, error frames pass too, unlike a filter holding only ID rules.
    if (Empty())
        return true;
    // Status frames never reach the rules; with no # given the mask is 0 and they never pass.
    if ((frame.flags & kFrameStatus) != 0)
        return (frame.id & m_errorMask) != 0;
    // Only an error mask was given, so every data and remote frame passes.
    if (m_rules.empty())
        return true;
    const bool extended = (frame.flags & kFrameExtended) != 0;
    // The same layout the rules were built in: 29 or 11 identifier bits, bit 31 for extended, bit
    // 30 for remote.
    const std::uint32_t canId = (frame.id & (extended ? kEffMask : kSffMask)) | (extended ? kEffFlag : 0) |
        ((frame.flags & kFrameRemote) != 0 ? kRtrFlag : 0);
    for (const Rule& rule : m_rules) {
        // A plain rule passes on equality, an inverted one on difference.
        if (((canId & rule.mask) == rule.id) != rule.inverted)
            return true;
    }
    return false;
}

bool TakeFilterOption(const std::vector<std::string>& args, std::vector<std::string>& rest, CCanFilter& filter,
                      std::string& why)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Nine characters is the length of "--filter=".
        if (arg.rfind("--filter=", 0) == 0) {
            if (!filter.Add(std::string_view(arg).substr(9), why))
                return false;
            continue;
        }
        if (arg != "--filter") {
            rest.push_back(arg);
            continue;
        }
        std::size_t words = 0;
        // Words are consumed up to the next argument starting with "--"; one starting with a
        // single '-' is still taken as a filter word.
        for (; i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0; ++i, ++words) {
            if (!filter.Add(args[i + 1], why))
                return false;
        }
        // A --filter at the end, or directly followed by another "--" option, is refused.
        if (words == 0) {
            why = std::string("--filter needs at least one filter; ") + kNotation;
            return false;
        }
    }
    return true;
}

} // namespace cli
