#include <gtest/gtest.h>

#include <random>
#include <string>

#include "convert/hex_lines.hpp"

namespace qel32 {
namespace {

std::string lines_by(HexLinesFn fn, const std::string& input, bool upper, char separator) {
    std::string out(input.size() / 16 * 49 + 48, '#');
    char* o = out.data();
    fn(reinterpret_cast<const unsigned char*>(input.data()), o, input.size() / 16, upper, separator);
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
    for (const bool upper : {false, true})
        for (const char separator : {'\t', ','})
            EXPECT_EQ(lines_by(put_hex_lines_portable, input, upper, separator),
                      lines_by(put_hex_lines, input, upper, separator));
}

}  // namespace
}  // namespace qel32
