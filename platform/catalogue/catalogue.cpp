/*
 * Carries out the catalogue's public calls on top of its file. Readers call Load, which falls back
 * to the default catalogue when no file exists. Writers go through Change, which takes the
 * exclusive lock, loads the file, applies one edit and writes the result atomically, all under
 * that one lock, so two installers cannot lose each other's change. Fail turns every error into
 * the socket convention.
 */
#include "platform/catalogue/catalogue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/catalogue/catalogue_edit.h"
#include "platform/core/error_text.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"

namespace vx::catalogue {

namespace {

constexpr char kFileName[] = "protocol_catalogue.dat";

// Stores the code in the caller's error slot when there is one and answers -1, so each failing
// path ends in a single return.
int Fail(int* error, ErrorCode code) {
    if (error != nullptr)
        *error = static_cast<int>(code);
    return kProviderSocketError;
}

// Read-modify-write under the exclusive lock. A damaged file is left for someone to look
// at: writing the change over it would silently throw away whatever it held.
ErrorCode Change(const std::function<Status(Catalogue&)>& edit) {
    // The folder is made before anything is opened in it. When it cannot be made, the errno that
    // failure left is answered.
    if (!paths::EnsureFolder(paths::SystemFolder()))
        return static_cast<ErrorCode>(errno);
    const std::string file = CatalogueFile();
    FileLock lock(file, FileLock::Mode::kExclusive);
    if (!lock.locked())
        return static_cast<ErrorCode>(errno != 0 ? errno : EIO);
    // The file is loaded only once the lock is held, so the edit sees the latest file and not one
    // another writer is about to replace.
    Result<Catalogue> current = Load();
    if (!current)
        return current.error();
    Catalogue catalogue = std::move(current).value();
    if (const Status s = edit(catalogue); !s)
        return s.error();
    if (!WriteFileAtomically(file, Serialize(catalogue)))
        return static_cast<ErrorCode>(errno);
    return 0;
}

}  // namespace

std::string CatalogueFile() {
    // A privileged program reads the machine's catalogue, never one its user points at.
    const char* folder = secure_getenv("VEXALON_SYSTEM_DIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/var/lib/vexalon";
    if (path.back() != '/')
        path += '/';
    return path + kFileName;
}

Result<Catalogue> Load() {
    std::string bytes;
    if (!ReadWholeFile(CatalogueFile(), bytes)) {
        // A missing file is not an error: the machine has simply not been changed yet.
        if (errno == ENOENT)
            return DefaultCatalogue();
        return Result<Catalogue>::Fail(static_cast<ErrorCode>(errno));
    }
    return Parse(bytes);
}

int EnumProtocols(ProtocolEntry* buffer, uint32_t* bufferLength, int* error) {
    if (bufferLength == nullptr)
        return Fail(error, kWsaEfault);
    const Result<Catalogue> catalogue = Load();
    if (!catalogue)
        return Fail(error, catalogue.error());
    // The size is counted in bytes, not entries: the default catalogue's 4 entries need 4 × 628 =
    // 2512 bytes.
    const size_t needed = catalogue->entries.size() * sizeof(ProtocolEntry);
    // A null buffer works as a size query: the caller learns the bytes needed and calls again.
    if (buffer == nullptr || *bufferLength < needed) {
        *bufferLength = static_cast<uint32_t>(needed);
        return Fail(error, kWsaEnobufs);
    }
    if (needed > 0)
        std::memcpy(buffer, catalogue->entries.data(), needed);
    return static_cast<int>(catalogue->entries.size());
}

int GetProviderPath(const ProviderGuid& providerId, char16_t* path, int* pathLength, int* error) {
    if (path == nullptr || pathLength == nullptr || *pathLength <= 0)
        return Fail(error, kWsaEfault);
    const Result<Catalogue> catalogue = Load();
    if (!catalogue)
        return Fail(error, catalogue.error());
    const ProviderRecord* provider = FindProvider(*catalogue, providerId);
    if (provider == nullptr)
        return Fail(error, kWsaEinval);
    const size_t length = provider->path.size();
    // The room must also hold the zero. A 10-character path with room 10 fails and asks for 11;
    // with room 11 it is copied, and the call answers 10.
    if (static_cast<size_t>(*pathLength) <= length) {
        *pathLength = static_cast<int>(length + 1);
        return Fail(error, kWsaEfault);
    }
    std::memcpy(path, provider->path.data(), length * sizeof(char16_t));
    path[length] = u'\0';
    *pathLength = static_cast<int>(length);
    return 0;
}

int InstallProvider(const ProviderGuid& providerId, std::u16string_view path,
                    const ProtocolEntry* entries, uint32_t count, int* error) {
    const ErrorCode result =
        Change([&](Catalogue& c) { return InstallEntries(c, providerId, path, entries, count); });
    return result == 0 ? 0 : Fail(error, result);
}

int WriteProviderOrder(const uint32_t* entryIds, uint32_t count) {
    return static_cast<int>(Change([&](Catalogue& c) { return WriteOrder(c, entryIds, count); }));
}

int DeinstallProvider(const ProviderGuid& providerId, int* error) {
    const ErrorCode result = Change([&](Catalogue& c) { return RemoveProvider(c, providerId); });
    return result == 0 ? 0 : Fail(error, result);
}

}  // namespace vx::catalogue
