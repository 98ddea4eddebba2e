// The format argument: "/" and a format text of letters with repeat counts,
// expanded into the working format.
#pragma once

#include <cstddef>

namespace qel32 {

// At most 4096 characters and the NUL.
constexpr std::size_t kFormatBufferSize = 4097;

// Expands `text` into `dest` (kFormatBufferSize bytes). Every byte that is not
// a digit is a letter; the digits after a letter are its repeat count. Each
// time 4097 characters have been written the buffer restarts from its start,
// dropping them; returns how many times that happened. A text that begins
// with a digit gives an empty result.
std::size_t expand_format(char* dest, const char* text);

enum class FormatError { kNone, kNoInputName, kEmptyFormat };

struct FormatArgument {
    FormatError error;
    std::size_t restarts;  // each one is reported to the user
};

// Checks that an input name follows the format argument argv[1], then
// expands it into `dest`.
FormatArgument take_format_argument(int argc, const char* const* argv, char* dest);

}  // namespace qel32
