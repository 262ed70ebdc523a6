// A layered provider for tests: it chains to the provider below it exactly as a real
// layered provider does (catalogue enumeration with the size query, the lower provider's
// path with variables expanded, its WSPStartup with the lower entry) and writes one line
// per watched call to the file named by VEXALON_TEST_PROVIDER_TRACE, so a test can see
// that a program's calls really went through the chain.
//   VEXALON_TEST_PROVIDER_FAIL=1        start-up fails (10091)
//   VEXALON_TEST_PROVIDER_INCOMPLETE=1  start-up succeeds but leaves an entry empty
//   VEXALON_TEST_PROVIDER_FORK=1        start-up runs a child process first
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/paths.h"
#include "platform/catalogue/provider_interface.h"

using namespace vx;

namespace {

// The lower provider's procedure table, copied in WSPStartup once the lower start-up has
// succeeded; every wrapper below forwards through it.
ProcTable g_next{};

// Opens, appends and closes on every call, so no descriptor stays open. O_APPEND puts each line at
// the file's end even when several processes trace, and the pid prefix tells them apart, e.g.
// "4711 connect 5". An unset or empty variable, or a failed open, turns tracing off silently.
void Trace(const std::string& what) {
    const char* file = std::getenv("VEXALON_TEST_PROVIDER_TRACE");
    if (file == nullptr || *file == '\0')
        return;
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string line = std::to_string(getpid()) + " " + what + "\n";
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
    close(fd);
}

void TraceCall(const char* name, SocketHandle s) {
    Trace(std::string(name) + " " + std::to_string(s));
}

// Each wrapper traces its call name and socket, then passes every argument unchanged to the lower
// provider and returns its result.
int Connect(SocketHandle s, const sockaddr* name, socklen_t length, int* error) {
    TraceCall("connect", s);
    return g_next.lpWSPConnect(s, name, length, error);
}
int CloseSocket(SocketHandle s, int* error) {
    TraceCall("close", s);
    return g_next.lpWSPCloseSocket(s, error);
}
int Shutdown(SocketHandle s, int how, int* error) {
    TraceCall("shutdown", s);
    return g_next.lpWSPShutdown(s, how, error);
}
int Send(SocketHandle s, const DataBuffer* b, uint32_t n, size_t* sent, int flags,
         const ControlData* control, int* error) {
    TraceCall("send", s);
    return g_next.lpWSPSend(s, b, n, sent, flags, control, error);
}
int SendTo(SocketHandle s, const DataBuffer* b, uint32_t n, size_t* sent, int flags,
           const sockaddr* to, socklen_t toLength, const ControlData* control, int* error) {
    TraceCall("sendto", s);
    return g_next.lpWSPSendTo(s, b, n, sent, flags, to, toLength, control, error);
}
int Recv(SocketHandle s, DataBuffer* b, uint32_t n, size_t* received, int* flags,
         ControlData* control, int* error) {
    TraceCall("recv", s);
    return g_next.lpWSPRecv(s, b, n, received, flags, control, error);
}
int RecvFrom(SocketHandle s, DataBuffer* b, uint32_t n, size_t* received, int* flags,
             sockaddr* from, socklen_t* fromLength, ControlData* control, int* error) {
    TraceCall("recvfrom", s);
    return g_next.lpWSPRecvFrom(s, b, n, received, flags, from, fromLength, control, error);
}

// Starts the provider of catalogue entry nextId in place of this one. The first enumeration, with
// no buffer and size 0, must fail with kProviderSocketError and error 10055 and put the bytes
// needed in size. The second fills size / sizeof(ProtocolEntry) entries and returns their count.
int StartLower(uint16_t version, ProviderData* data, UpcallTable upcalls, ProcTable* table,
               uint32_t nextId) {
    uint32_t size = 0;
    int error = 0;
    if (catalogue::EnumProtocols(nullptr, &size, &error) != kProviderSocketError ||
        error != 10055) {
        Trace("enumeration without room did not ask for room");
        return -1;
    }
    std::vector<ProtocolEntry> entries(size / sizeof(ProtocolEntry));
    const int count = catalogue::EnumProtocols(entries.data(), &size, &error);
    if (count < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (entries[i].dwCatalogEntryId != nextId)
            continue;
        char16_t path[kProviderPathLength] = {};
        int length = kProviderPathLength;
        if (upcalls.lpWPUGetProviderPath(&entries[i].ProviderId, path, &length, &error) != 0)
            return -1;
        // Room is counted in bytes, three for each UTF-16 unit of the unexpanded path. A table
        // without the expand upcall counts as a failure.
        char expanded[kProviderPathLength * 3] = {};
        int room = static_cast<int>(sizeof expanded);
        if (upcalls.lpWPUExpandProviderPath == nullptr ||
            upcalls.lpWPUExpandProviderPath(catalogue::Utf16ToUtf8(path).c_str(), expanded, &room,
                                            &error) != 0) {
            Trace("next path not expanded");
            return -1;
        }
        Trace("next " + std::string(expanded));
        // RTLD_LOCAL keeps the lower library's symbols, its own WSPStartup included, out of later
        // lookups. The handle is never closed because the table it fills points into that library.
        void* library = dlopen(expanded, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return -1;
        auto lower = reinterpret_cast<WspStartupFn>(dlsym(library, kProviderStartupSymbol));
        if (lower == nullptr)
            return -1;
        // The lower provider gets its own catalogue entry, not this layer's, and fills table; its
        // result is returned as it is.
        return lower(version, data, &entries[i], upcalls, table);
    }
    Trace("next entry " + std::to_string(nextId) + " not found");
    return -1;
}

}  // namespace

// The switches are checked first, so FAIL refuses before info is looked at. A chain shorter than
// two has no entry below this layer and gets 10022 without a trace line.
extern "C" __attribute__((visibility("default"))) int WSPStartup(uint16_t version,
                                                                 ProviderData* data,
                                                                 const ProtocolEntry* info,
                                                                 UpcallTable upcalls,
                                                                 ProcTable* table) {
    if (std::getenv("VEXALON_TEST_PROVIDER_FAIL") != nullptr) {
        Trace("startup refused");
        return 10091;
    }
    // The child leaves through _exit at once, running no destructors or atexit handlers. The
    // parent waits for it, so start-up goes on only after the child has ended.
    if (std::getenv("VEXALON_TEST_PROVIDER_FORK") != nullptr) {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
    }
    if (info == nullptr || info->ProtocolChain.ChainLen < 2)
        return 10022;
    Trace("startup " + std::to_string(info->dwCatalogEntryId));
    const int result =
        StartLower(version, data, upcalls, table, info->ProtocolChain.ChainEntries[1]);
    if (result != 0)
        return result;
    // Copied before the seven entries are replaced, or each wrapper would call itself; every other
    // entry stays the lower provider's.
    g_next = *table;
    table->lpWSPConnect = Connect;
    table->lpWSPCloseSocket = CloseSocket;
    table->lpWSPShutdown = Shutdown;
    table->lpWSPSend = Send;
    table->lpWSPSendTo = SendTo;
    table->lpWSPRecv = Recv;
    table->lpWSPRecvFrom = RecvFrom;
    // Start-up still returns 0, so the caller must notice the empty entry itself.
    if (std::getenv("VEXALON_TEST_PROVIDER_INCOMPLETE") != nullptr)
        table->lpWSPGetSockName = nullptr;
    return 0;
}
