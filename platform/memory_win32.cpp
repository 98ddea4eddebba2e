#include "platform/memory.hpp"

namespace qel32 {

// Large pages on Windows need the "lock pages in memory" right, which a
// console tool does not have; ordinary pages it is.
void advise_large_pages(void*, std::size_t) {}

}  // namespace qel32
