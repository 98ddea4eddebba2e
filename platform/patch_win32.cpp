#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/handle_win32.hpp"
#include "platform/patch_system.hpp"

namespace qel32::system {

// Denying others the right to write, as every output is held.
int open_existing_for_writing(const wchar_t* name) { return ::_wsopen(name, _O_WRONLY | _O_BINARY, _SH_DENYWR); }

// The offset goes with the write itself; past the end the file grows, the
// gap read as zeros.
long write_at(int fd, const void* data, std::size_t size, unsigned long long offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (::WriteFile(handle_of(fd), data, size > INT_MAX ? INT_MAX : DWORD(size), &put, &at)) return long(put);
    errno = ::GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
    return -1;
}

bool set_size(int fd, unsigned long long size) {
    const HANDLE handle = handle_of(fd);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    return size <= LLONG_MAX && ::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
}

// The new end takes its clusters at once, so a full disk fails here.
bool reserve_size(int fd, unsigned long long /*from*/, unsigned long long size) { return set_size(fd, size); }

}  // namespace qel32::system
