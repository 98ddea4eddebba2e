// The vector readings of a table against the scalar one: whatever a table
// holds, every reading gives the same bytes, reason and line as the scalar
// reading of the whole table in one block.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "table/decimal_fields.hpp"
#include "table/hex_fields.hpp"
#include "table/line_reading.hpp"
#include "table/reverse.hpp"
#include "tests/support/engine.hpp"
#include "tests/support/helpers.hpp"
#include "tests/support/round_trip.hpp"

namespace qel32 {
namespace {

// The vector reader a shape's lines go to.
enum class Vector { kHexLines, kLanes };

struct Shape {
    const char* name;
    const char* format;  // as typed after the "/"
    std::size_t passes;  // whole lines
    std::size_t tail;    // then the bytes of a short last line
    std::size_t style;   // of test::kStyles
    Vector vector;
};

const Shape kShapes[] = {
    // One field: the decimal lanes take the decimal letters; never the hex ones.
    {"w", "w", 12, 0, 0, Vector::kLanes},
    {"eW_lf", "eW", 12, 1, 1, Vector::kLanes},
    {"b", "b", 12, 0, 0, Vector::kLanes},
    {"l_lf", "l", 10, 3, 1, Vector::kLanes},
    {"h", "h", 14, 0, 0, Vector::kLanes},
    {"x_lf", "x", 14, 1, 1, Vector::kLanes},
    {"X_offsets", "X", 10, 0, 2, Vector::kLanes},
    {"w_hex_offsets", "w", 10, 1, 4, Vector::kLanes},
    // Uniform records, and more values than the lanes take.
    {"wwww", "wwww", 9, 0, 0, Vector::kLanes},
    {"hhhh", "hhhh", 9, 2, 0, Vector::kLanes},
    {"xxx_lf", "xxx", 9, 0, 1, Vector::kLanes},
    {"w33", "w33", 5, 0, 0, Vector::kLanes},
    {"lll_offsets", "lll", 8, 5, 3, Vector::kLanes},
    // Mixed records.
    {"eLw2W2x2b2B2", "eLw2W2x2b2B2", 6, 7, 0, Vector::kLanes},
    {"skips_hex_offsets", "_w-h_", 9, 0, 4, Vector::kLanes},
    {"Hbx_lf", "Hbx", 9, 3, 1, Vector::kLanes},
    // Hex dump lines; with offsets, records.
    {"h16", "h16", 7, 0, 0, Vector::kHexLines},
    {"H16_lf", "H16", 7, 0, 1, Vector::kHexLines},
    {"sh16", "sh16", 6, 8, 0, Vector::kHexLines},
    {"h16_offsets", "h16", 5, 0, 2, Vector::kLanes},
};

// What each position of a table is changed by: a byte put before it, the
// byte put in its place, the byte removed, or the line cut short there.
struct Edit {
    enum { kInsert, kReplace, kErase, kCut } how;
    const char* bytes;
};

const char* const kHow[] = {"put before it", "put in its place", "erased", "the line cut there"};

std::vector<Edit> edits() {
    std::vector<Edit> all = {{Edit::kErase, ""}, {Edit::kCut, ""}, {Edit::kInsert, "\r\n"}};
    for (const char* b : {"0", "-", "+", ":", "/", "g", "G", " ", "\t", ",", "\r", "\n"}) {
        all.push_back({Edit::kInsert, b});
        all.push_back({Edit::kReplace, b});
    }
    return all;
}

std::string edited(const std::string& table, std::size_t at, const Edit& edit) {
    std::string text = table;
    switch (edit.how) {
    case Edit::kInsert: text.insert(at, edit.bytes); break;
    case Edit::kReplace: text.replace(at, 1, edit.bytes); break;
    case Edit::kErase: text.erase(at, 1); break;
    case Edit::kCut: {
        const std::size_t end = text.find_first_of("\r\n", at);
        text.erase(at, (end == std::string::npos ? text.size() : end) - at);
        break;
    }
    }
    return text;
}

ReverseOptions reading(TableReading path, unsigned threads, std::size_t block, bool offsets) {
    ReverseOptions options;
    options.reading = path;
    options.threads = threads;
    options.block_size = block;
    options.offsets = offsets;
    options.max_line = std::size_t{4} << 10;
    return options;
}

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.format; }

class TableChoice : public testing::TestWithParam<Shape> {};

// Every table of each shape, changed at each position by each edit, reads
// the same on the fastest path as on the scalar one, and the same again on
// threads and in blocks that end anywhere: one line each (a short line then
// ends a block), or a few bytes.
TEST_P(TableChoice, EveryReadingMatchesTheScalarOne) {
    const Shape& shape = GetParam();
    const test::Style& style = test::kStyles[shape.style];
    const bool offsets = style.layout.offsets != Offsets::kNone;
    const std::string working = test::working_format(shape.format);
    const Program program = compile_format(working.c_str());
    // Runs of eight zeros: lines of "0" and "00", four of them together,
    // where a reading that took a hex field as decimal would go wrong.
    std::string input = test::random_bytes(program.pass_bytes * shape.passes + shape.tail, 77);
    for (std::size_t i = 0; i < input.size(); ++i)
        if (i / 8 % 2 == 0) input[i] = '\0';
    const std::string table = test::convert_working(working, input, 64, test::styled(test::kEngines[0], style)).output;
    const test::Reversed clean =
        test::reverse_text(working, table, table.size(), reading(TableReading::kScalar, 0, 0, offsets));
    ASSERT_EQ(clean.result.reason, StopReason::kEndOfInput);
    ASSERT_EQ(clean.bytes, test::round_trip_bytes(working, input));
    std::size_t variant = 0;
    for (std::size_t at = 0; at < table.size(); ++at) {
        for (const Edit& edit : edits()) {
            const std::string text = edited(table, at, edit);
            const test::Reversed want =
                test::reverse_text(working, text, text.size(), reading(TableReading::kScalar, 0, 0, offsets));
            ++variant;
            const struct {
                TableReading path;
                unsigned threads;
                std::size_t block;
                std::size_t chunk;
            } others[] = {
                {TableReading::kFastest, 0, 0, text.size()},
                {TableReading::kFastest, 2, 1 + variant % 7, text.size()},
                {variant % 2 == 0 ? TableReading::kFastest : TableReading::kScalar, 0, 1 + variant % 13,
                 1 + variant % 5},
            };
            for (const auto& other : others) {
                const test::Reversed got = test::reverse_text(working, text, other.chunk,
                                                              reading(other.path, other.threads, other.block, offsets));
                // Which lines are read one at a time depends on where the
                // blocks end: compared where they end alike.
                const bool same = got.bytes == want.bytes && got.result.reason == want.result.reason &&
                                  got.result.line == want.result.line &&
                                  (&other != others || got.result.line_by_line == want.result.line_by_line);
                ASSERT_TRUE(same) << "byte " << at << ": " << kHow[edit.how] << " \"" << edit.bytes << "\", "
                                  << (other.path == TableReading::kFastest ? "fastest" : "scalar") << " path, "
                                  << other.threads << " threads, blocks of " << other.block << ", chunks of "
                                  << other.chunk << ": reason " << static_cast<int>(got.result.reason) << " line "
                                  << got.result.line << " by line " << got.result.line_by_line << ", "
                                  << got.bytes.size() << " bytes; scalar: reason "
                                  << static_cast<int>(want.result.reason) << " line " << want.result.line << " by line "
                                  << want.result.line_by_line << ", " << want.bytes.size() << " bytes\n"
                                  << text;
            }
        }
    }
    if (shape.vector == Vector::kHexLines && vector_hex_table(0).fn == nullptr)
        GTEST_SKIP() << "threads and blocks checked; no vector path for hex dump lines (SSSE3) on this processor";
    if (shape.vector == Vector::kLanes && vector_decimal_lines(0).fn == nullptr)
        GTEST_SKIP() << "threads and blocks checked; no vector path for number lines (AVX2) on this processor";
}

INSTANTIATE_TEST_SUITE_P(Shapes, TableChoice, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// The scalar plan holds no vector path, so that the comparison above
// compares two readings; and the fastest holds the lanes only for the
// values they take.
TEST(TableChoice, TheScalarPlanHoldsNoVectorPath) {
    const struct {
        const char* format;
        std::size_t lanes;  // the fastest plan's lane fields
    } cases[] = {{"w", 1}, {"h", 1}, {"wwww", 4}, {"eLw2W2x2b2B2", 11}, {"h16", 16}, {"w32", 32}, {"w33", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const Program program = compile_format(test::working_format(c.format).c_str());
        const table_text::Plan fastest = table_text::plan_of(program);
        const table_text::Plan scalar = table_text::plan_of(program, false);
        EXPECT_EQ(fastest.lane_fields.size(), c.lanes);
        EXPECT_TRUE(scalar.lane_fields.empty());
        EXPECT_EQ(fastest.hex_table_path, fastest_hex_table());
        EXPECT_EQ(scalar.hex_table_path, read_hex_table_portable);
        // One field has a loop of its own for each.
        if (c.lanes == 1) {
            EXPECT_NE(scalar.lines, fastest.lines);
        }
    }
}

}  // namespace
}  // namespace qel32
