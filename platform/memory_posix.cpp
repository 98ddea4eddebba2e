#include "platform/memory.hpp"

#include <sys/mman.h>

namespace qel32 {

void advise_large_pages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Transparent huge pages are often set to "madvise": without the advice
    // every 4 KiB page faults on its own.
    static_cast<void>(::madvise(start, size, MADV_HUGEPAGE));
#else
    static_cast<void>(start);
    static_cast<void>(size);
#endif
}

}  // namespace qel32
