// x86 and x86-64: SSSE3 byte shuffles, compiled for that instruction set
// alone and used only where the processor reports it.
#include <immintrin.h>

#include "convert/hex_lines.hpp"
#include "convert/number_text.hpp"
#include "format/program.hpp"

namespace qel32 {
namespace {

constexpr char Z = static_cast<char>(0x80);  // a shuffle index that yields 0

__attribute__((target("ssse3"))) void put_hex_lines_ssse3(const unsigned char* in, char*& out, std::size_t lines,
                                                          bool upper, char separator) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kHexDigits[upper ? 1 : 0]));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // The 48 bytes of a line are "dd" + separator sixteen times; a holds the
    // 16 digits of bytes 0-7, b those of bytes 8-15.
    const __m128i pick0 = _mm_setr_epi8(0, 1, Z, 2, 3, Z, 4, 5, Z, 6, 7, Z, 8, 9, Z, 10);
    const __m128i pick1a = _mm_setr_epi8(11, Z, 12, 13, Z, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m128i pick1b = _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 0, 1, Z, 2, 3, Z, 4, 5);
    const __m128i pick2 = _mm_setr_epi8(Z, 6, 7, Z, 8, 9, Z, 10, 11, Z, 12, 13, Z, 14, 15, Z);
    const char s = separator;
    const __m128i sep0 = _mm_setr_epi8(0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0);
    const __m128i sep1 = _mm_setr_epi8(0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0);
    const __m128i sep2 = _mm_setr_epi8(s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s);
    static_assert(kLineEnd.size() == 2, "a line is 47 bytes of text and separators, then the line end");
    char* o = out;
    for (std::size_t i = 0; i < lines; ++i, in += 16, o += 49) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
        const __m128i a = _mm_unpacklo_epi8(high, low);
        const __m128i b = _mm_unpackhi_epi8(high, low);
        const __m128i part0 = _mm_or_si128(_mm_shuffle_epi8(a, pick0), sep0);
        const __m128i part1 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, pick1a), _mm_shuffle_epi8(b, pick1b)), sep1);
        const __m128i part2 = _mm_or_si128(_mm_shuffle_epi8(b, pick2), sep2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), part0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), part1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), part2);
        // The last separator becomes the line end.
        o[47] = kLineEnd[0];
        o[48] = kLineEnd[1];
    }
    out = o;
}

}  // namespace

HexLinesFn vector_hex_lines() { return __builtin_cpu_supports("ssse3") ? put_hex_lines_ssse3 : nullptr; }

}  // namespace qel32
