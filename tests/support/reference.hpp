// A deliberately plain second implementation of the conversion, one byte and
// one printf at a time, kept only to check the fast engine against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/program.hpp"

namespace qel32::reference {

struct Result {
    std::string output;
    bool not_a_letter = false;  // stopped at a non-letter, with its message
};

// `format` must read input (some character other than e, E, s, S). With
// offsets, `first_offset` is that of the input's first byte.
Result convert(std::string_view format, std::string_view input, Layout layout = {}, std::uint64_t first_offset = 0);

}  // namespace qel32::reference
