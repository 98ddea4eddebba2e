#pragma once

namespace qel32 {

// The default output name: `name` up to its first "." (anywhere, directory
// parts included; at most 251 bytes), then "." and `extension`. Returns a
// static buffer that the next call overwrites.
const char* make_output_name(const char* name, const char* extension);

}  // namespace qel32
