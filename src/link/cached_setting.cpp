/*
 * Caches one integer setting. The settings file is read again only when its stat identity, or that
 * of the file beside the program, differs from the last read, or when either file changed too
 * recently to be trusted.
 */
#include "link/cached_setting.h"

#include "config/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr long long kSettleNs = 2'000'000'000LL;

CCachedIntSetting::FileIdentity Identify(const std::string& path)
{
    CCachedIntSetting::FileIdentity id;
    struct stat info {};
    // A file that cannot be stat'ed gives a default identity with `exists` false, so two missing
    // files compare equal.
    if (::stat(path.c_str(), &info) != 0)
        return id;
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.size = static_cast<unsigned long long>(info.st_size);
    id.mtimeNs = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
    id.ctimeNs = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
    return id;
}

// Wall-clock time, because it is compared with the files' modification and change times.
long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

CCachedIntSetting::CCachedIntSetting(std::string section, std::string key)
    : m_section(std::move(section)), m_key(std::move(key))
{
}

bool CCachedIntSetting::Read(std::uint32_t& value)
{
    const std::string path = SettingsFilePath();
    const std::string beside = ProgramFolderPath() + "Relvane.ini";
    const FileIdentity identity = Identify(path);
    // When both paths are the same, the second identity stays default instead of being read twice.
    const FileIdentity besideIdentity = beside == path ? FileIdentity{} : Identify(beside);
    std::lock_guard lock(m_mutex);
    if (!(m_cached && path == m_path && identity == m_identity && besideIdentity == m_besideIdentity)) {
        std::uint32_t read = 0;
        m_found = ReadIntSetting(m_section, m_key, read);
        m_value = read;
        m_path = path;
        m_identity = identity;
        m_besideIdentity = besideIdentity;
        const long long newest =
            std::max({identity.mtimeNs, identity.ctimeNs, besideIdentity.mtimeNs, besideIdentity.ctimeNs});
        // The cache is kept only for an existing file untouched for more than two seconds. For
        // example, a file changed 1.5 s ago gives 1.5e9 ns, which is not above 2e9, so the next
        // call reads the file again.
        m_cached = identity.exists && NowNs() - newest > kSettleNs;
    }
    if (m_found)
        value = m_value;
    return m_found;
}
