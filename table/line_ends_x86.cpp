// x86 and x86-64: SSE2, the floor of every x86-64 and of the 32-bit Windows
// build: compares of 16 bytes, four to a mask.
#include <emmintrin.h>

#include "table/line_ends.hpp"

namespace qel32 {
namespace {

template <typename Hits>
__attribute__((target("sse2"))) inline std::uint64_t mask_of(const char* p, Hits hits) {
    std::uint64_t mask = 0;
    for (std::ptrdiff_t k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits(v)))} << (16 * k);
    }
    return mask;
}

}  // namespace

__attribute__((target("sse2"))) std::uint64_t line_ends(const char* p) {
    return mask_of(p, [](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')); });
}

__attribute__((target("sse2"))) std::uint64_t field_ends(const char* p) {
    return mask_of(p, [](__m128i v) {
        return _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    });
}

}  // namespace qel32
