#pragma once

#include <string>

#include "platform/native.hpp"

namespace qel32 {

// The default output name: the directory part of `name` (through its last
// character found in `separators`) whole, then the file name up to its first
// "." (at most 251 characters, so that the file name stays within 255),
// then "." and `extension`. Made for narrow names and for Windows' wide ones.
template <typename Char>
std::basic_string<Char> make_output_name(const Char* name, const Char* extension, const Char* separators);

// The name used when none is given: next to the input, with the extension
// "qel".
std::basic_string<NativeChar> default_output_name(const NativeChar* input);

}  // namespace qel32
