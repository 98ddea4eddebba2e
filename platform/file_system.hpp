// The few system calls behind file.cpp, one set per system: file_posix.cpp
// or file_win32.cpp, whichever the build compiles. Files are always binary:
// the tool writes its CR LF line ends itself.
#pragma once

#include <cstddef>

#include "platform/file.hpp"
#include "platform/native.hpp"

namespace qel32::system {

struct FileType {
    bool directory;
    bool regular;
    bool empty;
};

// Descriptors, or -1; the system's errno on failure.
int open_for_reading(const NativeChar* name);
// Creates the file if needed; never truncates.
int open_for_writing(const NativeChar* name);
long read_some(int fd, void* buffer, std::size_t size);
long write_some(int fd, const void* data, std::size_t size);
int close_file(int fd);
bool empty_file(int fd);
bool type_of(int fd, FileType& type);
FileIdentity identity_of(int fd);

}  // namespace qel32::system
