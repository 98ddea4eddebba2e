// In-memory byte streams for driving the engine without files, and the
// failing ones its error paths need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/stream.hpp"

namespace qel32::test {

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

// Serves its bytes, then reports a failed read instead of the end.
class FailingSource final : public ByteSource {
public:
    explicit FailingSource(std::string_view data) : data_(data) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;

private:
    std::string_view data_;
};

// Serves kSize bytes of 0x5A in whole buffers, counting what it handed out.
class CountingSource final : public ByteSource {
public:
    static constexpr std::size_t kSize = std::size_t{64} * 1024 * 1024;
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;
    std::size_t total = 0;
};

class StringSink final : public ByteSink {
public:
    bool write(const char* data, std::size_t size) override {
        text.append(data, size);
        return true;
    }
    std::string text;
};

// Takes everything and keeps only the count.
class NullSink final : public ByteSink {
public:
    bool write(const char*, std::size_t size) override {
        written += size;
        return true;
    }
    std::size_t written = 0;
};

// Refuses every write, as a full disk does.
class FullSink final : public ByteSink {
public:
    bool write(const char*, std::size_t) override {
        ++writes;
        return false;
    }
    int writes = 0;
};

}  // namespace qel32::test
