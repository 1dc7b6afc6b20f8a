// A settings file of any bytes through the INI reader and writer: every entry the file names is
// read, written back with the value that was read, and read again. Each must read back the same
// (as far as a value can hold it: the writer ends a value at its first line break), and no
// write may change another entry.
#include "config/settings.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

std::string g_folder;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string Trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Names match in any case, as the reader and the writer match them.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

struct Entry {
    std::string section;
    std::string key;
    std::string value; // as read before any write, then as written
};

// The section and key names that the text's lines spell out (at most a handful, so that each
// input stays quick), plus one that is not there.
std::vector<Entry> NamedEntries(const std::string& text)
{
    std::vector<Entry> entries;
    std::string section;
    std::size_t start = 0;
    while (start < text.size() && entries.size() < 12) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line[0] == '[') {
            const std::size_t close = line.find(']');
            section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        } else if (const std::size_t eq = line.find('='); eq != std::string::npos && line[0] != ';') {
            entries.push_back({section, Trim(line.substr(0, eq)), {}});
        }
    }
    entries.push_back({section.empty() ? "Fuzz" : section, "NotInTheFile", {}});
    return entries;
}

std::string Read(const Entry& entry)
{
    std::string value;
    ReadSetting(entry.section, entry.key, value, 4096);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = FuzzFolder({"Relvane.ini"});
    SetSettingsFileOverride(g_folder + "/Relvane.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (g_folder.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream file(g_folder + "/Relvane.ini", std::ios::binary | std::ios::trunc);
        file << text;
    }
    std::vector<Entry> entries = NamedEntries(text);
    for (Entry& entry : entries) {
        entry.value = Read(entry);
        std::uint32_t number = 0;
        ReadIntSetting(entry.section, entry.key, number);
    }
    for (const Entry& written : entries) {
        if (!WriteSetting(written.section, written.key, written.value))
            continue; // a name the writer refuses (it cannot be written as a line of its own)
        // The written entry itself may only lose what follows a line break in its value.
        const std::string expected = written.value.substr(0, written.value.find_first_of(std::string("\r\n\0", 3)));
        const std::string writtenSection = written.section;
        const std::string writtenKey = written.key;
        for (Entry& entry : entries) {
            if (SameName(entry.section, writtenSection) && SameName(entry.key, writtenKey))
                entry.value = expected;
            const std::string now = Read(entry);
            if (now != entry.value) {
                std::fprintf(stderr, "[%s] %s: \"%s\" became \"%s\" after writing [%s] %s\n", entry.section.c_str(),
                             entry.key.c_str(), entry.value.c_str(), now.c_str(), writtenSection.c_str(),
                             writtenKey.c_str());
            }
            FUZZ_CHECK(now == entry.value);
        }
    }
    return 0;
}
