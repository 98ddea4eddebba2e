/*
 * Runs the two hex line writers over the same input through one helper, which sizes the buffer,
 * calls the writer it is given and trims the result to what was stored. Three small inputs pin the
 * portable writer to literal text; then its output must equal the other writer's for every mix of
 * letter case, separator and line end.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/hex_lines.hpp"

namespace qel32 {
namespace {

std::string lines_by(HexLinesFn fn, const std::string& input, bool upper, char separator, bool line_feed = false) {
    // A line takes at most 49 characters: 32 digits, 15 separators and CR LF. The second 49 is one
    // line of slack.
    std::string out(input.size() / 16 * 49 + 49, '#');
    char* o = out.data();
    fn(reinterpret_cast<const unsigned char*>(input.data()), o, input.size() / 16, upper, separator, line_feed,
       nullptr);
    // The call has moved o past the last character stored, so the unused '#' filler is cut off
    // here.
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// The portable path is what runs where the vector one cannot; the engine's
// tests only ever see the one this processor picks.
TEST(HexLines, PortablePathMatchesTheChosenOne) {
    std::string input;
    for (int i = 0; i < 256; ++i) input += static_cast<char>(i);
    std::mt19937 rng(5);
    for (int i = 0; i < 16 * 40; ++i) input += static_cast<char>(rng());
    EXPECT_EQ(lines_by(put_hex_lines_portable, input.substr(0, 16), true, ','),
              "00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F\r\n");
    EXPECT_EQ(lines_by(put_hex_lines_portable, input.substr(160, 16), false, '\t'),
              "a0\ta1\ta2\ta3\ta4\ta5\ta6\ta7\ta8\ta9\taa\tab\tac\tad\tae\taf\r\n");
    EXPECT_EQ(lines_by(put_hex_lines_portable, input.substr(0, 32), false, '\t', true),
              "00\t01\t02\t03\t04\t05\t06\t07\t08\t09\t0a\t0b\t0c\t0d\t0e\t0f\n"
              "10\t11\t12\t13\t14\t15\t16\t17\t18\t19\t1a\t1b\t1c\t1d\t1e\t1f\n");
    for (const bool upper : {false, true})
        for (const char separator : {'\t', ','})
            for (const bool line_feed : {false, true})
                EXPECT_EQ(lines_by(put_hex_lines_portable, input, upper, separator, line_feed),
                          lines_by(put_hex_lines, input, upper, separator, line_feed));
}

}  // namespace
}  // namespace qel32
