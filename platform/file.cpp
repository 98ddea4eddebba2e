#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qel32 {
namespace {

struct FileType {
    bool directory;
    bool regular;
    bool empty;
};

// The few system calls the tool needs, in both worlds. Files are always
// binary: line ends are written as CR LF by the tool itself.
#ifdef _WIN32
int open_for_reading(const wchar_t* name) { return ::_wopen(name, _O_RDONLY | _O_BINARY); }
int open_for_writing(const wchar_t* name) {
    return ::_wopen(name, _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long read_some(int fd, void* buffer, std::size_t size) {
    return ::_read(fd, buffer, size > INT_MAX ? INT_MAX : unsigned(size));
}
long write_some(int fd, const void* data, std::size_t size) {
    return ::_write(fd, data, size > INT_MAX ? INT_MAX : unsigned(size));
}
int close_file(int fd) { return ::_close(fd); }
bool empty_file(int fd) { return ::_chsize(fd, 0) == 0; }

// The 64-bit variant: the plain one's size is 32 bits and fails on inputs
// past 2 GiB.
bool type_of(int fd, FileType& type) {
    struct _stati64 st;
    if (::_fstati64(fd, &st) != 0) return false;
    type = {(st.st_mode & _S_IFDIR) != 0, (st.st_mode & _S_IFREG) != 0, st.st_size == 0};
    return true;
}
FileIdentity identity_of(int fd) {
    BY_HANDLE_FILE_INFORMATION info;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) return {};
    return {info.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}
#else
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
#endif

}  // namespace

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const long n = write_some(fd, data, size);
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
        const long n = read_some(fd_, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool InputFile::open(const NativeChar* name) {
    close();
    const int fd = open_for_reading(name);
    if (fd < 0) return false;
    FileType type;
    if (!type_of(fd, type) || type.directory) {
        close_file(fd);
        return false;
    }
    fd_ = fd;
    identity_ = identity_of(fd);
    return true;
}

void InputFile::close() {
    if (fd_ >= 0) close_file(fd_);
    fd_ = -1;
}

bool OutputFile::create(const NativeChar* name, const FileIdentity& input) {
    close();
    // Opened without truncation first, so the input is never emptied by
    // mistake: a repeated name, a link or a default name that equals it.
    const int fd = open_for_writing(name);
    if (fd < 0) return false;
    FileType type;
    // A file that is already empty is not truncated: on ext4 a truncation
    // makes the final close wait for the whole output to go to disk.
    if (!type_of(fd, type) || identity_of(fd).same_as(input) || (type.regular && !type.empty && !empty_file(fd))) {
        close_file(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const int result = close_file(fd_);
    fd_ = -1;
    return result == 0;
}

}  // namespace qel32
