#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.hpp"

namespace qel32::system {

int open_for_reading(const char* name) { return ::open(name, O_RDONLY); }
int open_for_writing(const char* name) { return ::open(name, O_WRONLY | O_CREAT, 0666); }
long read_some(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long write_some(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int close_file(int fd) { return ::close(fd); }
bool empty_file(int fd) { return ::ftruncate(fd, 0) == 0; }

bool type_of(int fd, FileType& type) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    type = {S_ISDIR(st.st_mode), S_ISREG(st.st_mode), st.st_size == 0};
    return true;
}

FileIdentity identity_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), true};
}

}  // namespace qel32::system
