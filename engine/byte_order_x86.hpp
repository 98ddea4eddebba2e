// The byte orders of byte_order.hpp a register at a time, on x86: words and
// longs loaded in input order and turned into the processor's own
// (little-endian) order, as word_at and long_at turn one. Only the x86 files
// of the vector paths include it.
#pragma once

#include <immintrin.h>

namespace qel32 {

// Eight words.
template <bool Little>
__attribute__((target("sse2"))) inline __m128i words_at_sse2(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Little) return v;
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Four longs: their words swapped as words are, then the two of each long.
template <bool Little>
__attribute__((target("sse2"))) inline __m128i longs_at_sse2(const unsigned char* p) {
    const __m128i words = words_at_sse2<Little>(p);
    if constexpr (Little) return words;
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xB1), 0xB1);  // 0xB1: the two words of each long swap
}

// Where each byte of a big-endian word or long comes from, in both halves.
__attribute__((target("avx2"))) inline __m256i word_swap_avx2() {
    return _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10,
                            13, 12, 15, 14);
}
__attribute__((target("avx2"))) inline __m256i long_swap_avx2() {
    return _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8,
                            15, 14, 13, 12);
}

// Sixteen words.
template <bool Little>
__attribute__((target("avx2"))) inline __m256i words_at_avx2(const unsigned char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (Little) return v;
    return _mm256_shuffle_epi8(v, word_swap_avx2());
}

// Eight words, on the AVX2 path.
template <bool Little>
__attribute__((target("avx2"))) inline __m128i eight_words_at_avx2(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (Little) return v;
    return _mm_shuffle_epi8(v, _mm256_castsi256_si128(word_swap_avx2()));
}

// Eight longs.
template <bool Little>
__attribute__((target("avx2"))) inline __m256i longs_at_avx2(const unsigned char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (Little) return v;
    return _mm256_shuffle_epi8(v, long_swap_avx2());
}

}  // namespace qel32
