// Lines of numbers read back four at a time: those of one decimal field
// (the table "w", "b", "u" and their kin make), and those of several fields,
// decimal or hex, a whole pass each. Each field is loaded right-aligned in
// a lane of its own, so that the checks and the digits' sums of four lines
// are a handful of vector instructions. Which path runs is decided once,
// before main, in decimal_fields.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel32 {

// What a letter takes and where its bytes go.
struct DecimalLetter {
    std::uint32_t high;   // the highest number without a sign or with '+'
    std::uint32_t low;    // the highest after '-'
    std::uint32_t mask;   // the bits of the number kept
    std::uint32_t shift;  // where they go in the value's bytes
    std::uint32_t width;  // bytes written: 1, 2 or 4
    bool little_endian;
};

// Letters of at most 65535 either way, whose fields the vector paths take
// when they are at most eight bytes.
constexpr bool lanes_take_narrow(const DecimalLetter& letter) { return letter.high <= 65535 && letter.low <= 65535; }

// The letters the vector paths take: those, and longs, whose fields they
// take when they are at most sixteen bytes.
constexpr bool lanes_take(const DecimalLetter& letter) {
    return letter.width == 4 || ((letter.width == 1 || letter.width == 2) && lanes_take_narrow(letter));
}

// Reads from `p` up to `lines` lines, each one field: an optional '+' or '-'
// and digits, eight or sixteen bytes at most as above, the number in the
// letter's range, ended by CR LF or LF; `end` follows a '\n'. Writes each
// number's `width` bytes at `out`. Stops before a group of lines that holds
// anything else, for the scalar reading. Returns the lines read, with `p`
// and `out` past them. Reads 16 bytes before `p`, and up to 64 past `end`.
using DecimalLinesFn = std::size_t (*)(const char*& p, const char* end, unsigned char*& out, std::size_t lines,
                                       const DecimalLetter& letter);

// The fastest path this processor runs; one that reads no line where there
// is none. `letter` must be one that lanes_take.
std::size_t read_decimal_lines(const char*& p, const char* end, unsigned char*& out, std::size_t lines,
                               const DecimalLetter& letter);

// A value of a pass, for lines of several fields: its letter, hex (1 to
// `hex_digits` digits, a byte or a word) or decimal, and where its bytes go.
struct LaneField {
    DecimalLetter letter;
    std::uint32_t hex_digits;  // 0: decimal
    std::uint32_t at;
};

constexpr bool lanes_take(const LaneField& field) {
    if (field.hex_digits == 0) return lanes_take(field.letter);
    return (field.hex_digits == 2 && field.letter.width == 1) || (field.hex_digits == 4 && field.letter.width == 2);
}

constexpr std::size_t kMaxLaneFields = 32;

struct RecordLayout {
    const LaneField* fields;  // 1 to kMaxLaneFields, each one lanes_take
    std::size_t count;
    std::size_t pass_bytes;
    bool offsets;  // each line's first field is its offset, and skipped
    bool zeros;    // skip letters: bytes of the pass that no value writes, 0
};

// Reads from `p` up to `lines` lines, each a whole pass: after its offset
// with `offsets`, its values' fields, each as above or of hex digits,
// separated by TAB or ',', the last ended by CR LF or LF; `end` follows a
// '\n'. Writes each pass's bytes at `out`. Stops before a group of lines
// that holds anything else, for the scalar reading, having perhaps written
// some of its bytes. Returns the lines read, with `p` and `out` past them.
// Reads 16 bytes before `p`, and up to 64 past `end`.
using RecordLinesFn = std::size_t (*)(const char*& p, const char* end, unsigned char*& out, std::size_t lines,
                                      const RecordLayout& layout);

std::size_t read_record_lines(const char*& p, const char* end, unsigned char*& out, std::size_t lines,
                              const RecordLayout& layout);

struct DecimalLinesPath {
    const char* name;
    DecimalLinesFn fn;
    RecordLinesFn records;
};

// The vector paths this build has and this processor runs, fastest first:
// the `i`th of them, or a null one past the last. Each build compiles
// exactly one file that defines it.
DecimalLinesPath vector_decimal_lines(std::size_t i);

}  // namespace qel32
