// The offset column: the input offset of each line's first byte. Within a
// run of lines only its last three digits change, so a line is its leading
// digits stored as they are, three digits from a table and the separator,
// and counting up is one add; the whole text is made anew only when those
// three digits wrap, every few hundred lines.
#pragma once

#include <algorithm>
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
        for (std::size_t k = 0; k < kWords; ++k) std::memcpy(out + 8 * k, &lead_[k], 8);
        std::memcpy(out + lead_size_, cells_[last_], 4);
        out[size_ - 1] = separator_;
        return out + size_;
    }

    // On to the next pass's offset.
    void advance() {
        last_ += step_;
        if (last_ >= last_limit_) set(base_ + last_);
    }

    // `lines` lines, each its offset and then what `line(out)` writes
    // behind it; returns the end. The same as put and advance a line at a
    // time, with the text in registers between the wraps of its last digits.
    template <typename Line>
    char* put_lines(char* out, std::size_t lines, Line&& line) {
        while (lines != 0) {
            std::size_t run = lines;
            if (last_ >= last_limit_) run = 1;
            else if (step_ != 0)
                run = static_cast<std::size_t>(std::min<std::uint64_t>(run, (last_limit_ - 1 - last_) / step_ + 1));
            lines -= run;
            const std::uint64_t lead0 = lead_[0], lead1 = lead_[1], lead2 = lead_[2];
            const char(*const cells)[4] = cells_;
            const std::size_t lead_size = lead_size_, size = size_;
            const std::uint64_t step = step_;
            const char separator = separator_;
            std::uint64_t last = last_;
            for (; run != 0; --run, last += step) {
                std::memcpy(out, &lead0, 8);
                std::memcpy(out + 8, &lead1, 8);
                std::memcpy(out + 16, &lead2, 8);
                std::memcpy(out + lead_size, cells[last], 4);
                out[size - 1] = separator;
                out = line(out + size);
            }
            last_ = last;
            if (last_ >= last_limit_) set(base_ + last_);
        }
        return out;
    }

private:
    static constexpr std::size_t kWords = kMaxOffsetText / 8;
    static_assert(kWords == 3, "put_lines keeps three words of text");

    void set(std::uint64_t value);

    std::uint64_t lead_[kWords] = {};   // the text before the last three digits, in memory order
    const char (*cells_)[4] = nullptr;  // the last three digits of each value below base^3
    std::size_t lead_size_ = 0;
    std::size_t size_ = 0;          // digits and separator
    std::uint64_t last_ = 0;        // the value of the last three digits
    std::uint64_t last_limit_ = 0;  // base^3, or 0 while there are fewer than three digits
    std::uint64_t base_ = 0;        // the value less its last three digits
    std::uint64_t step_;
    unsigned radix_;
    unsigned min_digits_;
    char separator_;
};

}  // namespace qel32
