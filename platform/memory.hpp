// What the system can do for memory the engine touches once, page by page.
#pragma once

#include <cstddef>

namespace qel32 {

// Asks for large pages over [start, start + size): one fault per 2 MiB
// instead of one per 4 KiB. Only advice: nothing changes where the system
// has none to give.
void advise_large_pages(void* start, std::size_t size);

}  // namespace qel32
