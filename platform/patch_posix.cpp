#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/patch_system.hpp"

namespace qel32::system {

int open_existing_for_writing(const char* name) {
    // A file-size limit is a failed write, told and cleaned up, not the
    // process's end.
    ::signal(SIGXFSZ, SIG_IGN);
    const int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

long write_at(int fd, const void* data, std::size_t size, unsigned long long offset) {
    if (offset > LLONG_MAX) {
        errno = EFBIG;
        return -1;
    }
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

bool reserve_size(int fd, unsigned long long from, unsigned long long size) {
    if (size > LLONG_MAX) return false;
    const int failed = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(size - from));
    if (failed == EOPNOTSUPP || failed == EINVAL) return true;
    errno = failed;
    return failed == 0;
}

bool set_size(int fd, unsigned long long size) {
    return size <= LLONG_MAX && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

}  // namespace qel32::system
