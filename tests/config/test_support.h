#pragma once
// Helpers shared by the configuration tests: the shelf's temporary folder and scripted prompt,
// a settings file of the test's own, and small file helpers.
#include "config/prompt.h"
#include "config/settings.h"
#include "support/scripted_prompt.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Points the settings at a fresh file in its own folder for the lifetime of the object.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::string& content = {})
    {
        m_path = m_dir / "Relvane.ini";
        if (!content.empty())
            Write(content);
        SetSettingsFileOverride(m_path);
    }
    ~ScopedSettings() { SetSettingsFileOverride({}); }
    void Write(const std::string& content) const { std::ofstream(m_path, std::ios::binary) << content; }
    const std::string& path() const { return m_path; }

private:
    TempDir m_dir;
    std::string m_path;
};

inline std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace testsupport
