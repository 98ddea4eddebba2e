// Named moments of a run. The tool does nothing at them; a test build of
// it (tests/interrupt_at.cpp) delivers an interrupt at the one it is asked
// for, so that every moment of a run, the final close included, is tested
// without guessing at timings.
#pragma once

namespace qel32 {

void checkpoint(const char* moment);

}  // namespace qel32
