// Block-buffered input and the three word readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/byte_order.hpp"
#include "engine/stream.hpp"
#include "format/program.hpp"

namespace qel32 {

class Input {
public:
    static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
    // The largest pass of a working format: 4096 letters of 4 bytes.
    static constexpr std::size_t kMaxContiguous = kMaxPassBytes;

    // Buffer bytes needed for blocks of `block_size`.
    static constexpr std::size_t buffer_size(std::size_t block_size) { return block_size + kMaxContiguous; }

    explicit Input(ByteSource& source);
    // Reads blocks of `block_size` into `buffer` (buffer_size(block_size)
    // bytes), which must outlive it.
    Input(ByteSource& source, unsigned char* buffer, std::size_t block_size)
        : source_(source), buffer_(buffer), block_size_(block_size) {}

    // Next byte, or -1 once no byte is left; from then on at_end() holds.
    int get() {
        if (pos_ == end_ && !refill()) {
            end_seen_ = true;
            return -1;
        }
        return buffer_[pos_++];
    }

    // A get found no more bytes (the end, or a failed read).
    bool at_end() const { return end_seen_; }
    // The source reported a read failure.
    bool failed() const { return failed_; }

    // Makes at least `count` bytes (at most kMaxContiguous) contiguous when
    // the source still has them; returns how many are buffered. Fewer than
    // that means the source is exhausted.
    std::size_t ensure(std::size_t count);
    const unsigned char* data() const { return buffer_ + pos_; }
    void consume(std::size_t count) { pos_ += count; }

private:
    bool refill();

    ByteSource& source_;
    std::unique_ptr<unsigned char[]> owned_;
    unsigned char* buffer_;
    std::size_t block_size_ = kBlockSize;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool source_done_ = false;
    bool failed_ = false;
    bool end_seen_ = false;
};

// The readers take their bytes even when the input ends inside the value; the
// end is tested once all of them have been asked for, and then the value is 0
// and *stop is 1. The stop flag is a 16-bit number that the readers only
// ever set: one flag serves the end of the input and a stop the caller makes
// itself, and nothing clears it until the next conversion.
inline std::uint8_t read_byte(Input& in, std::int16_t* stop) {
    const int c = in.get();
    if (in.at_end()) {
        *stop = 1;
        return 0;
    }
    return static_cast<std::uint8_t>(c);
}

// `order` 0 is big-endian, anything else little-endian.
inline std::int16_t read_word(Input& in, std::int16_t* stop, std::int16_t order) {
    const int first = in.get();
    const int second = in.get();
    if (in.at_end()) {
        *stop = 1;
        return 0;
    }
    const std::uint32_t value = join_halves<8>(unsigned(first), unsigned(second), order != 0);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

inline std::uint32_t read_long(Input& in, std::int16_t* stop, std::int16_t order) {
    const auto first = static_cast<std::uint16_t>(read_word(in, stop, order));
    const auto second = static_cast<std::uint16_t>(read_word(in, stop, order));
    if (*stop != 0) return 0;
    return join_halves<16>(first, second, order != 0);
}

}  // namespace qel32
