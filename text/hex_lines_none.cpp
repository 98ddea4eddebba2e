// Processors without a vector path: the portable one always runs.
#include "text/hex_lines.hpp"

namespace qel32 {

HexLinesPath vector_hex_lines(std::size_t) { return {nullptr, nullptr}; }

}  // namespace qel32
