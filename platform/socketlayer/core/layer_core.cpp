#include "platform/socketlayer/core/layer_core.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/error_text.h"
#include "platform/core/paths.h"
#include "platform/core/privileged_use.h"
#include "platform/socketlayer/core/base_provider.h"
#include "platform/socketlayer/core/catalogue_view.h"
#include "platform/socketlayer/core/entry_selection.h"
#include "platform/socketlayer/core/error_bridge.h"
#include "platform/socketlayer/core/real_functions.h"

namespace vx::socketlayer {

namespace {

__attribute__((tls_model("initial-exec"))) thread_local int t_providerDepth = 0;

// Guards the catalogue copy and the start-up of providers. Held across a fork by the
// forking thread, so the child never inherits it locked by a thread it does not have.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t g_forkOnce = PTHREAD_ONCE_INIT;

// The process whose memory holds the descriptor table. A fork child gets a copy of its
// own (the fork handler below runs there); a vfork child does not, and must not write.
std::atomic<pid_t> g_tableOwner{0};

// Whether this thread holds the lock (it runs a provider start-up), and whether it took
// the lock for a fork. A provider may fork inside its start-up: the forking thread then
// already holds the lock, and taking it again would never return.
__attribute__((tls_model("initial-exec"))) thread_local bool t_holdsLock = false;
__attribute__((tls_model("initial-exec"))) thread_local bool t_lockedForFork = false;

void LockBeforeFork() {
    if (t_holdsLock)
        return;
    pthread_mutex_lock(&g_lock);
    t_lockedForFork = true;
}
void UnlockAfterFork() {
    if (!t_lockedForFork)
        return;
    t_lockedForFork = false;
    pthread_mutex_unlock(&g_lock);
}
void UnlockInChild() {
    g_tableOwner.store(getpid(), std::memory_order_relaxed);
    UnlockAfterFork();
}
void RegisterForkHandlers() {
    pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockInChild);
}

class Lock {
public:
    Lock() {
        pthread_once(&g_forkOnce, RegisterForkHandlers);
        pthread_mutex_lock(&g_lock);
        t_holdsLock = true;
    }
    ~Lock() {
        t_holdsLock = false;
        pthread_mutex_unlock(&g_lock);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// An entry as it was started: a chain whose links change in place (a provider below it was
// removed) is another chain, and is started afresh.
struct StartedKey {
    uint32_t entryId;
    std::string provider;
    std::vector<uint32_t> links;
    bool operator<(const StartedKey& o) const {
        return std::tie(entryId, provider, links) < std::tie(o.entryId, o.provider, o.links);
    }
};

// Everything below lives for the life of the process: providers are never unloaded and
// descriptors may point at a table at any time.
struct LayerState {
    CatalogueView view;
    std::map<std::string, WspStartupFn> libraries;  // expanded path -> entry point
    // Null for an entry whose start-up failed: it is not tried again in this process, so its
    // failure is reported once and costs nothing at later sockets.
    std::map<StartedKey, const ProcTable*> started;
};

LayerState& State() {
    static LayerState* state = new LayerState;
    return *state;
}

// The value of %VEXALON_LIB_DIR% in provider paths: the environment's when it names a folder
// (never in a privileged program), else the folder this library was loaded from. Worked
// out once; the environment is never changed, since the program's own threads may be
// reading it at any time.
const std::string& LibraryFolder() {
    static const std::string folder = [] {
        if (const char* given = secure_getenv("VEXALON_LIB_DIR"); given != nullptr && *given)
            return std::string(given);
        try {
            const std::string file =
                paths::ModuleFileOf(reinterpret_cast<const void*>(&BaseStartup));
            const auto slash = file.rfind('/');
            if (slash != std::string::npos)
                return file.substr(0, slash);
        } catch (...) {
            // Without a folder only providers chaining to the base one fail to start.
        }
        return std::string();
    }();
    return folder;
}

std::string ExpandProviderPath(std::string_view path) {
    const std::string& folder = LibraryFolder();
    if (folder.empty())
        return paths::ExpandEnvironment(path);
    return paths::ExpandEnvironment(path, {{"VEXALON_LIB_DIR", folder}});
}

int FdIsSet(SocketHandle s, fd_set* set) {
    return s >= 0 && s < FD_SETSIZE && set != nullptr && FD_ISSET(s, set) ? 1 : 0;
}

int GetProviderPathUpcall(const ProviderGuid* id, char16_t* path, int* length, int* error) {
    if (id == nullptr) {
        if (error != nullptr)
            *error = 10014;
        return kProviderSocketError;
    }
    return catalogue::GetProviderPath(*id, path, length, error);
}

int ExpandProviderPathUpcall(const char* path, char* expanded, int* expandedLength, int* error) {
    if (path == nullptr || expanded == nullptr || expandedLength == nullptr ||
        *expandedLength <= 0) {
        if (error != nullptr)
            *error = static_cast<int>(kWsaEfault);
        return kProviderSocketError;
    }
    try {
        const std::string result = ExpandProviderPath(path);
        if (result.size() >= static_cast<size_t>(*expandedLength)) {
            *expandedLength = static_cast<int>(result.size() + 1);
            if (error != nullptr)
                *error = static_cast<int>(kWsaEfault);
            return kProviderSocketError;
        }
        std::memcpy(expanded, result.c_str(), result.size() + 1);
        *expandedLength = static_cast<int>(result.size());
        return 0;
    } catch (...) {
        if (error != nullptr)
            *error = static_cast<int>(kWsaEnobufs);
        return kProviderSocketError;
    }
}

bool TableIsComplete(const ProcTable& t) {
    const void* const entries[] = {
        reinterpret_cast<const void*>(t.lpWSPAccept),
        reinterpret_cast<const void*>(t.lpWSPBind),
        reinterpret_cast<const void*>(t.lpWSPCleanup),
        reinterpret_cast<const void*>(t.lpWSPCloseSocket),
        reinterpret_cast<const void*>(t.lpWSPConnect),
        reinterpret_cast<const void*>(t.lpWSPGetPeerName),
        reinterpret_cast<const void*>(t.lpWSPGetSockName),
        reinterpret_cast<const void*>(t.lpWSPGetSockOpt),
        reinterpret_cast<const void*>(t.lpWSPListen),
        reinterpret_cast<const void*>(t.lpWSPRecv),
        reinterpret_cast<const void*>(t.lpWSPRecvDisconnect),
        reinterpret_cast<const void*>(t.lpWSPRecvFrom),
        reinterpret_cast<const void*>(t.lpWSPSelect),
        reinterpret_cast<const void*>(t.lpWSPSend),
        reinterpret_cast<const void*>(t.lpWSPSendDisconnect),
        reinterpret_cast<const void*>(t.lpWSPSendTo),
        reinterpret_cast<const void*>(t.lpWSPSetSockOpt),
        reinterpret_cast<const void*>(t.lpWSPShutdown),
        reinterpret_cast<const void*>(t.lpWSPSocket),
    };
    for (const void* entry : entries) {
        if (entry == nullptr)
            return false;
    }
    return true;
}

// The entry point of the provider library at `path`, loaded once per process.
WspStartupFn LoadProvider(LayerState& state, const std::string& path) {
    const auto known = state.libraries.find(path);
    if (known != state.libraries.end())
        return known->second;
    if (std::string why;
        privileged::RunsPrivileged() && !privileged::TrustedForPrivilegedUse(path, why)) {
        Report(("provider not loaded into a privileged program: " + why).c_str());
        return nullptr;
    }
    void* handle = nullptr;
    {
        ProviderCall inProvider;  // the library's constructors are provider code
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* why = dlerror();
        Report(("cannot load provider " + path + ": " + (why != nullptr ? why : "?")).c_str());
        return nullptr;
    }
    auto startup = reinterpret_cast<WspStartupFn>(dlsym(handle, kProviderStartupSymbol));
    if (startup == nullptr) {
        Report(("provider " + path + " has no WSPStartup").c_str());
        return nullptr;
    }
    state.libraries.emplace(path, startup);
    return startup;
}

// Loads the provider of `entry` and runs its start-up; its table, or null after a report.
const ProcTable* StartProvider(LayerState& state, const catalogue::Catalogue& cat,
                               const ProtocolEntry& entry) {
    WspStartupFn startup = nullptr;
    if (entry.ProviderId == catalogue::kBaseProviderId) {
        startup = BaseStartup;
    } else {
        const catalogue::ProviderRecord* provider = catalogue::FindProvider(cat, entry.ProviderId);
        if (provider == nullptr)
            return nullptr;  // Parse() rules this out
        startup = LoadProvider(state, ExpandProviderPath(catalogue::Utf16ToUtf8(provider->path)));
        if (startup == nullptr)
            return nullptr;
    }
    auto* table = new ProcTable{};
    ProviderData data{};
    int result = 0;
    {
        ProviderCall inProvider;
        result = startup(kProviderInterfaceVersion, &data, &entry, Upcalls(), table);
    }
    if (result != 0 || !TableIsComplete(*table)) {
        Report(("start-up of catalogue entry " + std::to_string(entry.dwCatalogEntryId) +
                " failed with " + std::to_string(result))
                   .c_str());
        delete table;
        return nullptr;
    }
    return table;
}

// The table of `entry`, started once per process; null when its start-up failed, now or
// before. `firstFailure` is set when it failed in this call.
const ProcTable* StartEntry(LayerState& state, const catalogue::Catalogue& cat,
                            const ProtocolEntry& entry, bool& firstFailure) {
    firstFailure = false;
    const std::string providerText = catalogue::GuidText(entry.ProviderId);
    const int length = std::clamp(entry.ProtocolChain.ChainLen, 0, kMaxProtocolChain);
    const StartedKey key{entry.dwCatalogEntryId, providerText,
                         std::vector<uint32_t>(entry.ProtocolChain.ChainEntries,
                                               entry.ProtocolChain.ChainEntries + length)};
    const auto known = state.started.find(key);
    if (known != state.started.end())
        return known->second;

    const ProcTable* table = StartProvider(state, cat, entry);
    // A start-up that throws (out of memory) is not remembered: the next socket tries again.
    state.started.emplace(key, table);
    firstFailure = table == nullptr;
    return table;
}

std::string Describe(int family, int type, int protocol) {
    return std::string(family == AF_INET6 ? "IPv6" : "IPv4") + " " +
           ((type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) == SOCK_DGRAM ? "datagram" : "stream") +
           " protocol " + std::to_string(protocol);
}

}  // namespace

bool InsideProvider() noexcept {
    return t_providerDepth > 0;
}

void FindLibraryFolder() noexcept {
    LibraryFolder();
}

void NoteDescriptorTableOwner() noexcept {
    pid_t expected = 0;
    g_tableOwner.compare_exchange_strong(expected, getpid(), std::memory_order_relaxed);
}

bool MayChangeDescriptorTable() noexcept {
    const pid_t owner = g_tableOwner.load(std::memory_order_relaxed);
    return owner == 0 || owner == getpid();
}
ProviderCall::ProviderCall() noexcept {
    if (t_providerDepth++ == 0)
        ForgetErrno();
}
ProviderCall::~ProviderCall() {
    // A handler that jumped within itself while provider code ran has cleared the mark.
    if (t_providerDepth > 0)
        --t_providerDepth;
}

void LeaveProviderCode() noexcept {
    t_providerDepth = 0;
}

UpcallTable Upcalls() {
    return UpcallTable{FdIsSet, GetProviderPathUpcall, ExpandProviderPathUpcall};
}

SocketChoice ChooseProvider(int family, int type, int protocol) {
    if (InsideProvider() || !IsCatalogueSocket(family, type))
        return {Choice::kLibrary, nullptr};
    const int savedErrno = errno;
    SocketChoice chosen{Choice::kFailed, nullptr};
    // The host must survive whatever happens here, running out of memory included.
    try {
        Lock lock;
        LayerState& state = State();
        std::string problem;
        const catalogue::Catalogue& cat = state.view.Current(problem);
        if (!problem.empty())
            Report(problem.c_str());
        const std::vector<const ProtocolEntry*> candidates =
            SelectEntries(cat.entries, family, type, protocol);
        if (candidates.empty())
            chosen = {Choice::kLibrary, nullptr};
        // An entry that cannot start leaves its sockets to the next one that can: a broken
        // chain costs the program its provider, never its network.
        std::vector<uint32_t> failedNow;
        for (const ProtocolEntry* entry : candidates) {
            bool firstFailure = false;
            if (const ProcTable* table = StartEntry(state, cat, *entry, firstFailure)) {
                chosen = {Choice::kProvider, table};
                for (const uint32_t failed : failedNow) {
                    Report(("sockets of catalogue entry " + std::to_string(failed) +
                            " are served by entry " + std::to_string(entry->dwCatalogEntryId))
                               .c_str());
                }
                break;
            }
            if (firstFailure)
                failedNow.push_back(entry->dwCatalogEntryId);
        }
        if (chosen.choice == Choice::kFailed && !failedNow.empty()) {
            Report(("no catalogue entry for " + Describe(family, type, protocol) +
                    " could start: its sockets fail")
                       .c_str());
        }
    } catch (...) {
        chosen = {Choice::kFailed, nullptr};
    }
    errno = savedErrno;
    return chosen;
}

int FailWithSocketError(int socketError) noexcept {
    errno = ErrnoForSocketError(socketError);
    return -1;
}

void Report(const char* text) noexcept {
    const int savedErrno = errno;
    syslog(LOG_USER | LOG_WARNING, "vexalon socket layer: %s", text);
    // A privileged program writes no file its user names (secure_getenv answers null there).
    if (const char* trace = secure_getenv("VEXALON_SOCKET_TRACE"); trace != nullptr && *trace) {
        const int fd = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char line[512];
            const int n =
                std::snprintf(line, sizeof line, "%d %s\n", static_cast<int>(getpid()), text);
            if (n > 0) {
                const size_t length = std::min(static_cast<size_t>(n), sizeof line - 1);
                [[maybe_unused]] const ssize_t written = Real().write(fd, line, length);
            }
            Real().close(fd);
        }
    }
    errno = savedErrno;
}

}  // namespace vx::socketlayer
