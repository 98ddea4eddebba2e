/*
 * Formats input bytes as hex dump lines through one function pointer, set during static
 * initialisation to the first vector path on offer or else to the portable loop, which needs only
 * table lookups.
 */
#include "text/hex_lines.hpp"

#include "format/assert.hpp"
#include "format/program.hpp"
#include "text/number_text.hpp"

namespace qel32 {

void put_hex_lines_portable(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator,
                            bool line_feed, OffsetText* offsets) {
    const char* const digits = kHexDigits[upper ? 1 : 0];
    char* o = out;
    for (std::size_t i = 0; i < lines; ++i, in += 16) {
        if (offsets != nullptr) {
            o = offsets->put(o);
            offsets->advance();
        }
        for (int b = 0; b < 16; ++b, o += 3) {
            // The high nibble goes first: 0x3A gives digits[3] and digits[10], so "3a" in lower
            // case.
            o[0] = digits[in[b] >> 4];
            o[1] = digits[in[b] & 15];
            o[2] = separator;
        }
        // The last separator becomes the line end.
        if (line_feed) {
            o[-1] = kLineEnd[1];
        } else {
            // CR takes the separator's place at byte 47 and LF is appended, making 49 bytes; LF
            // alone keeps the line at 48.
            o[-1] = kLineEnd[0];
            *o++ = kLineEnd[1];
        }
    }
    out = o;
}

namespace {

HexLinesFn fastest() {
    const HexLinesPath vector = vector_hex_lines(0);
    return vector.fn != nullptr ? vector.fn : put_hex_lines_portable;
}

// Picked once, before main, as every vector path is (CONTRIBUTING.md):
// nothing converts before main.
const HexLinesFn kHexLines = fastest();

}  // namespace

void put_hex_lines(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator, bool line_feed,
                   OffsetText* offsets) {
    // The pointer is zero until its initialiser has run, so a call from another file's static
    // initialiser could find it null.
    QEL32_ASSERT(kHexLines != nullptr, "nothing converts before main");
    kHexLines(in, out, lines, upper, separator, line_feed, offsets);
}

}  // namespace qel32
