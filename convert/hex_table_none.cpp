// Processors without a vector path: the portable one always runs.
#include "convert/hex_table.hpp"

namespace qel32 {

HexTablePath vector_hex_table(std::size_t) { return {nullptr, nullptr}; }

}  // namespace qel32
