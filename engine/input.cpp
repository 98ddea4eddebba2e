#include "engine/input.hpp"

#include <algorithm>
#include <cstring>

namespace qel32 {

Input::Input(ByteSource& source)
    : source_(source), owned_(new unsigned char[buffer_size(kBlockSize)]), buffer_(owned_.get()) {}

bool Input::refill() {
    // Only called with the buffer drained.
    pos_ = end_ = 0;
    while (!source_done_) {
        const std::ptrdiff_t n = source_.read(buffer_, block_size_);
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        source_done_ = true;
        failed_ = n < 0;
    }
    return false;
}

std::size_t Input::ensure(std::size_t count) {
    // Beyond this the buffer has no room to read into, and an empty read
    // would look like the end of the input.
    count = std::min(count, kMaxContiguous);
    if (end_ - pos_ >= count || source_done_) return end_ - pos_;
    // Keep the leftover of the last block in front of the next one.
    std::memmove(buffer_, buffer_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < count && !source_done_) {
        const std::ptrdiff_t n = source_.read(buffer_ + end_, buffer_size(block_size_) - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
        } else {
            source_done_ = true;
            failed_ = n < 0;
        }
    }
    return end_;
}

}  // namespace qel32
