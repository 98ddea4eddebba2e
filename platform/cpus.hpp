// How many processors this process may run on.
#pragma once

namespace qel32 {

// The processors in the process's affinity mask (so `taskset -c 0` gives 1);
// at least 1, also when the system cannot tell.
unsigned usable_cpu_count();

}  // namespace qel32
