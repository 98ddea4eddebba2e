/*
 * Counts the bits of the process's affinity mask, or answers 1 on failure.
 */
#include <windows.h>

#include "platform/cpus.hpp"

namespace qel32 {

unsigned usable_cpu_count() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, giving 3.
    for (; process != 0; process &= process - 1) ++count;
    return count > 0 ? count : 1;
}

}  // namespace qel32
