#include "convert/line_ends.hpp"

#include <cstring>

namespace qel32 {

std::uint64_t line_ends_portable(const char* p) {
    std::uint64_t mask = 0;
    for (unsigned k = 0; k < 8; ++k) {
        unsigned char b[8];
        std::memcpy(b, p + 8 * k, 8);
        std::uint64_t x = 0;
        for (int i = 7; i >= 0; --i) x = x << 8 | b[i];
        // Exact: the top bit of each byte that was '\n', and of no other.
        const std::uint64_t t = x ^ 0x0A0A0A0A0A0A0A0AU;
        const std::uint64_t hit = ~(((t & 0x7F7F7F7F7F7F7F7FU) + 0x7F7F7F7F7F7F7F7FU) | t) & 0x8080808080808080U;
        // Byte j's bit to bit j: no two products share a bit.
        mask |= ((hit >> 7) * 0x0102040810204080U >> 56) << (8 * k);
    }
    return mask;
}

}  // namespace qel32
