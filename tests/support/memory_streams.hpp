// In-memory byte streams for driving the engine without files.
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

class StringSink final : public ByteSink {
public:
    bool write(const char* data, std::size_t size) override {
        text.append(data, size);
        return true;
    }
    std::string text;
};

}  // namespace qel32::test
