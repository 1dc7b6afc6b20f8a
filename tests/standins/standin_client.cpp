#include "standins/standin_client.h"

#include "standins/standin_control.h"
#include "standins/standin_peer.h"

#include <cstring>
#include <dlfcn.h>

namespace {

template<class Fn> void Resolve(void* handle, const char* name, Fn& fn)
{
    // dlsym returns null for a name the library does not export, which leaves that hook null.
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
}

} // namespace

CStandinClient::CStandinClient(const std::string& library)
{
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        // dlerror can return null, so a generic message built from the library name is the
        // fallback.
        error_ = why != nullptr ? why : "cannot load " + library;
        return;
    }
    Resolve(handle_, STANDIN_SET_PEER, setPeer_);
    Resolve(handle_, STANDIN_INJECT, inject_);
    Resolve(handle_, STANDIN_SET_STATUS, setStatus_);
    Resolve(handle_, STANDIN_FAIL_CALLS, failCalls_);
    Resolve(handle_, STANDIN_CLEAR_STATUS, clearStatus_);
    Resolve(handle_, STANDIN_SET_LAST_ERROR, setLastError_);
    Resolve(handle_, STANDIN_CALL_COUNT, callCount_);
    Resolve(handle_, STANDIN_CALL_HISTORY, callHistory_);
    Resolve(handle_, STANDIN_INJECT_RAW, injectRaw_);
    Resolve(handle_, STANDIN_RESET, reset_);
    // The control hooks may be missing without the library counting as unloaded.
    if (!IsLoaded())
        error_ = library + " has no stand-in peer hooks";
}

CStandinClient::~CStandinClient()
{
    // The peer is unregistered before dlclose and before peer_ is destroyed. After that, the
    // library can no longer call into a freed Peer.
    if (setPeer_ != nullptr && peer_)
        setPeer_(nullptr, nullptr);
    if (handle_ != nullptr)
        dlclose(handle_);
}

void CStandinClient::Trampoline(void* context, const StandinFrame* frame)
{
    CanFrame out;
    out.id = frame->id;
    out.flags = static_cast<std::uint8_t>((frame->extended ? kFrameExtended : 0) | (frame->remote ? kFrameRemote : 0));
    out.length = frame->length;
    std::memcpy(out.data, frame->data, sizeof out.data);
    (*static_cast<Peer*>(context))(out);
}

bool CStandinClient::SetPeer(Peer peer)
{
    if (setPeer_ == nullptr)
        return false;
    if (!peer) {
        setPeer_(nullptr, nullptr); // waits for a callback in progress
        peer_.reset();
        return true;
    }
    // The new Peer is installed before the old one is released. A frame written during the switch
    // therefore reaches one of the two, never freed memory.
    auto next = std::make_unique<Peer>(std::move(peer));
    setPeer_(&CStandinClient::Trampoline, next.get());
    peer_ = std::move(next); // the old peer is no longer called once setPeer_ returned
    return true;
}

bool CStandinClient::Inject(const CanFrame& frame)
{
    if (inject_ == nullptr)
        return false;
    StandinFrame out{};
    out.id = frame.id;
    out.extended = (frame.flags & kFrameExtended) != 0 ? 1 : 0;
    out.remote = (frame.flags & kFrameRemote) != 0 ? 1 : 0;
    out.length = frame.length;
    std::memcpy(out.data, frame.data, sizeof out.data);
    return inject_(&out) == 1;
}

bool CStandinClient::SetStatus(const std::string& function, std::uint32_t status)
{
    return setStatus_ != nullptr && setStatus_(function.c_str(), status) == 1;
}

bool CStandinClient::FailCalls(const std::string& function, std::uint32_t status, int calls)
{
    return failCalls_ != nullptr && failCalls_(function.c_str(), status, calls) == 1;
}

void CStandinClient::ClearStatus(const std::string& function)
{
    if (clearStatus_ != nullptr)
        clearStatus_(function.c_str());
}

void CStandinClient::SetLastError(const std::string& text)
{
    if (setLastError_ != nullptr)
        setLastError_(text.c_str());
}

int CStandinClient::CallCount(const std::string& function) const
{
    return callCount_ != nullptr ? callCount_(function.c_str()) : 0;
}

std::vector<std::string> CStandinClient::CallHistory(const std::string& function) const
{
    std::vector<std::string> lines;
    if (callHistory_ == nullptr)
        return lines;
    // The first call, with no buffer, returns the full length. The string is sized to that length,
    // and the second call writes length + 1 bytes, terminator included, into data(). If the
    // history grew between the two calls, the library cuts it to fit.
    std::string text(callHistory_(function.c_str(), nullptr, 0), '\0');
    callHistory_(function.c_str(), text.data(), text.size() + 1);
    std::size_t start = 0;
    // Example: "a\nb" yields "a" and "b", "a\n" yields "a" and an empty line, and an empty text
    // yields no lines.
    while (!text.empty() && start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool CStandinClient::InjectRaw(const void* record, std::size_t size)
{
    return injectRaw_ != nullptr && injectRaw_(record, size) == 1;
}

void CStandinClient::Reset()
{
    if (reset_ != nullptr)
        reset_();
}
