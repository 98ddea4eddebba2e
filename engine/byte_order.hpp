// The one place that knows the byte orders: how the two halves of a word or
// a long, in input order, make its number. The readers (input.hpp) take
// their halves from a source one at a time, the fast paths from memory.
#pragma once

#include <cstdint>

namespace qel32 {

// `first` and `second`, each `Bits` wide, in the order they were read.
template <unsigned Bits>
constexpr std::uint32_t join_halves(std::uint32_t first, std::uint32_t second, bool little_endian) {
    return little_endian ? (second << Bits | first) : (first << Bits | second);
}

inline std::uint32_t word_at(const unsigned char* p, bool little_endian) {
    return join_halves<8>(p[0], p[1], little_endian);
}

inline std::uint32_t long_at(const unsigned char* p, bool little_endian) {
    return join_halves<16>(word_at(p, little_endian), word_at(p + 2, little_endian), little_endian);
}

}  // namespace qel32
