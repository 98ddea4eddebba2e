// Small helpers shared by the tests, the fuzzers and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel32::test {

// "12 AB 0d" -> the three bytes.
std::string bytes(std::string_view hex);

// Expected text with [TAB] and [LE] (CR LF) spelled out.
std::string text(std::string_view spelled);

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// `size` bytes from a fixed generator: the same for a given seed everywhere.
std::string random_bytes(std::size_t size, std::uint64_t seed);

}  // namespace qel32::test
