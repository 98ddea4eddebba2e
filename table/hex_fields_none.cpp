// Processors without a vector path: the portable one always runs.
#include "table/hex_fields.hpp"

namespace qel32 {

HexTablePath vector_hex_table(std::size_t) { return {nullptr, nullptr}; }

}  // namespace qel32
