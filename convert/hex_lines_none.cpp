// Processors without a vector path: the portable one always runs.
#include "convert/hex_lines.hpp"

namespace qel32 {

HexLinesFn vector_hex_lines() { return nullptr; }

}  // namespace qel32
