// The one call behind ReplacedOutput that differs between systems:
// replace_posix.cpp or replace_win32.cpp.
#pragma once

#include "platform/native.hpp"

namespace qel32::system {

// Renames `from` to `to`, replacing a file there, in one step where the
// system can: readers see the old file or the new, never a part.
bool replace_file(const NativeChar* from, const NativeChar* to);

}  // namespace qel32::system
