// A working format compiled into the list of steps that read input, so the
// conversion loop never looks at format text per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel32 {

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

struct Step {
    Kind kind;
    bool little_endian;
    // What follows the value on the line: a separator, the line end when no
    // later step reads in this pass, or both.
    std::uint8_t trailer_size;
    char trailer[4];
};

struct Program {
    std::vector<Step> steps;          // ends at the first kNotALetter, if any
    std::size_t pass_bytes = 0;       // bytes one whole pass takes
    std::size_t max_pass_text = 0;    // output bytes one pass can need, with slack
    bool first_char_reads = false;    // a stop at step 0 then ends no line
    bool ends_in_not_a_letter = false;
};

Program compile_format(const char* format);

// True when some character of the format takes input; a format of mode
// letters only would convert forever.
bool format_reads_input(const char* format);

}  // namespace qel32
