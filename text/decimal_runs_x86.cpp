// x86 and x86-64: SSE2, the floor of every x86-64 and of the 32-bit Windows
// build, and AVX2 where the processor reports it. Each path is compiled for
// its own instruction set alone.
//
// Both byte-swap a block of values at once and pull each one out of the
// vector into the table lookups of the portable path. Longs also get their
// split into leading digits and five fixed ones in the vector: the sign, the
// magnitude, the quotient by 100000 and the remainder of four or eight at a
// time. The leading digits come with their sign from the signed word table.
#include <immintrin.h>

#include "engine/byte_order_x86.hpp"
#include "text/decimal_runs.hpp"

namespace qel32 {
namespace {

// The split of number_text.hpp (leading_digits), four or eight longs at a
// time.
constexpr int kMagic = static_cast<int>(kSplitMagic);
constexpr int kMagicShift = kSplitShift;

constexpr bool is_word(Writer w) { return facts_of(w).bits == 16; }
constexpr bool is_signed(Writer w) { return facts_of(w).is_signed; }

const TextCell* word_cells(const NumberTables& t, bool is_signed) {
    return is_signed ? t.word_signed : t.word_unsigned;
}

// The values of a group whose quotient is 0 somewhere (a magnitude below
// 100000, one random long in 20000) go the plain way.
template <Writer W, bool Little, unsigned Size>
__attribute__((noinline)) char* put_group_plain(const NumberTables& t, const unsigned char* in, char* out,
                                                std::size_t count, Trailer trailer) {
    decimal::put_plain<W, Little, Size>(t, in, out, count, trailer);
    return out;
}

// ---- SSE2 ----

template <unsigned Size>
__attribute__((target("sse2"))) inline char* put_eight_words(const TextCell* cells, __m128i v, char* o,
                                                             Trailer trailer) {
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 0)), o, trailer);
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 1)), o, trailer);
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 2)), o, trailer);
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 3)), o, trailer);
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 4)), o, trailer);
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 5)), o, trailer);
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 6)), o, trailer);
    o = decimal::put_word<Size>(cells, static_cast<std::uint16_t>(_mm_extract_epi16(v, 7)), o, trailer);
    return o;
}

struct Sse2 {
    template <Writer W, bool Little, unsigned Size>
    __attribute__((target("sse2"))) static const unsigned char* run(const NumberTables& t, const unsigned char* in,
                                                                    char*& out, std::size_t count, Trailer trailer) {
        const TextCell* const cells = word_cells(t, is_signed(W));
        char* o = out;
        if constexpr (is_word(W)) {
            for (; count >= 8; count -= 8, in += 16)
                o = put_eight_words<Size>(cells, words_at_sse2<Little>(in), o, trailer);
        } else {
            const __m128i magic = _mm_set1_epi32(kMagic);
            const __m128i upper_halves = _mm_set_epi32(-1, 0, -1, 0);
            const __m128i low_words = _mm_set1_epi32(0xFFFF);
            const __m128i by_3125 = _mm_set1_epi32(kSplit >> kSplitPreShift);
            const __m128i low_5_bits = _mm_set1_epi32((1 << kSplitPreShift) - 1);
            alignas(16) std::uint32_t high[4];
            alignas(16) std::uint32_t low[4];
            for (; count >= 4; count -= 4, in += 16) {
                const __m128i v = longs_at_sse2<Little>(in);
                __m128i m = v;
                __m128i sign = _mm_setzero_si128();
                if (is_signed(W)) {
                    sign = _mm_srai_epi32(v, 31);
                    m = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
                }
                // The quotient: even longs in place, odd ones shifted down
                // and back up. It is below 2^16.
                const __m128i m32 = _mm_srli_epi32(m, kSplitPreShift);
                const __m128i even = _mm_srli_epi64(_mm_mul_epu32(m32, magic), kMagicShift);
                const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(m32, 32), magic), kMagicShift - 32);
                const __m128i q = _mm_or_si128(even, _mm_and_si128(odd, upper_halves));
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(q, _mm_setzero_si128())) != 0) {
                    o = put_group_plain<W, Little, Size>(t, in, o, 4, trailer);
                    continue;
                }
                // The remainder m - q * 100000 is (m / 32 - q * 3125) * 32 +
                // m % 32, and m / 32 - q * 3125 < 3125 is exact in 16 bits.
                const __m128i r32 = _mm_and_si128(_mm_sub_epi16(m32, _mm_mullo_epi16(q, by_3125)), low_words);
                const __m128i r = _mm_or_si128(_mm_slli_epi32(r32, kSplitPreShift), _mm_and_si128(m, low_5_bits));
                // A negative long's leading digits: the signed word -q.
                const __m128i h = _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
                _mm_store_si128(reinterpret_cast<__m128i*>(high), h);
                _mm_store_si128(reinterpret_cast<__m128i*>(low), r);
                for (int i = 0; i < 4; ++i) o = put_trailer<Size>(put_split(cells, t, high[i], low[i], o), trailer);
            }
        }
        out = o;
        return decimal::put_plain<W, Little, Size>(t, in, out, count, trailer);
    }
};

// ---- AVX2 ----

// The leading digits' cell index and the remainder of eight longs, and a
// bit set for every long whose magnitude is below 100000.
struct SplitLongs {
    __m256i high;
    __m256i low;
    unsigned small;
};

template <bool Signed, bool Little>
__attribute__((target("avx2"))) inline SplitLongs split_eight(const unsigned char* in) {
    const __m256i v = longs_at_avx2<Little>(in);
    const __m256i m = Signed ? _mm256_abs_epi32(v) : v;
    const __m256i m32 = _mm256_srli_epi32(m, kSplitPreShift);
    const __m256i magic = _mm256_set1_epi32(kMagic);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(m32, magic), kMagicShift);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(m32, 32), magic), kMagicShift - 32);
    const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);  // 0xAA: the odd longs from `odd`
    const auto small =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(q, _mm256_setzero_si256()))));
    const __m256i r = _mm256_sub_epi32(m, _mm256_mullo_epi32(q, _mm256_set1_epi32(kSplit)));
    // A negative long's leading digits: the signed word -q. Its upper word
    // stays 0.
    __m256i h = q;
    if (Signed) h = _mm256_sign_epi16(q, _mm256_or_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi16(1)));
    return {h, r, small};
}

struct Avx2 {
    template <Writer W, bool Little, unsigned Size>
    __attribute__((target("avx2"))) static const unsigned char* run(const NumberTables& t, const unsigned char* in,
                                                                    char*& out, std::size_t count, Trailer trailer) {
        const TextCell* const cells = word_cells(t, is_signed(W));
        char* o = out;
        if constexpr (is_word(W)) {
            for (; count >= 16; count -= 16, in += 32) {
                const __m256i v = words_at_avx2<Little>(in);
                o = put_eight_words<Size>(cells, _mm256_castsi256_si128(v), o, trailer);
                o = put_eight_words<Size>(cells, _mm256_extracti128_si256(v, 1), o, trailer);
            }
            if (count >= 8) {
                o = put_eight_words<Size>(cells, eight_words_at_avx2<Little>(in), o, trailer);
                count -= 8;
                in += 16;
            }
        } else {
            alignas(32) std::uint32_t high[8];
            alignas(32) std::uint32_t low[8];
            for (; count >= 8; count -= 8, in += 32) {
                const SplitLongs split = split_eight<is_signed(W), Little>(in);
                if (split.small != 0) {
                    o = put_group_plain<W, Little, Size>(t, in, o, 8, trailer);
                    continue;
                }
                _mm256_store_si256(reinterpret_cast<__m256i*>(high), split.high);
                _mm256_store_si256(reinterpret_cast<__m256i*>(low), split.low);
                for (int i = 0; i < 8; ++i) o = put_trailer<Size>(put_split(cells, t, high[i], low[i], o), trailer);
            }
            // The last few from a copy that fills a block.
            if (count > 1) {
                alignas(32) unsigned char last[32] = {};
                std::memcpy(last, in, count * 4);
                const SplitLongs split = split_eight<is_signed(W), Little>(last);
                if ((split.small & ((1U << count) - 1)) != 0) {
                    o = put_group_plain<W, Little, Size>(t, in, o, count, trailer);
                } else {
                    _mm256_store_si256(reinterpret_cast<__m256i*>(high), split.high);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(low), split.low);
                    for (std::size_t i = 0; i < count; ++i)
                        o = put_trailer<Size>(put_split(cells, t, high[i], low[i], o), trailer);
                }
                in += count * 4;
                count = 0;
            }
        }
        out = o;
        return decimal::put_plain<W, Little, Size>(t, in, out, count, trailer);
    }
};

constexpr decimal::Loops kSse2 = decimal::loops_of<Sse2>();
constexpr decimal::Loops kAvx2 = decimal::loops_of<Avx2>();

}  // namespace

DecimalRunPath vector_decimal_run(std::size_t i) {
    // Called before main too, perhaps before the processor's model is read.
    __builtin_cpu_init();
    const DecimalRunPath paths[] = {
        {"avx2", __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr},
        {"sse2", __builtin_cpu_supports("sse2") ? &kSse2 : nullptr},
    };
    for (const DecimalRunPath& path : paths)
        if (path.loops != nullptr && i-- == 0) return path;
    return {nullptr, nullptr};
}

}  // namespace qel32
