#include "platform/file.hpp"

#include <cerrno>

#include "platform/file_system.hpp"

namespace qel32 {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const long n = system::write_some(fd, data, size);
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
        const long n = system::read_some(fd_, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool InputFile::open(const NativeChar* name) {
    close();
    const int fd = system::open_for_reading(name);
    if (fd < 0) return false;
    system::FileType type;
    if (!system::type_of(fd, type) || type.directory) {
        system::close_file(fd);
        return false;
    }
    fd_ = fd;
    identity_ = system::identity_of(fd);
    return true;
}

void InputFile::close() {
    if (fd_ >= 0) system::close_file(fd_);
    fd_ = -1;
}

bool OutputFile::create(const NativeChar* name, const FileIdentity& input) {
    close();
    // Opened without truncation first, so the input is never emptied by
    // mistake: a repeated name, a link or a default name that equals it.
    const int fd = system::open_for_writing(name);
    if (fd < 0) return false;
    system::FileType type;
    // A file that is already empty is not truncated: on ext4 a truncation
    // makes the final close wait for the whole output to go to disk.
    if (!system::type_of(fd, type) || system::identity_of(fd).same_as(input) ||
        (type.regular && !type.empty && !system::empty_file(fd))) {
        system::close_file(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const int result = system::close_file(fd_);
    fd_ = -1;
    return result == 0;
}

}  // namespace qel32
