// Whole passes whose bytes are all buffered, converted with no end checks per
// value. The engine's own: only convert.cpp and the tests use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "format/program.hpp"
#include "text/number_text.hpp"

namespace qel32 {

using RepeatFn = const unsigned char* (*)(const NumberTables&, const unsigned char*, char*&, std::size_t, const Step&);

class OffsetText;
using OffsetLinesFn = const unsigned char* (*)(const NumberTables&, const unsigned char*, char*&, std::size_t,
                                               const Step&, OffsetText&);

// Equal steps side by side inside a pass.
struct Repeat {
    std::size_t count;
    const Step* step;
    RepeatFn fn;
    const TextCell* fused = nullptr;  // byte kinds: text and trailer per byte value
};

// A record as a chain of small functions, one per value, each jumping on to
// the next. A record changes kind every value or two, where a call per run
// or a switch per value cost more than the value.
// Optimised builds turn the calls into jumps; unoptimised ones nest at most
// a pass deep (4096 links), which their stack holds.
struct Link;
using LinkFn = char* (*)(const NumberTables&, const Link*, const unsigned char*, char*);
struct Link {
    LinkFn fn;
    const TextCell* fused;  // byte kinds: text and trailer per byte value
    std::uint8_t trailer_size;
    char trailer[4];
    std::uint16_t skip;  // a run of skip letters: the bytes it passes over
};

// The shape of a format's passes (one step, 16-byte hex lines, N copies of
// one letter, mixed) is chosen once, when it is built.
class FastPath {
public:
    // `program` ends in no non-letter and outlives the path.
    FastPath(const Program& program, const NumberTables& t);

    bool hex_lines() const { return shape_ == Shape::kHexLines; }

    // Converts `passes` passes from `in` into `out`; `offset` is the input
    // offset of the first, for a program that writes offsets.
    void convert_passes(const NumberTables& t, const unsigned char* in, char*& out, std::size_t passes,
                        std::uint64_t offset = 0) const;

private:
    enum class Shape {
        kOneStep,         // one step per pass (the default "w"): all passes are one repeat
        kHexLines,        // "h16" or "H16": 16 hex bytes and the line end
        kOneLetterFused,  // N copies of one byte letter
        kOneLetter,       // N copies of one other letter
        kMixed,
    };

    static Shape shape_of(const std::vector<Repeat>& repeats, std::string_view line_end);

    void convert_shape(const NumberTables& t, const unsigned char* in, char*& out, std::size_t passes) const;

    // `times` times the repeat's values.
    static const unsigned char* put(const NumberTables& t, const Repeat& r, const unsigned char* in, char*& out,
                                    std::size_t times);

    std::size_t pass_bytes_;
    std::string_view line_end_;
    // Lines begin with their offset: the program asks for it and has values.
    Offsets offsets_ = Offsets::kNone;
    char offset_separator_ = '\t';
    std::vector<Repeat> repeats_;
    std::vector<Link> chain_;  // one pass, for the mixed shape
    std::vector<std::unique_ptr<TextCell[]>> fused_;
    Shape shape_ = Shape::kMixed;
};

}  // namespace qel32
