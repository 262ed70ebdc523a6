#pragma once

#include <string>

// What code running inside other people's programs may trust when such a program runs with
// more privilege than the user who started it (set-user-ID or set-group-ID, file
// capabilities). Such a program gets its environment from that user: every folder named
// there is ignored (secure_getenv), and every file that decides what code runs in it must
// be beyond that user's reach.
namespace vx::privileged {

// True when the process runs with privileges its user does not have (AT_SECURE).
bool RunsPrivileged();

// Whether a file may decide what a privileged process runs: a regular file owned by root,
// writable neither by its group nor by others, in a folder of the same kind (so nobody else
// can put another file in its place). On false, `why` says what is wrong.
bool TrustedForPrivilegedUse(const std::string& path, std::string& why);

}  // namespace vx::privileged
