// Where lines and fields end, 64 bytes at a time: a reading of a table
// finds the next field's start from these masks alone, not from the field
// before it, so that fields and lines are read side by side.
#pragma once

#include <cstdint>

namespace qel32 {

// Bit i set where p[i] is '\n', for i from 0 to 63; reads all 64 bytes.
// Each build compiles exactly one file that defines it.
std::uint64_t line_ends(const char* p);

// The same for any processor, eight bytes at a time in a 64-bit word.
std::uint64_t line_ends_portable(const char* p);

// Bit i set where p[i] ends a field: TAB, ',' or '\n'. The same two ways.
std::uint64_t field_ends(const char* p);
std::uint64_t field_ends_portable(const char* p);

}  // namespace qel32
