// The decimal runs on their own, every path this processor runs: every word,
// longs where the digit count or the split changes, every offset into the
// vector blocks and every tail, against the standard library.
#include "text/decimal_runs.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qel32 {
namespace {

std::vector<DecimalRunPath> every_path() {
    std::vector<DecimalRunPath> paths = {{"portable", &portable_decimal_loops()}};
    for (std::size_t i = 0; vector_decimal_run(i).loops != nullptr; ++i) paths.push_back(vector_decimal_run(i));
    return paths;
}

std::vector<std::uint32_t> every_word() {
    std::vector<std::uint32_t> values(65536);
    for (std::uint32_t v = 0; v < 65536; ++v) values[v] = v;
    return values;
}

// Digit counts and the split into leading and five fixed digits change at
// powers of ten and multiples of 100000; magnitudes below 100000 have no
// split at all. Both signs, and random values between.
std::vector<std::uint32_t> long_values() {
    std::vector<std::uint32_t> values = {0, 1, std::numeric_limits<std::uint32_t>::max(), 1U << 31, (1U << 31) - 1};
    for (std::uint64_t p = 1; p <= 10000000000ULL; p *= 10)
        for (const std::uint64_t v : {p - 1, p, p + 1}) values.push_back(static_cast<std::uint32_t>(v));
    for (std::uint64_t high = 1; high <= 42950; high += 7)
        for (const std::uint64_t v : {high * 100000 - 1, high * 100000, high * 100000 + 99999})
            values.push_back(static_cast<std::uint32_t>(v));
    // Every five fixed digits once, behind leading digits of every length.
    for (std::uint32_t low = 0; low < 100000; ++low) values.push_back((low % 42948 + 1) * 100000 + low);
    std::mt19937 rng(23);
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<std::uint32_t>(rng()));
    const std::size_t positive = values.size();
    for (std::size_t i = 0; i < positive; ++i) values.push_back(0U - values[i]);
    return values;
}

std::string text_of(Writer writer, std::uint32_t v) {
    char text[16];
    std::to_chars_result r{};
    switch (writer) {
    case Writer::kSigned16: r = std::to_chars(text, text + 16, static_cast<std::int16_t>(v)); break;
    case Writer::kUnsigned16: r = std::to_chars(text, text + 16, static_cast<std::uint16_t>(v)); break;
    case Writer::kSigned32: r = std::to_chars(text, text + 16, static_cast<std::int32_t>(v)); break;
    default: r = std::to_chars(text, text + 16, v); break;
    }
    return std::string(text, r.ptr);
}

constexpr char kUntouched = '\x7f';

TEST(DecimalRuns, EveryPathMatchesTheStandardLibrary) {
    const NumberTables& t = number_tables();
    const std::vector<DecimalRunPath> paths = every_path();
    if (paths.size() == 1) std::cout << "[   NOTE   ] no vector decimal runs on this processor or build\n";
    const std::vector<std::uint32_t> words = every_word();
    const std::vector<std::uint32_t> longs = long_values();
    // A separator, the line end, and both: the trailer sizes with a loop of
    // their own and the one that takes its size from the step.
    const std::string trailers[] = {"\t", "\r\n", ",\r\n"};
    for (const char letter : {'w', 'W', 'l', 'L'}) {
        const Kind kind = kind_of(letter);
        const Writer writer = letter_of(kind).writer;
        const unsigned size = size_of(kind);
        const std::vector<std::uint32_t>& values = size == 2 ? words : longs;
        for (const bool little : {false, true}) {
            std::string input;
            for (const std::uint32_t v : values)
                for (unsigned b = 0; b < size; ++b)
                    input += static_cast<char>(v >> (little ? 8 * b : 8 * (size - 1 - b)));
            for (const std::string& trailer : trailers) {
                Step step{kind, little, static_cast<std::uint8_t>(trailer.size()), {}};
                trailer.copy(step.trailer, trailer.size());
                // Where each value's text begins in the whole expected text.
                std::string expected;
                std::vector<std::size_t> at;
                for (const std::uint32_t v : values) {
                    at.push_back(expected.size());
                    expected += text_of(writer, v) + trailer;
                }
                at.push_back(expected.size());
                // Room for twice the text: a path that writes too much fails
                // here instead of corrupting the heap.
                std::vector<char> buffer(2 * expected.size() + 64);
                // Every offset into a block of 16 values, with the tails it
                // leaves, then short runs of every length from a few offsets.
                std::vector<std::pair<std::size_t, std::size_t>> runs;
                for (std::size_t first = 0; first <= 17; ++first) runs.emplace_back(first, values.size() - first);
                for (std::size_t first = 0; first <= 3; ++first)
                    for (std::size_t count = 0; count <= 40; ++count) runs.emplace_back(first, count);
                for (const DecimalRunPath& path : paths) {
                    for (const auto& [first, count] : runs) {
                        SCOPED_TRACE(std::string(path.name) + ", " + (little ? "e" : "") + letter + ", trailer of " +
                                     std::to_string(trailer.size()) + ", values " + std::to_string(first) + " to " +
                                     std::to_string(first + count));
                        const std::size_t want = at[first + count] - at[first];
                        std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(want + 64), kUntouched);
                        const auto* in = reinterpret_cast<const unsigned char*>(input.data()) + first * size;
                        char* out = buffer.data();
                        const unsigned char* end = put_decimal_run(*path.loops, t, in, out, count, step);
                        ASSERT_EQ(end, in + count * size);
                        const std::size_t written = static_cast<std::size_t>(out - buffer.data());
                        ASSERT_EQ(written, want);
                        if (std::string_view(buffer.data(), written) !=
                            std::string_view(expected).substr(at[first], want)) {
                            std::size_t i = 0;
                            while (buffer[i] == expected[at[first] + i]) ++i;
                            FAIL() << "parts at byte " << i << ": "
                                   << testing::PrintToString(std::string(buffer.data() + (i < 16 ? 0 : i - 16), 32));
                        }
                        // At most 8 bytes of slack past the text are stored to.
                        for (std::size_t i = written + 8; i < written + 64; ++i)
                            ASSERT_EQ(buffer[i], kUntouched) << "byte " << i - written << " past the text";
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qel32
