#include "provider/chain_startup.h"

#include <dlfcn.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/error_text.h"
#include "platform/core/paths.h"
#include "platform/core/privileged_use.h"
#include "platform/core/process.h"
#include "provider/hooks.h"
#include "provider/lower_entry.h"
#include "provider/lower_socket_ops.h"
#include "provider/next_table.h"
#include "route/log.h"
#include "route/route_registration.h"
#include "route/socket_ops.h"

namespace vx::provider {

namespace {

constexpr size_t kPathRoom = 256;

// The whole catalogue, or nothing when either enumeration step fails.
bool ReadCatalogue(std::vector<ProtocolEntry>& entries) {
    uint32_t size = 0;
    int error = 0;
    if (catalogue::EnumProtocols(nullptr, &size, &error) != kProviderSocketError ||
        error != static_cast<int>(kWsaEnobufs)) {
        return false;
    }
    entries.resize(size / sizeof(ProtocolEntry));
    const int count = catalogue::EnumProtocols(entries.data(), &size, &error);
    if (count < 0)
        return false;
    entries.resize(static_cast<size_t>(count));
    return true;
}

// The lower library's path as the layer that loaded this provider expands it (the layer's
// own folder for %VEXALON_LIB_DIR%); the environment alone when no layer offers that.
std::string ExpandLowerPath(const std::string& path, const UpcallTable& upcalls) {
    if (upcalls.lpWPUExpandProviderPath != nullptr) {
        char expanded[kPathRoom] = {};
        int length = static_cast<int>(kPathRoom);
        int error = 0;
        if (upcalls.lpWPUExpandProviderPath(path.c_str(), expanded, &length, &error) == 0)
            return expanded;
    }
    return paths::ExpandEnvironment(path);
}

// Whether `symbol` lies in this very library: a chain may hold a link of this provider
// below its own (an earlier installation under other ids). This library keeps one lower
// table per process, so starting it again underneath would leave that table pointing at its
// own hooks.
bool IsThisLibrary(const void* symbol) {
    Dl_info mine{}, theirs{};
    return dladdr(reinterpret_cast<const void*>(&ChainStartup), &mine) != 0 &&
           dladdr(symbol, &theirs) != 0 && mine.dli_fbase == theirs.dli_fbase;
}

// The start-up of the provider of `entry`, loaded for the life of the process; null
// when it cannot be loaded.
WspStartupFn LoadLower(const ProtocolEntry& entry, const UpcallTable& upcalls) {
    char16_t path[kPathRoom] = {};
    int length = static_cast<int>(kPathRoom);
    int error = 0;
    catalogue::GetProviderPath(entry.ProviderId, path, &length, &error);
    path[kPathRoom - 1] = u'\0';
    std::string expanded = ExpandLowerPath(catalogue::Utf16ToUtf8(path), upcalls);
    if (expanded.size() >= kPathRoom)
        expanded.resize(kPathRoom - 1);
    WriteLog(LogLevel::Send, "NextLib=" + expanded);
    if (std::string why;
        privileged::RunsPrivileged() && !privileged::TrustedForPrivilegedUse(expanded, why)) {
        WriteLog(LogLevel::Error, "LoadLib: " + why);
        return nullptr;
    }
    void* library = dlopen(expanded.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        WriteLog(LogLevel::Error, std::string("LoadLib: ") + (reason != nullptr ? reason : ""));
        return nullptr;
    }
    const auto lowerStartup =
        reinterpret_cast<WspStartupFn>(dlsym(library, kProviderStartupSymbol));
    if (lowerStartup == nullptr)
        WriteLog(LogLevel::Error, "NextStartup=nil");
    return lowerStartup;
}

// Starts the provider below `chain` on the caller's table. Links of this library directly
// below are passed over.
int StartLower(ProtocolEntry chain, const std::vector<ProtocolEntry>& entries,
               uint16_t requestedVersion, ProviderData* data, UpcallTable upcalls,
               ProcTable* procTable) {
    // Each pass goes one link deeper; a chain has seven at most.
    for (int depth = 1; depth < kMaxProtocolChain; ++depth) {
        const uint32_t nextId = chain.ProtocolChain.ChainEntries[1];
        WriteLog(LogLevel::Send, "Next=" + std::to_string(nextId));
        const std::optional<LowerLink> below = LinkBelow(chain, entries);
        if (!below) {
            WriteLog(LogLevel::Error, "NotFound: " + std::to_string(nextId));
            return kLowerProviderMissing;
        }
        const WspStartupFn lowerStartup = LoadLower(below->own, upcalls);
        if (lowerStartup == nullptr)
            return kLowerProviderMissing;
        if (IsThisLibrary(reinterpret_cast<const void*>(lowerStartup))) {
            if (below->startWith.ProtocolChain.ChainLen < 2) {
                WriteLog(LogLevel::Error, "NotFound: " + std::to_string(nextId));
                return kLowerProviderMissing;
            }
            chain = below->startWith;
            continue;
        }
        const int result =
            lowerStartup(requestedVersion, data, &below->startWith, upcalls, procTable);
        if (result != 0) {
            WriteLog(LogLevel::Error, "NetStartup: " + std::to_string(result));
            return result;
        }
        WriteLog(LogLevel::Send,
                 "Init Route: " + std::to_string(reinterpret_cast<uintptr_t>(procTable)));
        return 0;
    }
    WriteLog(LogLevel::Error, "NotFound: " + std::to_string(chain.dwCatalogEntryId));
    return kLowerProviderMissing;
}

}  // namespace

int ChainStartup(uint16_t requestedVersion, ProviderData* data, const ProtocolEntry* protocolInfo,
                 UpcallTable upcalls, ProcTable* procTable) {
    if (protocolInfo == nullptr || procTable == nullptr)
        return static_cast<int>(kWsaEfault);
    const int length = protocolInfo->ProtocolChain.ChainLen;
    WriteLog(LogLevel::Send, "Init=" + std::to_string(length));
    if (length != kLayeredProtocol && (length <= kBaseProtocol || length > kMaxProtocolChain))
        return kNotAChainError;

    std::vector<ProtocolEntry> entries;
    if (!ReadCatalogue(entries)) {
        WriteLog(LogLevel::Error, "GetProtocols=0");
        return kLowerProviderMissing;
    }
    int result = kNotAChainError;
    if (const std::optional<ProtocolEntry> chain = ChainToStart(*protocolInfo, entries)) {
        result = StartLower(*chain, entries, requestedVersion, data, upcalls, procTable);
    } else {
        WriteLog(LogLevel::Error, "NoChain: " + std::to_string(protocolInfo->dwCatalogEntryId));
    }
    // Foreign processes keep no log file open; routed ones and the main program reopen it.
    CloseLog();
    if (result != 0)
        return result;

    SetNextProcTable(*procTable);
    BindSocketOps(&LowerSocketOps());

    // Decided once per start-up: a process that becomes routed later is hooked from its next
    // start-up on.
    const bool routed = IsRouteCurrent();
    if (routed || IsMainProgram()) {
        InitLog();
        WriteLog(LogLevel::Send, "PrepareRoute: (" + std::to_string(process::CurrentProcessId()) +
                                     ") " + paths::ProgramFile());
    }
    if (routed) {
        WriteLog(LogLevel::Send, "StartRoute");
        InstallHooks(*procTable);
    }
    return 0;
}

}  // namespace vx::provider
