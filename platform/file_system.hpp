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
    unsigned long long size;
};

// Descriptors, or -1; the system's errno on failure.
int open_for_reading(const NativeChar* name);
// A new file: fails with EEXIST when one is there.
int create_new(const NativeChar* name);
// An existing file, never truncated.
int open_for_writing(const NativeChar* name);
// Both opens refuse a second writer on Windows, through the share mode;
// on Linux this takes the hold, a lock that another run's attempt fails
// on at once. False when another run holds the file.
bool hold_for_writing(int fd);
// A second descriptor for the same open file, or -1.
int duplicate(int fd);
// Standard input or output switched to binary where the system has a text
// mode; the descriptor itself.
int binary_stream(int fd);
long read_some(int fd, void* buffer, std::size_t size);
// Reads at `offset` from the file's start; may run on several threads at
// once. Where the read position is left is unspecified.
long read_at(int fd, void* buffer, std::size_t size, unsigned long long offset);
long write_some(int fd, const void* data, std::size_t size);
// Waits until `fd` can be read (or written) without waiting, at most
// `milliseconds`; a signal may end the wait sooner. For descriptors set not
// to block, which answer EAGAIN rather than wait.
void wait_until_ready(int fd, bool writing, int milliseconds);
// Writes from the parts in order, as much as one call takes: it may stop
// anywhere, also before the last part. The first part is never empty.
long write_some_parts(int fd, const SinkPart* parts, std::size_t count);
int close_file(int fd);
bool remove_file(const NativeChar* name);
bool empty_file(int fd);
bool type_of(int fd, FileType& type);
// The read position, or -1 where there is none (pipes, terminals).
long long position_of(int fd);
// A regular file or a block device: a read position that can be moved.
bool seeks(int fd);
// Where such a file ends, its read position left as it was; -1 when that
// cannot be told.
long long end_of(int fd);
// Moves the read position `bytes` on; false, with nothing moved, when it
// cannot.
bool move_ahead(int fd, unsigned long long bytes);
FileIdentity identity_of(int fd);
// The file `name` leads to now; not known when there is none.
FileIdentity identity_of_name(const NativeChar* name);

}  // namespace qel32::system
