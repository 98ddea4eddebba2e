// Hex dump lines read back: the table "h16" or "H16" makes, sixteen two-digit
// numbers a line. Every place in such a line is fixed, so a line is checked
// and turned into its 16 bytes at once. Which path runs is decided once,
// before main, in hex_fields.cpp.
#pragma once

#include <cstddef>

namespace qel32 {

// Reads from `p` up to `lines` lines, each standing whole before `end`, of
// sixteen numbers of two hex digits (either case) separated by TAB or ','
// and ended by CR LF or LF; writes each line's 16 bytes at `out`. Stops at
// the first line that is anything else, for the general reading. Returns
// the lines read, with `p` and `out` past them. Reads no byte at or past
// `end`.
using HexTableFn = std::size_t (*)(const char*& p, const char* end, unsigned char*& out, std::size_t lines);

// The fastest path this processor runs, picked once, before main: a plan
// holds it, so that a reading can also choose the portable one.
HexTableFn fastest_hex_table();

// The path for any processor.
std::size_t read_hex_table_portable(const char*& p, const char* end, unsigned char*& out, std::size_t lines);

struct HexTablePath {
    const char* name;
    HexTableFn fn;
};

// The vector paths this build has and this processor runs, fastest first:
// the `i`th of them, or a null one past the last. Each build compiles
// exactly one file that defines it.
HexTablePath vector_hex_table(std::size_t i);

// The bytes of a line of the table, CR LF ended; with LF it is one less.
constexpr std::size_t kHexTableLine = 16 * 3 + 1;

// Past the line end that stands at q + 47, before `end`; null when there is
// none.
inline const char* past_hex_line_end(const char* q, const char* end) {
    if (q[47] == '\n') return q + kHexTableLine - 1;
    if (q[47] == '\r' && end - q >= static_cast<std::ptrdiff_t>(kHexTableLine) && q[48] == '\n')
        return q + kHexTableLine;
    return nullptr;
}

// A hex digit's value, either case; 16 for any other byte.
struct HexDigitValues {
    unsigned char value[256];
    constexpr HexDigitValues() : value() {
        for (unsigned char& v : value) v = 16;
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<unsigned char>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<unsigned char>(10 + i);
            value['A' + i] = static_cast<unsigned char>(10 + i);
        }
    }
};
inline constexpr HexDigitValues kHexDigitValues;

}  // namespace qel32
