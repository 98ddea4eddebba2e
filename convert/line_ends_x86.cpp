// x86 and x86-64: SSE2, the floor of every x86-64 and of the 32-bit Windows
// build: four compares of 16 bytes.
#include <emmintrin.h>

#include "convert/line_ends.hpp"

namespace qel32 {

__attribute__((target("sse2"))) std::uint64_t line_ends(const char* p) {
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))} << (16 * k);
    }
    return mask;
}

}  // namespace qel32
