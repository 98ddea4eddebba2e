#include "engine/slice.hpp"

#include <algorithm>

namespace qel32 {
namespace {

// No file reaches past a signed 64-bit offset: a slice beyond it is empty
// rather than a failed read.
constexpr std::uint64_t kMaxOffset = INT64_MAX;
// What a fill asks for at a time: a stop is looked at between reads.
constexpr std::size_t kFillRead = std::size_t{1} << 20;

}  // namespace

SliceSource::SliceSource(ByteSource& inner, std::uint64_t skip, std::optional<std::uint64_t> length, bool at_skip,
                         const Stop* stop)
    : inner_(inner),
      skip_(skip),
      to_pass_(at_skip || inner.reads_at_offsets() ? 0 : skip),
      limit_(length.value_or(UINT64_MAX)),
      stop_(stop) {}

std::size_t SliceSource::within(std::size_t size, std::uint64_t offset) const {
    if (offset >= limit_) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, limit_ - offset));
}

bool SliceSource::pass_skipped(unsigned char* buffer, std::size_t size) {
    if (size < sizeof scratch_) {
        buffer = scratch_;
        size = sizeof scratch_;
    }
    while (to_pass_ > 0) {
        // A long skip of an endless device still stops at an interrupt.
        if (stop_ != nullptr && stop_->requested()) return false;
        const std::ptrdiff_t n = inner_.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, to_pass_)));
        if (n < 0) return false;
        if (n == 0) break;
        to_pass_ -= static_cast<std::uint64_t>(n);
    }
    return true;
}

std::ptrdiff_t SliceSource::read(unsigned char* buffer, std::size_t size) {
    if (inner_.reads_at_offsets()) {
        const std::ptrdiff_t n = read_at(buffer, size, served_);
        if (n > 0) served_ += static_cast<std::uint64_t>(n);
        return n;
    }
    if (to_pass_ > 0) {
        if (!pass_skipped(buffer, size)) return -1;
        // Ended before the skip was through: nothing to convert.
        if (to_pass_ > 0) return 0;
    }
    const std::size_t wanted = within(size, served_);
    if (wanted == 0) return 0;
    const std::ptrdiff_t n = inner_.read(buffer, wanted);
    if (n > 0) served_ += static_cast<std::uint64_t>(n);
    return n;
}

std::ptrdiff_t SliceSource::read_at(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    if (skip_ >= kMaxOffset || offset >= kMaxOffset - skip_) return 0;
    const std::uint64_t at = skip_ + offset;
    const std::size_t wanted = within(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxOffset - at)), offset);
    if (wanted == 0) return 0;
    return inner_.read_at(buffer, wanted, at);
}

bool TailSource::fill(const std::function<void(std::uint64_t)>& progress) {
    std::size_t at = 0;  // where the next byte goes
    for (;;) {
        // An endless device still stops at an interrupt.
        if (stop_ != nullptr && stop_->requested()) return false;
        const std::ptrdiff_t n = inner_.read(ring_ + at, std::min(size_ - at, kFillRead));
        if (n < 0) return false;
        if (n == 0) break;
        total_ += static_cast<std::uint64_t>(n);
        at += static_cast<std::size_t>(n);
        if (at == size_) at = 0;
        if (progress) progress(total_);
    }
    const bool wrapped = total_ >= size_;
    kept_ = wrapped ? size_ : static_cast<std::size_t>(total_);
    start_ = wrapped ? at : 0;
    return true;
}

std::ptrdiff_t TailSource::read(unsigned char* buffer, std::size_t size) {
    const std::size_t from = (start_ + served_) % size_;
    const std::size_t n = std::min({size, kept_ - served_, size_ - from});
    std::copy(ring_ + from, ring_ + from + n, buffer);
    served_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

}  // namespace qel32
