#pragma once

#include "app/command_line.hpp"
#include "engine/stop.hpp"

namespace qel32 {

// The run with --patch: the table's lines written into the file at their
// offsets; the exit status. `stop` is the run's; with `ends_process` the
// process ends at the run's last look for an interrupt, as a conversion's
// does.
int patch_files(const CommandLine& command, Stop& stop, bool ends_process);

}  // namespace qel32
