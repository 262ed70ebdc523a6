/*
 * Looks up, once per process, the C library's definitions of every hooked call and keeps them in
 * one table. The lookup uses dlsym with RTLD_NEXT, so a hook that calls through the table reaches
 * the library behind the layer, not itself. Real() is the only way to reach the table. Its first
 * callers run LoadRealFunctions through pthread_once, and later callers see the finished table
 * through the acquire load of g_loaded. A symbol no library defines leaves its entry null, except
 * fcntl64 and sendfile64, which fall back to their plain forms.
 */
#include "platform/socketlayer/core/real_functions.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace vx::socketlayer {

namespace {

// constinit makes this table static initialisation, so every entry is null before any constructor
// runs, even if a hook is reached from another library's constructor.
constinit RealFunctions g_real{};
// Becomes true only once loading has finished, and lets callers skip pthread_once after that.
constinit std::atomic<bool> g_loaded{false};
pthread_once_t g_once = PTHREAD_ONCE_INIT;

template <class F>
void Find(F& slot, const char* name) {
    // RTLD_NEXT searches only the objects loaded after this one, which skips the layer's own
    // exported hook of the same name.
    slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void LoadRealFunctions() {
    Find(g_real.socket, "socket");
    Find(g_real.close, "close");
    Find(g_real.fclose, "fclose");
    Find(g_real.close_range, "close_range");
    Find(g_real.closefrom, "closefrom");
    Find(g_real.dup, "dup");
    Find(g_real.dup2, "dup2");
    Find(g_real.dup3, "dup3");
    Find(g_real.fcntl, "fcntl");
    Find(g_real.fcntl64, "fcntl64");
    // A C library that exports no separate fcntl64 gets its fcntl used in that slot.
    if (g_real.fcntl64 == nullptr)
        g_real.fcntl64 = g_real.fcntl;
    Find(g_real.connect, "connect");
    Find(g_real.accept, "accept");
    Find(g_real.accept4, "accept4");
    Find(g_real.bind, "bind");
    Find(g_real.listen, "listen");
    Find(g_real.shutdown, "shutdown");
    Find(g_real.getsockopt, "getsockopt");
    Find(g_real.setsockopt, "setsockopt");
    Find(g_real.getpeername, "getpeername");
    Find(g_real.getsockname, "getsockname");
    Find(g_real.send, "send");
    Find(g_real.write, "write");
    Find(g_real.writev, "writev");
    Find(g_real.sendmsg, "sendmsg");
    Find(g_real.sendto, "sendto");
    Find(g_real.recv, "recv");
    Find(g_real.read, "read");
    Find(g_real.readv, "readv");
    Find(g_real.recvmsg, "recvmsg");
    Find(g_real.recvfrom, "recvfrom");
    Find(g_real.sendmmsg, "sendmmsg");
    Find(g_real.recvmmsg, "recvmmsg");
    Find(g_real.sendfile, "sendfile");
    Find(g_real.sendfile64, "sendfile64");
    // The cast only changes the declared offset pointer type, so that sendfile can fill the
    // sendfile64 slot.
    if (g_real.sendfile64 == nullptr)
        g_real.sendfile64 = reinterpret_cast<decltype(g_real.sendfile64)>(g_real.sendfile);
    Find(g_real.splice, "splice");
    Find(g_real.read_chk, "__read_chk");
    Find(g_real.recv_chk, "__recv_chk");
    Find(g_real.recvfrom_chk, "__recvfrom_chk");
    Find(g_real.select, "select");
    Find(g_real.longjmp, "longjmp");
    Find(g_real.bsd_longjmp, "_longjmp");
    Find(g_real.siglongjmp, "siglongjmp");
    Find(g_real.longjmp_chk, "__longjmp_chk");
    // This store is released last, after every slot is written, so a thread whose acquire load in
    // Real() reads true also sees the whole table.
    g_loaded.store(true, std::memory_order_release);
}

}  // namespace

// Until loading ends, concurrent callers all enter pthread_once, which holds them until the single
// loading run returns; after that only the atomic load is paid.
const RealFunctions& Real() {
    if (!g_loaded.load(std::memory_order_acquire))
        pthread_once(&g_once, LoadRealFunctions);
    return g_real;
}

}  // namespace vx::socketlayer
