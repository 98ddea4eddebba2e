/*
 * Turns readable spellings into the exact bytes that tests feed in or expect, and supplies file
 * contents and repeatable random data.
 */
#include "tests/support/helpers.hpp"

#include <fstream>
#include <random>
#include <sstream>

namespace qel32::test {

std::string bytes(std::string_view hex) {
    std::string out;
    // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10. Nothing is
    // validated: callers must pass only hex digits and spaces.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Comparing i + 1 avoids wrapping on empty text and drops a lone last digit. The extra step in
    // the body moves past a pair's second digit.
    for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
        if (hex[i] == ' ') continue;
        out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
        ++i;
    }
    return out;
}

std::string text(std::string_view spelled) {
    std::string out;
    while (!spelled.empty()) {
        if (spelled.substr(0, 5) == "[TAB]") {
            out += '\t';
            spelled.remove_prefix(5);
        } else if (spelled.substr(0, 4) == "[LE]") {
            out += "\r\n";
            spelled.remove_prefix(4);
        } else {
            out += spelled.front();
            spelled.remove_prefix(1);
        }
    }
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::string s(size, '\0');
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng();
        // Shifting takes the low byte first whatever the machine's byte order. Size 10 uses two
        // draws, the second for just two bytes.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
    }
    return s;
}

}  // namespace qel32::test
