// Any configuration block through the DBC export: the text must stay a well-formed database
// whatever the names, identifiers and export rows hold. Checked line by line: strings closed,
// names identifiers, unique per message, every signal inside the message's eight bytes, and no
// identifier used by two messages.
#include "config/dbc_export.h"
#include "config/export_frames.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace {

bool IsIdentifier(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The bits a signal covers, as bit numbers byte x 8 + bit; false when one falls outside 8 bytes.
bool SignalBits(int start, int length, bool motorola, std::set<int>& bits)
{
    int bit = start;
    for (int n = 0; n < length; ++n) {
        if (bit < 0 || bit >= 64)
            return false;
        bits.insert(bit);
        if (!motorola)
            ++bit;
        else if (bit % 8 == 0)
            bit += 15; // on to the most significant bit of the next byte
        else
            --bit;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ConfigImage image;
    std::string panelTypeName;
    if (size > 0) { // an empty input may come with a null pointer
        std::memcpy(image.ConfigBlock.data(), data, std::min(size, image.ConfigBlock.size()));
        panelTypeName.assign(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 14));
    }
    const std::string text = BuildDbcText(image, {panelTypeName});

    std::istringstream lines(text);
    std::set<std::string> messageIds;
    std::set<std::string> signalNames;
    std::set<std::string> muxed; // "<mux>:<bit>" of multiplexed signals, per message
    std::set<int> plainBits; // bits of the message's signals outside the multiplexed ones
    for (std::string line; std::getline(lines, line);) {
        FUZZ_CHECK(std::count(line.begin(), line.end(), '"') % 2 == 0);
        for (const char c : line)
            FUZZ_CHECK(c == '\t' || static_cast<unsigned char>(c) >= 0x20);
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "BO_") {
            std::string id, name;
            words >> id >> name;
            FUZZ_CHECK(messageIds.insert(id).second);
            FUZZ_CHECK(!name.empty() && name.back() == ':' && IsIdentifier(name.substr(0, name.size() - 1)));
            signalNames.clear();
            muxed.clear();
            plainBits.clear();
        } else if (keyword == "SG_") {
            std::string name, mux;
            words >> name >> mux;
            FUZZ_CHECK(IsIdentifier(name));
            FUZZ_CHECK(signalNames.insert(name).second);
            std::string layout = mux;
            if (mux != ":")
                words >> layout >> layout; // the ":" and then the layout
            else
                words >> layout;
            int start = -1, length = -1;
            char order = 0;
            FUZZ_CHECK(std::sscanf(layout.c_str(), "%d|%d@%c", &start, &length, &order) == 3);
            std::set<int> bits;
            FUZZ_CHECK(SignalBits(start, length, order == '0', bits));
            // Signals of one frame layout never share a bit.
            for (const int bit : bits) {
                if (mux.size() > 1 && mux[0] == 'm')
                    FUZZ_CHECK(plainBits.count(bit) == 0 && muxed.insert(mux + ":" + std::to_string(bit)).second);
                else
                    FUZZ_CHECK(plainBits.insert(bit).second);
            }
        } else if (keyword == "BU_:") {
            std::string node;
            words >> node;
            FUZZ_CHECK(IsIdentifier(node));
        }
    }

    exports::PanelInputs inputs;
    for (std::size_t i = 0; i < inputs.positions.size() && i < size; ++i)
        inputs.positions[i] = data[i] & 7;
    for (int exp = 0; exp < kExportCount; ++exp)
        (void)exports::ExportBytes(image, exp, inputs);
    return 0;
}
