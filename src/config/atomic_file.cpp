/*
 * Implements CAtomicFile's write-to-a-temporary-then-rename replacement with POSIX calls. Open
 * follows a symbolic link and checks that an existing target opens for writing; it then either
 * keeps that descriptor for a non-regular target or creates a hidden temporary beside it with the
 * old mode and owner. Write writes every byte and records the first error, and Commit flushes,
 * closes and renames, or discards the temporary if any error was recorded. m_error carries the
 * first failure from call to call, so Commit reports what Write saw.
 */
#include "config/atomic_file.h"

#include "config/debug_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace relvane {
namespace {

// Examples: "a/b.cfg" gives "a", "b.cfg" gives ".", "/b.cfg" gives "/".
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t CurrentUmask()
{
    // Parses the octal "Umask:" line of the process's status file, for example "Umask:\t0027"
    // gives 027; if no such line is read, 022 is assumed.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// Follows symbolic links so that the file they point at is replaced, not the link.
std::string ResolveTarget(const std::string& path)
{
    struct stat st {};
    // Only a link is resolved; realpath follows the whole chain of links.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path; // a dangling link: replaced by the new file
}

} // namespace

CAtomicFile::~CAtomicFile()
{
    Discard();
}

void CAtomicFile::Discard()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        unlink(m_temp.c_str());
        m_temp.clear();
    }
}

int CAtomicFile::Open(const std::string& path)
{
    // Opening again drops any uncommitted temporary from an earlier Open.
    Discard();
    m_error = 0;
    m_inPlace = false;
    m_target = ResolveTarget(path);

    struct stat st {};
    const bool exists = stat(m_target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return m_error = EISDIR;
        // The old file must be writable as it stands: the rename below would otherwise replace
        // a file that its owner protected. O_NONBLOCK keeps a pipe without reader from hanging.
        const int probe = open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0)
            return m_error = errno;
        if (!S_ISREG(st.st_mode)) {
            // Blocking is restored so that a later Write waits instead of failing with EAGAIN.
            const int flags = fcntl(probe, F_GETFL);
            if (flags >= 0)
                fcntl(probe, F_SETFL, flags & ~O_NONBLOCK);
            m_fd = probe;
            m_inPlace = true;
            return 0;
        }
        close(probe);
    }

    // The temporary sits in the same folder so the rename stays within one file system; for
    // "/data/panel.bin" the pattern is "/data/.panel.bin.XXXXXX", whose X's mkostemp replaces.
    std::string pattern = FolderOf(m_target) + "/." + NameOf(m_target) + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return m_error = errno;
    m_fd = fd;
    m_temp = pattern;

    // A new file with umask 027 gets 0666 & ~027 = 0640.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (fchmod(m_fd, mode) != 0)
        DebugLine("CAtomicFile: fchmod %s failed, errno %d", m_temp.c_str(), errno);
    // The owner is changed only when it differs from the effective user and group; failures here
    // are only logged, and Open still succeeds.
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        if (fchown(m_fd, st.st_uid, st.st_gid) != 0)
            DebugLine("CAtomicFile: fchown %s failed, errno %d", m_temp.c_str(), errno);
    }
    return 0;
}

std::size_t CAtomicFile::Write(const void* data, std::size_t length)
{
    if (m_fd < 0) {
        if (m_error == 0)
            m_error = EBADF;
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(m_fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            break;
        }
        // A zero-byte write counts as an error so the loop cannot spin forever.
        if (n == 0) {
            m_error = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

int CAtomicFile::Commit()
{
    if (m_fd < 0)
        return m_error != 0 ? m_error : (m_error = EBADF);
    if (m_error != 0) {
        Discard();
        return m_error;
    }
    // A target written in place is only closed; there is nothing to rename.
    if (m_inPlace) {
        const int rc = close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : (m_error = errno);
    }
    // Flushed before the rename so the name never points at contents not yet on disk.
    if (fsync(m_fd) != 0) {
        m_error = errno;
        Discard();
        return m_error;
    }
    const int rc = close(m_fd);
    m_fd = -1;
    if (rc != 0) {
        m_error = errno;
        Discard();
        return m_error;
    }
    if (rename(m_temp.c_str(), m_target.c_str()) != 0) {
        m_error = errno;
        Discard();
        return m_error;
    }
    // Cleared so that Discard, run by the destructor, does not unlink the file now in place.
    m_temp.clear();
    // Make the rename itself durable; failing here does not undo a completed replacement.
    const int dir = open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

} // namespace relvane
