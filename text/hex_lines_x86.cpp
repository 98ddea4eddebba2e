// x86 and x86-64: SSSE3 byte shuffles, a line at a time, and the same on
// AVX2 two lines at a time, one in each half of the register. Each path is
// compiled for its instruction set alone and used only where the processor
// reports it.
#include <immintrin.h>

#include "format/program.hpp"
#include "text/hex_lines.hpp"
#include "text/number_text.hpp"

namespace qel32 {
namespace {

constexpr char Z = static_cast<char>(0x80);  // a shuffle index that yields 0

static_assert(kLineEnd.size() == 2, "a line is 47 bytes of text and separators, then the line end");

// The 48 bytes of a line are "dd" + separator sixteen times, made of a, the
// 16 digits of bytes 0-7, and b, those of bytes 8-15.
struct LineShape {
    char pick0[16];
    char pick1a[16];
    char pick1b[16];
    char pick2[16];
};
constexpr LineShape kShape = {
    {0, 1, Z, 2, 3, Z, 4, 5, Z, 6, 7, Z, 8, 9, Z, 10},
    {11, Z, 12, 13, Z, 14, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z},
    {Z, Z, Z, Z, Z, Z, Z, Z, 0, 1, Z, 2, 3, Z, 4, 5},
    {Z, 6, 7, Z, 8, 9, Z, 10, 11, Z, 12, 13, Z, 14, 15, Z},
};

// The separators of the line's three 16-byte parts.
struct Separators {
    char part[3][16];
};
Separators separators_of(char s) {
    return {{{0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0},
             {0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0},
             {s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s, 0, 0, s}}};
}

__attribute__((target("ssse3"))) __m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The line end is a template argument: a test of it per line costs the
// hex lines a few percent.
template <bool LineFeed, bool Offsets>
__attribute__((target("ssse3"))) void put_lines_ssse3(const unsigned char* in, char*& out, std::size_t lines,
                                                      bool upper, char separator, OffsetText* offsets) {
    const __m128i digits = load16(kHexDigits[upper ? 1 : 0]);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i pick0 = load16(kShape.pick0);
    const __m128i pick1a = load16(kShape.pick1a);
    const __m128i pick1b = load16(kShape.pick1b);
    const __m128i pick2 = load16(kShape.pick2);
    const Separators s = separators_of(separator);
    const __m128i sep0 = load16(s.part[0]);
    const __m128i sep1 = load16(s.part[1]);
    const __m128i sep2 = load16(s.part[2]);
    // CR LF, or LF over the last separator.
    constexpr char end0 = LineFeed ? kLineEnd[1] : kLineEnd[0];
    constexpr std::size_t stride = LineFeed ? 48 : 49;
    const auto put_line = [&](char* o) __attribute__((target("ssse3"))) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        in += 16;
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
        o[47] = end0;
        if constexpr (!LineFeed) o[48] = kLineEnd[1];
        return o + stride;
    };
    char* o = out;
    if constexpr (Offsets) {
        while (lines != 0) {
            OffsetText::Run run = offsets->begin_run(lines);
            lines -= run.lines;
            for (std::size_t n = run.lines; n != 0; --n) o = put_line(run.put(o));
            offsets->end_run(run);
        }
    } else {
        for (; lines != 0; --lines) o = put_line(o);
    }
    out = o;
}

// A path's loops, one per line end and whether offsets lead the lines.
using LinesLoop = void (*)(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator,
                           OffsetText* offsets);
using LinesLoops = LinesLoop[2][2];  // [line_feed][offsets]

constexpr LinesLoops kSsse3Loops = {{put_lines_ssse3<false, false>, put_lines_ssse3<false, true>},
                                    {put_lines_ssse3<true, false>, put_lines_ssse3<true, true>}};

void put_hex_lines_ssse3(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator,
                         bool line_feed, OffsetText* offsets) {
    kSsse3Loops[line_feed][offsets != nullptr](in, out, lines, upper, separator, offsets);
}

// The same 16 bytes in both halves: AVX2 shuffles stay within a half.
__attribute__((target("avx2"))) __m256i load16_twice(const char* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <bool LineFeed, bool Offsets>
__attribute__((target("avx2"))) void put_lines_avx2(const unsigned char* in, char*& out, std::size_t lines, bool upper,
                                                    char separator, OffsetText* offsets) {
    const __m256i digits = load16_twice(kHexDigits[upper ? 1 : 0]);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i pick0 = load16_twice(kShape.pick0);
    const __m256i pick1a = load16_twice(kShape.pick1a);
    const __m256i pick1b = load16_twice(kShape.pick1b);
    const __m256i pick2 = load16_twice(kShape.pick2);
    const Separators s = separators_of(separator);
    const __m256i sep0 = load16_twice(s.part[0]);
    const __m256i sep1 = load16_twice(s.part[1]);
    const __m256i sep2 = load16_twice(s.part[2]);
    constexpr char end0 = LineFeed ? kLineEnd[1] : kLineEnd[0];
    constexpr std::size_t stride = LineFeed ? 48 : 49;
    // The first line in the lower half, the second in the upper; each behind
    // its offset when there are offsets.
    const auto put_pair = [&](char* o, OffsetText::Run* run) __attribute__((target("avx2"))) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        in += 32;
        const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nibble));
        const __m256i a = _mm256_unpacklo_epi8(high, low);
        const __m256i b = _mm256_unpackhi_epi8(high, low);
        const __m256i part0 = _mm256_or_si256(_mm256_shuffle_epi8(a, pick0), sep0);
        const __m256i part1 =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, pick1a), _mm256_shuffle_epi8(b, pick1b)), sep1);
        const __m256i part2 = _mm256_or_si256(_mm256_shuffle_epi8(b, pick2), sep2);
        if constexpr (Offsets) o = run->put(o);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(part0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(part1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_castsi256_si128(part2));
        // The last separator of each line becomes its line end.
        o[47] = end0;
        if constexpr (!LineFeed) o[48] = kLineEnd[1];
        char* second = o + stride;
        if constexpr (Offsets) second = run->put(second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(part0, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 16), _mm256_extracti128_si256(part1, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 32), _mm256_extracti128_si256(part2, 1));
        second[47] = end0;
        if constexpr (!LineFeed) second[48] = kLineEnd[1];
        return second + stride;
    };
    char* o = out;
    if constexpr (Offsets) {
        while (lines >= 2) {
            OffsetText::Run run = offsets->begin_run(lines);
            lines -= run.lines;
            std::size_t n = run.lines;
            for (; n >= 2; n -= 2) o = put_pair(o, &run);
            if (n == 1) {
                o = run.put(o);
                put_lines_ssse3<LineFeed, false>(in, o, 1, upper, separator, nullptr);
                in += 16;
            }
            offsets->end_run(run);
        }
    } else {
        for (; lines >= 2; lines -= 2) o = put_pair(o, nullptr);
    }
    if (lines != 0) put_lines_ssse3<LineFeed, Offsets>(in, o, lines, upper, separator, offsets);
    out = o;
}

constexpr LinesLoops kAvx2Loops = {{put_lines_avx2<false, false>, put_lines_avx2<false, true>},
                                   {put_lines_avx2<true, false>, put_lines_avx2<true, true>}};

void put_hex_lines_avx2(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator,
                        bool line_feed, OffsetText* offsets) {
    kAvx2Loops[line_feed][offsets != nullptr](in, out, lines, upper, separator, offsets);
}

}  // namespace

HexLinesPath vector_hex_lines(std::size_t i) {
    // Called before main too, perhaps before the processor's model is read.
    __builtin_cpu_init();
    const HexLinesPath paths[] = {
        {"avx2", __builtin_cpu_supports("avx2") ? put_hex_lines_avx2 : nullptr},
        {"ssse3", __builtin_cpu_supports("ssse3") ? put_hex_lines_ssse3 : nullptr},
    };
    for (const HexLinesPath& path : paths)
        if (path.fn != nullptr && i-- == 0) return path;
    return {nullptr, nullptr};
}

}  // namespace qel32
