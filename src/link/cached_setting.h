#pragma once
// One integer setting that is read for every received frame. Reading the settings file each
// time costs an open and a parse; this keeps the last value together with the identity of the
// files it may come from (the settings file in use and the one beside the program, which is read
// for keys the per-user file lacks: device, inode, size, modification and change times in
// nanoseconds) and reads again as soon as any of them differs, so a changed setting still takes effect
// at the next frame. A file modified within the last two seconds is not trusted to be settled
// (two writes inside one timestamp tick could look alike) and is read every time.
// Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>

class CCachedIntSetting {
public:
    CCachedIntSetting(std::string section, std::string key);
    // As ReadIntSetting: true with the value when the setting is present and all digits,
    // otherwise false and `value` unchanged.
    bool Read(std::uint32_t& value);

    struct FileIdentity {
        bool exists = false;
        unsigned long long device = 0, inode = 0, size = 0;
        long long mtimeNs = 0, ctimeNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };

private:
    const std::string m_section;
    const std::string m_key;
    std::mutex m_mutex;
    bool m_cached = false;
    std::string m_path;
    FileIdentity m_identity;
    FileIdentity m_besideIdentity;
    bool m_found = false;
    std::uint32_t m_value = 0;
};
