#include "platform/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel32 {
namespace {

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), true};
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::ptrdiff_t FileSource::read(unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool InputFile::open(const char* name) {
    close();
    const int fd = ::open(name, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    identity_ = identity_of(st);
    return true;
}

void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

OutputFile::Created OutputFile::create(const char* name, const FileIdentity& input) {
    close();
    // Opened without truncation first, so the input is never emptied by
    // mistake: a repeated name, a link or a default name that equals it.
    const int fd = ::open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return Created::kFailed;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Created::kFailed;
    }
    if (identity_of(st).same_as(input)) {
        ::close(fd);
        return Created::kSameAsInput;
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return Created::kFailed;
    }
    fd_ = fd;
    return Created::kYes;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}

}  // namespace qel32
