// Processors without a vector path: the portable one always runs.
#include "table/line_ends.hpp"

namespace qel32 {

std::uint64_t line_ends(const char* p) { return line_ends_portable(p); }

std::uint64_t field_ends(const char* p) { return field_ends_portable(p); }

}  // namespace qel32
