// Hex dump lines of 16 bytes ("h16", "H16"), the most common format, with
// SSSE3 byte shuffles where the processor has them.
#pragma once

#include <cstddef>

namespace qel32 {

// False where the vector path cannot run; callers then use the scalar one.
bool hex_lines_available();

// Converts `lines` lines of 16 input bytes each into 16 two-digit hex numbers
// separated by `separator` and ended by CR LF (49 bytes a line). Stores up to
// 48 bytes at a time, so `out` needs that much room per line.
void put_hex_lines(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator);

}  // namespace qel32
