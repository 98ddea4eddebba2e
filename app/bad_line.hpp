// "N行目M列目に誤りがあります", told once the output is settled, when nothing
// may throw: the numbers are made on the stack.
#pragma once

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

#include "app/messages.hpp"
#include "platform/console.hpp"

namespace qel32 {

inline void write_number(std::uint64_t n) {
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
    const char* const end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
    console::write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

inline void tell_bad_line(std::uint64_t line, std::uint64_t field) {
    write_number(line);
    console::write(messages::kBadFieldLine);
    write_number(field);
    console::write_line(messages::kBadFieldSuffix);
}

}  // namespace qel32
