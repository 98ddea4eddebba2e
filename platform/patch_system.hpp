// The calls behind PatchedFile that differ between systems: patch_posix.cpp
// or patch_win32.cpp.
#pragma once

#include <cstddef>

#include "platform/native.hpp"

namespace qel32::system {

// An existing file opened for writing, never created or truncated; a FIFO
// without a reader fails at once rather than waits. -1 with the system's
// errno on failure (ENOENT when nothing has the name).
int open_existing_for_writing(const NativeChar* name);
// Writes at `offset` from the file's start, past its end too.
long write_at(int fd, const void* data, std::size_t size, unsigned long long offset);
// Grows the file from `from` to `size` bytes with their space taken, where
// the file system can; true where it cannot, since the writes then grow it.
bool reserve_size(int fd, unsigned long long from, unsigned long long size);
bool set_size(int fd, unsigned long long size);

}  // namespace qel32::system
