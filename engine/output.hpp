// Block-buffered output. Text is built straight into the buffer; a failed
// write is remembered, and later output is dropped rather than retried.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/stream.hpp"
#include "format/assert.hpp"
#include "format/program.hpp"

namespace qel32 {

class Output {
public:
    static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
    // Room kept beyond a block: the text of one whole pass always fits.
    static constexpr std::size_t kReserve = std::size_t{80} * 1024;
    static_assert(kReserve >= kMaxPassText, "the text of the longest pass fits behind a full block");

    // Buffer bytes needed for blocks of `block_size`.
    static constexpr std::size_t buffer_size(std::size_t block_size) { return block_size + kReserve; }

    explicit Output(ByteSink& sink);
    // Builds blocks of about `block_size` in `buffer` (buffer_size(block_size)
    // bytes), which must outlive it.
    Output(ByteSink& sink, char* buffer, std::size_t block_size)
        : sink_(sink), buffer_(buffer), size_(buffer_size(block_size)) {}

    char* cursor() { return buffer_ + used_; }
    void advance_to(char* cursor) {
        QEL32_ASSERT(cursor >= buffer_ + used_ && cursor <= buffer_ + size_, "text within the buffer, after the last");
        used_ = static_cast<std::size_t>(cursor - buffer_);
    }
    // Bytes that may be written at cursor() before the next flush.
    std::size_t room() const { return size_ - used_; }

    void put(std::string_view text) {
        if (room() < text.size() && !flush()) return;
        std::memcpy(cursor(), text.data(), text.size());
        used_ += text.size();
    }

    // Writes out what is buffered; false once any write has failed.
    bool flush();
    bool failed() const { return failed_; }

private:
    ByteSink& sink_;
    std::unique_ptr<char[]> owned_;
    char* buffer_;
    std::size_t size_ = buffer_size(kBlockSize);
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace qel32
