#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>

#include "platform/file_system.hpp"

namespace qel32::system {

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

}  // namespace qel32::system
