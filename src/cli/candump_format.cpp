#include "cli/candump_format.h"

#include <cctype>
#include <cstdio>

namespace cli {

std::string FormatCandumpLine(const CanFrame& frame, const std::string& interfaceName,
                              std::int64_t seconds, std::uint32_t microseconds)
{
    static const char kHex[] = "0123456789ABCDEF";
    char head[64];
    std::snprintf(head, sizeof head, "(%lld.%06u) ", static_cast<long long>(seconds),
                  static_cast<unsigned>(microseconds % 1000000u));
    std::string line = head;
    line += interfaceName;
    line += ' ';

    const bool status = (frame.flags & kFrameStatus) != 0;
    const bool extended = (frame.flags & kFrameExtended) != 0;
    char id[16];
    if (status)
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>((frame.id & 0x1FFFFFFFu) | 0x20000000u));
    else if (extended)
        std::snprintf(id, sizeof id, "%08X", static_cast<unsigned>(frame.id & 0x1FFFFFFFu));
    else
        std::snprintf(id, sizeof id, "%03X", static_cast<unsigned>(frame.id & 0x7FFu));
    line += id;
    line += '#';

    const unsigned length = frame.length > 8 ? 8u : frame.length;
    if (status) {
        // Error frames always carry eight bytes.
        for (unsigned i = 0; i < 8; ++i) {
            line += kHex[frame.data[i] >> 4];
            line += kHex[frame.data[i] & 0x0F];
        }
    } else if (frame.flags & kFrameRemote) {
        line += 'R';
        if (length != 0)
            line += kHex[length];
    } else {
        for (unsigned i = 0; i < length; ++i) {
            line += kHex[frame.data[i] >> 4];
            line += kHex[frame.data[i] & 0x0F];
        }
    }
    return line;
}

std::string CandumpInterfaceName(const std::string& adapterName)
{
    const std::size_t cut = adapterName.find_last_of(":/");
    const std::string last = cut == std::string::npos ? std::string() : adapterName.substr(cut + 1);
    // Interface names have at most 15 characters on Linux.
    bool plain = !last.empty() && last.size() <= 15 && std::isalpha(static_cast<unsigned char>(last[0])) != 0;
    for (const char c : last)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-');
    return plain ? last : std::string("can0");
}

} // namespace cli
