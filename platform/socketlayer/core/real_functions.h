#pragma once

#include <stdio.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

struct __jmp_buf_tag;

// The C library's own socket and descriptor calls, looked up once behind the hooks of the
// preloaded layer. Any hook may run before the layer's constructor (another library's
// constructor can open a socket), so each one asks for the table through Real(), which
// loads it on first use.
namespace vx::socketlayer {

struct RealFunctions {
    int (*socket)(int, int, int);
    int (*close)(int);
    int (*fclose)(FILE*);
    int (*close_range)(unsigned, unsigned, int);
    void (*closefrom)(int);
    int (*dup)(int);
    int (*dup2)(int, int);
    int (*dup3)(int, int, int);
    int (*fcntl)(int, int, ...);
    int (*fcntl64)(int, int, ...);
    int (*connect)(int, const sockaddr*, socklen_t);
    int (*accept)(int, sockaddr*, socklen_t*);
    int (*accept4)(int, sockaddr*, socklen_t*, int);
    int (*bind)(int, const sockaddr*, socklen_t);
    int (*listen)(int, int);
    int (*shutdown)(int, int);
    int (*getsockopt)(int, int, int, void*, socklen_t*);
    int (*setsockopt)(int, int, int, const void*, socklen_t);
    int (*getpeername)(int, sockaddr*, socklen_t*);
    int (*getsockname)(int, sockaddr*, socklen_t*);
    ssize_t (*send)(int, const void*, size_t, int);
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*writev)(int, const iovec*, int);
    ssize_t (*sendmsg)(int, const msghdr*, int);
    ssize_t (*sendto)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    ssize_t (*recv)(int, void*, size_t, int);
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*readv)(int, const iovec*, int);
    ssize_t (*recvmsg)(int, msghdr*, int);
    ssize_t (*recvfrom)(int, void*, size_t, int, sockaddr*, socklen_t*);
    int (*sendmmsg)(int, mmsghdr*, unsigned, int);
    int (*recvmmsg)(int, mmsghdr*, unsigned, int, timespec*);
    ssize_t (*sendfile)(int, int, off_t*, size_t);
    ssize_t (*sendfile64)(int, int, off64_t*, size_t);
    ssize_t (*splice)(int, off64_t*, int, off64_t*, size_t, unsigned);
    ssize_t (*read_chk)(int, void*, size_t, size_t);
    ssize_t (*recv_chk)(int, void*, size_t, size_t, int);
    ssize_t (*recvfrom_chk)(int, void*, size_t, size_t, int, sockaddr*, socklen_t*);
    int (*select)(int, fd_set*, fd_set*, fd_set*, timeval*);
    // Jumps (the plain, BSD, signal-mask and checked forms), looked up before any signal
    // handler can need them: a handler cannot safely look a symbol up.
    void (*longjmp)(__jmp_buf_tag*, int);
    void (*bsd_longjmp)(__jmp_buf_tag*, int);
    void (*siglongjmp)(__jmp_buf_tag*, int);
    void (*longjmp_chk)(__jmp_buf_tag*, int);
};

const RealFunctions& Real();

}  // namespace vx::socketlayer
