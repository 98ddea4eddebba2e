/*
 * Checks the routines that find line ends and read hex dump lines, number lines and records in
 * bulk against plain readings written out here one character at a time. The reading tests build
 * good text, change it byte by byte or slip bad lines into it, and let the plain reader work out
 * how many leading lines count and what bytes they give. Each path is then called on the same
 * text, and four results must agree: the lines returned, how far the input and output pointers
 * moved, and the bytes written. The paths come from lister functions, so the last test pins what
 * those list on the processor at hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "table/decimal_fields.hpp"
#include "table/hex_fields.hpp"
#include "table/line_ends.hpp"

namespace qel32 {
namespace {

// Bytes near '\n' in value and in bits, where a word-at-a-time compare
// could go wrong, among common ones.
std::string tricky_bytes(std::size_t size, unsigned seed) {
    static const unsigned char kNear[] = {'\n', '\n', '\n', 0x0B, 0x09, 0x8A, 0x1A, 0x0E, 0x02, 0x00, 0xFF, 0x80, 0x7F,
                                          0xF5, '\r', '0',  '9',  '-',  '\t', ',',  0x2D, 0x2C, 0xAC, 0x08, 0x89};
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Taking the remainder by sizeof works as a count because the entries are single bytes. '\n'
    // stands in the table three times, so a window of 64 bytes usually holds several.
    for (char& b : bytes) b = static_cast<char>(kNear[random() % sizeof kNear]);
    return bytes;
}

TEST(LineEnds, EveryPathMarksExactlyTheLineAndFieldEnds) {
    // The step of 13 below shares no factor with 64, so the windows start at every distance from a
    // multiple of 64. The 63 bytes on top let the last starts be uneven as well.
    const std::string bytes = tricky_bytes(64 * 200 + 63, 7);
    for (std::size_t at = 0; at + 64 <= bytes.size(); at += 13) {
        std::uint64_t lines = 0;
        std::uint64_t fields = 0;
        for (unsigned i = 0; i < 64; ++i) {
            const char c = bytes[at + i];
            // Bit i stands for byte i, the first byte being the lowest bit: a '\n' at index 1
            // alone gives 2. The comparison is widened to 64 bits before the shift, since i goes
            // up to 63.
            lines |= std::uint64_t{c == '\n'} << i;
            fields |= std::uint64_t{c == '\n' || c == '\t' || c == ','} << i;
        }
        ASSERT_EQ(line_ends(bytes.data() + at), lines) << at;
        ASSERT_EQ(line_ends_portable(bytes.data() + at), lines) << at;
        ASSERT_EQ(field_ends(bytes.data() + at), fields) << at;
        ASSERT_EQ(field_ends_portable(bytes.data() + at), fields) << at;
    }
    // Sixty-four separators in a row set every bit, which shows a path where one match disturbs
    // its neighbour. TAB and ',' must fill the field mask and leave the line mask at 0.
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
    // The index is checked first, so a text that ends early is refused and not read past. The cast
    // is needed because isxdigit is undefined for a negative char.
    const auto hex = [&](std::size_t i) {
        return i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]));
    };
    // Field j has its digits at 3 * j and 3 * j + 1 and its separator after them. Sixteen fields
    // and fifteen separators take 47 bytes, so the sixteenth has no separator to check here.
    for (std::size_t j = 0; j < 16; ++j) {
        if (!hex(at + 3 * j) || !hex(at + 3 * j + 1)) return false;
        const char after = at + 3 * j + 2 < text.size() ? text[at + 3 * j + 2] : '\0';
        if (j < 15 && after != '\t' && after != ',') return false;
    }
    // The digit at offset 46 has been found by now, so the position is at most the text's size and
    // substr can't throw.
    const std::string end = text.substr(at + 47, 2);
    // The size counts the line end: 47 + 1 for LF, 47 + 2 for CR LF. It is set only when the line
    // is accepted, so a caller must not use it after false.
    if (end.substr(0, 1) == "\n") return size = 48, true;
    if (end == "\r\n") return size = 49, true;
    return false;
}

// Starts with the portable path and the one chosen as fastest, then adds the listed vector paths
// until a null function ends the list. A function may appear twice, which only repeats its check.
std::vector<HexTableFn> hex_table_paths() {
    std::vector<HexTableFn> paths = {read_hex_table_portable, fastest_hex_table()};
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
    // Reaches through the first two lines, 97 bytes, and three bytes into the third, so a change
    // can fall on either kind of line end and on the start of the line after.
    for (std::size_t at = 0; at < 2 * 49 + 2; ++at) {
        for (const char into : kInto) {
            std::string text = clean;
            text[at] = into;
            // Besides the whole text: without its last '\n', ending right after the second line,
            // and, in the unchanged text, ending between the CR and the LF of the first line,
            // which leaves no whole line.
            for (const std::size_t end : {text.size(), text.size() - 1, std::size_t{97}, std::size_t{48}}) {
                std::vector<std::size_t> starts;
                std::size_t next = 0;
                // The text is cut at `end` before it is judged, so a line that runs past it does
                // not count. Afterwards `next` stands behind the last line accepted, which is
                // where a path that reads them all must stop.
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
                        // The path moves both pointers itself, so they are set afresh for each
                        // call and compared with their starting points afterwards.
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
                        // When fewer lines are read than the text offers, the pointer must stand
                        // at the first unread line: for one line of the unchanged text that is 49.
                        ASSERT_EQ(static_cast<std::size_t>(p - text.data()),
                                  lines < starts.size() ? starts[lines] : next);
                        ASSERT_EQ(bytes.substr(0, 16 * lines), want.substr(0, 16 * lines));
                    }
                }
            }
        }
    }
    // Comes last, so the portable path has gone through all the texts before the test is reported
    // as skipped.
    if (vector_hex_table(0).fn == nullptr) GTEST_SKIP() << "the portable path checked; this processor has no SSSE3";
}

// A line's field, said the plain way: an optional sign and digits, at most
// eight bytes (sixteen for a long), in the letter's range; its value in `v`.
bool is_number_line(const std::string& field, const DecimalLetter& letter, std::int64_t& v) {
    // The length limit counts the sign and leading zeros, so a small value with too many zeros is
    // refused. It also keeps the sum below from overflowing: sixteen digits fit easily in 64 bits.
    if (field.empty() || field.size() > (letter.width == 4 ? 16U : 8U)) return false;
    const bool negative = field[0] == '-';
    const std::size_t digits = field[0] == '-' || field[0] == '+' ? 1 : 0;
    if (digits == field.size()) return false;
    v = 0;
    for (std::size_t i = digits; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        v = v * 10 + (field[i] - '0');
    }
    // `low` is a magnitude, compared before the sign is applied: for a range of 32767 and 32768,
    // "-32768" passes and "32768" does not. Where it is 0, "-0" still passes and "-1" is refused.
    if (v > (negative ? std::int64_t{letter.low} : std::int64_t{letter.high})) return false;
    if (negative) v = -v;
    return true;
}

// Lays a value out as the letter stores it: the low 32 bits are masked, shifted into place and
// written from the end the byte order asks for. With mask 0xFF, shift 8 and two big-endian bytes,
// -1 becomes 0xFF00 and gives FF 00.
std::string bytes_of(std::int64_t v, const DecimalLetter& letter) {
    const auto bits = static_cast<std::uint32_t>((static_cast<std::uint32_t>(v) & letter.mask) << letter.shift);
    std::string bytes;
    for (std::uint32_t k = 0; k < letter.width; ++k)
        bytes += static_cast<char>(bits >> (8 * (letter.little_endian ? k : letter.width - 1 - k)));
    return bytes;
}

// Every vector path reads the groups of four lines a plain reading takes,
// up to the group that holds the first line that is no number of the
// letter, whatever byte of a line is changed to what; no more lines than
// asked, and none past the end.
TEST(DecimalLines, EveryPathReadsExactlyTheNumberLines) {
    if (vector_decimal_lines(0).fn == nullptr) GTEST_SKIP() << "no vector path to check: this processor has no AVX2";
    struct Case {
        const char* name;
        DecimalLetter letter;
    };
    // Each letter lists its highest value, its lowest as a magnitude, the mask, the shift, the
    // width in bytes and whether it is little-endian. The mask and shift put a one-byte value into
    // the upper or lower half of a word.
    const Case cases[] = {
        {"w", {32767, 32768, 0xFFFFFFFF, 0, 2, false}},
        {"ew", {32767, 32768, 0xFFFFFFFF, 0, 2, true}},
        {"W", {65535, 0, 0xFFFFFFFF, 0, 2, false}},
        {"b", {127, 128, 0xFFFFFFFF, 0, 1, false}},
        {"B", {255, 0, 0xFFFFFFFF, 0, 1, true}},
        {"u", {127, 128, 0xFF, 8, 2, false}},
        {"eU", {255, 0, 0xFF, 8, 2, true}},
        {"d", {127, 128, 0xFF, 0, 2, false}},
        {"l", {2147483647, 2147483648, 0xFFFFFFFF, 0, 4, false}},
        {"eL", {4294967295, 0, 0xFFFFFFFF, 0, 4, true}},
    };
    static const char kInto[] = {'0', '9',  '/', ':',  '+',    '-',    '\r',  '\n',
                                 ' ', '\t', ',', '\0', '\x80', '\xAD', '\xB0'};
    for (const Case& c : cases) {
        ASSERT_TRUE(lanes_take(c.letter)) << c.name;
        // Held in 64 bits so that one past the range can be formed below: 4294967295 + 1 would
        // wrap to 0 in 32 bits, and a bad line would turn into a good one.
        const std::int64_t high = c.letter.high;
        const std::int64_t low = c.letter.low;
        // The ends of the range, with and without signs and leading zeros,
        // some lines CR LF ended; then lines that are no number of the letter.
        std::vector<std::string> good = {std::to_string(high),
                                         "-" + std::to_string(low),
                                         "+0",
                                         "0000000" + std::to_string(high % 10),
                                         "-0",
                                         std::to_string(high / 3),
                                         "-00" + std::to_string(low / 7),
                                         "+" + std::to_string(high)};
        // One past each end of the range, a sign without digits, an empty field and two signs. For
        // a letter without negative values the second of these is "-1".
        std::vector<std::string> bad = {std::to_string(high + 1), "-" + std::to_string(low + 1), "-", "", "+-1"};
        // Four-byte letters take fields of up to sixteen bytes. The long ones go in at index 5, so
        // the second group of four holds the short "-0" beside three long fields.
        if (c.letter.width == 4) {
            good.insert(good.begin() + 5, {"000000000000000" + std::to_string(high % 10), "+000000000000001",
                                           "-0000000000000" + std::to_string(low % 10)});
            bad.push_back("+0000000000000001");
        } else {
            // Nine bytes for the value 1: refused for its length alone, not for its range.
            bad.push_back("000000001");
        }
        // Each byte of the good lines changed to each of kInto; and each bad
        // line put among them at each place.
        std::vector<std::string> texts;
        std::string clean;
        for (std::size_t i = 0; i < good.size(); ++i) clean += good[i] + (i % 3 == 1 ? "\r\n" : "\n");
        // The last round, with `at` equal to the size, changes nothing, so the good text itself is
        // tried as well.
        for (std::size_t at = 0; at <= clean.size(); ++at) {
            for (const char into : kInto) {
                texts.push_back(clean);
                if (at < clean.size()) texts.back()[at] = into;
            }
        }
        for (const std::string& field : bad) {
            // A bad line at each place falls on each position within a group of four. With it at
            // place 6, six good lines come before it, but a path may take four.
            for (std::size_t place = 0; place <= good.size(); ++place) {
                std::vector<std::string> lines = good;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place), field);
                texts.emplace_back();
                for (const std::string& line : lines) texts.back() += line + "\n";
            }
        }
        for (const std::string& text : texts) {
            // Where the text may end: after a '\n'.
            std::vector<std::size_t> ends;
            // The '\n' that closes the text is taken, and of the others those whose index divides
            // by five, so the same text is also tried cut short after some of its lines.
            for (std::size_t i = 0; i < text.size(); ++i)
                if (text[i] == '\n' && (i + 1 == text.size() || i % 5 == 0)) ends.push_back(i + 1);
            for (const std::size_t end : ends) {
                // Zeros before, as before a block of the table; after, bytes
                // that tempt a reading past the end.
                std::string buffer = std::string(16, '\0') + text.substr(0, end);
                // Adds 64 bytes of lines that are good numbers: a path that ran past `end` would
                // find more to read and return too many lines.
                for (int i = 0; i < 32; ++i) buffer += "1\n";
                const char* const start = buffer.data() + 16;
                std::vector<std::size_t> good_ends;
                std::string want;
                for (std::size_t from = 0; from < end;) {
                    // Always found: `from` is below `end`, and the byte just before `end` is a
                    // '\n'.
                    const std::size_t lf = text.find('\n', from);
                    std::string field = text.substr(from, lf - from);
                    // Takes off one CR. A second one stays in the field and makes the line bad.
                    if (!field.empty() && field.back() == '\r') field.pop_back();
                    std::int64_t v = 0;
                    if (!is_number_line(field, c.letter, v)) break;
                    want += bytes_of(v, c.letter);
                    good_ends.push_back(lf + 1);
                    from = lf + 1;
                }
                for (std::size_t i = 0; vector_decimal_lines(i).fn != nullptr; ++i) {
                    // More lines than the text has, a number that is no multiple of four, and
                    // fewer than one group, for which nothing may be read.
                    for (const std::size_t asked : {std::size_t{100}, std::size_t{5}, std::size_t{3}}) {
                        SCOPED_TRACE(std::string(c.name) + " " + vector_decimal_lines(i).name + ": " +
                                     text.substr(0, end) + "end " + std::to_string(end) + ", asked " +
                                     std::to_string(asked));
                        const char* p = start;
                        std::string bytes(400, '#');
                        unsigned char* const first = reinterpret_cast<unsigned char*>(bytes.data());
                        unsigned char* out = first;
                        const std::size_t got = vector_decimal_lines(i).fn(p, start + end, out, asked, c.letter);
                        // Integer division rounds down to whole groups: six good lines with five
                        // asked for give 5 / 4 * 4 = 4.
                        const std::size_t lines = std::min(good_ends.size(), asked) / 4 * 4;
                        ASSERT_EQ(got, lines);
                        ASSERT_EQ(static_cast<std::size_t>(out - first), c.letter.width * lines);
                        // With no group read the pointer must not have moved; otherwise it stands
                        // just behind the '\n' of the last line taken.
                        ASSERT_EQ(static_cast<std::size_t>(p - start), lines == 0 ? 0 : good_ends[lines - 1]);
                        ASSERT_EQ(bytes.substr(0, c.letter.width * lines), want.substr(0, c.letter.width * lines));
                    }
                }
            }
        }
    }
}

// Accepts one to `digits` hex digits in either case and no sign. Leading zeros count toward the
// limit, so "00ff" is refused where two digits are allowed. After false, `v` may hold the part
// read so far.
bool is_hex_field(const std::string& field, std::uint32_t digits, std::int64_t& v) {
    if (field.empty() || field.size() > digits) return false;
    v = 0;
    for (const char c : field) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + std::stoi(std::string(1, c), nullptr, 16);
    }
    return true;
}

// Lines of several fields: every vector path reads the groups of four lines
// a plain reading takes, each a whole pass, up to the group that holds the
// first line that is anything else, whatever byte of a line is changed to
// what; the skip letters' bytes 0, and the offsets skipped.
TEST(RecordLines, EveryPathReadsExactlyTheWholePasses) {
    if (vector_decimal_lines(0).fn == nullptr) GTEST_SKIP() << "no vector path to check: this processor has no AVX2";
    const DecimalLetter l = {2147483647, 2147483648, 0xFFFFFFFF, 0, 4, true};
    const DecimalLetter w = {32767, 32768, 0xFFFFFFFF, 0, 2, false};
    const DecimalLetter ew = {32767, 32768, 0xFFFFFFFF, 0, 2, true};
    const DecimalLetter W = {65535, 0, 0xFFFFFFFF, 0, 2, true};
    const DecimalLetter b = {127, 128, 0xFFFFFFFF, 0, 1, true};
    const DecimalLetter B = {255, 0, 0xFFFFFFFF, 0, 1, true};
    const DecimalLetter u = {127, 128, 0xFF, 8, 2, false};
    // The range of a hex field is left at 0, since the plain reader judges such fields by their
    // digit count. Mask, width and byte order still decide the bytes.
    const DecimalLetter hex_word = {0, 0, 0xFFFF, 0, 2, false};
    const DecimalLetter hex_byte = {0, 0, 0xFFFFFFFF, 0, 1, true};
    struct Case {
        const char* name;
        std::vector<LaneField> fields;
        std::size_t pass_bytes;
        bool offsets;
        std::vector<std::string> lines;  // each a whole pass, the fields split by '|'
        std::vector<std::string> bad;    // lines the vector paths refuse
    };
    // A field gives its letter, its number of hex digits (0 for decimal) and its place in the
    // pass. The second case writes bytes 0, 1, 3, 4 and 5 of 8; the rest belong to no field and
    // must come out as 0. The bad lines have a field too many or too few, an empty one, or one too
    // long or out of range.
    const std::vector<Case> cases = {
        {"eLw2W2x2b2B2",
         {{l, 0, 0},
          {ew, 0, 4},
          {ew, 0, 6},
          {W, 0, 8},
          {W, 0, 10},
          {hex_word, 4, 12},
          {hex_word, 4, 14},
          {b, 0, 16},
          {b, 0, 17},
          {B, 0, 18},
          {B, 0, 19}},
         20,
         false,
         {"-2147483648|-32768|32767|65535|0|ffff|0|-128|127|255|0", "2147483647|+1|-1|+0|00001|A|bC|-0|1|2|3",
          "0000000000000012|-0000001|7|6|5|aB12|Fe|00000001|+0000127|0|00000255", "1|2|3|4|5|6|7|8|9|1|1",
          "-1|-2|3|4|5|a|b|-8|9|10|11", "7|-2|3|4|5|a|b|-8|9|10|11"},
         {"1|2|3|4|5|12345|6|7|8|9|1", "1|2|3|4|5|6|7|8|9|9|1|", "1|2|3|4|5|6|7|8|9|9", "1|32768|3|4|5|6|7|8|9|1|1",
          "1|2|3|4|5|6||8|9|1|1", "1|2|3|4|5|6|7|8|9|1|256"}},
        {"w_uh- with offsets",
         {{w, 0, 0}, {u, 0, 3}, {hex_byte, 2, 5}},
         8,
         true,
         {"0|-32768|127|ff", "10|1|-128|0", "20|32767|+5|A", "30|-0|-1|b7", "40|0|0|00", "50|1|2|3"},
         {"60|1|2|100", "70|1|2", "80", "90|1|128|1"}},
        {"l with offsets",
         {{l, 0, 0}},
         4,
         true,
         {"0|-2147483648", "4|2147483647", "8|0", "c|-00000000000001", "10|5"},
         {"14|2147483648", "18", "1c|1|2", "20|+0000000000000001"}},
    };
    static const char kInto[] = {'0', '9', 'a', 'F', 'g', '+', '-', '\r', '\n', ' ', '\t', ',', '\0', '\xAD'};
    for (const Case& c : cases) {
        // The lines with their separators, TAB or ',', some CR LF ended.
        const auto text_of = [](const std::vector<std::string>& lines) {
            std::string text;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::string line = lines[i];
                // Even lines get TABs and odd ones commas. A bad line put in moves the later lines
                // on by one, so their separators change with their place.
                for (char& ch : line)
                    if (ch == '|') ch = i % 2 == 0 ? '\t' : ',';
                text += line + (i % 3 == 1 ? "\r\n" : "\n");
            }
            return text;
        };
        // Each byte of the lines changed to each of kInto; and each bad line
        // put among them at each place.
        const std::string clean = text_of(c.lines);
        std::vector<std::string> texts;
        for (std::size_t at = 0; at <= clean.size(); ++at) {
            for (const char into : kInto) {
                texts.push_back(clean);
                if (at < clean.size()) texts.back()[at] = into;
            }
        }
        for (const std::string& bad : c.bad) {
            for (std::size_t place = 0; place <= c.lines.size(); ++place) {
                std::vector<std::string> lines = c.lines;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place), bad);
                texts.push_back(text_of(lines));
            }
        }
        // Taken by value because it is cut: an edit may have overwritten the last '\n', and the
        // unfinished line it leaves is dropped.
        for (std::string text : texts) {
            // The text ends after a '\n'.
            text.resize(text.rfind('\n') + 1);
            std::string buffer = std::string(16, '\0') + text;
            for (int i = 0; i < 32; ++i) buffer += "1\n";
            const char* const start = buffer.data() + 16;
            // The plain reading: whole passes, each field as the vector
            // paths take it.
            std::vector<std::size_t> good_ends;
            std::string want;
            for (std::size_t from = 0; from < text.size();) {
                const std::size_t lf = text.find('\n', from);
                if (lf == std::string::npos) break;
                std::string line = text.substr(from, lf - from);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // Starts with one empty field, so a line with n separators has n + 1 fields and an
                // empty line has one.
                std::vector<std::string> fields(1);
                for (const char ch : line) {
                    if (ch == '\t' || ch == ',') fields.emplace_back();
                    else fields.back() += ch;
                }
                // The offset is dropped without being looked at, so a change within it leaves the
                // line good unless it adds or removes a separator or line end. A line with an
                // offset alone is left with no fields and fails the count.
                if (c.offsets) fields.erase(fields.begin());
                if (fields.size() != c.fields.size()) break;
                // Filled with zeros first, so the bytes that no field writes are already what the
                // paths must give.
                std::string pass(c.pass_bytes, '\0');
                bool whole = true;
                for (std::size_t k = 0; k < fields.size() && whole; ++k) {
                    const LaneField& field = c.fields[k];
                    std::int64_t v = 0;
                    whole = field.hex_digits != 0 ? is_hex_field(fields[k], field.hex_digits, v)
                                                  : is_number_line(fields[k], field.letter, v);
                    // Runs for a refused field too, but the pass is then thrown away by the break
                    // below. The replacement has the length of what it replaces, so later fields
                    // keep their places.
                    pass.replace(field.at, field.letter.width, bytes_of(v, field.letter));
                }
                if (!whole) break;
                want += pass;
                good_ends.push_back(lf + 1);
                from = lf + 1;
            }
            // Tells the layout whether a pass has bytes that no field writes: in the second case
            // the fields cover 2 + 2 + 1 = 5 of 8, in the first all 20.
            std::size_t value_bytes = 0;
            for (const LaneField& field : c.fields) value_bytes += field.letter.width;
            // Points into the case's own list of fields, which must outlive the calls below.
            const RecordLayout layout{c.fields.data(), c.fields.size(), c.pass_bytes, c.offsets,
                                      value_bytes != c.pass_bytes};
            for (std::size_t i = 0; vector_decimal_lines(i).fn != nullptr; ++i) {
                for (const std::size_t asked : {std::size_t{100}, std::size_t{5}}) {
                    SCOPED_TRACE(std::string(c.name) + " " + vector_decimal_lines(i).name + ": " + text + "asked " +
                                 std::to_string(asked));
                    const char* p = start;
                    std::string bytes(400, '#');
                    unsigned char* const first = reinterpret_cast<unsigned char*>(bytes.data());
                    unsigned char* out = first;
                    const std::size_t got = vector_decimal_lines(i).records(p, start + text.size(), out, asked, layout);
                    // The third case has five good lines, so four are read even when 100 are asked
                    // for, and the fifth is left to the caller.
                    const std::size_t lines = std::min(good_ends.size(), asked) / 4 * 4;
                    ASSERT_EQ(got, lines);
                    ASSERT_EQ(static_cast<std::size_t>(out - first), c.pass_bytes * lines);
                    ASSERT_EQ(static_cast<std::size_t>(p - start), lines == 0 ? 0 : good_ends[lines - 1]);
                    ASSERT_EQ(bytes.substr(0, c.pass_bytes * lines), want.substr(0, c.pass_bytes * lines));
                }
            }
        }
    }
}

// The listers give the paths the processor runs, each by its name: one that
// gave none would leave the tests above with nothing to check.
TEST(TablePaths, ListersGiveThePathsOfThisProcessor) {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the processor data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    // Compared in both directions: a path must be listed when the processor can run it, and must
    // be absent when it can't.
    EXPECT_EQ(vector_hex_table(0).fn != nullptr, ssse3);
    if (ssse3) {
        EXPECT_STREQ(vector_hex_table(0).name, "ssse3");
    }
    // The loops above stop at the first null function, so the list has to end right after its one
    // entry.
    EXPECT_EQ(vector_hex_table(1).fn, nullptr);
    EXPECT_EQ(vector_decimal_lines(0).fn != nullptr, avx2);
    if (avx2) {
        EXPECT_STREQ(vector_decimal_lines(0).name, "avx2");
        EXPECT_NE(vector_decimal_lines(0).records, nullptr);
    }
    EXPECT_EQ(vector_decimal_lines(1).fn, nullptr);
    // The expectations have run by now, so the skip reports which paths the tests above could not
    // exercise.
    if (!ssse3 || !avx2)
        GTEST_SKIP() << "this processor lacks " << (ssse3 ? "" : "SSSE3 ") << (avx2 ? "" : "AVX2")
                     << ": its paths are not listed, as they should not be";
#else
    // Without x86 both lists are empty from the start, and a loop over them ends at once.
    EXPECT_EQ(vector_hex_table(0).fn, nullptr);
    EXPECT_EQ(vector_decimal_lines(0).fn, nullptr);
    GTEST_SKIP() << "this build has vector paths for x86 alone";
#endif
}

}  // namespace
}  // namespace qel32
