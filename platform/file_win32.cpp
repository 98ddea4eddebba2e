#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/file_system.hpp"
#include "platform/handle_win32.hpp"
#include "platform/interrupt.hpp"

namespace qel32 {

bool is_terminal(int fd) {
    DWORD mode = 0;
    const auto handle = handle_of(fd);
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Only a disk file answers at once for sure: a pipe, the console and any
// other device may wait for ever.
bool can_stall(int fd) { return ::GetFileType(handle_of(fd)) != FILE_TYPE_DISK; }

// The screen buffer's width, where a line wraps, whatever the window shows.
std::size_t terminal_width(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const auto handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(handle, &info) || info.dwSize.X <= 0) return 0;
    return static_cast<std::size_t>(info.dwSize.X);
}

bool in_terminal_foreground(int) { return true; }

// No Windows path begins with "/": such an argument is always a format.
bool is_path_argument(const wchar_t*) { return false; }

// A console write that a selection holds, or a pipe's that waits for
// room, is cancelled by the interrupt handler (CancelSynchronousIo).
bool write_watching(int fd, const char* data, std::size_t size, const Stop* /*stop*/) {
    return write_all(fd, data, size);
}

namespace system {

int lock_failure_for_tests = 0;
void (*moment_for_tests)(const char*) = nullptr;

namespace {

int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    default: return EACCES;
    }
}

// An output, opened with the right to remove it through its own handle
// (remove_held) and denying others the right to write or remove it: a
// second run's open fails at once, and no other program writes into it
// meanwhile. A device, which cannot be removed, is opened for writing alone.
int open_output(const wchar_t* name, DWORD disposition) {
    HANDLE handle = ::CreateFileW(name, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        handle =
            ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(::GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(handle);
    return fd;
}

}  // namespace

// Denying others the right to write: the shared hold on an input, which a
// run that writes the file as its output refuses, and which refuses it.
int open_for_reading(const wchar_t* name) { return ::_wsopen(name, _O_RDONLY | _O_BINARY, _SH_DENYWR); }
int create_new(const wchar_t* name) { return open_output(name, CREATE_NEW); }
int open_for_writing(const wchar_t* name) { return open_output(name, OPEN_EXISTING); }
Hold hold_for_writing(int) { return Hold::kHeld; }
Hold hold_for_reading(int) { return Hold::kHeld; }
int duplicate(int fd) { return ::_dup(fd); }
// Line ends are already CR LF and input bytes are data: the C runtime must
// neither add a CR nor stop at 0x1A.
int binary_stream(int fd) {
    ::_setmode(fd, _O_BINARY);
    return fd;
}
long read_some(int fd, void* buffer, std::size_t size) {
    return ::_read(fd, buffer, size > INT_MAX ? INT_MAX : unsigned(size));
}
long write_some(int fd, const void* data, std::size_t size) {
    const long n = ::_write(fd, data, size > INT_MAX ? INT_MAX : unsigned(size));
    // A pipe fails a write only when its reader has gone.
    if (n < 0 && ::GetFileType(handle_of(fd)) == FILE_TYPE_PIPE) interrupt::end_as_broken_pipe();
    return n;
}
// A pipe in the mode that does not wait answers at once; a pause instead.
void wait_until_ready(int, bool, int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }
// No gathering write for files opened for buffered writes: the first part
// alone, and the caller comes back for the rest.
long write_some_parts(int fd, const SinkPart* parts, std::size_t /*count*/) {
    return write_some(fd, parts[0].data, parts[0].size);
}
// The offset goes with the read itself, so threads never race on a shared
// file pointer. The end of the file is a read of nothing, as with _read.
long read_at(int fd, void* buffer, std::size_t size, unsigned long long offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto handle = handle_of(fd);
    if (::ReadFile(handle, buffer, size > INT_MAX ? INT_MAX : DWORD(size), &got, &at)) return long(got);
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
}
int close_file(int fd) { return ::_close(fd); }
// Marked through the handle, the file goes at its last close, and no one
// can open it meanwhile. Without a handle, by its name.
bool remove_held(int fd, const wchar_t* name) {
    if (fd < 0) return ::_wremove(name) == 0;
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(handle_of(fd), FileDispositionInfo, &remove, sizeof remove) != 0;
}
bool empty_file(int fd) { return ::_chsize(fd, 0) == 0; }

// The 64-bit variants: the plain ones are 32 bits and fail on inputs past
// 2 GiB.
bool type_of(int fd, FileType& type) {
    struct _stati64 st;
    if (::_fstati64(fd, &st) != 0) return false;
    type = {(st.st_mode & _S_IFDIR) != 0, (st.st_mode & _S_IFREG) != 0, static_cast<unsigned long long>(st.st_size)};
    return true;
}

long long position_of(int fd) { return ::_lseeki64(fd, 0, SEEK_CUR); }

bool seeks(int fd) {
    struct _stati64 st;
    return ::_fstati64(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

long long end_of(int fd) {
    const long long at = ::_lseeki64(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    const long long end = ::_lseeki64(fd, 0, SEEK_END);
    if (::_lseeki64(fd, at, SEEK_SET) != at) return -1;
    return end;
}

bool move_ahead(int fd, unsigned long long bytes) {
    return bytes <= LLONG_MAX && ::_lseeki64(fd, static_cast<long long>(bytes), SEEK_CUR) >= 0;
}

FileIdentity identity_of(int fd) {
    const auto handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info))
        return {info.dwVolumeSerialNumber,
                (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
    // Some handles inherited as standard streams (Wine's, made from Unix
    // descriptors) answer only this, with no volume.
    FILE_ID_INFO id;
    if (!::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) return {};
    unsigned long long number = 0;
    std::memcpy(&number, id.FileId.Identifier, sizeof number);
    return {id.VolumeSerialNumber, number, true};
}

FileIdentity identity_of_name(const wchar_t* name) {
    // No access asked: the file is looked at, not opened for reading, so
    // no share mode refuses it. A folder opens only with backup semantics.
    const HANDLE handle = ::CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return {};
    return {info.dwVolumeSerialNumber,
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

}  // namespace system
}  // namespace qel32
