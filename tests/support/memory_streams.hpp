// In-memory byte streams for driving the engine without files, and the
// failing ones its error paths need.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/stream.hpp"

namespace qel32::test {

// How a test source serves its bytes: in sequence, as a pipe or standard
// input does, or also at offsets, to several threads at once, as a file the
// tool opened itself does.
enum class Reading { kInSequence, kAtOffsets };

// Serves a byte string in chunks of at most `chunk` bytes, to exercise
// refills at every boundary; reads at offsets are cut to chunks as well.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data, std::size_t chunk = static_cast<std::size_t>(-1),
                          Reading reading = Reading::kInSequence)
        : data_(data), chunk_(chunk == 0 ? 1 : chunk), reading_(reading) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;
    bool reads_at_offsets() const override { return reading_ == Reading::kAtOffsets; }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override;

private:
    std::string_view data_;
    std::size_t chunk_;
    Reading reading_;
};

// Serves its bytes, then reports a failed read instead of the end; at
// offsets, every read from its end on fails.
class FailingSource final : public ByteSource {
public:
    explicit FailingSource(std::string_view data, Reading reading = Reading::kInSequence)
        : data_(data), whole_(data), reading_(reading) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;
    bool reads_at_offsets() const override { return reading_ == Reading::kAtOffsets; }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override;

private:
    std::string_view data_;
    std::string_view whole_;
    Reading reading_;
};

// Serves kSize bytes of 0x5A in whole buffers, counting what it handed out.
class CountingSource final : public ByteSource {
public:
    static constexpr std::size_t kSize = std::size_t{64} * 1024 * 1024;
    explicit CountingSource(Reading reading = Reading::kInSequence) : reading_(reading) {}
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override;
    bool reads_at_offsets() const override { return reading_ == Reading::kAtOffsets; }
    std::ptrdiff_t read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) override;
    std::atomic<std::size_t> total{0};

private:
    Reading reading_;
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
