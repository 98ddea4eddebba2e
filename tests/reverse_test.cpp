#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "table/byte_order_mark.hpp"
#include "table/reverse.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/memory_streams.hpp"
#include "tests/support/round_trip.hpp"

namespace qel32 {
namespace {

using test::as_csv;
using test::bytes;
using test::reverse_text;
using test::round_trip_bytes;
using test::text;

ReverseOptions blocks_of(std::size_t size, bool offsets = false, unsigned threads = 0) {
    ReverseOptions options;
    options.block_size = size;
    options.offsets = offsets;
    options.threads = threads;
    // Longer than any line here, and small buffers.
    options.max_line = std::size_t{64} << 10;
    return options;
}

std::string random_format(std::mt19937& random) {
    static const char kLetters[] = "lLwWbBxXhHuUdD_-eEsS";
    static const char kValues[] = "lLwWbBxXhHuUdD";
    std::string format;
    const std::size_t size = random() % 10 + 1;
    for (std::size_t i = 0; i < size; ++i) format += kLetters[random() % (sizeof kLetters - 1)];
    // At least one value letter, somewhere.
    format.insert(random() % (format.size() + 1), 1, kValues[random() % (sizeof kValues - 1)]);
    return format;
}

// Converting and reading back gives the input: random formats, random
// inputs of every tail length, forward on one thread and through
// pipelines, read back in chunks and blocks that cut lines everywhere,
// also after a spreadsheet saved the table as CSV with LF, and with
// offsets on both sides.
TEST(Reverse, RoundTrip) {
    std::mt19937 random(31);
    const test::Engine forward[] = {test::kEngines[0], test::kEngines[3], test::kEngines[5]};
    for (int round = 0; round < 400; ++round) {
        const std::string format = random_format(random);
        const std::string input = test::random_bytes(random() % 300, round);
        const std::string want = round_trip_bytes(format, input);
        const test::Engine& engine = forward[round % 3];
        const test::Style& style = test::kStyles[round % std::size(test::kStyles)];
        const bool offsets = style.layout.offsets != Offsets::kNone;
        const test::Converted table = test::convert_working(format, input, 64, test::styled(engine, style));
        const std::size_t chunk = round % 4 == 0 ? static_cast<std::size_t>(-1) : random() % 40 + 1;
        const std::size_t block = round % 5 == 0 ? 0 : random() % 50 + 1;
        const unsigned threads = round % 4;
        SCOPED_TRACE("format " + format + ", " + std::to_string(input.size()) + " bytes, " + engine.name() +
                     (style.layout.line_feed ? ", LF" : "") + (offsets ? ", offsets" : "") + ", chunks of " +
                     std::to_string(chunk) + ", blocks of " + std::to_string(block) + ", read back on " +
                     std::to_string(threads) + " threads");
        for (const std::string& edited : {table.output, as_csv(table.output)}) {
            const test::Reversed back = reverse_text(format, edited, chunk, blocks_of(block, offsets, threads));
            ASSERT_EQ(back.result.reason, StopReason::kEndOfInput) << "line " << back.result.line << "\n" << edited;
            ASSERT_EQ(back.bytes, want) << edited;
        }
    }
}

struct Reading {
    const char* format;
    const char* table;
    const char* bytes;
};

// What a table may hold beyond what the forward conversion writes.
TEST(Reverse, ReadsWhatEditorsWrite) {
    const Reading cases[] = {
        {"ww", "1[TAB]2[LE]3[TAB]4[LE]", "00 01 00 02 00 03 00 04"},
        {"ww", "1,2\n3,4", "00 01 00 02 00 03 00 04"},            // CSV, LF, no last line end
        {"ww", "  1 ,  2  [LE]3\t4", "00 01 00 02 00 03 00 04"},  // blanks, either separator
        {"ww", "1[TAB]2[TAB][LE]", "00 01 00 02"},                // the empty field after the last value
        {"ww", "1[TAB]2[LE][LE]\n  [LE]", "00 01 00 02"},         // empty lines at the end
        {"ww", "1[TAB]2[LE]3[TAB][LE]", "00 01 00 02 00 03"},     // a short last line
        {"ww", "1[TAB]2[LE]3[LE][LE]", "00 01 00 02 00 03"},      // a short last line, then an empty one
        {"ww", "", ""},
        {"ww", "[LE][LE]", ""},
        {"w", "+5[LE]-0[LE]000000000000012[LE]-32768[LE]32767", "00 05 00 00 00 0C 80 00 7F FF"},
        {"W", "65535[LE]0", "FF FF 00 00"},
        {"w", "1,[LE]2[TAB]\n 3[LE]-4 [LE]", "00 01 00 02 00 03 FF FC"},  // one field, and more around it
        {"ewE w", "-2[TAB]-2", "FE FF FF FE"},
        {"lL", "-2147483648,4294967295", "80 00 00 00 FF FF FF FF"},
        // Leading zeros, past every length the digits are read in at once.
        {"l", "000000000000012[LE]0000000000000012[LE]-000000000002147483648", "00 00 00 0C 00 00 00 0C 80 00 00 00"},
        {"L", "000000004294967295", "FF FF FF FF"},
        // Sixteen digits: two whole words.
        {"l", "0000000100000000[LE]0000000004294967[LE]-0000000123456789", "05 F5 E1 00 00 41 89 37 F8 A4 32 EB"},
        {"elL", "2018915346,1", "12 34 56 78 01 00 00 00"},
        {"bBhH", "-128,255,aB,F", "80 FF AB 0F"},
        {"xX", "aBcD,1", "AB CD 00 01"},
        {"exX", "aBcD,1", "CD AB 01 00"},
        {"uUdD", "-128,255,-1,128", "80 00 FF 00 00 FF 00 80"},
        {"euUdD", "-128,255,-1,128", "00 80 00 FF FF 00 80 00"},
        // Skip letters: zeros; a whole pass writes the ones after its last
        // value, a cut one stops after its last value.
        {"_w-w_", "1,2[LE]3,4", "00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00"},
        {"_w-w_", "1,2[LE]3[TAB][LE]", "00 00 01 00 00 00 02 00 00 00 03"},
        {"_w-w_", "1,2[LE][LE]", "00 00 01 00 00 00 02 00"},
    };
    for (const Reading& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.table);
        std::string format;
        for (const char* p = c.format; *p != '\0'; ++p)
            if (*p != ' ') format += *p;
        for (const std::size_t chunk : {std::size_t{1}, static_cast<std::size_t>(-1)}) {
            const test::Reversed back = reverse_text(format, text(c.table), chunk);
            EXPECT_EQ(back.result.reason, StopReason::kEndOfInput) << back.result.line;
            EXPECT_EQ(back.bytes, bytes(c.bytes));
        }
    }
}

struct BadTable {
    const char* format;
    const char* table;
    std::uint64_t line;
    std::uint64_t field;
    const char* bytes_before;  // what the lines before it wrote
    bool offsets = false;
};

// Each kind of error, and the line and field it is told at.
TEST(Reverse, BadLines) {
    const BadTable cases[] = {
        {"w", "1[LE]x[LE]2[LE]", 2, 1, "00 01"},
        {"w", "1[LE]1.5[LE]", 2, 1, "00 01"},
        {"w", "1 2", 1, 1, ""},
        {"w", "+", 1, 1, ""},
        {"w", "-", 1, 1, ""},
        {"w", "0x10", 1, 1, ""},
        {"w", "--1", 1, 1, ""},
        {"w", "1\r2", 1, 1, ""},
        {"w", "[LE]5[LE]", 1, 1, ""},
        {"w", "\r5[LE]", 1, 1, ""},
        {"w", "5[LE]\r[LE]6", 2, 1, "00 05"},
        {"w", "5[LE]6\r\r[LE]", 2, 1, "00 05"},
        {"w", "32768", 1, 1, ""},
        {"w", "-32769", 1, 1, ""},
        {"W", "-1", 1, 1, ""},
        {"W", "65536", 1, 1, ""},
        {"b", "128", 1, 1, ""},
        {"b", "-129", 1, 1, ""},
        {"B", "256", 1, 1, ""},
        {"u", "128", 1, 1, ""},
        {"U", "-1", 1, 1, ""},
        {"d", "-129", 1, 1, ""},
        {"D", "256", 1, 1, ""},
        {"l", "2147483648", 1, 1, ""},
        {"l", "-2147483649", 1, 1, ""},
        {"L", "4294967296", 1, 1, ""},
        {"L", "99999999999", 1, 1, ""},
        {"L", "4294967296000", 1, 1, ""},
        {"L", "0000000004294967296", 1, 1, ""},
        {"L", "-1", 1, 1, ""},
        {"x", "12345", 1, 1, ""},
        {"x", "g", 1, 1, ""},
        {"x", "-1", 1, 1, ""},
        {"h", "100", 1, 1, ""},
        {"H", "", 0, 0, ""},                                          // not an error: an empty table
        {"ww", "1[TAB][TAB]2[LE]", 1, 2, ""},                         // empty in the middle
        {"ww", "[TAB]2[LE]", 1, 1, ""},                               // empty first field
        {"ww", "1[TAB]2[TAB]3[LE]", 2 - 1, 3, ""},                    // more fields than values
        {"ww", "1[TAB]2[TAB][TAB][LE]", 1, 3, ""},                    // two empty fields after the last value
        {"ww", "1[TAB]2[LE]3[LE]4[TAB]5[LE]", 2, 2, "00 01 00 02"},   // a short line that is not the last
        {"ww", "1[TAB]2[LE]3,[LE]4[TAB]5[LE]", 2, 2, "00 01 00 02"},  // and its empty last field
        {"ww", "1[TAB]2[LE][LE]4[TAB]5[LE]", 2, 1, "00 01 00 02"},    // an empty line that is not the last
        {"ww", "1[TAB]2[LE]3[LE][LE]bad[LE]", 2, 2, "00 01 00 02"},   // the short line comes first
        {"ww", "1[TAB]2[LE]3[LE]4[LE]", 2, 2, "00 01 00 02"},
        {"wwww", "1,2,3,4[LE]5, 6 ,7 x[LE]", 2, 3, "00 01 00 02 00 03 00 04"},  // a blank inside the third
        {"wwww", "1,2,3,4[LE]5,6,7\r8[LE]", 2, 3, "00 01 00 02 00 03 00 04"},   // a CR inside it
        {"wwww", "1,2,3,99999[LE]", 1, 4, ""},
        {"lwb", "1,2,-129", 1, 3, ""},
        // The offset is the first field.
        {"ww", "0[TAB]1[TAB]2[LE]4[TAB]x[TAB]2[LE]", 2, 2, "00 01 00 02", true},
        {"ww", "0[TAB]1[TAB]2[LE]4[TAB]1[TAB]2[TAB]3[LE]", 2, 4, "00 01 00 02", true},
        {"ww", "0[TAB]1[LE]4[TAB]1[TAB]2[LE]", 1, 3, "", true},  // a short line
        {"ww", "0[LE]4[TAB]1[TAB]2[LE]", 1, 2, "", true},        // an offset alone
        {"ww", "[LE]4[TAB]1[TAB]2[LE]", 1, 1, "", true},         // an empty line
    };
    for (const BadTable& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.table);
        for (const unsigned threads : {0U, 2U})
            for (const std::size_t chunk : {std::size_t{1}, static_cast<std::size_t>(-1)}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
                const test::Reversed back =
                    reverse_text(c.format, text(c.table), chunk, blocks_of(chunk == 1 ? 3 : 0, c.offsets, threads));
                if (c.line == 0) {
                    EXPECT_EQ(back.result.reason, StopReason::kEndOfInput);
                    continue;
                }
                EXPECT_EQ(back.result.reason, StopReason::kBadLine);
                EXPECT_EQ(back.result.line, c.line);
                EXPECT_EQ(back.result.field, c.field);
                EXPECT_EQ(back.bytes, bytes(c.bytes_before));
            }
    }
}

// Hex dump lines, read a line at a time where each place is fixed: every
// line style, blocks that cut lines anywhere, and lines that only the
// general reading takes, or none, among them.
TEST(Reverse, HexDumpLines) {
    const std::string h16(16, 'h');
    const std::string input = test::random_bytes(16 * 40 + 7, 16);
    for (const std::string& format : {h16, std::string(16, 'H'), "s" + h16, "e" + h16}) {
        const std::string want = round_trip_bytes(format, input);
        for (const test::Style& style : test::kStyles) {
            const bool offsets = style.layout.offsets != Offsets::kNone;
            const std::string table =
                test::convert_working(format, input, 64, test::styled(test::kEngines[0], style)).output;
            for (const unsigned threads : {0U, 2U})
                for (const std::size_t block : {std::size_t{0}, std::size_t{50}, std::size_t{97}}) {
                    SCOPED_TRACE(format + ", blocks of " + std::to_string(block) + ", " + std::to_string(threads) +
                                 " threads" + (offsets ? ", offsets" : "") + (style.layout.line_feed ? ", LF" : ""));
                    for (const std::string& edited : {table, as_csv(table)}) {
                        const test::Reversed back =
                            reverse_text(format, edited, 33, blocks_of(block, offsets, threads));
                        ASSERT_EQ(back.result.reason, StopReason::kEndOfInput) << back.result.line;
                        ASSERT_EQ(back.bytes, want);
                    }
                }
        }
    }
    // Lines 2, 5 and 6 are the general reading's; line 9 is bad.
    std::string dump = input.substr(0, std::size_t{16} * 12);
    dump[4 * 16 + 15] = 0x0C;
    std::string table = test::convert_working(h16, dump, 64, test::kEngines[0]).output;
    const auto line_at = [&table](int n) {
        std::size_t at = 0;
        for (int i = 1; i < n; ++i) at = table.find('\n', at) + 1;
        return at;
    };
    table.insert(line_at(2) + 3, " ");   // a blank
    table.erase(line_at(5) + 45, 1);     // "0c" as "c"
    table.insert(line_at(7) - 2, "\t");  // the empty field after the last value
    const std::string good = round_trip_bytes(h16, dump);
    for (const std::size_t chunk : {std::size_t{7}, static_cast<std::size_t>(-1)}) {
        const test::Reversed back = reverse_text(h16, table, chunk);
        EXPECT_EQ(back.result.reason, StopReason::kEndOfInput);
        EXPECT_EQ(back.bytes, good);
        // And the hex lines' loop again after each.
        EXPECT_EQ(back.result.line_by_line, 3u);
        std::string bad = table;
        bad[line_at(9) + 10] = 'g';
        const test::Reversed stopped = reverse_text(h16, bad, chunk);
        EXPECT_EQ(stopped.result.reason, StopReason::kBadLine);
        EXPECT_EQ(stopped.result.line, 9u);
        EXPECT_EQ(stopped.result.field, 4u);
        EXPECT_EQ(stopped.bytes, good.substr(0, std::size_t{16} * 8));
    }
}

// The loops made for each format, and for hex dump lines, take every line
// the forward conversion writes: a fault there would only ever show as the
// general reading taking the lines instead.
TEST(Reverse, LetterLoopsTakeTheForwardTables) {
    const std::string input = test::random_bytes(std::size_t{16} * 64, 5);
    for (const char* format : {"w",
                               "W",
                               "ew",
                               "l",
                               "L",
                               "el",
                               "b",
                               "B",
                               "h",
                               "x",
                               "X",
                               "u",
                               "wwww",
                               "hhhhhhhhhhhhhhhh",
                               "HHHHHHHHHHHHHHHH",
                               "shhhhhhhhhhhhhhhh",
                               "Lw_b",
                               "wW",
                               "_w-w_",
                               "ewLx",
                               "Hhx"}) {
        for (const test::Style& style : test::kStyles) {
            const bool offsets = style.layout.offsets != Offsets::kNone;
            const std::string table =
                test::convert_working(format, input, 64, test::styled(test::kEngines[0], style)).output;
            for (const unsigned threads : {0U, 2U}) {
                SCOPED_TRACE(std::string(format) + (style.layout.line_feed ? ", LF, " : ", ") +
                             (offsets ? "offsets, " : "") + std::to_string(threads) + " threads");
                const test::Reversed back = reverse_text(format, table, 100, blocks_of(300, offsets, threads));
                ASSERT_EQ(back.result.reason, StopReason::kEndOfInput);
                // A format that opens with a mode letter leaves an empty line.
                EXPECT_LE(back.result.line_by_line, format[0] == 's' || format[0] == 'e' ? 1u : 0u);
            }
        }
    }
}

// Tables of short lines fill the bytes' buffer in a few reads, so every
// loop must stop at its room: the sanitizer builds see a byte written past
// it. Lines of every length, so that the room is met anywhere in a group.
TEST(Reverse, ShortLinesFillTheBuffersToTheirRoom) {
    std::string input = test::random_bytes(std::size_t{4} << 10, 9);
    for (std::size_t i = 0; i < input.size(); i += 3) input[i] = '\0';
    for (const char* format : {"b", "B", "h", "w", "l", "bb", "bh", "b_", "hhhh"}) {
        const std::string table = test::convert_working(format, input, 64, test::kEngines[0]).output;
        const std::string want = round_trip_bytes(format, input);
        for (const std::size_t block : {std::size_t{40}, std::size_t{97}, std::size_t{256}}) {
            for (const unsigned threads : {0U, 2U}) {
                SCOPED_TRACE(std::string(format) + ", blocks of " + std::to_string(block) + ", " +
                             std::to_string(threads) + " threads");
                const test::Reversed back = reverse_text(format, table, table.size(), blocks_of(block, false, threads));
                ASSERT_EQ(back.result.reason, StopReason::kEndOfInput);
                ASSERT_EQ(back.bytes, want);
            }
        }
    }
}

// A line longer than any table holds is told at its number, before the
// reader runs out of memory for it.
// Its field: the first bad one before the limit, or the one that passes it.
TEST(Reverse, OverlongLine) {
    std::string fields;
    while (fields.size() <= kMaxTableLine) fields += "1,";
    const struct {
        const char* format;
        std::string line;
        std::uint64_t field;
    } cases[] = {
        {"w", std::string(kMaxTableLine + 10, ' ') + "3", 1},
        {"ww", "1," + std::string(kMaxTableLine, '2'), 2},
        {"ww", fields, 3},
        {"ww", "1,x," + fields, 2},
    };
    for (const auto& c : cases)
        for (const unsigned threads : {0U, 2U}) {
            SCOPED_TRACE(std::string(c.format) + ", field " + std::to_string(c.field) + ", " + std::to_string(threads) +
                         " threads");
            ReverseOptions options;
            options.threads = threads;
            const std::string first = c.format[1] == '\0' ? "1\r\n2\r\n" : "1,2\r\n1,2\r\n";
            const test::Reversed back = reverse_text(c.format, first + c.line + "\r\n", 100000, options);
            EXPECT_EQ(back.result.reason, StopReason::kBadLine);
            EXPECT_EQ(back.result.line, 3u);
            EXPECT_EQ(back.result.field, c.field);
            EXPECT_EQ(back.bytes, bytes(c.format[1] == '\0' ? "00 01 00 02" : "00 01 00 02 00 01 00 02"));
        }
}

// The mark goes only from the very start, whatever sizes the reads come in;
// the bytes of anything else are handed on whole, a failed read as one.
TEST(Reverse, ByteOrderMarkOnlyAtTheStart) {
    const struct {
        std::string_view saved;
        std::string_view text;
    } cases[] = {
        {"", ""},
        {"\xEF", "\xEF"},
        {"\xEF\xBB", "\xEF\xBB"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF"
         "1\r\n2",
         "1\r\n2"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"\xEF\xBB"
         "1\xBF",
         "\xEF\xBB"
         "1\xBF"},
        {"\xBB\xBF", "\xBB\xBF"},
        {"1\xEF\xBB\xBF", "1\xEF\xBB\xBF"},
    };
    for (const auto& c : cases)
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{4}, static_cast<std::size_t>(-1)})
            for (const std::size_t read : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
                SCOPED_TRACE(std::to_string(c.saved.size()) + " bytes, chunks of " + std::to_string(chunk) +
                             ", reads of " + std::to_string(read));
                test::MemorySource source(c.saved, chunk);
                WithoutByteOrderMark table(source);
                std::string text;
                unsigned char buffer[64];
                for (std::ptrdiff_t n; (n = table.read(buffer, read)) > 0;) {
                    ASSERT_LE(static_cast<std::size_t>(n), read);
                    text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
                }
                EXPECT_EQ(text, c.text);
                test::FailingSource failing(c.saved.substr(0, 2));
                WithoutByteOrderMark cut(failing);
                std::ptrdiff_t n = 0;
                while ((n = cut.read(buffer, read)) > 0) {}
                EXPECT_EQ(n, -1);
            }
    // Read back: the first line is the one after the mark; a mark anywhere
    // else is a bad field.
    for (const unsigned threads : {0U, 2U}) {
        const test::Reversed back = reverse_text("ww",
                                                 "\xEF\xBB\xBF"
                                                 "1,2\n3,4\n",
                                                 1, blocks_of(3, false, threads));
        EXPECT_EQ(back.result.reason, StopReason::kEndOfInput);
        EXPECT_EQ(back.bytes, bytes("00 01 00 02 00 03 00 04"));
        const test::Reversed offsets = reverse_text("w",
                                                    "\xEF\xBB\xBF"
                                                    "0\t1\n2\t\xEF\xBB\xBF"
                                                    "2\n",
                                                    1, blocks_of(3, true, threads));
        EXPECT_EQ(offsets.result.reason, StopReason::kBadLine);
        EXPECT_EQ(offsets.result.line, 2u);
        EXPECT_EQ(offsets.result.field, 2u);
        EXPECT_EQ(offsets.bytes, bytes("00 01"));
        for (const char* table : {"\xEF\xBB\xBF\xEF\xBB\xBF"
                                  "1\n",
                                  "\xEF\xBB"
                                  "1\n",
                                  " \xEF\xBB\xBF"
                                  "1\n"}) {
            const test::Reversed bad = reverse_text("w", table, 1, blocks_of(3, false, threads));
            EXPECT_EQ(bad.result.reason, StopReason::kBadLine);
            EXPECT_EQ(bad.result.line, 1u);
        }
    }
}

// Offsets: each line's first field is skipped, whatever it holds.
TEST(Reverse, Offsets) {
    const test::Reversed back =
        reverse_text("ww", text("0[TAB]1[TAB]2[LE]zz,3,4[LE]8[TAB]5[TAB][LE]"), 5, blocks_of(0, true));
    EXPECT_EQ(back.result.reason, StopReason::kEndOfInput);
    EXPECT_EQ(back.bytes, bytes("00 01 00 02 00 03 00 04 00 05"));
    const test::Reversed bad = reverse_text("w", text("0[TAB]1[LE]2[TAB]x[LE]"), 5, blocks_of(0, true));
    EXPECT_EQ(bad.result.reason, StopReason::kBadLine);
    EXPECT_EQ(bad.result.line, 2u);
    // An offset and nothing after it: an empty line, so not the last.
    for (const char* format : {"w", "wl"}) {
        const test::Reversed empty =
            reverse_text(format, text("0[LE]5[TAB]6[LE]7[TAB]8[TAB]9[LE]"), 100, blocks_of(0, true));
        EXPECT_EQ(empty.result.reason, StopReason::kBadLine) << format;
        EXPECT_EQ(empty.result.line, 1u) << format;
    }
}

// Failing tables and outputs, and a stop from outside.
TEST(Reverse, FailuresAndStop) {
    const Program w = compile_format("w");
    {
        test::FailingSource table("1\r\n2\r\n");
        test::StringSink sink;
        EXPECT_EQ(reverse(table, sink, w).reason, StopReason::kReadFailed);
        EXPECT_EQ(sink.text, bytes("00 01 00 02"));
    }
    {
        test::MemorySource table("1\r\n2\r\n");
        test::FullSink sink;
        EXPECT_EQ(reverse(table, sink, w).reason, StopReason::kOutputFailed);
        EXPECT_GT(sink.writes, 0);
    }
    {
        const std::atomic<bool> flag{true};
        Stop stop(flag);
        for (const unsigned threads : {0U, 2U}) {
            ReverseOptions options;
            options.stop = &stop;
            options.threads = threads;
            test::MemorySource table("1\r\n2\r\n");
            test::StringSink sink;
            EXPECT_EQ(reverse(table, sink, w, options).reason, StopReason::kInterrupted);
            EXPECT_EQ(sink.text, "");
        }
    }
}

// A line longer than a block of the ring can hold hands the rest of the
// table to the reading on the calling thread, with the line count, a
// pending short line and the bytes of neither lost: every reading agrees
// with the one on one thread, bad lines' numbers included.
TEST(Reverse, ALineLongerThanARingBlockGoesOnOnTheCallingThread) {
    const auto many = [](const char* separator) {
        std::string lines;
        for (int i = 0; i < 2000; ++i) lines += std::to_string(i * 31 % 30000) + separator;
        return lines;
    };
    const std::string ones = many("\r\n");
    const std::string twos = many("\t5\r\n");
    const std::string zeros(9000, '0');
    const struct {
        const char* what;
        const char* format;
        std::string table;
        StopReason reason;
        std::uint64_t line;
    } cases[] = {
        {"long line amid many", "w", ones + zeros + "7\r\n" + ones, StopReason::kEndOfInput, 0},
        {"long line last, no line end", "w", ones + zeros + "7", StopReason::kEndOfInput, 0},
        {"two long lines", "w", ones + zeros + "7\r\n" + zeros + "8\r\n" + ones, StopReason::kEndOfInput, 0},
        {"bad line after it", "w", ones + zeros + "7\r\n" + ones + "x\r\n" + ones, StopReason::kBadLine, 4002},
        {"short line before it", "ww", twos + "5\r\n" + zeros + "7\t8\r\n", StopReason::kBadLine, 2001},
        {"short line, then a long blank", "ww", twos + "5\r\n" + std::string(9000, ' ') + "\r\n",
         StopReason::kEndOfInput, 0},
        {"a long line too long", "w", ones + std::string(70000, '0') + "7\r\n", StopReason::kBadLine, 2001},
    };
    for (const auto& c : cases) {
        const test::Reversed plain = reverse_text(c.format, c.table, 1000, blocks_of(0));
        EXPECT_EQ(plain.result.reason, c.reason) << c.what;
        EXPECT_EQ(plain.result.line, c.line) << c.what;
        for (const unsigned threads : {1U, 2U, 3U}) {
            for (const std::size_t block : {std::size_t{0}, std::size_t{7}, std::size_t{3000}}) {
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads, blocks of " +
                             std::to_string(block));
                const test::Reversed back = reverse_text(c.format, c.table, 1000, blocks_of(block, false, threads));
                EXPECT_EQ(back.result.reason, plain.result.reason);
                EXPECT_EQ(back.result.line, plain.result.line);
                EXPECT_TRUE(back.bytes == plain.bytes);
            }
        }
    }
}

// An exception from the table or the output on whichever thread reads or
// writes, while it holds the read lock or the writer's role: every thread
// ends, and the reason comes back rather than the exception, memory short
// as kOutOfMemory and anything else as kFailed. A run that hangs instead is
// ended by the guard.
TEST(Reverse, AThrowOnAnyThreadEndsEveryThread) {
    struct Failure : std::runtime_error {
        Failure() : std::runtime_error("a sink's own failure") {}
    };
    enum class Where { kTable, kOutput };
    enum class What { kMemory, kOther };
    const auto raise = [](What what) {
        if (what == What::kMemory) throw std::bad_alloc();
        throw Failure();
    };
    class Table final : public ByteSource {
    public:
        Table(std::string_view text, bool throws, What what, void (*raise)(What))
            : source_(text, 64), throws_(throws), what_(what), raise_(raise) {}
        std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
            if (throws_ && ++reads_ == 40) raise_(what_);
            return source_.read(buffer, size);
        }

    private:
        test::MemorySource source_;
        int reads_ = 0;  // under the ring's read lock
        bool throws_;
        What what_;
        void (*raise_)(What);
    };
    class Output final : public ByteSink {
    public:
        Output(bool throws, What what, void (*raise)(What)) : throws_(throws), what_(what), raise_(raise) {}
        bool write(const char*, std::size_t) override {
            if (throws_ && ++writes_ == 5) raise_(what_);
            return true;
        }

    private:
        std::atomic<int> writes_{0};
        bool throws_;
        What what_;
        void (*raise_)(What);
    };
    std::string table;
    for (int i = 0; i < 20000; ++i) table += std::to_string(i) + "\r\n";
    const Program w = compile_format("w");
    for (const Where where : {Where::kTable, Where::kOutput}) {
        for (const What what : {What::kMemory, What::kOther}) {
            for (const unsigned threads : {2U, 3U}) {
                SCOPED_TRACE(std::string(where == Where::kTable ? "table" : "output") +
                             (what == What::kMemory ? ", memory short, " : ", another failure, ") +
                             std::to_string(threads) + " threads");
                Stop stop;
                ReverseOptions options = blocks_of(64, false, threads);
                options.stop = &stop;
                auto run = std::async(std::launch::async, [&] {
                    Table source(table, where == Where::kTable, what, raise);
                    Output sink(where == Where::kOutput, what, raise);
                    try {
                        return reverse(source, sink, w, options).reason;
                    } catch (...) {
                        return StopReason::kEndOfInput;  // thrown on: what the reading must not
                    }
                });
                if (run.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
                    std::fputs("a thread's exception left the reading hanging\n", stderr);
                    std::_Exit(EXIT_FAILURE);
                }
                const StopReason want = what == What::kMemory ? StopReason::kOutOfMemory : StopReason::kFailed;
                EXPECT_EQ(run.get(), want);
                EXPECT_EQ(stop.reason(), want);
            }
        }
    }
}

TEST(Reverse, WhichFormatsRead) {
    EXPECT_TRUE(reversible(compile_format("w")));
    EXPECT_TRUE(reversible(compile_format("_esH")));
    EXPECT_FALSE(reversible(compile_format("_-")));
    EXPECT_FALSE(reversible(compile_format("es")));
    EXPECT_FALSE(reversible(compile_format("wq")));
}

}  // namespace
}  // namespace qel32
