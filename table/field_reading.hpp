// One field of a table: its text read as the number its letter wrote, and
// stored as the bytes the letter read. Made inside each letter's own code,
// so all of it is inline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/letters.hpp"
#include "format/program.hpp"
#include "table/hex_fields.hpp"

namespace qel32::table_text {

// One value letter of the pass: how its field reads and where its bytes go.
struct Slot {
    std::int32_t low;            // decimal range
    std::uint32_t high;          //
    std::uint32_t zeros_before;  // skip-letter bytes since the previous value
    std::uint8_t width;          // bytes written
    std::uint8_t hex_digits;     // 0: decimal
    std::uint8_t shift;          // 8 for the upper byte of a word
    bool little_endian;
    std::uint32_t mask;  // the bits of the number the letter keeps
};

constexpr Slot slot_of(Kind kind, bool little_endian) {
    const Letter& letter = letter_of(kind);
    Slot slot{};
    slot.width = static_cast<std::uint8_t>(letter.width);
    slot.little_endian = little_endian;
    slot.shift = letter.part == Part::kHighByte ? 8 : 0;
    slot.mask = letter.part != Part::kWhole ? 0xFFU : letter.width == Width::kWord ? 0xFFFFU : 0xFFFFFFFFU;
    switch (letter.writer) {
    case Writer::kSigned32: slot.low = INT32_MIN, slot.high = INT32_MAX; break;
    case Writer::kUnsigned32: slot.low = 0, slot.high = UINT32_MAX; break;
    case Writer::kSigned16: slot.low = -32768, slot.high = 32767; break;
    case Writer::kUnsigned16: slot.low = 0, slot.high = 65535; break;
    case Writer::kSigned8: slot.low = -128, slot.high = 127; break;
    case Writer::kUnsigned8: slot.low = 0, slot.high = 255; break;
    case Writer::kHex16Lower:
    case Writer::kHex16Upper: slot.hex_digits = 4; break;
    case Writer::kHex8Lower:
    case Writer::kHex8Upper: slot.hex_digits = 2; break;
    case Writer::kNothing: break;
    }
    return slot;
}

inline bool is_separator(char c) { return c == '\t' || c == ','; }
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
inline const char* skip_blanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

// Bytes readable past the last table byte: a field's first 8 bytes are
// loaded at once, and the 64 bytes where a line may end.
constexpr std::size_t kSlack = 64;
// And before the first, 0: the byte before an empty line is looked at, and
// the 16 bytes that end where a line's field ends.
constexpr std::size_t kFront = 16;

// The first byte lowest, whatever the processor's order; compilers make it
// one load where that is the order.
inline std::uint64_t load8(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
           std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
           std::uint64_t{b[7]} << 56;
}

// 10 to the number of digits in the second word of a field, 1 to 8.
constexpr std::uint64_t kPowersOf10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Eight digit values, the first in the lowest byte, as one number: pairs,
// fours and eights of digits joined.
inline std::uint64_t eight_digits(std::uint64_t y) {
    y = (y * 2561) >> 8 & 0x00FF00FF00FF00FFU;
    y = (y * 6553601) >> 16 & 0x0000FFFF0000FFFFU;
    return (y * 42949672960001U) >> 32;
}

// For eight bytes less '0' each: the top bit of every byte that was no
// digit. No borrow or carry reaches a byte from the digits below it.
inline std::uint64_t not_digits(std::uint64_t x) { return (x | (x + 0x7676767676767676U)) & 0x8080808080808080U; }

inline unsigned char* store(unsigned char* out, std::uint32_t bits, const Slot& slot) {
    switch (slot.width) {
    case 1: *out = static_cast<unsigned char>(bits); return out + 1;
    case 2: {
        // A byte letter of a word: its byte in its half, the other half 0.
        const std::uint32_t word = (bits & slot.mask) << slot.shift;
        out[slot.little_endian ? 0 : 1] = static_cast<unsigned char>(word);
        out[slot.little_endian ? 1 : 0] = static_cast<unsigned char>(word >> 8);
        return out + 2;
    }
    default:
        for (int i = 0; i < 4; ++i) out[slot.little_endian ? i : 3 - i] = static_cast<unsigned char>(bits >> (8 * i));
        return out + 4;
    }
}

// What the digit readers give for a text that is no number: more than any
// letter takes, so the range check refuses it.
constexpr std::uint64_t kNoNumber = ~std::uint64_t{0};

// Nine to sixteen digits in [s, s + n), two words of them.
[[gnu::always_inline]] inline std::uint64_t nine_to_sixteen_digits(const char* s, std::ptrdiff_t n) {
    const std::uint64_t x = load8(s) - 0x3030303030303030U;
    const std::uint64_t more = load8(s + 8) - 0x3030303030303030U;
    const std::uint64_t kept = ~std::uint64_t{0} >> (64 - 8 * (n - 8));
    if ((not_digits(x) | (not_digits(more) & kept)) != 0) return kNoNumber;
    return eight_digits(x) * kPowersOf10[n - 8] + eight_digits(more << (64 - 8 * (n - 8)));
}

// Nine digits or more (a long's, or leading zeros), or none, in
// [s, s + n). Out of line so that the code made for each letter stays
// small; its value in registers, so that calling it costs that code no
// stack.
[[gnu::noinline]] inline std::uint64_t long_digits(const char* s, std::ptrdiff_t n) {
    if (n <= 0) return kNoNumber;
    if (n <= 16) return nine_to_sixteen_digits(s, n);
    while (n > 0 && *s == '0') ++s, --n;
    if (n > 10) return kNoNumber;
    std::uint64_t v = 0;
    for (; n > 0; ++s, --n) {
        const unsigned d = static_cast<unsigned>(*s - '0');
        if (d >= 10) return kNoNumber;
        v = v * 10 + d;
    }
    return v;
}

// A field's text [s, e) that is its number and nothing else, its bits as
// the letter stores them; false for anything else. kSlack bytes follow the
// table's last one. Always made inside each letter's code, where the slot
// is a constant: left to itself the compiler made one shared copy for all
// letters once their loops grew.
[[gnu::always_inline]] inline bool read_exact(const char* s, const char* e, const Slot& slot, std::uint32_t& bits) {
    if (slot.hex_digits != 0) {
        const std::ptrdiff_t n = e - s;
        if (n < 1 || n > slot.hex_digits) return false;
        std::uint32_t v = 0;
        unsigned seen = 0;  // 16 in it once a byte is no hex digit
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const unsigned h = kHexDigitValues.value[static_cast<unsigned char>(s[i])];
            seen |= h;
            v = v << 4 | h;
        }
        bits = v;
        return seen < 16;
    }
    const bool negative = *s == '-';
    // '+' and '-' differ in one bit; no branch, as random signs would miss.
    s += static_cast<std::ptrdiff_t>(((static_cast<unsigned char>(*s) - unsigned{'+'}) & ~2U) == 0);
    const std::ptrdiff_t n = e - s;
    std::uint64_t v;
    if (static_cast<std::size_t>(n - 1) < 8) {
        // Each digit becomes its value; the bytes past the field are not
        // looked at.
        const std::uint64_t x = load8(s) - 0x3030303030303030U;
        const std::uint64_t kept = ~std::uint64_t{0} >> (64 - 8 * n);
        if ((not_digits(x) & kept) != 0) return false;
        // The digits at the top, zeros as leading digits below them.
        v = eight_digits(x << (64 - 8 * n));
    } else if (slot.width == 4 && static_cast<std::size_t>(n - 9) < 8) {
        // A long's nine or ten digits, its common length: in the letter's
        // own code.
        v = nine_to_sixteen_digits(s, n);
    } else {
        v = long_digits(s, n);
    }
    // The range as its high end, moved for a negative number, without a
    // branch: random data has random signs.
    const std::uint64_t limit =
        std::uint64_t{slot.high} +
        ((std::uint64_t{0} - negative) & (std::uint64_t(-std::int64_t{slot.low}) - std::uint64_t{slot.high}));
    const std::uint64_t minus = 0 - std::uint64_t{negative};
    bits = static_cast<std::uint32_t>((v ^ minus) - minus);
    return v <= limit;
}

}  // namespace qel32::table_text
