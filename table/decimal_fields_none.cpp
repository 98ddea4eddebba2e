// Processors without a vector path: the scalar reading takes every line.
#include "table/decimal_fields.hpp"

namespace qel32 {

DecimalLinesPath vector_decimal_lines(std::size_t) { return {nullptr, nullptr, nullptr}; }

}  // namespace qel32
