// Files as raw descriptors: binary reads, writes that complete or fail.
#pragma once

#include <cstddef>

#include "convert/stream.hpp"
#include "platform/native.hpp"

namespace qel32 {

constexpr int kStandardOutput = 1;

// Writes every byte, resuming after short and interrupted writes.
bool write_all(int fd, const char* data, std::size_t size);

class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;

private:
    int fd_;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    bool write(const char* data, std::size_t size) override { return write_all(fd_, data, size); }

private:
    int fd_;
};

// Which file a descriptor refers to, whatever name reached it.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool known = false;
    bool same_as(const FileIdentity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    // Opens an existing file for binary reading; a directory counts as a
    // file that cannot be opened.
    bool open(const NativeChar* name);
    void close();
    int fd() const { return fd_; }
    const FileIdentity& identity() const { return identity_; }

private:
    int fd_ = -1;
    FileIdentity identity_;
};

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { close(); }

    // Creates or empties the file. False when that fails, and when the file
    // is the input itself: that one is left untouched.
    bool create(const NativeChar* name, const FileIdentity& input);
    // False when the system reports that data was lost at closing.
    bool close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace qel32
