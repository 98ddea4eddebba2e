#pragma once

#include "platform/native.hpp"

namespace qel32 {

// The default output name: `name` up to its first "." (anywhere, directory
// parts included; at most 251 characters), then "." and `extension`. Returns
// a static buffer that the next call overwrites. Made for narrow names and
// for Windows' wide ones.
template <typename Char>
const Char* make_output_name(const Char* name, const Char* extension);

// The name used when none is given: the input's, with the extension "qel".
const NativeChar* default_output_name(const NativeChar* input);

}  // namespace qel32
