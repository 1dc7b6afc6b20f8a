#pragma once
// Replaces a file as a whole or not at all: the new contents go to a temporary file in the same
// folder, which is flushed to disk and renamed over the old file only when every byte has been
// written. A failure at any point leaves the old file exactly as it was and removes the
// temporary. The new file keeps the old one's permission bits (and owner, where allowed); a new
// file gets 0666 less the process's umask. A symbolic link is followed, so the file it points at
// is replaced and the link stays. Targets that are not regular files (devices, pipes) cannot be
// replaced and are written in place.
#include <cstddef>
#include <string>

namespace relvane {

class CAtomicFile {
public:
    CAtomicFile() = default;
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;
    ~CAtomicFile(); // discards an uncommitted temporary file

    // Checks that `path` may be written (an existing file must open for writing, a folder is
    // refused with EISDIR) and creates the temporary file. Returns 0 or the error number.
    int Open(const std::string& path);
    // Writes up to `length` bytes and returns how many were written; stops at the first error.
    std::size_t Write(const void* data, std::size_t length);
    // Flushes and puts the new contents in place. Returns 0 or the error number.
    int Commit();

    int LastError() const { return m_error; }

private:
    void Discard();

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    int m_error = 0;
    bool m_inPlace = false;
};

} // namespace relvane
