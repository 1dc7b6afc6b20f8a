#pragma once
// Helpers shared by the configuration tests: a private temporary folder, a prompt that records
// every box and answers from a script, and small file helpers.
#include "config/prompt.h"
#include "config/settings.h"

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

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "relvane-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        // Folders a test made read-only must be writable again to be removed.
        for (auto& entry : std::filesystem::recursive_directory_iterator(m_path, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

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
    void Write(const std::string& content) const
    {
        std::ofstream(m_path, std::ios::binary) << content;
    }
    const std::string& path() const { return m_path; }

private:
    TempDir m_dir;
    std::string m_path;
};

struct Box {
    std::string text;
    std::string caption;
    PromptIcon icon;
    PromptButtons buttons;
};

class CScriptedPrompt final : public IPrompt {
public:
    // Answers for questions, used in order; with none left a question gets `fallback`.
    std::deque<PromptAnswer> answers;
    PromptAnswer fallback = PromptAnswer::Yes;

    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override
    {
        std::lock_guard lock(m_mutex);
        boxes.push_back({text, caption, icon, buttons});
        if (buttons == PromptButtons::Ok)
            return PromptAnswer::Ok;
        if (answers.empty())
            return fallback;
        const PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<Box> boxes;

private:
    std::mutex m_mutex;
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
