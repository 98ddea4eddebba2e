#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/messages.hpp"
#include "format/program.hpp"
#include "platform/console_device.hpp"
#include "platform/encoding.hpp"
#include "tests/support/helpers.hpp"

namespace qel32 {
namespace {

using namespace encoding;
using test::read_file;

std::string usage_text() {
    std::string text(messages::kProgramName);
    for (const std::string_view line : messages::kUsage) (text += line) += kLineEnd;
    return text;
}

std::string help_text() {
    std::string text = usage_text();
    for (const std::string_view line : messages::kOptionHelp) (text += line) += kLineEnd;
    return text;
}

// The texts are kept once, in UTF-8; what pipes and files get is their
// Shift_JIS form, byte for byte as it has always been.
TEST(Encoding, TextsKeepTheirShiftJisBytes) {
    const std::string usage = usage_text();
    EXPECT_EQ(utf8_to_shift_jis(usage), read_file(QEL32_TEST_DATA "/usage.txt"));
    EXPECT_EQ(shift_jis_to_utf8(read_file(QEL32_TEST_DATA "/usage.txt")), usage);
    EXPECT_EQ(utf8_to_shift_jis(help_text()), read_file(QEL32_TEST_DATA "/help.txt"));
    const struct {
        std::string_view text;
        std::string_view bytes;
    } cases[] = {
        {messages::kFormatError, "\x8f\x91\x8e\xae\x82\xc9\x8c\xeb\x82\xe8\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7"},
        {messages::kCannotOpenSuffix,
         "\x82\xc6\x82\xa2\x82\xa4\xcc\xa7\xb2\xd9\x82\xf0\xb5\xb0\xcc\xdf\xdd\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82"
         "\xf1"},
        {messages::kCannotCreateOutput,
         "\x8fo\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"},
        {messages::kNoInputName,
         "\x93\xfc\x97\xcd\xcc\xa7\xb2\xd9\x96\xbc\x82\xaa\x8ew\x92\xe8\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9"
         "\x82\xf1"},
        {messages::kTooManyOptions,
         "\xb5\xcc\xdf\xbc\xae\xdd\x82\xcc\x8ew\x92\xe8\x82\xaa\x91\xbd\x82\xb7\x82\xac\x82\xdc\x82\xb7"},
        {messages::kNotALetter,
         "\xb5\xcc\xdf\xbc\xae\xdd\x82\xcc\x8ew\x92\xe8\x82\xaa\x8a\xd4\x88\xe1\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82"
         "\xb7"},
        {messages::kCannotReadInput,
         "\x93\xfc\x97\xcd\xcc\xa7\xb2\xd9\x82\xaa\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1"},
        {messages::kCannotWriteOutput,
         "\x8fo\x97\xcd\xcc\xa7\xb2\xd9\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_shift_jis(c.text), c.bytes) << c.text;
        EXPECT_EQ(shift_jis_to_utf8(c.bytes), c.text);
    }
}

TEST(Encoding, TellsValidText) {
    const struct {
        std::string_view bytes;
        bool utf8;
        bool shift_jis;
    } cases[] = {
        {"", true, true},
        {"data.bin", true, true},
        {"データ", true, false},
        {"\x83\x66\x81\x5b\x83\x5e", false, true},  // データ in Shift_JIS
        {"\xb1\xb2", false, true},                  // half-width katakana
        {"\xc0\xaf", false, true},                  // overlong "/"; katakana ﾀｯ
        {"\xed\xa0\x80", false, false},             // a surrogate
        {"\xf4\x90\x80\x80", false, false},         // past U+10FFFF
        {"\xe3\x81", false, true},                  // cut short; a kanji
        {"\x82", false, false},                     // a lead byte alone
        {"\x85\x40", false, false},                 // a pair code page 932 leaves empty
        {"\xff\xfe", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.bytes), c.utf8) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(is_shift_jis(c.bytes), c.shift_jis) << testing::PrintToString(std::string(c.bytes));
    }
}

// A name in a message takes the message's encoding where its own can be
// told, so a line is never half one encoding and half another.
TEST(Encoding, NamesInMessages) {
    const struct {
        std::string_view name;
        std::string_view in_shift_jis;
        std::string_view in_utf8;
    } cases[] = {
        {"data.bin", "data.bin", "data.bin"},
        {"dir\\a~b.bin", "dir\\a~b.bin", "dir\\a~b.bin"},
        {"データ.bin", "\x83\x66\x81\x5b\x83\x5e.bin", "データ.bin"},
        {"存在しない.bin", "\x91\xb6\x8d\xdd\x82\xb5\x82\xc8\x82\xa2.bin", "存在しない.bin"},
        {"데이터.bin", "???.bin", "데이터.bin"},
        {"naïve ☃.bin", "na?ve ?.bin", "naïve ☃.bin"},
        {"\xf0\x9f\x93\x81.bin", "?.bin", "\xf0\x9f\x93\x81.bin"},
        // Shift_JIS from an old disk: its bytes on a pipe, converted on a terminal.
        {"\x83\x66\x81\x5b\x83\x5e.bin", "\x83\x66\x81\x5b\x83\x5e.bin", "データ.bin"},
        {"\xb1\xb2.bin", "\xb1\xb2.bin", "ｱｲ.bin"},
        // Neither: the bytes as they are.
        {"\xff.bin", "\xff.bin", "\xff.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_in_shift_jis(c.name), c.in_shift_jis) << c.name;
        EXPECT_EQ(name_in_utf8(c.name), c.in_utf8) << c.name;
    }
}

TEST(Encoding, Utf16) {
    EXPECT_EQ(utf8_to_utf16("aデ\xf0\x9d\x84\x9e"), u"aデ\U0001D11E");
    EXPECT_EQ(utf16_to_utf8(u"aデ\U0001D11E"), "aデ\xf0\x9d\x84\x9e");
    EXPECT_EQ(utf8_to_utf16("a\xffz"), u"a\uFFFDz");
    const char16_t lone[] = {u'a', 0xD800, u'z', 0};
    EXPECT_EQ(utf16_to_utf8(lone), "a\xef\xbf\xbdz");
}

// A piece at a time, as the console writes with no memory to spare: only
// whole characters in each piece, whatever its room.
TEST(Encoding, PiecesMakeTheWhole) {
    const std::string text = "a\xe3\x83\x87\xff\xef\xbd\xb1\xf0\x9d\x84\x9e" + std::string(messages::kOutOfMemory);
    const std::string sjis = "a\x83\x66?\xb1?\xd2\xd3\xd8\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
    const std::u16string utf16 = u"a\u30c7\uFFFD\uFF71\U0001D11E\uFF92\uFF93\uFF98\u304c\u8db3\u308a\u307e\u305b\u3093";
    for (std::size_t room = 2; room <= 5; ++room) {
        SCOPED_TRACE(room);
        std::string bytes;
        std::u16string units;
        char piece[5];
        char16_t unit_piece[5];
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t size = utf8_to_shift_jis(rest, piece, room);
            ASSERT_TRUE(size > 0 && size <= room) << size;
            bytes.append(piece, size);
        }
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t size = utf8_to_utf16(rest, unit_piece, room);
            ASSERT_TRUE(size > 0 && size <= room) << size;
            units.append(unit_piece, size);
        }
        EXPECT_EQ(bytes, sjis);
        EXPECT_EQ(units, utf16);
    }
}

struct EdgeRow {
    std::vector<std::string> fields;
    std::string why;
};

// One section of encoding_edges.txt, written by tools/make_encoding_edges.py from
// Python's codecs: its rows of " | "-separated fields.
std::vector<EdgeRow> edge_rows(std::string_view section) {
    const std::string data = read_file(QEL32_TEST_DATA "/encoding_edges.txt");
    std::vector<EdgeRow> rows;
    bool inside = false;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t end = std::min(data.find('\n', at), data.size());
        std::string line = data.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inside = line == "[" + std::string(section) + "]";
            continue;
        }
        if (!inside) continue;
        EdgeRow row;
        const std::size_t comment = line.find("  # ");
        row.why = line.substr(comment + 4);
        line.resize(comment);
        for (std::size_t from = 0;;) {
            const std::size_t bar = line.find(" | ", from);
            const std::string field = line.substr(from, bar - from);
            row.fields.push_back(field);
            if (bar == std::string::npos) break;
            from = bar + 3;
        }
        rows.push_back(row);
    }
    return rows;
}

// A hex field; "-" is nothing.
std::string hex(const std::string& field) { return field == "-" ? "" : test::bytes(field); }

std::u16string big_endian_units(std::string_view field) {
    const std::string bytes = hex(std::string(field));
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units +=
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]));
    return units;
}

// Every name conversion on a byte string, against the codec's bytes.
void check_byte_rows(std::string_view section) {
    const std::vector<EdgeRow> rows = edge_rows(section);
    ASSERT_FALSE(rows.empty()) << "no [" << section << "] rows in encoding_edges.txt";
    for (const EdgeRow& row : rows) {
        ASSERT_EQ(row.fields.size(), 7u) << row.why;
        const std::string in = hex(row.fields[0]);
        SCOPED_TRACE(row.why + ": " + row.fields[0]);
        EXPECT_EQ(is_utf8(in), row.fields[1][0] == '1');
        EXPECT_EQ(is_shift_jis(in), row.fields[1][1] == '1');
        EXPECT_EQ(utf8_to_shift_jis(in), hex(row.fields[2]));
        EXPECT_EQ(shift_jis_to_utf8(in), hex(row.fields[3]));
        EXPECT_EQ(utf8_to_utf16(in), big_endian_units(row.fields[4]));
        EXPECT_EQ(name_in_shift_jis(in), hex(row.fields[5]));
        EXPECT_EQ(name_in_utf8(in), hex(row.fields[6]));
    }
}

// UTF-8 at each length's smallest and largest value, overlong forms,
// surrogates, values past U+10FFFF and sequences cut short.
TEST(Encoding, Utf8Edges) { check_byte_rows("utf-8"); }

// Lead and trail bytes at the edges of the Shift_JIS ranges, alone and in
// every pairing.
TEST(Encoding, ShiftJisEdges) { check_byte_rows("shift_jis"); }

// Surrogate pairs at the start, at both ends of their range, lone halves and
// a pair cut at the end.
TEST(Encoding, Utf16Edges) {
    const std::vector<EdgeRow> rows = edge_rows("utf-16");
    ASSERT_FALSE(rows.empty()) << "no [utf-16] rows in encoding_edges.txt";
    for (const EdgeRow& row : rows) {
        ASSERT_EQ(row.fields.size(), 2u) << row.why;
        EXPECT_EQ(utf16_to_utf8(big_endian_units(row.fields[0])), hex(row.fields[1])) << row.why;
    }
}

// A terminal shows UTF-8 unless its locale names Shift_JIS; the C locale's
// ASCII codeset gets UTF-8 too.
TEST(Encoding, TerminalCodesets) {
    const struct {
        std::string_view codeset;
        bool shift_jis;
    } cases[] = {
        {"SHIFT_JIS", true},
        {"SJIS", true},
        {"sjis", true},
        {"CP932", true},
        {"WINDOWS-31J", true},
        {"UTF-8", false},
        {"ANSI_X3.4-1968", false},
        {"EUC-JP", false},
        {"SHIFT_JISX0213", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(console::is_shift_jis_codeset(c.codeset), c.shift_jis) << c.codeset;
}

}  // namespace
}  // namespace qel32
