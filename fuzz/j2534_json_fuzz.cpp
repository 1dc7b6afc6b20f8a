// A pass-thru registration file of any bytes: through the JSON reader, and through the device
// discovery that reads it as "EFI Technology - J2534.json". A document the reader accepts must
// read back the same once written out again; the discovery must find the device or not, with
// texts that fit their records.
#include "can/j2534/efi_can.h"
#include "can/j2534/json_reader.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Empty until the initialiser runs; the input handler checks it and runs the initialiser itself
// when no caller has.
std::string g_folder;
// The name the discovery looks for in its search folders; FuzzFolder removes this file when the
// program ends.
const std::string kFileName = "EFI Technology - J2534.json";

void WriteString(const std::string& text, std::string& out)
{
    out += '"';
    // The byte is unsigned so that bytes above 0x7F compare as large, not negative, and are not
    // escaped.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void Write(const passthru_json::Value& value, std::string& out)
{
    using Type = passthru_json::Value::Type;
    switch (value.type) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += value.boolean ? "true" : "false"; break;
    // A number goes out as the text the reader kept, so the round trip compares the reader's own
    // spelling.
    case Type::Number: out += value.text; break;
    case Type::String: WriteString(value.text, out); break;
    case Type::Array:
        out += '[';
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            if (i > 0)
                out += ',';
            Write(value.items[i], out);
        }
        out += ']';
        break;
    case Type::Object:
        out += '{';
        for (std::size_t i = 0; i < value.members.size(); ++i) {
            if (i > 0)
                out += ',';
            WriteString(value.members[i].first, out);
            out += ':';
            Write(value.members[i].second, out);
        }
        out += '}';
        break;
    }
}

// Deep equality over every field, including boolean and text on types that may not use them;
// members are compared in order, and duplicate keys stay apart.
bool Same(const passthru_json::Value& a, const passthru_json::Value& b)
{
    if (a.type != b.type || a.boolean != b.boolean || a.text != b.text || a.items.size() != b.items.size() ||
        a.members.size() != b.members.size())
        return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!Same(a.items[i], b.items[i]))
            return false;
    for (std::size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].first != b.members[i].first || !Same(a.members[i].second, b.members[i].second))
            return false;
    return true;
}

// True when a NUL lies inside the fixed-size field, so the field can be read as a C string without
// leaving it.
bool Terminated(const char* text, std::size_t size)
{
    return std::memchr(text, '\0', size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = FuzzFolder({kFileName});
    // The search is pointed only at the fuzz folder, so discovery reads the file this target
    // writes.
    SetPassThruSearchFolders({g_folder});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (g_folder.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    // The string is built from the size alone, so embedded NULs reach the reader.
    const std::string text(reinterpret_cast<const char*>(data), size);

    passthru_json::Value root;
    std::string why;
    if (passthru_json::Parse(text, root, &why)) {
        std::string written;
        Write(root, written);
        passthru_json::Value again;
        std::string whyAgain;
        const bool parsed = passthru_json::Parse(written, again, &whyAgain);
        if (!parsed)
            std::fprintf(stderr, "written form refused (%s): %s\n", whyAgain.c_str(), written.c_str());
        FUZZ_CHECK(parsed);
        FUZZ_CHECK(Same(root, again));
        if (const passthru_json::Value* can = root.Find("CAN")) {
            std::int64_t number = 0;
            can->AsInteger(number);
        }
    } else {
        FUZZ_CHECK(!why.empty());
    }

    {
        // The file is rewritten for every input, refused ones too. Closing the stream at the end
        // of this scope flushes it before discovery reads.
        std::ofstream file(g_folder + "/" + kFileName, std::ios::binary | std::ios::trunc);
        file << text;
    }
    const int found = PassThruDiscovery();
    FUZZ_CHECK(found == 0 || found == 1);
    // Entry 0 is fetched even when nothing was found, so the lookup of an absent entry runs too.
    const PassThruDeviceRecord record = PassThruDeviceEntry(0);
    if (found == 1) {
        FUZZ_CHECK(Terminated(record.Vendor, sizeof record.Vendor));
        FUZZ_CHECK(Terminated(record.Name, sizeof record.Name));
        FUZZ_CHECK(Terminated(record.FunctionLibrary, sizeof record.FunctionLibrary));
    }
    // Whatever the file held, the loader status must stay shorter than kLoaderStatusSize.
    FUZZ_CHECK(PassThruLoaderStatus().size() < kLoaderStatusSize);
    return 0;
}
