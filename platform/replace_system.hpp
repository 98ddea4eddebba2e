// The calls behind a replaced output that differ between systems:
// replace_posix.cpp or replace_win32.cpp.
#pragma once

#include <string>

#include "platform/native.hpp"

namespace qel32::system {

// Gives the file at `to` the permissions (and the owner, where permitted) of
// the one at `from`. Nothing to do on Windows.
void copy_mode(int from, int to);
// The path that `name` leads to once every symbolic link in its last part
// is followed, so that a link stays and its target is replaced; `name`
// itself where there is no link (always on Windows).
std::basic_string<NativeChar> final_path(const NativeChar* name);
// Renames the file that `from_held` holds from `from` to `to`, replacing
// the file there in one step: readers see the old file or the new, never a
// part. `to_held` holds the file at `to` (or is -1). A hold that this
// closes is set to -1: Windows renames no file that this process holds and
// replaces none, so both go before the rename there; elsewhere only `to`'s,
// once renamed, so that the name is held throughout.
bool replace_file(int& from_held, const NativeChar* from, int& to_held, const NativeChar* to);

}  // namespace qel32::system
