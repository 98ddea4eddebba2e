// A working format compiled into the list of steps that read input, so the
// conversion loop never looks at format text per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "format/expand.hpp"

namespace qel32 {

// Every line the tool writes, to the output file and to the console, ends so,
// on every platform.
constexpr std::string_view kLineEnd = "\r\n";

enum class Kind : std::uint8_t {
    kLongSigned,     // l
    kLongUnsigned,   // L
    kWordSigned,     // w
    kWordUnsigned,   // W
    kUpperSigned,    // u
    kUpperUnsigned,  // U
    kLowerSigned,    // d
    kLowerUnsigned,  // D
    kHexWordLower,   // x
    kHexWordUpper,   // X
    kSkipWord,       // -
    kByteSigned,     // b
    kByteUnsigned,   // B
    kHexByteLower,   // h
    kHexByteUpper,   // H
    kSkipByte,       // _
    kNotALetter,     // anything else: takes a word, then stops the conversion
};
constexpr int kKindCount = static_cast<int>(Kind::kNotALetter) + 1;

constexpr unsigned size_of(Kind kind) {
    switch (kind) {
    case Kind::kLongSigned:
    case Kind::kLongUnsigned: return 4;
    case Kind::kByteSigned:
    case Kind::kByteUnsigned:
    case Kind::kHexByteLower:
    case Kind::kHexByteUpper:
    case Kind::kSkipByte: return 1;
    default: return 2;
    }
}
constexpr unsigned kMaxValueSize = 4;

struct Step {
    Kind kind;
    bool little_endian;
    // What follows the value on the line: a separator, the line end when no
    // later step reads in this pass, or both.
    std::uint8_t trailer_size;
    char trailer[4];
};
static_assert(1 + kLineEnd.size() <= sizeof Step::trailer, "a separator and the line end fit a trailer");

// Output bytes one step may need: 11 characters for "-2147483648", its
// trailer, and room for the fixed-size stores of the text writers.
constexpr std::size_t kMaxStepText = 16;
constexpr std::size_t max_pass_text(std::size_t steps) { return steps * kMaxStepText + kMaxStepText; }
constexpr std::size_t kMaxPassText = max_pass_text(kMaxFormatLength);
constexpr std::size_t kMaxPassBytes = kMaxFormatLength * kMaxValueSize;

struct Program {
    std::vector<Step> steps;        // ends at the first kNotALetter, if any
    std::size_t pass_bytes = 0;     // bytes one whole pass takes
    std::size_t max_pass_text = 0;  // output bytes one pass can need, with slack
    bool first_char_reads = false;  // a stop at step 0 then ends no line
    bool ends_in_not_a_letter = false;

    // A format of mode letters only would write empty lines forever.
    bool reads_input() const { return pass_bytes != 0; }
};

// `format` is a working format: no digits, at most kMaxFormatLength letters.
Program compile_format(const char* format);

}  // namespace qel32
