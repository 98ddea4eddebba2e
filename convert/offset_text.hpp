// The offset column: the input offset of each line's first byte, kept as
// text and counted up by a pass at a time, so a line costs a copy and an add
// of a digit or two rather than a conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/program.hpp"

namespace qel32 {

class OffsetText {
public:
    // `offset` is the first line's, `step` the bytes of one pass.
    OffsetText(std::uint64_t offset, std::uint64_t step, Offsets style, char separator);

    // Writes the offset and its separator; stores kMaxOffsetText bytes.
    char* put(char* out) const {
        std::memcpy(out, text_ + first_, kMaxOffsetText);
        return out + (kDigitsEnd + 1 - first_);
    }

    // On to the next pass's offset.
    void advance() {
        unsigned carry = 0;
        std::size_t i = kDigitsEnd;
        for (std::size_t k = 0; k < step_size_ || carry != 0; ++k) {
            --i;
            unsigned d = value_of(text_[i]) + (k < step_size_ ? step_[k] : 0U) + carry;
            carry = d >= base_ ? 1 : 0;
            d -= carry * base_;
            text_[i] = kDigits[d];
        }
        if (i < first_) first_ = i;
    }

private:
    static constexpr std::size_t kDigitsEnd = 20;  // 2^64 has 20 decimal digits
    static constexpr char kDigits[] = "0123456789abcdef";

    static unsigned value_of(char c) { return c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10); }

    // Digits before first_ are '0', so a carry runs into them.
    char text_[kDigitsEnd + kMaxOffsetText] = {};
    std::size_t first_ = kDigitsEnd;
    unsigned base_ = 10;
    std::uint8_t step_[kDigitsEnd] = {};  // the step's digits, lowest first
    std::size_t step_size_ = 0;
};

}  // namespace qel32
