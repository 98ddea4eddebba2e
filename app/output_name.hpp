#pragma once

namespace qel32 {

// The default output name: `name` up to its first "." (anywhere, directory
// parts included; at most 251 characters), then "." and `extension`. Returns
// a static buffer that the next call overwrites. Made for narrow names and
// for Windows' wide ones.
template <typename Char>
const Char* make_output_name(const Char* name, const Char* extension);

}  // namespace qel32
