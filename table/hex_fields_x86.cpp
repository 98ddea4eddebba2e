// x86 and x86-64: SSSE3. A line is three 16-byte loads; compares say which
// places hold hex digits and which separators, and byte shuffles gather the
// high and the low digits of the 16 numbers.
#include <immintrin.h>

#include "table/hex_fields.hpp"

namespace qel32 {
namespace {

constexpr char Z = static_cast<char>(0x80);  // a shuffle index that yields 0

// Number j's digits stand at 3j and 3j + 1 of the line; a separator at
// 3j + 2, the line end at 47. The places of each of the line's three parts:
struct Places {
    char high[3][16];   // where each number's high digit comes from
    char low[3][16];    // and its low one
    int separators[3];  // bits of the separators' places
    int digits[3];      // and of the digits'
};
constexpr Places kPlaces = {
    {{0, 3, 6, 9, 12, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
     {Z, Z, Z, Z, Z, Z, 2, 5, 8, 11, 14, Z, Z, Z, Z, Z},
     {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1, 4, 7, 10, 13}},
    {{1, 4, 7, 10, 13, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z},
     {Z, Z, Z, Z, Z, 0, 3, 6, 9, 12, 15, Z, Z, Z, Z, Z},
     {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 2, 5, 8, 11, 14}},
    {0x4924, 0x2492, 0x1249},
    {0xB6DB, 0xDB6D, 0x6DB6},
};

struct Part {
    __m128i nibbles;
    int digits;      // bits of the places holding a hex digit
    int separators;  // and a TAB or ','
};

__attribute__((target("ssse3"))) inline Part part_of(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes from 0x80 up are below every bound.
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    const __m128i separator =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    // '0'-'9' and 'a'-'f' or 'A'-'F' keep 0-9 and 1-6 in their low four bits.
    const __m128i nibbles =
        _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
    return {nibbles, _mm_movemask_epi8(_mm_or_si128(digit, letter)), _mm_movemask_epi8(separator)};
}

__attribute__((target("ssse3"))) inline __m128i gather(const Part (&parts)[3], const char (&places)[3][16]) {
    __m128i v = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k)
        v = _mm_or_si128(
            v, _mm_shuffle_epi8(parts[k].nibbles, _mm_loadu_si128(reinterpret_cast<const __m128i*>(places[k]))));
    return v;
}

__attribute__((target("ssse3"))) std::size_t read_hex_table_ssse3(const char*& p, const char* end, unsigned char*& out,
                                                                  std::size_t lines) {
    const char* q = p;
    unsigned char* o = out;
    std::size_t n = 0;
    for (; n < lines && end - q >= static_cast<std::ptrdiff_t>(kHexTableLine - 1); ++n, o += 16) {
        const Part parts[3] = {part_of(q), part_of(q + 16), part_of(q + 32)};
        int wrong = 0;
        for (int k = 0; k < 3; ++k)
            wrong |= ((parts[k].digits & kPlaces.digits[k]) ^ kPlaces.digits[k]) |
                     ((parts[k].separators & kPlaces.separators[k]) ^ kPlaces.separators[k]);
        if (wrong != 0) break;
        const __m128i high = gather(parts, kPlaces.high);
        const __m128i low = gather(parts, kPlaces.low);
        // Nibbles below 16: the shift moves no bit into the next byte.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_slli_epi16(high, 4), low));
        const char* const next = past_hex_line_end(q, end);
        if (next == nullptr) break;
        q = next;
    }
    p = q;
    out = o;
    return n;
}

}  // namespace

HexTablePath vector_hex_table(std::size_t i) {
    // Called before main too, perhaps before the processor's model is read.
    __builtin_cpu_init();
    const HexTablePath paths[] = {
        {"ssse3", __builtin_cpu_supports("ssse3") ? read_hex_table_ssse3 : nullptr},
    };
    for (const HexTablePath& path : paths)
        if (path.fn != nullptr && i-- == 0) return path;
    return {nullptr, nullptr};
}

}  // namespace qel32
