// The engine's whole-pass paths against the plain reference, on inputs that
// show a wrong byte index, offset or line count.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/input.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/reference.hpp"
#include "text/hex_lines.hpp"

namespace qel32 {
namespace {

using test::convert_bytes;
using test::engine;
using test::kEngines;
using test::random_bytes;
using test::working_format;

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

// Equal texts, or where they part: a full diff of megabytes of output would
// take minutes to print.
testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at < 24 ? 0 : at - 24;
    return testing::AssertionFailure() << "texts part at byte " << at << " of " << got.size() << " (expected "
                                       << want.size()
                                       << ")\n       got: " << testing::PrintToString(got.substr(from, 48))
                                       << "\n  expected: " << testing::PrintToString(want.substr(from, 48));
}

// 256 passes in which every position of the pass takes every byte value,
// and neighbours differ.
std::string every_byte_at_every_position(std::size_t pass_bytes) {
    std::string s;
    for (unsigned pass = 0; pass < 256; ++pass)
        for (std::size_t k = 0; k < pass_bytes; ++k) s += static_cast<char>((pass + 89 * k) & 0xFF);
    return s;
}

// Inputs that end at every offset inside a pass, fed in chunks of every size
// that splits values across refills, through every engine. The input ends in
// 0x80 bytes, the longest text of every letter, so blocks of them fill their
// text buffers to the bound. A test per format, so that the sanitizer builds
// run them side by side, each within its own time limit.
class EveryTail : public testing::TestWithParam<const char*> {};

TEST_P(EveryTail, MatchesReference) {
    const char* const format = GetParam();
    const std::string input = random_bytes(70, 7) + std::string(40, '\x80');
    const std::string working = working_format(format);
    for (std::size_t size = 0; size <= input.size(); ++size) {
        for (const test::Style& style : test::kStyles) {
            const std::string_view data(input.data(), size);
            const auto expected = reference::convert(working, data, style.layout, style.first_offset);
            for (const std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(64)}) {
                for (const test::Engine& plain : kEngines) {
                    // Blocks are cut whatever the reads return: one chunk size does for them.
                    if (plain.options.threads != 0 && chunk != 3) continue;
                    const test::Engine engine = test::styled(plain, style);
                    SCOPED_TRACE(std::string("format ") + format + ", size " + std::to_string(size) + ", chunk " +
                                 std::to_string(chunk) + ", " + engine.name());
                    const auto got = convert_bytes(format, data, chunk, engine);
                    ASSERT_TRUE(same_text(got.output, expected.output));
                    EXPECT_EQ(got.reason == StopReason::kNotALetter, expected.not_a_letter);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Convert, EveryTail,
                         testing::Values("w", "h16", "H16", "sh16", "h16e", "h15", "l", "L3", "seLw2W2x2b2B2", "wwW_",
                                         "_w", "e-x", "sbBhH", "uUdDxX", "bl", "lw?", "Hq", "ew", "hs", "Sw-", "x,w"));

// Each whole-pass path on every byte value at every position of its pass,
// then every tail from nothing to one more pass.
TEST(FastPaths, MatchReferenceOnEveryByteAtEveryPosition) {
    // Blank-separated formats, a line per path.
    const char* const groups[] = {
        // 16 hex bytes a line: the vector path where the processor has it.
        "h16 H16 sh16 sH16 Eh16",
        // The same letter, one run a line, each byte through its fused cell.
        "b16 B3 h15 H17 sb4 _3h",
        // Runs of one word or long letter.
        "w4 W3 el3 L2 x8 X3 eu4 U2 d3 D2 -2w",
        // Skip letters alone and in runs: one step over their bytes.
        "_5 -3 _2-3_b",
        // Decimal runs long enough for the vector paths, and a block and a
        // half of them.
        "w9 eW9 l9 eL9 w25 eW25 el13 L13",
        // One step a line (the default "w"): all passes are one run.
        "w W ew l L x X u d b B h H _ -",
        // Records: the mixed one, and byte runs between word and long values.
        "seLw2W2x2b2B2 b3w wH3 lb2L",
        // Equal letters that differ in separator, byte order or what follows:
        // they must not be grouped into one run, nor taken for hex lines.
        "wsww wwe wws wew hsh h15H h16e h15sh h8eh8 ew2Ew2 w2ew2",
    };
    std::vector<std::string> formats;
    for (const char* group : groups) {
        std::istringstream words(group);
        for (std::string format; words >> format;) formats.push_back(format);
    }
    for (const std::string& format : formats) {
        const std::string working = working_format(format);
        const std::size_t pass = compile_format(working.c_str()).pass_bytes;
        const std::string sweep = every_byte_at_every_position(pass);
        for (std::size_t tail = 0; tail <= pass; ++tail) {
            for (const test::Style& style : test::kStyles) {
                const std::string input = sweep + random_bytes(tail, tail);
                const std::string expected =
                    reference::convert(working, input, style.layout, style.first_offset).output;
                for (const std::size_t chunk : {kWhole, std::size_t(7), std::size_t(61)}) {
                    for (const test::Engine& plain : kEngines) {
                        if (plain.options.threads != 0 && chunk != kWhole) continue;
                        const test::Engine engine = test::styled(plain, style);
                        SCOPED_TRACE("format " + format + ", tail " + std::to_string(tail) + ", chunk " +
                                     std::to_string(chunk) + ", " + engine.name());
                        const auto got = convert_bytes(format, input, chunk, engine);
                        ASSERT_TRUE(same_text(got.output, expected));
                        EXPECT_EQ(got.reason, StopReason::kEndOfInput);
                    }
                }
            }
        }
    }
}

// Large inputs cross the input and output blocks many times, and the passes
// that fit a block change from one block to the next.
TEST(FastPaths, MatchReferenceAcrossBlocks) {
    const std::string input = random_bytes(3 * Input::kBlockSize + 12345, 11);
    for (const char* format :
         {"w", "l", "h16", "H16", "sh16", "sH16", "b16", "x8", "seLw2W2x2b2B2", "H4096", "l4096", "_4095B"}) {
        SCOPED_TRACE(format);
        for (const test::Style& style : {test::kStyles[0], test::kStyles[3]}) {
            const std::string expected =
                reference::convert(working_format(format), input, style.layout, style.first_offset).output;
            for (const std::size_t chunk : {kWhole, std::size_t(4093)})
                for (const test::Engine& e :
                     {test::Engine{engine(0)}, test::Engine{engine(1)}, test::Engine{engine(2)},
                      test::Engine{engine(3, 1000)}, test::Engine{engine(2, 1000), test::Reading::kAtOffsets}})
                    ASSERT_TRUE(same_text(convert_bytes(format, input, chunk, test::styled(e, style)).output, expected))
                        << test::styled(e, style).name();
        }
    }
    // Longer than any expanded format: a pass no longer fits the input buffer.
    const std::string oversized(5000, 'l');
    ASSERT_TRUE(same_text(test::convert_working(oversized, input).output, reference::convert(oversized, input).output));
}

// The formats above that look like 16 hex bytes a line do take the hex-line
// path, and those that only resemble them do not.
TEST(FastPaths, HexLinesTakeTheirShapeOnly) {
    const struct {
        const char* formats;  // blank-separated
        bool hex_lines;
    } cases[] = {
        // The separator is chosen after the 15th byte's text, so h15sh is h16.
        {"h16 H16 sh16 sH16 Sh16 eh16 h15sh", true},
        {"h15 h17 B16 b16 h15H H15h h16e h16s h16q x8", false},
    };
    for (const auto& c : cases) {
        std::istringstream words(c.formats);
        for (std::string format; words >> format;)
            EXPECT_EQ(converts_hex_lines(compile_format(working_format(format).c_str())), c.hex_lines) << format;
    }
}

// The hex lines on their own, the portable path and every vector one this
// processor runs: every byte value at every position, in both cases and with
// both separators, an odd and an even number of lines, and not one byte
// written past the last line.
TEST(HexLines, MatchReferenceOnEveryByteAtEveryPosition) {
    const std::string input = every_byte_at_every_position(16);
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    std::vector<std::pair<const char*, HexLinesFn>> paths = {{"portable", put_hex_lines_portable}};
    for (std::size_t i = 0; vector_hex_lines(i).fn != nullptr; ++i)
        paths.emplace_back(vector_hex_lines(i).name, vector_hex_lines(i).fn);
    if (paths.size() == 1)
        std::cout << "[   NOTE   ] no vector hex lines on this processor or build: the portable path alone\n";
    for (const auto& [name, fn] : paths) {
        for (const char* format : {"h16", "H16", "sh16", "sH16"}) {
            for (const bool line_feed : {false, true}) {
                const bool upper = std::strchr(format, 'H') != nullptr;
                const char separator = format[0] == 's' ? ',' : '\t';
                const std::size_t line = line_feed ? 48 : 49;
                std::string expected = reference::convert(working_format(format), input, {line_feed}).output;
                // A leading mode letter leaves an empty last line that no hex line writes.
                if (separator == ',') expected.resize(expected.size() - (line_feed ? 1 : 2));
                for (const std::size_t lines : {0, 1, 2, 3, 255, 256}) {
                    SCOPED_TRACE(std::string(name) + " " + format + ", " + std::to_string(lines) + " lines" +
                                 (line_feed ? ", LF" : ""));
                    std::vector<char> buffer(256 * 49 + 64, '#');
                    char* out = buffer.data();
                    fn(in, out, lines, upper, separator, line_feed, nullptr);
                    ASSERT_EQ(out - buffer.data(), static_cast<std::ptrdiff_t>(lines * line));
                    EXPECT_TRUE(same_text(std::string(buffer.data(), lines * line), expected.substr(0, lines * line)));
                    EXPECT_EQ(std::string(out, 64), std::string(64, '#'));
                }
            }
        }
    }
}

}  // namespace
}  // namespace qel32
