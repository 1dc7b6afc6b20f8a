#pragma once
// Qt guards the list of events posted to a thread with a lock that ThreadSanitizer cannot see,
// so two threads that post to the same thread at the same moment look unordered to it (it sees
// only the list's reallocation). Every wake that the link posts from a thread that may not be
// the receiver's is therefore posted while holding this one mutex. It is always the innermost
// lock: nothing else is locked while it is held.
#include <mutex>

namespace linkpost {

inline std::mutex& PostMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace linkpost
