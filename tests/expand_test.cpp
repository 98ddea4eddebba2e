/*
 * Runs format texts through expand_format, which repeats a letter by the decimal count after it,
 * and compares the zero-terminated result and the returned restart count with a table. Each row
 * gets a fresh buffer, so no row depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/expand.hpp"

namespace qel32 {
namespace {

std::string copies(std::size_t n, char c) { return std::string(n, c); }

struct Expand {
    std::string text;
    std::string expected;
    // How often the expansion filled up and began again from empty; each restart drops 4097
    // letters, so w5000 leaves 5000 - 4097 = 903.
    std::size_t restarts;
};

TEST(ExpandFormat, CountsAndRestarts) {
    // Counts act modulo 65536: 70000 becomes 4464, and one restart leaves 367. Remainders from
    // 32768 up give a single letter, as does zero.
    const Expand cases[] = {
        {"w", "w", 0},
        {"lw3", "lwww", 0},
        {"w3l2", "wwwll", 0},
        {"w12x3", copies(12, 'w') + "xxx", 0},
        {"ew2", "eww", 0},
        {"e2w", "eew", 0},
        {"w0", "w", 0},
        {"w00", "w", 0},
        {"w1", "w", 0},
        {"w05", "wwwww", 0},
        {"w0004096", copies(4096, 'w'), 0},
        {"w4096", copies(4096, 'w'), 0},
        {"w4097", "", 1},
        {"ew4096", "", 1},
        {"w4098", "w", 1},
        {"w5000", copies(903, 'w'), 1},
        {"ew5000", copies(904, 'w'), 1},
        {"w8193", copies(4096, 'w'), 1},
        {"w8194", "", 2},
        {"w32767", copies(4088, 'w'), 7},
        {"w32768", "w", 0},
        {"w40000", "w", 0},
        {"w65535", "w", 0},
        {"w65536", "w", 0},
        {"w65537", "w", 0},
        {"w65538", "ww", 0},
        {"w70000", copies(367, 'w'), 1},
        {"w100000", "w", 0},
        // Restarts spread over several letters: 3 x 4096 + 3 = 12291 = 3 x 4097.
        {"h4096l4096b4096x3", "", 3},
        // Any byte but a digit is a letter.
        {"/w", "/w", 0},
        {"a 2", "a  ", 0},
        {"?2", "??", 0},
        {"\x82\xa0"
         "3",
         "\x82\xa0\xa0\xa0", 0},
        // A leading digit empties the format, without a restart message.
        {"3w", "", 0},
        {"40000w", "", 0},
        {"", "", 0},
    };
    for (const Expand& c : cases) {
        std::vector<char> buffer(kFormatBufferSize + 16, '#');
        const std::size_t restarts = expand_format(buffer.data(), c.text.c_str());
        // Reads to the first zero byte; the buffer starts full of '#', so the terminator must come
        // from expand_format.
        const std::string got(buffer.data());
        SCOPED_TRACE(c.text);
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(restarts, c.restarts);
        // Nothing lands past the 4097-byte buffer.
        EXPECT_EQ(std::string(buffer.data() + kFormatBufferSize, 16), copies(16, '#'));
    }
}

}  // namespace
}  // namespace qel32
