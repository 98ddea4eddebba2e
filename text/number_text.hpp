// Number-to-text by table lookup. Every writer stores a fixed number of bytes
// at `out` (up to 8 past the text) and returns the end of the text; callers
// keep that much slack behind the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/large_block.hpp"
#include "format/assert.hpp"
#include "format/letters.hpp"

namespace qel32 {

// The hex digits in lower case ([0]) and upper case ([1]), for every writer
// of hex text.
inline constexpr char kHexDigits[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};

// A decimal or hex text of at most 7 characters and its length.
struct TextCell {
    char text[7];
    std::uint8_t size;
};

// A number of five digits or more is split: its leading digits, which the
// word tables hold without leading zeros (and with the sign, in the signed
// ones), and five fixed digits, the remainder by kSplit. The scalar and the
// vector paths split the same way.
constexpr std::uint32_t kSplit = 100000;

// The hex digits first: a writer that reads a table twice keeps its address
// in a register, unless the table is at the start.
struct NumberTables {
    char hex_lower[256][2];
    char hex_upper[256][2];
    TextCell byte_signed[256];      // -128 .. 127, indexed by the raw byte
    TextCell byte_unsigned[256];    // 0 .. 255
    TextCell word_unsigned[65536];  // 0 .. 65535
    TextCell word_signed[65536];    // -32768 .. 32767, indexed by the raw word
    char five_digits[kSplit][8];    // 00000 .. 99999, padded to one 8-byte store
};

// The tables with at least `parts` (TableParts, in format/letters.hpp) built;
// safe to call from any thread. The first call allocates them and has
// `advise` advise their block.
const NumberTables& number_tables(unsigned parts = kAllTables, MemoryAdvisor advise = nullptr);

// A cell's size is its last byte: on a 64-bit little-endian host the top
// byte of the word just loaded, which saves a load, and often an address,
// per value.
constexpr bool kSizeInLoadedWord = sizeof(void*) == 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
static_assert(sizeof(TextCell) == sizeof(std::uint64_t) && offsetof(TextCell, size) == 7, "a cell is one word");

inline char* put_cell(const TextCell& cell, char* out) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &cell, sizeof bits);
    std::memcpy(out, &bits, sizeof bits);
    if constexpr (kSizeInLoadedWord) return out + (bits >> 56);
    return out + cell.size;
}

// A run of bytes through cells that hold each byte value's text and what
// follows it. The table and the count arrive as values: read through a
// structure they would be read again after every store.
inline char* put_cells(const TextCell* cells, const unsigned char* in, std::size_t count, char* out) {
    for (; count >= 4; count -= 4, in += 4) {
        out = put_cell(cells[in[0]], out);
        out = put_cell(cells[in[1]], out);
        out = put_cell(cells[in[2]], out);
        out = put_cell(cells[in[3]], out);
    }
    for (; count != 0; --count, ++in) out = put_cell(cells[in[0]], out);
    return out;
}

// Indexes are widened first: an int index costs a sign extension per value.
inline char* put_u16(const NumberTables& t, std::uint16_t v, char* out) {
    return put_cell(t.word_unsigned[std::size_t{v}], out);
}

inline char* put_s16(const NumberTables& t, std::uint16_t v, char* out) {
    return put_cell(t.word_signed[std::size_t{v}], out);
}

// m / kSplit by multiplying, for any m up to `Largest`. Up to 2^31, a
// signed long's magnitude, one multiply does: 1407374884 * 100000 exceeds
// 2^47 by 44672, so the quotient is exact while m * 44672 < 2^47. Up to
// 2^32 - 1 the magic number would need 33 bits, so m / 32 first, then
// / 3125: 175921861 / 2^39 exceeds 1 / 3125 by less than 2^-39 / 1.7, exact
// for every m / 32 below 2^27; the vector paths take this one for all longs.
// The quotient is below 2^16, a word table's index.
constexpr std::uint64_t kSplitMagic31 = 1407374884;
constexpr unsigned kSplitShift31 = 47;
constexpr unsigned kSplitPreShift = 5;
constexpr std::uint32_t kSplitMagic = 175921861;
constexpr unsigned kSplitShift = 39;
static_assert(kSplit >> kSplitPreShift << kSplitPreShift == kSplit, "the pre-shift divides kSplit exactly");

template <std::uint64_t Largest = 0xFFFFFFFF>
constexpr std::uint64_t leading_digits(std::uint64_t m) {
    static_assert(Largest <= 0xFFFFFFFF, "a split of a number below 2^32");
    if constexpr (Largest <= std::uint64_t{1} << 31) return (m * kSplitMagic31) >> kSplitShift31;
    return ((m >> kSplitPreShift) * kSplitMagic) >> kSplitShift;
}
static_assert(leading_digits(kSplit - 1) == 0 && leading_digits(kSplit) == 1 && leading_digits(4294899999) == 42948 &&
                  leading_digits(4294900000) == 42949 && leading_digits(0xFFFFFFFF) == 42949,
              "the quotient is exact at its edges");
constexpr std::uint64_t kSignedMagnitude = std::uint64_t{1} << 31;
static_assert(leading_digits<kSignedMagnitude>(kSplit - 1) == 0 && leading_digits<kSignedMagnitude>(kSplit) == 1 &&
                  leading_digits<kSignedMagnitude>(2147399999) == 21473 &&
                  leading_digits<kSignedMagnitude>(2147400000) == 21474 &&
                  leading_digits<kSignedMagnitude>(kSignedMagnitude) == 21474,
              "the quotient is exact at its edges");

// The cell of `high`, the leading digits, then the five digits of `low`.
// In 64-bit arithmetic: indexes need no zero extension then.
inline char* put_split(const TextCell* leading, const NumberTables& t, std::uint64_t high, std::uint64_t low,
                       char* out) {
    QEL32_ASSERT(high < 65536 && low < kSplit, "a split of a number below 2^32");
    out = put_cell(leading[high], out);
    std::memcpy(out, t.five_digits[low], 8);
    return out + 5;
}

// `v` up to `Largest`. One division and two lookups above 99999, where
// most random values are.
template <std::uint64_t Largest = 0xFFFFFFFF>
inline char* put_unsigned(const NumberTables& t, std::uint64_t v, char* out) {
    QEL32_ASSERT(v <= Largest, "the split is exact up to its largest value");
    if (v >= kSplit) {
        const std::uint64_t high = leading_digits<Largest>(v);
        return put_split(t.word_unsigned, t, high, v - high * kSplit, out);
    }
    if (v < 65536) return put_cell(t.word_unsigned[v], out);
    std::memcpy(out, t.five_digits[v], 8);
    return out + 5;
}

inline char* put_u32(const NumberTables& t, std::uint32_t v, char* out) { return put_unsigned(t, v, out); }

inline char* put_s32(const NumberTables& t, std::uint32_t v, char* out) {
    const std::int64_t wide = static_cast<std::int32_t>(v);
    const std::int64_t sign = wide >> 63;  // all ones when negative
    const auto magnitude = static_cast<std::uint32_t>((wide ^ sign) - sign);
    *out = '-';
    out -= sign;
    return put_unsigned<kSignedMagnitude>(t, magnitude, out);
}

inline char* put_hex16(const char (*digits)[2], std::uint16_t v, char* out) {
    std::memcpy(out, digits[v >> 8], 2);
    std::memcpy(out + 2, digits[v & 0xFF], 2);
    return out + 4;
}

inline char* put_hex8(const char (*digits)[2], std::uint8_t v, char* out) {
    std::memcpy(out, digits[v], 2);
    return out + 2;
}

}  // namespace qel32
