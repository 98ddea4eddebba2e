// Block-buffered output. Text is built straight into the buffer; a failed
// write is remembered, and later output is dropped rather than retried.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "convert/stream.hpp"

namespace qel32 {

class Output {
public:
    static constexpr std::size_t kBlockSize = 128 * 1024;
    // Room kept beyond a block: the text of one whole pass always fits.
    static constexpr std::size_t kReserve = 80 * 1024;

    explicit Output(ByteSink& sink);

    char* cursor() { return buffers_[current_].get() + used_; }
    void advance_to(char* cursor) { used_ = static_cast<std::size_t>(cursor - buffers_[current_].get()); }
    // Bytes that may be written at cursor() before the next flush.
    std::size_t room() const { return kBlockSize + kReserve - used_; }

    void put(std::string_view text) {
        if (room() < text.size()) flush();
        std::memcpy(cursor(), text.data(), text.size());
        used_ += text.size();
    }

    // Hands what is buffered to the sink; false once any write has failed.
    bool flush();
    // Flushes and waits for the sink; false if anything was lost.
    bool finish();
    bool failed() const { return failed_; }

private:
    ByteSink& sink_;
    // Two buffers, so one can be filled while the sink writes the other.
    std::unique_ptr<char[]> buffers_[2];
    int current_ = 0;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace qel32
