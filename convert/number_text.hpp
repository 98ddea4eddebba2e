// Number-to-text by table lookup. Every writer stores a fixed number of bytes
// at `out` (up to 8 past the text) and returns the end of the text; callers
// keep that much slack behind the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel32 {

// A decimal or hex text of at most 7 characters and its length.
struct TextCell {
    char text[7];
    std::uint8_t size;
};

struct NumberTables {
    TextCell word_unsigned[65536];  // 0 .. 65535
    TextCell word_signed[65536];    // -32768 .. 32767, indexed by the raw word
    TextCell below_10000[10000];    // 0 .. 9999, no leading zeros
    char four_digits[10000][4];     // 0000 .. 9999
    TextCell byte_signed[256];      // -128 .. 127, indexed by the raw byte
    TextCell byte_unsigned[256];    // 0 .. 255
    char hex_lower[256][2];
    char hex_upper[256][2];
};

// Built on first use.
const NumberTables& number_tables();

inline char* put_cell(const TextCell& cell, char* out) {
    std::memcpy(out, &cell, sizeof cell);
    return out + cell.size;
}

// Indexes are widened first: an int index costs a sign extension per value.
inline char* put_u16(const NumberTables& t, std::uint16_t v, char* out) {
    return put_cell(t.word_unsigned[std::size_t{v}], out);
}

inline char* put_s16(const NumberTables& t, std::uint16_t v, char* out) {
    return put_cell(t.word_signed[std::size_t{v}], out);
}

inline char* put_u32(const NumberTables& t, std::uint32_t v, char* out) {
    if (v < 10000) return put_cell(t.below_10000[v], out);
    if (v < 100000000) {
        out = put_cell(t.below_10000[v / 10000], out);
        std::memcpy(out, t.four_digits[v % 10000], 4);
        return out + 4;
    }
    const std::uint32_t low8 = v % 100000000;
    out = put_cell(t.below_10000[v / 100000000], out);
    std::memcpy(out, t.four_digits[low8 / 10000], 4);
    std::memcpy(out + 4, t.four_digits[low8 % 10000], 4);
    return out + 8;
}

inline char* put_s32(const NumberTables& t, std::uint32_t v, char* out) {
    const std::uint32_t negative = v >> 31;
    *out = '-';
    out += negative;
    return put_u32(t, negative ? 0u - v : v, out);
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
