// Hex dump lines of 16 bytes ("h16", "H16"), the most common format: a
// portable path, and vector ones where the processor has them. Which one runs
// is decided once, before main, in hex_lines.cpp.
#pragma once

#include <cstddef>

#include "text/offset_text.hpp"

namespace qel32 {

// Converts `lines` lines of 16 input bytes each into 16 two-digit hex numbers
// separated by `separator` and ended by CR LF (49 bytes a line), or by LF
// alone with `line_feed` (48 bytes); with `offsets`, each line behind its
// offset, counted on. Stores up to 49 bytes at a time, and the offset's
// fixed-size block, so `out` needs that much room per line.
using HexLinesFn = void (*)(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator,
                            bool line_feed, OffsetText* offsets);

// The fastest path this processor runs.
void put_hex_lines(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator, bool line_feed,
                   OffsetText* offsets = nullptr);

// The path for any processor.
void put_hex_lines_portable(const unsigned char* in, char*& out, std::size_t lines, bool upper, char separator,
                            bool line_feed, OffsetText* offsets);

struct HexLinesPath {
    const char* name;
    HexLinesFn fn;
};

// The vector paths this build has and this processor runs, fastest first:
// the `i`th of them, or a null one past the last. Each build compiles
// exactly one file that defines it.
HexLinesPath vector_hex_lines(std::size_t i);

}  // namespace qel32
