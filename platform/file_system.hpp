// The few system calls behind file.cpp, one set per system: file_posix.cpp
// or file_win32.cpp, whichever the build compiles. Files are always binary:
// the tool writes its CR LF line ends itself.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.hpp"
#include "platform/native.hpp"

namespace qel32::system {

struct FileType {
    bool directory;
    bool regular;
    unsigned long long size;
};

// Descriptors, or -1; the system's errno on failure.
// An input. On Windows it is opened denying others the right to write, which
// is also its hold (see hold_for_reading).
int open_for_reading(const NativeChar* name);
// A new file: fails with EEXIST when one is there.
int create_new(const NativeChar* name);
// An existing file, never truncated.
int open_for_writing(const NativeChar* name);

// What taking a hold came to.
enum class Hold {
    kHeld,
    kTaken,    // another run holds the file
    kNoLocks,  // the file system has no locks (ENOLCK, EOPNOTSUPP): the run goes on without
};
// The hold on an output: a lock that another run's hold, for writing or
// reading, fails on at once. On Windows the share modes of the opens are
// the hold, so this is always kHeld there.
Hold hold_for_writing(int fd);
// The shared hold on an input: kTaken while another run holds the file as
// its output. Any number of readers share it.
Hold hold_for_reading(int fd);
// The test build's seams (tests/interrupt_at.cpp), which the tool leaves
// as they are: when not 0, every hold fails with this errno, as on a file
// system without locks;
extern int lock_failure_for_tests;
// when set, called at the protocol's named moments that lie inside the
// platform ("removing", just before an output or a temporary file is
// removed or emptied; "renaming", just before the last look for an
// interrupt ahead of the rename).
extern void (*moment_for_tests)(const char* moment);

// Removes the file that `fd` holds and `name` leads to, without giving up
// the hold first: on Linux the name is unlinked, on Windows the open file is
// marked to go at its last close.
bool remove_held(int fd, const NativeChar* name);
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
