#pragma once

#include "app/command_line.hpp"
#include "engine/stop.hpp"

namespace qel32 {

// The run with --reverse: the table read back into the output; the exit
// status. `stop` is the run's; with `ends_process` the process ends at the
// run's last look for an interrupt, as a conversion's does.
int reverse_files(const CommandLine& command, Stop& stop, bool ends_process);

}  // namespace qel32
