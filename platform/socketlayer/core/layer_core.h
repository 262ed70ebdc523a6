#pragma once

#include "platform/catalogue/provider_interface.h"

// What the hooks share: the decision and start-up behind socket(), the mark of a thread
// running provider code, and error hand-back.
namespace vx::socketlayer {

// Set while a thread runs provider code (start-up, a procedure-table call): libc calls a
// provider makes then go straight to the C library, so a provider can never re-enter
// itself through the layer.
bool InsideProvider() noexcept;
// A jump out of a signal handler that interrupted provider code leaves that code for good
// (providers never jump themselves): the thread runs the program's code again, whose calls
// must reach the providers.
void LeaveProviderCode() noexcept;
class ProviderCall {
public:
    ProviderCall() noexcept;
    ~ProviderCall();
    ProviderCall(const ProviderCall&) = delete;
    ProviderCall& operator=(const ProviderCall&) = delete;
};

// The procedure table of a descriptor that is the layer's, for a call from the program.
inline const ProcTable* OwnTable(int fd) noexcept;

enum class Choice { kLibrary, kFailed, kProvider };
struct SocketChoice {
    Choice choice;
    const ProcTable* table;  // kProvider only
};
// Which provider serves a new socket of the program: none (the C library's socket), a
// failed provider start-up, or a provider's table, started once per catalogue entry.
SocketChoice ChooseProvider(int family, int type, int protocol);

// False in a child that shares the parent's memory (vfork, posix_spawn, clone with
// CLONE_VM): what such a child closes or duplicates is its own copy of the descriptors,
// and the table it would change is the parent's. True everywhere else.
bool MayChangeDescriptorTable() noexcept;
// Called once a process has descriptors bound to providers.
void NoteDescriptorTableOwner() noexcept;

// Sets errno from a number a provider returned and answers -1.
int FailWithSocketError(int socketError) noexcept;

// One diagnostic line: to the system log, and appended to the file that
// VEXALON_SOCKET_TRACE names when it is set (never in a privileged program).
void Report(const char* text) noexcept;

// The catalogue registers the base provider as %VEXALON_LIB_DIR%/libvxsocket.so. Where the
// environment names no folder, the layer expands it to the one this library was loaded
// from, so every provider of the process expands the path to the layer in use (through the
// up-call for expansion). Works the folder out at load, before the program's threads run.
void FindLibraryFolder() noexcept;

// The up-calls handed to every provider.
UpcallTable Upcalls();

}  // namespace vx::socketlayer

#include "platform/socketlayer/core/descriptor_table.h"

namespace vx::socketlayer {
inline const ProcTable* OwnTable(int fd) noexcept {
    const ProcTable* table = Descriptors().Lookup(fd);
    if (table == nullptr || InsideProvider())
        return nullptr;
    return table;
}
}  // namespace vx::socketlayer
