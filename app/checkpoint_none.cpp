#include "app/checkpoint.hpp"

namespace qel32 {

void checkpoint(const char* /*moment*/) {}

}  // namespace qel32
