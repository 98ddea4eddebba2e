#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_system.hpp"

namespace qel32 {

bool is_terminal(int fd) { return ::isatty(fd) != 0; }

bool can_stall(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return true;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return false;
    if (!S_ISCHR(st.st_mode)) return true;
    // Linux's memory devices null, zero, full, random and urandom answer at
    // once; any other device (a terminal, /dev/kmsg) may wait for ever.
    const unsigned minor_number = minor(st.st_rdev);
    return major(st.st_rdev) != 1 ||
           (minor_number != 3 && minor_number != 5 && minor_number != 7 && minor_number != 8 && minor_number != 9);
}

std::size_t terminal_width(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// -1 for a terminal that is not this session's: then it has no foreground
// this process could be in.
bool in_terminal_foreground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

bool write_watching(int fd, const char* data, std::size_t size, const Stop* stop) {
    while (size > 0) {
        if (stop != nullptr && stop->interrupted()) return false;
        pollfd ready{fd, POLLOUT, 0};
        const int n = ::poll(&ready, 1, 50);
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        if ((ready.revents & POLLNVAL) != 0) return false;
        // A pipe with no reader left says POLLERR: the write ends the
        // process by SIGPIPE, as any filter's.
        if ((ready.revents & (POLLOUT | POLLERR)) == 0) return false;  // hung up
        // No more than a pipe that has room takes whole, so that the write
        // itself never waits.
        const long written = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
        if (written < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (written <= 0) continue;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool is_path_argument(const char* arg) {
    return arg[0] == '/' && arg[1] != '\0' && std::strchr(arg + 2, '/') != nullptr;
}

namespace system {

int lock_failure_for_tests = 0;
void (*moment_for_tests)(const char*) = nullptr;

int open_for_reading(const char* name) { return ::open(name, O_RDONLY); }
int create_new(const char* name) { return ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0666); }
int open_for_writing(const char* name) { return ::open(name, O_WRONLY); }
namespace {

// flock, not fcntl: its lock belongs to the open file, so it stays while
// the duplicate does, and a close of another descriptor cannot drop it.
Hold lock(int fd, int how) {
    if (lock_failure_for_tests != 0) errno = lock_failure_for_tests;
    else if (::flock(fd, how | LOCK_NB) == 0) return Hold::kHeld;
    // Anything but a lock already taken (ENOLCK on NFS without its lock
    // daemon, EOPNOTSUPP on some FUSE file systems) is a file system that
    // holds nothing for anyone: the run goes on without.
    return errno == EWOULDBLOCK ? Hold::kTaken : Hold::kNoLocks;
}

}  // namespace

Hold hold_for_writing(int fd) { return lock(fd, LOCK_EX); }
Hold hold_for_reading(int fd) { return lock(fd, LOCK_SH); }
int duplicate(int fd) { return ::dup(fd); }
int binary_stream(int fd) { return fd; }
long read_some(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long read_at(int fd, void* buffer, std::size_t size, unsigned long long offset) {
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}
long write_some(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
void wait_until_ready(int fd, bool writing, int milliseconds) {
    pollfd ready{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    ::poll(&ready, 1, milliseconds);
}
long write_some_parts(int fd, const SinkPart* parts, std::size_t count) {
    // The least IOV_MAX that POSIX allows, on the stack; more parts go with
    // the next call.
    constexpr std::size_t kMaxParts = 16;
    iovec vectors[kMaxParts];
    const std::size_t n = std::min(count, kMaxParts);
    for (std::size_t i = 0; i < n; ++i) vectors[i] = {const_cast<char*>(parts[i].data), parts[i].size};
    return ::writev(fd, vectors, static_cast<int>(n));
}
int close_file(int fd) { return ::close(fd); }
bool remove_held(int, const char* name) { return ::unlink(name) == 0; }
bool empty_file(int fd) { return ::ftruncate(fd, 0) == 0; }

bool type_of(int fd, FileType& type) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    type = {S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<unsigned long long>(st.st_size)};
    return true;
}

long long position_of(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool seeks(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

// A block device's size shows only as where its end is.
long long end_of(int fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (::lseek(fd, at, SEEK_SET) != at) return -1;
    return end;
}

// A block device refuses a position past its end; the caller then reads
// up to it.
bool move_ahead(int fd, unsigned long long bytes) {
    return bytes <= LLONG_MAX && ::lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) >= 0;
}

FileIdentity identity_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), true};
}

FileIdentity identity_of_name(const char* name) {
    struct stat st;
    if (::stat(name, &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), true};
}

}  // namespace system
}  // namespace qel32
