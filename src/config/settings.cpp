#include "config/settings.h"

#include "config/atomic_file.h"
#include "config/debug_log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kSettingsFileName = "Relvane.ini";
constexpr std::size_t kIntSettingMax = 30; // 29 characters and the NUL

std::mutex g_overrideMutex;
std::string g_fileOverride;
std::string g_folderOverride;

// Writers are serialised so that two threads changing different keys both keep their change.
std::mutex g_writeMutex;

std::string FileOverride()
{
    std::lock_guard lock(g_overrideMutex);
    return g_fileOverride;
}

std::string FolderOverride()
{
    std::lock_guard lock(g_overrideMutex);
    return g_folderOverride;
}

// ---- INI text ---------------------------------------------------------------------------------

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

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start)); // keeps a '\r' of a CRLF line
        start = end + 1;
    }
    return lines;
}

// The section named by a header line "[name]", or nothing for other lines.
std::optional<std::string> SectionOf(const std::string& line)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return std::nullopt;
    const std::size_t close = t.find(']');
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// The key of an entry line "key=value", or nothing for comments and other lines.
std::optional<std::string> KeyOf(const std::string& line, std::string* value = nullptr)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[')
        return std::nullopt;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    if (value)
        *value = Trim(t.substr(eq + 1));
    return Trim(t.substr(0, eq));
}

// Looks the key up in INI text; the first matching section and the first matching key in it
// count. A value in matching single or double quotes loses the quotes.
std::optional<std::string> Lookup(const std::string& text, const std::string& section, const std::string& key)
{
    bool inSection = false;
    bool sectionSeen = false;
    for (const std::string& line : SplitLines(text)) {
        if (const auto name = SectionOf(line)) {
            if (inSection)
                return std::nullopt;
            inSection = !sectionSeen && SameName(*name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection)
            continue;
        std::string value;
        if (const auto k = KeyOf(line, &value); k && SameName(*k, key)) {
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return std::nullopt;
}

// INI text with the entry set: the first matching key of the first matching section is
// replaced; a new key goes after the section's last non-blank line; a new section is appended.
std::string WithEntry(const std::string& text, const std::string& section, const std::string& key,
                      const std::string& value)
{
    const bool crlf = text.find("\r\n") != std::string::npos;
    const std::string entry = key + "=" + value + (crlf ? "\r" : "");

    std::vector<std::string> lines = SplitLines(text);

    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i]); name && SameName(*name, section)) {
            header = i;
            break;
        }
    }

    if (header < lines.size()) {
        std::size_t insertAt = header + 1;
        for (std::size_t i = header + 1; i < lines.size(); ++i) {
            if (SectionOf(lines[i]))
                break;
            if (const auto k = KeyOf(lines[i]); k && SameName(*k, key)) {
                lines[i] = entry;
                insertAt = lines.size() + 1; // replaced, nothing to insert
                break;
            }
            // Comments and blank lines before the next section stay with that section.
            if (const std::string t = Trim(lines[i]); !t.empty() && t[0] != ';')
                insertAt = i + 1;
        }
        if (insertAt <= lines.size())
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.push_back(crlf ? "\r" : "");
        lines.push_back("[" + section + "]" + (crlf ? "\r" : ""));
        lines.push_back(entry);
    }

    // Every line ends with a newline (a last line that had none gains one); CRLF lines keep
    // the '\r' they carry in their text.
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// ---- files ----------------------------------------------------------------------------------

// Reads the whole file. Returns false when it exists but cannot be read; a missing file gives
// an empty text and `exists` false.
bool ReadWholeFile(const std::string& path, std::string& text, bool& exists)
{
    text.clear();
    exists = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR;
    exists = true;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

std::string UserSettingsPath()
{
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = (home != nullptr && home[0] != '\0') ? home : "";
        if (homeDir.empty()) {
            struct passwd pw {};
            struct passwd* result = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr)
                homeDir = result->pw_dir;
        }
        base = homeDir + "/.config";
    }
    return base + "/relvane/" + kSettingsFileName;
}

struct SettingsLocation {
    std::string primary; // read and written
    std::string fallback; // read for keys missing from primary; empty when none
    bool perUser = false; // primary is the per-user file, whose folders are made as needed
};

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A program runs from its build tree when the folder above its own holds the build system's
// cache: programs are built into <build>/bin/ beside <build>/CMakeCache.txt, and an installed
// prefix (/usr, /usr/local, ~/.local, a package's staging tree) has no such file.
bool RunsFromBuildTree(const std::string& programFolder)
{
    std::string folder = programFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return false;
    return Exists(folder.substr(0, slash + 1) + "CMakeCache.txt");
}

// The file beside the program is used when it exists already or the program runs from its build
// tree, and only while this user may replace it (the folder must be writable for the rename of a
// write). Otherwise the per-user file is used, and the file beside the program, when there is
// one, still supplies the keys the per-user file lacks. A file is never created beside an
// installed program, so nothing is left in a bin folder that no package owns.
SettingsLocation ResolveLocation()
{
    if (std::string file = FileOverride(); !file.empty())
        return {file, {}};
    const std::string folder = ProgramFolderPath();
    const std::string beside = folder + kSettingsFileName;
    const bool besideExists = Exists(beside);
    if (besideExists || RunsFromBuildTree(folder)) {
        const bool folderWritable = access(folder.c_str(), W_OK) == 0;
        const bool fileWritable = !besideExists || access(beside.c_str(), W_OK) == 0;
        if (folderWritable && fileWritable)
            return {beside, {}};
    }
    return {UserSettingsPath(), beside, true};
}

bool MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::optional<std::string> LookupInFile(const std::string& path, const std::string& section, const std::string& key)
{
    std::string text;
    bool exists = false;
    if (!ReadWholeFile(path, text, exists) || !exists)
        return std::nullopt;
    return Lookup(text, section, key);
}

// An exclusive advisory lock (flock) on the settings file for one read-modify-write, so that two
// processes (the window and relvane-cli) changing keys at the same time both keep their change.
// The file is replaced by a rename on every write, so the lock is taken on the file the path
// names once it is held: a writer that waited on a file that has since been replaced locks the
// new one instead. Without a lock (the file cannot be opened or created) the write goes ahead
// unguarded and fails or succeeds as it would have.
class CSettingsFileLock {
public:
    explicit CSettingsFileLock(const std::string& path)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0)
                return;
            int result;
            while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
            struct stat held {};
            struct stat named {};
            if (result != 0 || fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0) {
                close(fd);
                return;
            }
            if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                m_fd = fd;
                return;
            }
            close(fd); // replaced while this writer waited
        }
    }
    CSettingsFileLock(const CSettingsFileLock&) = delete;
    CSettingsFileLock& operator=(const CSettingsFileLock&) = delete;
    ~CSettingsFileLock()
    {
        if (m_fd >= 0)
            close(m_fd); // releases the lock
    }

private:
    int m_fd = -1;
};

bool ValidName(const std::string& name, const char* forbidden)
{
    if (Trim(name).empty())
        return false;
    return name.find_first_of(forbidden) == std::string::npos;
}

} // namespace

std::string ProgramFolderPath()
{
    if (std::string folder = FolderOverride(); !folder.empty())
        return folder.back() == '/' ? folder : folder + "/";
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "./";
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

void SetProgramFolderOverride(const std::string& folder)
{
    std::lock_guard lock(g_overrideMutex);
    g_folderOverride = folder;
}

std::string SettingsFilePath()
{
    return ResolveLocation().primary;
}

void SetSettingsFileOverride(const std::string& path)
{
    std::lock_guard lock(g_overrideMutex);
    g_fileOverride = path;
}

bool ReadSetting(const std::string& section, const std::string& key, std::string& value, std::size_t maxLength)
{
    const SettingsLocation where = ResolveLocation();
    std::optional<std::string> found = LookupInFile(where.primary, section, key);
    if (!found && !where.fallback.empty())
        found = LookupInFile(where.fallback, section, key);
    value = found.value_or(std::string());
    if (maxLength == 0)
        value.clear();
    else if (value.size() > maxLength - 1)
        value.resize(maxLength - 1);
    return !value.empty();
}

bool WriteSetting(const std::string& section, const std::string& key, const std::string& value)
{
    // Names that would break the line structure are refused; a value ends at its first line
    // break so that it can never add lines of its own.
    if (!ValidName(section, "[]\r\n") || !ValidName(key, "=[\r\n") || Trim(key)[0] == ';')
        return false;
    std::string cleanValue = value.substr(0, value.find_first_of(std::string("\r\n\0", 3)));
    // A value that reading would change (blanks at its ends, or matching quotes around it) is
    // written in double quotes, which reading removes again.
    if (Trim(cleanValue) != cleanValue ||
        (cleanValue.size() >= 2 && (cleanValue.front() == '"' || cleanValue.front() == '\'') &&
         cleanValue.back() == cleanValue.front()))
        cleanValue = '"' + cleanValue + '"';

    std::lock_guard lock(g_writeMutex);
    const SettingsLocation where = ResolveLocation();
    const std::string& path = where.primary;
    if (where.perUser && access(path.c_str(), F_OK) != 0 && !MakeFolders(path))
        return false;
    const CSettingsFileLock fileLock(path);
    std::string text;
    bool exists = false;
    if (!ReadWholeFile(path, text, exists)) {
        DebugLine("WriteSetting: cannot read %s, errno %d", path.c_str(), errno);
        return false;
    }

    const std::string updated = WithEntry(text, Trim(section), Trim(key), cleanValue);
    relvane::CAtomicFile file;
    if (file.Open(path) != 0)
        return false;
    if (file.Write(updated.data(), updated.size()) != updated.size())
        return false;
    return file.Commit() == 0;
}

bool ReadIntSetting(const std::string& section, const std::string& key, std::uint32_t& value)
{
    std::string text;
    if (!ReadSetting(section, key, text, kIntSettingMax))
        return false;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > 0xFFFFFFFFull)
            return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

bool WriteIntSetting(const std::string& section, const std::string& key, std::uint32_t value)
{
    return WriteSetting(section, key, std::to_string(value));
}
