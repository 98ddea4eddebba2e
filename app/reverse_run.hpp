#pragma once

#include "app/command_line.hpp"

namespace qel32 {

// The run with --reverse: the table read back into the output; the exit
// status.
int reverse_files(const CommandLine& command);

}  // namespace qel32
