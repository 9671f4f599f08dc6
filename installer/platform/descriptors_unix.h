#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

// Closes every descriptor from `first` on, in a child between fork and exec: a tool or the
// server must not hold the installer's pipes, locks or sockets.
inline void close_from(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, unsigned(first), ~0U, 0U) == 0)
        return;
#endif
    rlimit limit{};
    const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? int(std::min<rlim_t>(limit.rlim_cur, 65536))
                        : 4096;
    for (int fd = first; fd < top; ++fd)
        ::close(fd);
}
