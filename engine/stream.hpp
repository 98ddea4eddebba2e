// Byte sources and sinks: the engine reads and writes whole blocks through
// these, so one virtual call moves a block, never a byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel32 {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to `size` bytes. Returns the count read, 0 at the end of the
    // data, or -1 when the read failed.
    virtual std::ptrdiff_t read(unsigned char* buffer, std::size_t size) = 0;
    // Whether read_at works: then several threads may read at once, each
    // its own block, without queuing for the next one.
    virtual bool reads_at_offsets() const { return false; }
    // As read, but `offset` bytes past where the source began, and safe to
    // call from several threads at once. Only called on a source that
    // reads_at_offsets; such a source is read by read_at alone.
    virtual std::ptrdiff_t read_at(unsigned char* /*buffer*/, std::size_t /*size*/, std::uint64_t /*offset*/) {
        return -1;
    }
};

// A run of bytes that one write takes along with others.
struct SinkPart {
    const char* data;
    std::size_t size;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all `size` bytes or reports failure.
    virtual bool write(const char* data, std::size_t size) = 0;
    // Writes the parts' bytes in order, all or failure, as one write of
    // them would. A file takes them in one system call where it can, which
    // costs far less than one per part; this default writes part by part
    // and stops at the first that fails.
    virtual bool write_parts(const SinkPart* parts, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (!write(parts[i].data, parts[i].size)) return false;
        return true;
    }
};

}  // namespace qel32
