// Byte sources and sinks: the engine reads and writes whole blocks through
// these, so one virtual call moves a block, never a byte.
#pragma once

#include <cstddef>

namespace qel32 {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills up to `size` bytes. Returns the count read, 0 at the end of the
    // data, or -1 when the read failed.
    virtual std::ptrdiff_t read(unsigned char* buffer, std::size_t size) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all `size` bytes or reports failure.
    virtual bool write(const char* data, std::size_t size) = 0;
};

}  // namespace qel32
