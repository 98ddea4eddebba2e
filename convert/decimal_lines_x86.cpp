// x86 and x86-64: AVX2, four lines at a time. Each line's field is loaded
// as the eight bytes that end where it ends, so its last digit stands in
// the lane's last byte whatever its length; the bytes before the field are
// masked off by its length.
#include <immintrin.h>

#include <cstring>

#include "convert/decimal_lines.hpp"

namespace qel32 {
namespace {

// Bit i set where p[i] is '\n', for i from 0 to 63.
__attribute__((target("avx2"))) inline std::uint64_t newlines(const char* p) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const auto low = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), lf)));
    const auto high = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), lf)));
    return std::uint64_t{high} << 32 | low;
}

// A shuffle that puts the low `width` bytes of each number's lane, in the
// letter's byte order, where its line's bytes go among the four lines':
// `per_half` lanes of 64 bits in each 128-bit half, the first of them line
// `first`. Or'ed together, the halves of the shuffled registers are the
// four values' bytes.
struct Order {
    alignas(32) char index[32];
    Order(const DecimalLetter& letter, unsigned per_half, unsigned first) : index() {
        std::memset(index, static_cast<char>(0x80), sizeof index);
        const unsigned w = letter.width;
        for (unsigned half = 0; half < 2; ++half)
            for (unsigned m = 0; m < per_half; ++m)
                for (unsigned k = 0; k < w; ++k)
                    index[half * 16 + (first + half * per_half + m) * w + k] =
                        static_cast<char>(m * 8 + (letter.little_endian ? k : w - 1 - k));
    }
    __attribute__((target("avx2"))) __m256i get() const {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
    }
};

template <unsigned Width>
__attribute__((target("avx2"))) inline void store(unsigned char* out, __m128i v) {
    if constexpr (Width == 1) {
        const int bytes = _mm_cvtsi128_si32(v);
        std::memcpy(out, &bytes, 4);
    } else if constexpr (Width == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
}

// What every group of lines is checked and turned with.
struct Constants {
    __m256i zero, ones;
    __m256i high;    // the highest number without '-'
    __m256i spread;  // the highest after '-', less `high`: a negative number's limit without a branch
    __m256i mask;
    __m128i shift;

    __attribute__((target("avx2"))) explicit Constants(const DecimalLetter& letter)
        : zero(_mm256_setzero_si256()),
          ones(_mm256_cmpeq_epi8(zero, zero)),
          high(_mm256_set1_epi64x(letter.high)),
          spread(_mm256_set1_epi64x(std::int64_t{letter.low} - std::int64_t{letter.high})),
          mask(_mm256_set1_epi64x(letter.mask)),
          shift(_mm_cvtsi32_si128(static_cast<int>(letter.shift))) {}
};

// The fields' bytes `v`, each right-aligned in its lane, `kept` marking
// them, `last` the lanes' last bytes: the numbers' bits, in each lane's
// low 32 bits, and where a lane is no number of the letter, `bad` set.
__attribute__((target("avx2"))) inline __m256i numbers(const __m256i v, const __m256i kept, const __m256i first,
                                                       const __m256i last, bool wide, const Constants& c,
                                                       __m256i& bad) {
    const __m256i x = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    const __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(9)), x);
    const __m256i minus = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
    const __m256i sign = _mm256_and_si256(_mm256_or_si256(minus, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+'))), first);
    const __m256i places = _mm256_andnot_si256(sign, kept);  // where digits must stand
    // Each of them a digit, and one at least: the last byte.
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_andnot_si256(digit, places), _mm256_andnot_si256(places, last)));
    // Pairs, then fours of digits; a lane of 64 bits joins its two fours.
    __m256i t = _mm256_maddubs_epi16(_mm256_and_si256(x, places), _mm256_set1_epi16(0x010A));
    t = _mm256_madd_epi16(t, _mm256_set1_epi32(0x00010064));
    __m256i negative = _mm256_cmpeq_epi64(_mm256_and_si256(minus, first), c.zero);
    __m256i value;
    if (wide) {
        // A 128-bit lane: its four fours joined two by two, then the two
        // eights; both its 64-bit halves hold the number.
        t = _mm256_madd_epi16(_mm256_packus_epi32(t, t), _mm256_set1_epi32(0x00012710));
        value = _mm256_add_epi64(_mm256_mul_epu32(t, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(t, 32));
        negative = _mm256_and_si256(negative, _mm256_shuffle_epi32(negative, 0x4E));
    } else {
        value = _mm256_add_epi64(_mm256_mul_epu32(t, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(t, 32));
    }
    negative = _mm256_xor_si256(negative, c.ones);
    bad =
        _mm256_or_si256(bad, _mm256_cmpgt_epi64(value, _mm256_add_epi64(c.high, _mm256_and_si256(negative, c.spread))));
    const __m256i number = _mm256_sub_epi64(_mm256_xor_si256(value, negative), negative);
    return _mm256_sll_epi64(_mm256_and_si256(number, c.mask), c.shift);
}

// The eight bytes before `a` and those before `b`, in one register.
__attribute__((target("avx2"))) inline __m128i eights(const char* a, const char* b) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a - 8));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(low), reinterpret_cast<const double*>(b - 8)));
}

// Four fields of at most eight bytes, a 64-bit lane each.
template <unsigned Width>
__attribute__((target("avx2"))) inline bool narrow(const char* const (&e)[4], const std::int64_t (&length)[4],
                                                   const Constants& c, const __m256i order, unsigned char* out) {
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(eights(e[0], e[1])), eights(e[2], e[3]), 1);
    const __m256i len = _mm256_set_epi64x(length[3], length[2], length[1], length[0]);
    // The last `len` bytes of each lane: none for an empty field or one
    // longer than eight bytes, as the shift is then 64 or more.
    const __m256i kept = _mm256_sllv_epi64(c.ones, _mm256_sub_epi64(_mm256_set1_epi64x(64), _mm256_slli_epi64(len, 3)));
    const __m256i first = _mm256_andnot_si256(_mm256_slli_epi64(kept, 8), kept);
    __m256i bad = c.zero;
    const __m256i bits = numbers(v, kept, first, _mm256_slli_epi64(c.ones, 56), false, c, bad);
    if (!_mm256_testz_si256(bad, bad)) return false;
    const __m256i placed = _mm256_shuffle_epi8(bits, order);
    store<Width>(out, _mm_or_si128(_mm256_castsi256_si128(placed), _mm256_extracti128_si256(placed, 1)));
    return true;
}

// Two fields of at most sixteen bytes, a 128-bit lane each.
__attribute__((target("avx2"))) inline __m256i wide_pair(const char* a, const char* b, std::int64_t length_a,
                                                         std::int64_t length_b, const Constants& c, __m256i& bad) {
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a - 16))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - 16)), 1);
    const __m256i len = _mm256_set_epi64x(length_b, length_b, length_a, length_a);
    bad = _mm256_or_si256(bad, _mm256_cmpgt_epi64(len, _mm256_set1_epi64x(16)));
    // Byte i of a lane is the field's when i + 1 > 16 - len.
    const __m256i from = _mm256_shuffle_epi8(_mm256_sub_epi64(_mm256_set1_epi64x(16), len), c.zero);
    const __m256i places = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7,
                                            8, 9, 10, 11, 12, 13, 14, 15, 16);
    const __m256i kept = _mm256_cmpgt_epi8(places, from);
    const __m256i first = _mm256_andnot_si256(_mm256_slli_si256(kept, 1), kept);
    return numbers(v, kept, first, _mm256_slli_si256(c.ones, 15), true, c, bad);
}

// Four fields of at most sixteen bytes.
template <unsigned Width>
__attribute__((target("avx2"))) inline bool wide(const char* const (&e)[4], const std::int64_t (&length)[4],
                                                 const Constants& c, const __m256i (&order)[2], unsigned char* out) {
    __m256i bad = c.zero;
    const __m256i low = wide_pair(e[0], e[1], length[0], length[1], c, bad);
    const __m256i high = wide_pair(e[2], e[3], length[2], length[3], c, bad);
    if (!_mm256_testz_si256(bad, bad)) return false;
    const __m256i placed = _mm256_or_si256(_mm256_shuffle_epi8(low, order[0]), _mm256_shuffle_epi8(high, order[1]));
    store<Width>(out, _mm_or_si128(_mm256_castsi256_si128(placed), _mm256_extracti128_si256(placed, 1)));
    return true;
}

template <unsigned Width, bool Wide>
__attribute__((target("avx2"))) std::size_t read_avx2(const char*& p, const char* end, unsigned char*& out,
                                                      std::size_t lines, const DecimalLetter& letter) {
    const Constants c(letter);
    const __m256i narrow_order = Order(letter, 2, 0).get();
    const __m256i wide_order[2] = {Order(letter, 1, 0).get(), Order(letter, 1, 2).get()};
    const char* q = p;
    unsigned char* o = out;
    std::size_t n = 0;
    const char* base = q;
    std::uint64_t ends = newlines(base);
    while (lines - n >= 4) {
        // Each line's field [r, e): where it ends and its length, put
        // together in registers. Stored and loaded as one, they would wait
        // for the stores.
        const char* r = q;
        const char* e[4];
        std::int64_t length[4];
        bool whole = true;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            whole = whole && r != end;
            if (!whole) break;
            // A '\n' ends [r, end), so no mask is looked for past it.
            while (ends == 0) {
                base += 64;
                ends = newlines(base);
            }
            const char* const line_end = base + __builtin_ctzll(ends);
            ends &= ends - 1;
            e[i] = line_end - static_cast<std::ptrdiff_t>(line_end[-1] == '\r');
            length[i] = e[i] - r;
            r = line_end + 1;
        }
        if (!whole) break;
        if constexpr (Wide) {
            if (!wide<Width>(e, length, c, wide_order, o)) break;
        } else {
            if (!narrow<Width>(e, length, c, narrow_order, o)) break;
        }
        o += std::size_t{4} * Width;
        q = r;
        n += 4;
    }
    p = q;
    out = o;
    return n;
}

__attribute__((target("avx2"))) std::size_t read_lines_avx2(const char*& p, const char* end, unsigned char*& out,
                                                            std::size_t lines, const DecimalLetter& letter) {
    if (!lanes_take_narrow(letter)) return read_avx2<4, true>(p, end, out, lines, letter);
    switch (letter.width) {
    case 1: return read_avx2<1, false>(p, end, out, lines, letter);
    case 2: return read_avx2<2, false>(p, end, out, lines, letter);
    default: return read_avx2<4, false>(p, end, out, lines, letter);
    }
}

}  // namespace

DecimalLinesPath vector_decimal_lines(std::size_t i) {
    // Called before main too, perhaps before the processor's model is read.
    __builtin_cpu_init();
    const DecimalLinesPath paths[] = {
        {"avx2", __builtin_cpu_supports("avx2") ? read_lines_avx2 : nullptr},
    };
    for (const DecimalLinesPath& path : paths)
        if (path.fn != nullptr && i-- == 0) return path;
    return {nullptr, nullptr};
}

}  // namespace qel32
