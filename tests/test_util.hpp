// Small helpers shared by the unit tests.
#pragma once

#include <string>
#include <string_view>

#include "convert/convert.hpp"
#include "tests/support/memory_streams.hpp"

namespace qel32::test {

// "12 AB 0d" -> the three bytes.
inline std::string bytes(std::string_view hex) {
    std::string out;
    // Digits sort below letters in ASCII, and OR with 0x20 folds case, so 'B' (0x42) becomes 'b'
    // (0x62) and yields 11.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (hex[i] == ' ') continue;
        // Both digits of a pair must be adjacent, since spaces are skipped only between pairs;
        // "AB" gives 10 << 4 | 11 = 0xAB.
        out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
        // Steps over the second digit; the loop's own increment covers the first.
        ++i;
    }
    return out;
}

// Expected text with [TAB] and [LE] (CR LF) spelled out.
inline std::string text(std::string_view spelled) {
    std::string out;
    while (!spelled.empty()) {
        if (spelled.substr(0, 5) == "[TAB]") {
            out += '\t';
            spelled.remove_prefix(5);
        } else if (spelled.substr(0, 4) == "[LE]") {
            out += "\r\n";
            spelled.remove_prefix(4);
        } else {
            // Anything else, including a '[' that starts neither marker, is copied unchanged.
            out += spelled.front();
            spelled.remove_prefix(1);
        }
    }
    return out;
}

struct Converted {
    std::string output;
    StopReason reason;
    bool output_failed;
};

inline Converted convert_bytes(std::string_view format, std::string_view input,
                               std::size_t chunk = static_cast<std::size_t>(-1)) {
    MemorySource source(input, chunk);
    StringSink sink;
    // A string_view need not be null-terminated, so this copy supplies the terminator that c_str()
    // promises.
    const std::string working(format);
    const ConvertResult result = convert(source, sink, compile_format(working.c_str()));
    return {sink.text, result.reason, result.output_failed};
}

}  // namespace qel32::test
