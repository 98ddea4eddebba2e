// A working format compiled into the list of steps that read input, so the
// conversion loop never looks at format text per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "format/expand.hpp"
#include "format/letters.hpp"

namespace qel32 {

// Every line the tool writes, to the output file and to the console, ends so,
// on every platform.
constexpr std::string_view kLineEnd = "\r\n";

struct Step {
    Kind kind;
    bool little_endian;
    // What follows the value on the line: a separator, the line end when no
    // later step reads in this pass, or both.
    std::uint8_t trailer_size;
    char trailer[4];
};
inline bool operator==(const Step& a, const Step& b) {
    return a.kind == b.kind && a.little_endian == b.little_endian && a.trailer_size == b.trailer_size &&
           std::string_view(a.trailer, a.trailer_size) == std::string_view(b.trailer, b.trailer_size);
}
static_assert(1 + kLineEnd.size() <= sizeof Step::trailer, "a separator and the line end fit a trailer");

// The longest offset column: 20 decimal digits and a separator, stored as
// one fixed-size block.
constexpr std::size_t kMaxOffsetText = 24;

// Output bytes one step may need: the longest text ("-2147483648") and the
// 4-byte store of its trailer, rounded up to whole 8-byte stores, which
// leaves room for the fixed-size stores of the text writers.
constexpr std::size_t kMaxStepText = (kLongestText + sizeof Step::trailer + 7) / 8 * 8;
constexpr std::size_t max_pass_text(std::size_t steps) { return steps * kMaxStepText + kMaxStepText + kMaxOffsetText; }
constexpr std::size_t kMaxPassText = max_pass_text(kMaxFormatLength);
constexpr std::size_t kMaxPassBytes = kMaxFormatLength * kMaxValueSize;

// What a line holds besides its values.
enum class Offsets : std::uint8_t {
    kNone,
    kDecimal,  // the input offset of the pass's first byte, in decimal
    kHex,      // the same in lower-case hex, 8 digits at least
};
struct Layout {
    bool line_feed = false;  // lines end in LF alone instead of CR LF
    Offsets offsets = Offsets::kNone;
};

struct Program {
    std::vector<Step> steps;        // ends at the first kNotALetter, if any
    std::size_t pass_bytes = 0;     // bytes one whole pass takes
    std::size_t max_pass_text = 0;  // output bytes one pass can need, with slack
    // Then a stop at step 0 still ends a line: the pass had begun.
    bool begins_with_mode_letter = false;
    bool ends_in_not_a_letter = false;
    std::string_view line_end = kLineEnd;
    // A line with a value begins with its offset and this separator; a
    // line with none (values cut off by the end) gets none.
    Offsets offsets = Offsets::kNone;
    char offset_separator = '\t';

    // A format of mode letters only would write empty lines forever.
    bool reads_input() const { return pass_bytes != 0; }
};

// `format` is a working format: no digits, at most kMaxFormatLength letters.
Program compile_format(const char* format, Layout layout = {});

// The most text one pass writes: each step's longest text and its trailer.
// The fixed-size stores of the text writers reach up to kMaxStepText past it.
std::size_t pass_text_bound(const Program& program);

}  // namespace qel32
