#pragma once

#include "app/exit_status.hpp"
#include "platform/native.hpp"

namespace qel32 {

// The whole program: arguments, files, conversion, messages. Returns the
// exit status, for callers that run it more than once (the fuzzer).
int run(int argc, const NativeChar* const* argv);

// The program as `main` runs it: `run`, and then the process ends at once
// with its status. After the run's last look for an interrupt nothing is
// freed or flushed, so an interrupt that came before that look always ends
// the process by itself, and none can come between the look and the end.
[[noreturn]] void run_and_end(int argc, const NativeChar* const* argv);

}  // namespace qel32
