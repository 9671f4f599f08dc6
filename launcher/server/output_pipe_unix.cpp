#include "launcher/server/output_pipe.h"

#include "core/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

struct OutputPipe::Native {
    int read_fd = -1;
    int write_fd = -1;
    // A second pipe whose only job is to wake poll() when the reader is asked to stop.
    int wake[2] = {-1, -1};
    bool stopped = false;
};

namespace {

bool make_pipe(int (&ends)[2], int flags)
{
#if defined(__linux__)
    // Atomically close-on-exec: a program another thread starts meanwhile cannot inherit it.
    return ::pipe2(ends, O_CLOEXEC | flags) == 0;
#else
    // macOS has no pipe2; the launcher starts its children from the UI thread, as this runs.
    if (::pipe(ends) != 0)
        return false;
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        if (flags & O_NONBLOCK)
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
#endif
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

OutputPipe::OutputPipe() : native_(std::make_unique<Native>())
{
    // Both ends close-on-exec: the child gets the writing end through dup2, which clears the
    // flag on its copy only, so no other program the launcher starts inherits either end.
    int ends[2];
    if (!make_pipe(ends, 0))
        throw VelmoraError(QStringLiteral("cannot create the output pipe"));
    native_->read_fd = ends[0];
    native_->write_fd = ends[1];
    if (!make_pipe(native_->wake, O_NONBLOCK))
        native_->wake[0] = native_->wake[1] = -1;
}

OutputPipe::~OutputPipe()
{
    close_fd(native_->read_fd);
    close_fd(native_->write_fd);
    close_fd(native_->wake[0]);
    close_fd(native_->wake[1]);
}

std::intptr_t OutputPipe::write_end() const
{
    return native_->write_fd;
}

void OutputPipe::close_write_end()
{
    close_fd(native_->write_fd);
}

OutputPipe::Read OutputPipe::read(char* data, qsizetype capacity, qsizetype& count)
{
    count = 0;
    while (!native_->stopped) {
        pollfd watched[2] = {{native_->read_fd, POLLIN, 0}, {native_->wake[0], POLLIN, 0}};
        const int ready = ::poll(watched, native_->wake[0] >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Read::Failed;
        }
        native_->stopped = watched[1].revents != 0;
        if (native_->stopped && watched[0].revents == 0)
            break;
        const ssize_t n = ::read(native_->read_fd, data, size_t(capacity));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return Read::Failed;
        if (n == 0)
            return Read::End;
        count = n;
        return Read::Data;
    }
    return Read::Stopped;
}

void OutputPipe::stop()
{
    if (native_->wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(native_->wake[1], &byte, 1);
    }
}
