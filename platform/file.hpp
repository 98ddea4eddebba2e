// Files as raw descriptors: binary reads, writes that complete or fail.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/stop.hpp"
#include "engine/stream.hpp"
#include "platform/native.hpp"

namespace qel32 {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Writes every byte, resuming after short and interrupted writes, and
// waiting for a descriptor set not to block (EAGAIN) until it takes more.
// Once `stop` is requested an interrupted or waiting write gives up, and
// one cut short fails.
bool write_all(int fd, const char* data, std::size_t size, const Stop* stop = nullptr);
// The same for the parts' bytes in order, as few system calls as the system
// allows: one for all of them where it can gather.
bool write_all_parts(int fd, const SinkPart* parts, std::size_t count, const Stop* stop = nullptr);

// A terminal (a console on Windows).
bool is_terminal(int fd);
// Anything but a regular file, a block device or a device that never waits
// (/dev/null, /dev/zero, ...): a pipe, socket, terminal or other device,
// whose reads and writes can wait without end, so only the thread that
// interrupts reach may make them.
bool can_stall(int fd);
// The columns of the terminal at `fd`, asked anew at each call since its
// window may be resized; 0 when it is no terminal or does not say.
std::size_t terminal_width(int fd);
// Whether this process is in the foreground of the terminal at `fd`: a job
// in the background leaves the terminal to the one in front of it. Always on
// Windows, whose console has no background jobs.
bool in_terminal_foreground(int fd);
// Writes a short text (a message, the progress line) where a write may be
// held without end: a full pipe, a terminal stopped with Ctrl-S, a full
// console. Waits for room a moment at a time and writes no more than fits,
// so that once an interrupt has come (`stop`) it gives up within a moment,
// even when the interrupt came just before the wait. Other stops do not end
// it: a run whose output failed still says so.
bool write_watching(int fd, const char* data, std::size_t size, const Stop* stop);

// An argument that begins with "/" but is a path: it holds another "/"
// after its second character, whether or not anything goes by that name, so
// that a mistyped path is reported as a file that cannot be opened. "//w",
// "/h16" and "/" stay formats. Never on Windows, where no path begins with
// "/".
bool is_path_argument(const NativeChar* arg);

// Reads until the end, waiting for a descriptor set not to block. A read
// that an interrupt or another stop cuts short fails; `stop` says why.
// `at_offsets`: a regular file read from its start and by nobody else, so
// threads may read it at offsets (see InputFile::reads_at_offsets).
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd, const Stop* stop = nullptr, bool at_offsets = false)
        : fd_(fd), stop_(stop), at_offsets_(at_offsets) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;
    bool reads_at_offsets() const override { return at_offsets_; }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override;

private:
    int fd_;
    const Stop* stop_;
    bool at_offsets_;
};

// Writes as write_all: a write that a stop cuts short fails, and `stop`
// says why.
class FileSink final : public ByteSink {
public:
    explicit FileSink(int fd, const Stop* stop = nullptr) : fd_(fd), stop_(stop) {}
    bool write(const char* data, std::size_t size) override { return write_all(fd_, data, size, stop_); }
    bool write_parts(const SinkPart* parts, std::size_t count) override {
        return write_all_parts(fd_, parts, count, stop_);
    }

private:
    int fd_;
    const Stop* stop_;
};

// Which file a descriptor refers to, whatever name reached it. A device of
// 0 is one the system could not tell: the file number alone then decides,
// so that a doubt refuses an output rather than overwrites the input.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool known = false;
    bool same_as(const FileIdentity& other) const {
        return known && other.known && (device == other.device || device == 0 || other.device == 0) &&
               inode == other.inode;
    }
    // Known on both sides to be one file: a doubt leaves a file alone.
    bool surely_same_as(const FileIdentity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

// Standard output, binary, for an output of its own: -1 when it is closed
// or is the input itself.
int standard_output_apart_from(const FileIdentity& input);

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    // Opens an existing file for binary reading; a directory counts as a
    // file that cannot be opened.
    bool open(const NativeChar* name);
    // Standard input, binary, from where it stands; false when it is closed
    // or a directory.
    bool open_standard_input();
    void close();
    int fd() const { return fd_; }
    const FileIdentity& identity() const { return identity_; }
    // The bytes still to read, when the input is a regular file.
    std::optional<std::uint64_t> bytes_left() const;
    // The same, also for a block device: an input with a size, which
    // --skip=-N counts back from.
    std::optional<std::uint64_t> bytes_to_end() const;
    // A regular file this object opened: read from its start, and its read
    // position is seen by no one else, so it may be read at offsets instead.
    // Standard input is read in sequence, so that it is left where a reader
    // in sequence leaves it for whoever reads it next.
    bool reads_at_offsets() const;
    // Moves a file read in sequence `bytes` on where its position can move
    // (a regular file or a block device), so the bytes passed are never
    // read; false, with nothing moved, elsewhere.
    bool skip(std::uint64_t bytes);

private:
    bool adopt(int fd, bool owned);

    int fd_ = -1;
    bool owned_ = false;
    FileIdentity identity_;
};

// The one output protocol of both directions. A regular file is held
// before anything is written or emptied, for as long as the object lives,
// so that no two runs ever write one output and no run reads an output
// that another still writes (InputFile::open takes the shared hold). It is
// removed or emptied only while held, and only while its name still leads
// to the file opened. Standard output and devices are written in place and
// left as they are.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A temporary file never stays; an output written in place does.
    ~OutputFile();

    // Written in place: the file is created or emptied. False, with the
    // file left as it was, when that fails, when it is the input itself, and
    // when another run holds it. `name` must outlive the object.
    bool create(const NativeChar* name, const FileIdentity& input);
    // Whole or not at all: a regular file (a link's target) is written
    // under a temporary name beside it and put in its place by commit(),
    // with its permissions; a name that is absent is held by an empty file
    // until then. Devices and FIFOs are written in place. False as for
    // create(), with nothing created or changed.
    bool replace(const NativeChar* name, const FileIdentity& input);
    // Standard output, binary, left as it is. False when it is closed or is
    // the input file itself.
    bool use_standard_output(const FileIdentity& input);
    int fd() const { return fd_; }
    // The last close of what was written; the hold stays. False when the
    // system reports that data was lost.
    bool close();
    // After close(), for a replaced output: unless an interrupt has come
    // (the last look before the rename), the temporary file takes the
    // output's place. False, with the output as it was and the temporary
    // file gone, when it has or the rename fails. True for one written in
    // place.
    bool commit(const Stop& stop);
    // After an interrupt or a failure, before or after close(): a file this
    // object created is removed, a regular file it emptied is emptied
    // again, a temporary file is removed; nothing once committed.
    void abandon();

private:
    struct Held;
    bool take(const NativeChar* name, const FileIdentity& input, Held& held);
    bool open_temporary();
    void release();

    int fd_ = -1;
    bool owned_ = false;
    // The output's name (or the link's target) and the descriptor that
    // holds it, also past close(); -1 for standard output and devices.
    std::basic_string<NativeChar> name_;
    int held_ = -1;
    FileIdentity identity_;
    bool created_ = false;  // by this object: it may remove it
    bool emptied_ = false;  // written in place: it may empty it again
    // A replaced output's temporary file and its hold; empty once committed.
    std::basic_string<NativeChar> temporary_;
    int temporary_held_ = -1;
    FileIdentity temporary_identity_;
};

}  // namespace qel32
