#pragma once

// Socket error numbers travel through the providers; the program gets errno back. The
// numbering folds a few errno values together (EPIPE and ECONNRESET, ...), so the base
// provider remembers, per thread, the errno behind the last number it produced: when that
// number comes back up unchanged, the program sees the exact errno the kernel gave.
namespace vx::socketlayer {

// Called by the base provider: maps `err` and remembers it. Answers the socket number.
int RememberErrno(int err, int socketError);
// Forgets the remembered errno: a new call from the program starts.
void ForgetErrno() noexcept;
// The errno to hand the program for a number that came back from a provider.
int ErrnoForSocketError(int socketError);

}  // namespace vx::socketlayer
