// Finding the registered pass-thru device (PassThruDiscovery) and loading its library
// (PassThruLoader).
#include "can/j2534/efi_can.h"
#include "can/j2534/json_reader.h"
#include "can/j2534/passthru_loader.h"

#include "config/debug_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only the entry whose file name without ".json" equals this key is read into the device table;
// every other entry just sets the loader status.
constexpr const char* kDeviceKey = "EFI Technology - J2534";
// When this variable is set, its colon-separated list replaces both default folders entirely.
constexpr const char* kSearchFoldersVariable = "RELVANE_PASSTHRU_DIRS";
constexpr const char* kSystemFolder = "/usr/share/passthru";
// Taken relative to the home folder and searched before kSystemFolder, so a user's entry hides a
// system entry of the same name.
constexpr const char* kUserFolder = ".passthru";
constexpr const char* kExtension = ".json";
// Registration files are a few hundred bytes; anything much larger is not one.
constexpr std::size_t kMaxFileSize = 64 * 1024;
// Texts are read like registry strings of up to 256 characters (with the terminating NUL).
constexpr std::size_t kMaxValueSize = 256;

// The device table, the loader status and the search-folder override.
std::mutex g_stateMutex;
// Indexed by an entry's position in the sorted, deduplicated entry list, so a device can sit at
// any slot below kPassThruMaxDevices; zeroed at the start of each discovery.
PassThruDeviceRecord g_devices[kPassThruMaxDevices];
// Holds only the last status text; each SetLoaderStatus overwrites it, and vsnprintf truncates
// anything longer than the buffer.
char g_loaderStatus[kLoaderStatusSize];
// Set only by a non-empty list, so passing an empty list goes back to DefaultFolders.
bool g_foldersOverridden = false;
std::vector<std::string> g_folders;

// The format attribute lets the compiler check each call's arguments against its printf format.
void SetLoaderStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetLoaderStatus(const char* format, ...)
{
    // Taken so that PassThruLoaderStatus never copies a half-written text.
    std::lock_guard lock(g_stateMutex);
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_loaderStatus, sizeof g_loaderStatus, format, args);
    va_end(args);
}

// Prefers a non-empty HOME and otherwise falls back to the password database entry of the real
// user. Returns an empty string when neither gives a folder.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    // sysconf returns -1 when there is no fixed limit, hence the 16384-byte fallback.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr)
        return result->pw_dir;
    return {};
}

// Splitting example: "a::b:" gives "a" from 0..1, skips the empty piece at 2, gives "b" from 3..4,
// then skips the empty tail, so the result is {"a","b"}. A variable that is set but empty yields
// no folders, and discovery then fails at once.
std::vector<std::string> DefaultFolders()
{
    std::vector<std::string> folders;
    if (const char* variable = std::getenv(kSearchFoldersVariable); variable != nullptr) {
        std::string list = variable;
        std::size_t start = 0;
        // Using <= here lets the piece after the last colon be reached, since find returns npos
        // and min clamps it to the size.
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return folders;
    }
    // Without a home folder, only the system folder is searched.
    const std::string home = HomeFolder();
    if (!home.empty())
        folders.push_back(home + "/" + kUserFolder);
    folders.push_back(kSystemFolder);
    return folders;
}

struct Entry {
    std::string name; // file name without ".json": the device entry's name
    std::string path;
};

// stat follows symbolic links, so a link to a regular file also counts.
bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Collects the registration files of one folder, sorted by name. False when the folder cannot
// be opened.
bool ListFolder(const std::string& folder, std::vector<Entry>& entries)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    std::vector<Entry> found;
    const std::size_t extensionLength = std::strlen(kExtension);
    // readdir returns names in no set order, hence the sort below.
    while (const dirent* item = readdir(dir)) {
        const std::string file = item->d_name;
        // Skips hidden names and a bare ".json". A name must be longer than the extension to leave
        // a non-empty entry name.
        if (file.empty() || file[0] == '.' || file.size() <= extensionLength ||
            file.compare(file.size() - extensionLength, extensionLength, kExtension) != 0)
            continue;
        Entry entry{file.substr(0, file.size() - extensionLength), folder + "/" + file};
        if (IsRegularFile(entry.path))
            found.push_back(std::move(entry));
    }
    closedir(dir);
    // Sorting happens per folder before appending, so folder order still comes first across
    // folders. Deduplication in PassThruDiscovery then keeps the earliest folder's file.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    entries.insert(entries.end(), found.begin(), found.end());
    return true;
}

// Reads a whole regular file of at most kMaxFileSize bytes. Opening without blocking and
// checking the opened file keeps a FIFO or device placed in the folder from stalling discovery.
bool ReadSmallFile(const std::string& path, std::string& text)
{
    // O_CLOEXEC keeps the descriptor from passing to programs started with exec.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The fstat size test rejects a large file before reading it, and the check inside the loop
    // also catches a file that grows while it is read.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaxFileSize;
    text.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else if (text.size() + static_cast<std::size_t>(n) > kMaxFileSize)
            ok = false;
        else
            text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return ok;
}

// Accepts a boolean true, or an integer from 1 to 0xFFFFFFFF as AsInteger reads it. For example,
// "CAN": 1 passes, while "CAN": 0, false, a negative number, a string or a missing member does
// not.
bool CanUsable(const passthru_json::Value* value)
{
    if (value == nullptr)
        return false;
    if (value->type == passthru_json::Value::Type::Bool)
        return value->boolean;
    std::int64_t number = 0;
    return value->AsInteger(number) && number >= 1 && number <= 0xFFFFFFFFll;
}

// Copies a string member into `out`; false when it is missing, not a string or too long.
bool ReadText(const passthru_json::Value& root, const char* name, char* out, std::size_t outSize, bool expandHome)
{
    // The 256-limit applies to the text as written; the expanded text is checked separately
    // against outSize below.
    const passthru_json::Value* value = root.Find(name);
    if (value == nullptr || value->type != passthru_json::Value::Type::String || value->text.size() >= kMaxValueSize)
        return false;
    std::string text = value->text;
    // Only "~" alone or "~/..." is expanded, while "~name" stays literal. With a home of /home/a,
    // "~/lib/x.so" becomes "/home/a/lib/x.so".
    if (expandHome && !text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/')) {
        const std::string home = HomeFolder();
        if (home.empty())
            return false;
        text = home + text.substr(1);
    }
    if (text.size() >= outSize)
        return false;
    // size+1 also copies the terminating NUL; this fits because size < outSize was checked.
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Reads the registration file of a device entry into `record`. Texts are copied in the order
// Vendor, Name, FunctionLibrary; a failure leaves those already copied.
bool ReadDevice(const std::string& path, PassThruDeviceRecord& record)
{
    std::string text;
    passthru_json::Value root;
    std::string why;
    if (!ReadSmallFile(path, text)) {
        DebugLine("PassThru: cannot read %s", path.c_str());
        return false;
    }
    if (!passthru_json::Parse(text, root, &why) || root.type != passthru_json::Value::Type::Object) {
        DebugLine("PassThru: %s is not a JSON object (%s)", path.c_str(), why.c_str());
        return false;
    }
    // CAN is checked before any text is copied, so an entry without CAN leaves the record all
    // zero.
    if (!CanUsable(root.Find("CAN"))) {
        DebugLine("PassThru: %s does not offer CAN", path.c_str());
        return false;
    }
    // The && chain stops at the first failing text, so the later fields stay empty.
    return ReadText(root, "VENDOR", record.Vendor, sizeof record.Vendor, false) &&
        ReadText(root, "NAME", record.Name, sizeof record.Name, false) &&
        ReadText(root, "FUNCTION_LIB", record.FunctionLibrary, sizeof record.FunctionLibrary, true);
}

// Stores the result into fn even when it is null, and logs each missing name, so a caller can run
// every lookup and see all the gaps.
template<class Fn> bool Lookup(void* library, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (fn == nullptr)
        DebugLine("PassThru: entry point %s missing", name);
    return fn != nullptr;
}

} // namespace

namespace passthru_state {

// A function-local static is constructed on first call, whichever translation unit calls first.
std::shared_mutex& LibraryMutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

Library& LoadedLibrary()
{
    static Library library;
    return library;
}

// Saves the generation across the reset so that it keeps counting loads. Everything else,
// including complete and every entry point, returns to its default.
void ReleaseLibrary()
{
    Library& library = LoadedLibrary();
    if (library.handle != nullptr)
        dlclose(library.handle);
    const std::uint64_t generation = library.generation;
    library = Library{};
    library.generation = generation;
}

} // namespace passthru_state

void SetPassThruSearchFolders(const std::vector<std::string>& folders)
{
    std::lock_guard lock(g_stateMutex);
    // An empty list clears the override rather than setting an empty search path.
    g_foldersOverridden = !folders.empty();
    g_folders = folders;
}

// The override is copied under the lock, but DefaultFolders runs outside it, since it only reads
// the environment and the password database.
std::vector<std::string> PassThruSearchFolders()
{
    {
        std::lock_guard lock(g_stateMutex);
        if (g_foldersOverridden)
            return g_folders;
    }
    return DefaultFolders();
}

std::string PassThruLoaderStatus()
{
    std::lock_guard lock(g_stateMutex);
    return g_loaderStatus;
}

// An index outside 0..kPassThruMaxDevices-1 yields an all-zero record instead of failing.
PassThruDeviceRecord PassThruDeviceEntry(int index)
{
    PassThruDeviceRecord record{};
    std::lock_guard lock(g_stateMutex);
    if (index >= 0 && index < kPassThruMaxDevices)
        record = g_devices[index];
    return record;
}

// Returns the number of usable device entries, or -1 when there are no folders or none of them can
// be opened.
int PassThruDiscovery()
{
    const std::vector<std::string> folders = PassThruSearchFolders();
    {
        std::lock_guard lock(g_stateMutex);
        // Cleared before the early returns, so a failed discovery never leaves devices from an
        // earlier run.
        std::memset(g_devices, 0, sizeof g_devices);
    }
    if (folders.empty()) {
        SetLoaderStatus("Can't open HKEY_LOCAL_MACHINE->Software key.");
        return -1;
    }

    std::vector<Entry> entries;
    bool opened = false;
    // Every folder is listed even after one opens; discovery goes on as long as at least one
    // folder opened.
    for (const std::string& folder : folders)
        opened |= ListFolder(folder, entries);
    if (!opened) {
        SetLoaderStatus("Can't open HKEY_LOCAL_MACHINE->..->PassThruSupport.04.04 key");
        return -1;
    }
    // Entry names are unique, as registry keys are: a file in an earlier folder hides a file of
    // the same name in a later one.
    std::set<std::string> seen;
    // remove_if keeps the first occurrence of each name, because seen.insert fails for every later
    // duplicate.
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return !seen.insert(e.name).second; }),
        entries.end());

    int count = 0;
    // Only the first kPassThruMaxDevices entries are examined; a matching entry past that point is
    // never read.
    const std::size_t limit = std::min<std::size_t>(entries.size(), kPassThruMaxDevices);
    for (std::size_t i = 0; i < limit; ++i) {
        // The status ends as whatever the last examined entry set, either the not-found text or
        // the empty text of a match.
        if (entries[i].name != kDeviceKey) {
            SetLoaderStatus("Can't find '%s' keyword in Registry.", kDeviceKey);
            continue;
        }
        SetLoaderStatus("%s", "");
        PassThruDeviceRecord record{};
        // The registration file is read without the lock held. The record is stored even when
        // unusable, so PassThruDeviceEntry can show texts copied before a failure.
        const bool usable = ReadDevice(entries[i].path, record);
        std::lock_guard lock(g_stateMutex);
        g_devices[i] = record;
        if (usable)
            ++count;
    }
    return count;
}

// Returns 0 when every entry point is found, -1 for an empty name or a failed dlopen, and -2 for a
// missing entry point. The exclusive lock is held throughout, and the old library is always
// released first, so a failure leaves no usable library.
int PassThruLoader(const char* functionLibrary)
{
    using namespace passthru_state;
    std::unique_lock lock(LibraryMutex());
    ReleaseLibrary();
    if (functionLibrary == nullptr || *functionLibrary == '\0') {
        SetLoaderStatus("Empty DLL name with full path!!!");
        return -1;
    }
    Library& library = LoadedLibrary();
    // RTLD_NOW resolves the library's own dependencies here instead of at its first call, and
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    library.handle = dlopen(functionLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* why = dlerror();
        DebugLine("PassThru: %s", why != nullptr ? why : "cannot load");
        SetLoaderStatus("Library: %s not found!!!", functionLibrary);
        return -1;
    }
    // Incremented only after a successful dlopen, so each loaded handle gets a new generation.
    ++library.generation;
    bool found = true;
    // &= rather than && makes every lookup run, so each missing name is logged.
    found &= Lookup(library.handle, "PassThruOpen", library.PassThruOpen);
    found &= Lookup(library.handle, "PassThruClose", library.PassThruClose);
    found &= Lookup(library.handle, "PassThruConnect", library.PassThruConnect);
    found &= Lookup(library.handle, "PassThruDisconnect", library.PassThruDisconnect);
    found &= Lookup(library.handle, "PassThruReadMsgs", library.PassThruReadMsgs);
    found &= Lookup(library.handle, "PassThruWriteMsgs", library.PassThruWriteMsgs);
    found &= Lookup(library.handle, "PassThruStartPeriodicMsg", library.PassThruStartPeriodicMsg);
    found &= Lookup(library.handle, "PassThruStopPeriodicMsg", library.PassThruStopPeriodicMsg);
    found &= Lookup(library.handle, "PassThruStartMsgFilter", library.PassThruStartMsgFilter);
    found &= Lookup(library.handle, "PassThruStopMsgFilter", library.PassThruStopMsgFilter);
    found &= Lookup(library.handle, "PassThruSetProgrammingVoltage", library.PassThruSetProgrammingVoltage);
    found &= Lookup(library.handle, "PassThruReadVersion", library.PassThruReadVersion);
    found &= Lookup(library.handle, "PassThruGetLastError", library.PassThruGetLastError);
    found &= Lookup(library.handle, "PassThruIoctl", library.PassThruIoctl);
    // On -2 the handle stays open and complete stays false until the next ReleaseLibrary.
    if (!found) {
        SetLoaderStatus("Can't find all functions address in %s!!!", functionLibrary);
        return -2;
    }
    library.complete = true;
    SetLoaderStatus("Library: %s successfully loaded!!!", functionLibrary);
    return 0;
}
