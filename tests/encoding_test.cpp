#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/messages.hpp"
#include "format/program.hpp"
#include "platform/console_device.hpp"
#include "platform/encoding.hpp"

namespace qel32 {
namespace {

using namespace encoding;

std::string usage_text() {
    std::string text(messages::kProgramName);
    for (const std::string_view line : messages::kUsage) (text += line) += kLineEnd;
    return text;
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts are kept once, in UTF-8; what pipes and files get is their
// Shift_JIS form, byte for byte as it has always been.
TEST(Encoding, TextsKeepTheirShiftJisBytes) {
    const std::string usage = usage_text();
    EXPECT_EQ(utf8_to_shift_jis(usage), read_file(QEL32_TEST_DATA "/usage.txt"));
    EXPECT_EQ(shift_jis_to_utf8(read_file(QEL32_TEST_DATA "/usage.txt")), usage);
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
