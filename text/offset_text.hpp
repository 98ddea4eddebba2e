// The offset column: the input offset of each line's first byte. Within a
// run of lines only its last three digits change, so a line is its leading
// digits stored as they are, then its last three and the separator from a
// table, and counting up is one add; the whole text is made anew only when
// those three digits wrap, every few hundred lines.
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
        std::memcpy(out, lead_, sizeof lead_);
        std::memcpy(out + lead_size_, cells_[last_], 4);
        return out + size_;
    }

    // On to the next pass's offset.
    void advance() {
        last_ += step_;
        if (last_ >= last_limit_) wrap();
    }

    // Lines whose offsets differ only in their last three digits: the text
    // is copied out of the class once, and a line costs two stores and an
    // add.
    struct Run {
        std::size_t lines;  // how many follow, at least 1
        char lead[kMaxOffsetText];
        const char (*cells)[4];
        std::size_t lead_size;
        std::size_t size;
        std::uint64_t last;
        std::uint64_t step;

        // put for the run's next line.
        char* put(char* out) {
            std::memcpy(out, lead, sizeof lead);
            std::memcpy(out + lead_size, cells[last], 4);
            last += step;
            return out + size;
        }
    };

    // The next run, of at most `lines` lines (not 0).
    Run begin_run(std::size_t lines) const {
        Run run{lines, {}, cells_, lead_size_, size_, last_, step_};
        std::memcpy(run.lead, lead_, sizeof lead_);
        if (last_ >= last_limit_) run.lines = 1;
        else if (step_ != 0)
            run.lines = static_cast<std::size_t>(std::min<std::uint64_t>(lines, (last_limit_ - 1 - last_) / step_ + 1));
        return run;
    }

    // On past the run's lines, all of which were put.
    void end_run(const Run& run) {
        last_ = run.last;
        if (last_ >= last_limit_) wrap();
    }

    // `lines` lines, each its offset and then what `line(out)` writes
    // behind it; returns the end.
    template <typename Line>
    char* put_lines(char* out, std::size_t lines, Line&& line) {
        while (lines != 0) {
            Run run = begin_run(lines);
            lines -= run.lines;
            for (std::size_t n = run.lines; n != 0; --n) out = line(run.put(out));
            end_run(run);
        }
        return out;
    }

private:
    void set(std::uint64_t value);
    // The last three digits wrapped: carries into the lead's digits.
    void wrap();

    char lead_[kMaxOffsetText] = {};    // the text before the last three digits
    const char (*cells_)[4] = nullptr;  // the last three digits of each value below radix^3, and the separator
    std::size_t lead_size_ = 0;
    std::size_t size_ = 0;          // digits and separator
    std::uint64_t last_ = 0;        // the value of the last three digits
    std::uint64_t last_limit_ = 0;  // radix^3, or 0 while there are fewer than three digits
    std::uint64_t base_ = 0;        // the value less its last three digits
    std::uint64_t step_;
    unsigned radix_;
    unsigned min_digits_;
    char separator_;
};

}  // namespace qel32
