#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert/hex_table.hpp"
#include "convert/line_ends.hpp"

namespace qel32 {
namespace {

// Bytes near '\n' in value and in bits, where a word-at-a-time compare
// could go wrong, among common ones.
std::string tricky_bytes(std::size_t size, unsigned seed) {
    static const unsigned char kNear[] = {'\n', '\n', '\n', 0x0B, 0x09, 0x8A, 0x1A, 0x0E, 0x02, 0x00, 0xFF, 0x80, 0x7F,
                                          0xF5, '\r', '0',  '9',  '-',  '\t', ',',  0x2D, 0x2C, 0xAC, 0x08, 0x89};
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(kNear[random() % sizeof kNear]);
    return bytes;
}

TEST(LineEnds, EveryPathMarksExactlyTheLineAndFieldEnds) {
    const std::string bytes = tricky_bytes(64 * 200 + 63, 7);
    for (std::size_t at = 0; at + 64 <= bytes.size(); at += 13) {
        std::uint64_t lines = 0;
        std::uint64_t fields = 0;
        for (unsigned i = 0; i < 64; ++i) {
            const char c = bytes[at + i];
            lines |= std::uint64_t{c == '\n'} << i;
            fields |= std::uint64_t{c == '\n' || c == '\t' || c == ','} << i;
        }
        ASSERT_EQ(line_ends(bytes.data() + at), lines) << at;
        ASSERT_EQ(line_ends_portable(bytes.data() + at), lines) << at;
        ASSERT_EQ(field_ends(bytes.data() + at), fields) << at;
        ASSERT_EQ(field_ends_portable(bytes.data() + at), fields) << at;
    }
    for (const char c : {'\n', '\t', ','}) {
        const std::string all(64, c);
        EXPECT_EQ(line_ends(all.data()), c == '\n' ? ~std::uint64_t{0} : 0);
        EXPECT_EQ(line_ends_portable(all.data()), c == '\n' ? ~std::uint64_t{0} : 0);
        EXPECT_EQ(field_ends(all.data()), ~std::uint64_t{0});
        EXPECT_EQ(field_ends_portable(all.data()), ~std::uint64_t{0});
    }
}

// What a line of the hex table is, said the plain way.
bool is_hex_line(const std::string& text, std::size_t at, std::size_t& size) {
    const auto hex = [&](std::size_t i) {
        return i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]));
    };
    for (std::size_t j = 0; j < 16; ++j) {
        if (!hex(at + 3 * j) || !hex(at + 3 * j + 1)) return false;
        const char after = at + 3 * j + 2 < text.size() ? text[at + 3 * j + 2] : '\0';
        if (j < 15 && after != '\t' && after != ',') return false;
    }
    const std::string end = text.substr(at + 47, 2);
    if (end.substr(0, 1) == "\n") return size = 48, true;
    if (end == "\r\n") return size = 49, true;
    return false;
}

std::vector<HexTableFn> hex_table_paths() {
    std::vector<HexTableFn> paths = {read_hex_table_portable, read_hex_table};
    for (std::size_t i = 0; vector_hex_table(i).fn != nullptr; ++i) paths.push_back(vector_hex_table(i).fn);
    return paths;
}

// Every path reads the lines a plain reading takes for hex lines, up to the
// first that is not one, whatever byte of a line is changed to what; and no
// more lines than asked, nor past the end.
TEST(HexTable, EveryPathReadsExactlyTheHexLines) {
    std::string clean;
    std::mt19937 random(3);
    static const char kDigits[] = "0123456789abcdefABCDEF";
    for (int line = 0; line < 4; ++line) {
        for (int j = 0; j < 16; ++j) {
            clean += kDigits[random() % 22];
            clean += kDigits[random() % 22];
            clean += j == 15 ? (line % 2 == 0 ? "\r\n" : "\n") : (random() % 2 == 0 ? "\t" : ",");
        }
    }
    static const char kInto[] = {'0',  '9', 'a',  'f',  'A', 'F', 'g',  'G',    '/',    ':',    '@',   '`',
                                 '\t', ',', '\r', '\n', ' ', '-', '\0', '\x80', '\xC6', '\xE6', '\xB0'};
    for (std::size_t at = 0; at < 2 * 49 + 2; ++at) {
        for (const char into : kInto) {
            std::string text = clean;
            text[at] = into;
            for (const std::size_t end : {text.size(), text.size() - 1, std::size_t{97}, std::size_t{48}}) {
                std::vector<std::size_t> starts;
                std::size_t next = 0;
                for (std::size_t size = 0; starts.size() < 4 && is_hex_line(text.substr(0, end), next, size);) {
                    starts.push_back(next);
                    next += size;
                }
                std::string want;
                for (const std::size_t start : starts)
                    for (std::size_t j = 0; j < 16; ++j)
                        want += static_cast<char>(std::stoi(text.substr(start + 3 * j, 2), nullptr, 16));
                for (const HexTableFn path : hex_table_paths()) {
                    for (const std::size_t asked : {std::size_t{4}, std::size_t{1}}) {
                        const char* p = text.data();
                        std::string bytes(4 * 16 + 16, '#');
                        unsigned char* const first = reinterpret_cast<unsigned char*>(bytes.data());
                        unsigned char* out = first;
                        const std::size_t got = path(p, text.data() + end, out, asked);
                        SCOPED_TRACE("byte " + std::to_string(at) + " made " + std::to_string(into) + ", end " +
                                     std::to_string(end) + ", asked " + std::to_string(asked));
                        const std::size_t lines = std::min(starts.size(), asked);
                        ASSERT_EQ(got, lines);
                        ASSERT_EQ(static_cast<std::size_t>(out - first), 16 * lines);
                        ASSERT_EQ(static_cast<std::size_t>(p - text.data()),
                                  lines < starts.size() ? starts[lines] : next);
                        ASSERT_EQ(bytes.substr(0, 16 * lines), want.substr(0, 16 * lines));
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qel32
