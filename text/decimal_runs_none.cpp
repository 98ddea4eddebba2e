// Processors without a vector path: the portable one always runs.
#include "text/decimal_runs.hpp"

namespace qel32 {

DecimalRunPath vector_decimal_run(std::size_t) { return {nullptr, nullptr}; }

}  // namespace qel32
