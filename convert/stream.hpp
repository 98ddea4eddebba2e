// Byte sources and sinks: the engine reads and writes whole blocks through
// these, so one virtual call moves a block, never a byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// Serves a byte string in chunks of at most `chunk` bytes, to exercise
// refills at every boundary.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data, std::size_t chunk = static_cast<std::size_t>(-1))
        : data_(data), chunk_(chunk == 0 ? 1 : chunk) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;

private:
    std::string_view data_;
    std::size_t chunk_;
};

class StringSink final : public ByteSink {
public:
    bool write(const char* data, std::size_t size) override {
        text.append(data, size);
        return true;
    }
    std::string text;
};

}  // namespace qel32
