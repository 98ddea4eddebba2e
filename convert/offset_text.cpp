/*
 * Holds an offset as digit values, one per byte, in 64-bit words whose top byte comes first in the
 * text. set() derives the digits, the step's addends and the separator's place from the digit
 * count, so a longer number needs it run again.
 */
#include "convert/offset_text.hpp"

#include <algorithm>
#include <cstdint>

namespace qel32 {

OffsetText::OffsetText(std::uint64_t offset, std::uint64_t step, Offsets style, char separator)
    : value_(offset),
      step_(step),
      bias_(style == Offsets::kHex ? 0xF0 : 0xF6),
      base_(style == Offsets::kHex ? 16 : 10),
      // Hex offsets are 8 digits at least, as in the dumps users know.
      min_digits_(style == Offsets::kHex ? 8 : 1),
      separator_char_(separator) {
    set(offset);
}

void OffsetText::set(std::uint64_t value) {
    unsigned char digit[24] = {};  // least significant first
    std::size_t n = 0;
    // The second test gives zero its single decimal digit and pads hex to eight.
    for (std::uint64_t v = value; v != 0 || n < min_digits_; v /= base_)
        digit[n++] = static_cast<unsigned char>(v % base_);
    digits_ = n;
    last_word_ = (n - 1) / 8;
    // Becomes base^n, the first value needing another digit: 1000 for 345. It saturates instead of
    // overflowing.
    limit_ = 1;
    for (std::size_t i = 0; i < n && limit_ != UINT64_MAX; ++i)
        limit_ = limit_ > UINT64_MAX / base_ ? UINT64_MAX : limit_ * base_;
    unsigned char step_digit[24] = {};
    std::uint64_t s = step_;
    std::size_t step_digits = 0;
    for (std::size_t i = 0; s != 0 && i < n; s /= base_, ++i, ++step_digits)
        step_digit[i] = static_cast<unsigned char>(s % base_);
    // The word holding the step's leading digit: 12 digits and step 16 give (12 - 2) / 8 = 1.
    step_word_ = (n - std::max<std::size_t>(step_digits, 1)) / 8;
    for (std::size_t k = 0; k < kWords; ++k) {
        digits_of_[k] = add_[k] = ones_[k] = separator_[k] = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            const std::size_t at = 8 * k + b;  // the byte's place in the text
            const unsigned shift = 8 * (7 - static_cast<unsigned>(b));
            if (at < n) {
                const std::size_t from_last = n - 1 - at;
                digits_of_[k] |= std::uint64_t{digit[from_last]} << shift;
                // The bias makes a byte carry at the base: decimal 9 + 1 + 0xF6 is 0x100, one into
                // the next higher digit.
                add_[k] |= (std::uint64_t{step_digit[from_last]} + bias_) << shift;
                ones_[k] |= std::uint64_t{1} << shift;
            } else if (at == n) {
                separator_[k] |= std::uint64_t{static_cast<unsigned char>(separator_char_)} << shift;
            }
        }
        ascii_[k] = ones_[k] * 0x30;
        text_of(k);
    }
}

}  // namespace qel32
