// The offset column: the input offset of each line's first byte, kept as
// digits in three 64-bit words and counted up a pass at a time with one
// add per word, so a line costs a few instructions and three stores rather
// than a conversion, and no byte store is read back as a word.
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
        // Word by word, as advance() stored them: a wider load of narrower
        // stores waits for them to reach the cache.
        for (std::size_t k = 0; k < kWords; ++k) std::memcpy(out + 8 * k, &text_[k], 8);
        return out + digits_ + 1;
    }

    // On to the next pass's offset.
    void advance() {
        value_ += step_;
        if (value_ >= limit_) {
            set(value_);  // one digit more: rare
            return;
        }
        // Words hold one digit a byte, most significant byte first. Each
        // digit byte is biased so that it carries into the next at the base,
        // and those that did not carry lose the bias again.
        // Only the words under the step's digits take it; the words before
        // them change only when a carry reaches them.
        std::uint64_t carry = 0;
        for (std::size_t k = last_word_ + 1; k-- > 0;) {
            std::uint64_t sum = 0;
            const bool over = __builtin_add_overflow(digits_of_[k], add_[k], &sum);
            const bool over_in = __builtin_add_overflow(sum, carry, &sum);
            digits_of_[k] = sum - ((sum >> 7) & kOnes) * bias_;
            text_of(k);
            carry = over || over_in ? 1 : 0;
            if (carry == 0 && k <= step_word_) break;
        }
    }

private:
    static constexpr std::size_t kWords = kMaxOffsetText / 8;
    static constexpr std::uint64_t kOnes = 0x0101010101010101;

    void set(std::uint64_t value);
    // Word k of the text from word k of the digits.
    void text_of(std::size_t k) {
        const std::uint64_t d = digits_of_[k];
        std::uint64_t ascii = d + ascii_[k];
        // Hex digits from 10 up are letters: 'a' is 39 past '9' + 1.
        if (bias_ == 0xF0) ascii += (((d + ones_[k] * 0x76) >> 7) & kOnes) * 39;
        ascii |= separator_[k];
        // Most significant byte first is memory order on no machine we
        // build for: swap once here, not per store.
        text_[k] = __builtin_bswap64(ascii);
    }

    std::uint64_t text_[kWords] = {};       // in memory order
    std::uint64_t digits_of_[kWords] = {};  // digit values, the digits left-aligned
    std::uint64_t add_[kWords] = {};        // the step's digits under the last ones, plus the bias
    std::uint64_t ones_[kWords] = {};       // 1 on each digit byte
    std::uint64_t ascii_[kWords] = {};      // '0' on each digit byte
    std::uint64_t separator_[kWords] = {};  // the separator behind the last digit
    std::uint64_t value_;
    std::uint64_t step_;
    std::uint64_t limit_ = 0;  // the first value with one digit more
    std::uint64_t bias_;       // per byte: 256 less the base
    unsigned base_;
    unsigned min_digits_;
    char separator_char_;
    std::size_t digits_ = 0;
    std::size_t last_word_ = 0;  // the word of the last digit
    std::size_t step_word_ = 0;  // the word of the step's first digit
};

}  // namespace qel32
