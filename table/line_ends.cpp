#include "table/line_ends.hpp"

#include <cstring>

namespace qel32 {

namespace {

// The top bit of each byte of `x` that equals `byte`, and of no other.
inline std::uint64_t bytes_equal(std::uint64_t x, unsigned char byte) {
    const std::uint64_t t = x ^ (0x0101010101010101U * byte);
    return ~(((t & 0x7F7F7F7F7F7F7F7FU) + 0x7F7F7F7F7F7F7F7FU) | t) & 0x8080808080808080U;
}

template <typename Hits>
std::uint64_t mask_of(const char* p, Hits hits) {
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        unsigned char b[8];
        std::memcpy(b, p + 8 * k, 8);
        std::uint64_t x = 0;
        for (int i = 7; i >= 0; --i) x = x << 8 | b[i];
        // Byte j's top bit to bit j: no two products share a bit.
        mask |= ((hits(x) >> 7) * 0x0102040810204080U >> 56) << (8 * k);
    }
    return mask;
}

}  // namespace

std::uint64_t line_ends_portable(const char* p) {
    return mask_of(p, [](std::uint64_t x) { return bytes_equal(x, '\n'); });
}

std::uint64_t field_ends_portable(const char* p) {
    return mask_of(p,
                   [](std::uint64_t x) { return bytes_equal(x, '\n') | bytes_equal(x, '\t') | bytes_equal(x, ','); });
}

}  // namespace qel32
