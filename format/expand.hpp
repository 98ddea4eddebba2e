// The format text after the "/": letters with repeat counts, expanded into
// the working format.
#pragma once

#include <cstddef>

namespace qel32 {

constexpr std::size_t kMaxFormatLength = 4096;
// The working format and its NUL.
constexpr std::size_t kFormatBufferSize = kMaxFormatLength + 1;

// Expands `text` into `dest` (kFormatBufferSize bytes). Every byte that is not
// a digit is a letter; the digits after a letter are its repeat count. Each
// time 4097 characters have been written the buffer restarts from its start,
// dropping them; returns how many times that happened. A text that begins
// with a digit gives an empty result.
std::size_t expand_format(char* dest, const char* text);

}  // namespace qel32
