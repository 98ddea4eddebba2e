/*
 * Table-driven checks of read_command_line, which turns an argument array into an action, file
 * names, a compiled program and stream choices. The first table runs command lines without leading
 * options, the second puts options in front of them, and the last test covers a skip counted back
 * from the end. Rows hold expected results, and a loop calls the function once for a row and
 * compares field by field. What gets compared depends on the action: a format or an option value
 * is looked at when a conversion is expected, since other rows carry placeholders there. The tests
 * share no state, so rows can be added or moved freely.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/messages.hpp"
#include "format/expand.hpp"

namespace qel32 {
namespace {

using Action = CommandLine::Action;

// One row: the arguments, program name included, and what reading them must give. Rows are filled
// by position, so a new member belongs at the end with a default, or the existing rows would
// shift.
struct Arguments {
    std::vector<const char*> argv;
    Action action;
    // Compared in every row, so a row that is not refused must leave it empty.
    std::string_view refusal;
    // Also expected in refused rows: "/w4097" with an input name gives 1 and a refusal, but
    // without an input name it gives 0, because the missing name is found first.
    std::size_t restarts;
    // The format with its counts written out: "/h16" is listed as sixteen "h". It is compared in
    // kConvert rows, where it is compiled and its steps are matched.
    std::string format;
    // Null means that no name may be reported, which differs from an empty name. Refused rows
    // expect null even when an input was given.
    const char* input;
    // Null in two cases: no output was named, or "-" chose standard output. The standard_output
    // member tells them apart.
    const char* output;
    // True when a conversion reads "-". A refused line expects false here even if "-" stood in the
    // input position, as in "/e" followed by "-".
    bool standard_input = false;
    bool standard_output = false;  // and the messages on standard error
};

// Command lines without leading options. The order of the checks matters as much as the outcome:
// several rows have two things wrong, and the expected message shows which one is found first.
TEST(CommandLine, WhichArgumentIsWhat) {
    // A default string_view has size 0 and compares by content, so it equals any empty refusal.
    const std::string_view none;
    // clang-format off
    const Arguments cases[] = {
        {{"qel32"}, Action::kUsage, none, 0, "", nullptr, nullptr},
        {{"qel32", "/?", "a", "b", "c"}, Action::kUsage, none, 0, "", nullptr, nullptr},
        {{"qel32", "in.bin"}, Action::kConvert, none, 0, "w", "in.bin", nullptr},
        {{"qel32", "in.bin", "/out"}, Action::kConvert, none, 0, "w", "in.bin", "/out"},
        {{"qel32", "--help", "in.bin"}, Action::kHelp, none, 0, "", nullptr, nullptr},
        {{"qel32", "--version"}, Action::kVersion, none, 0, "", nullptr, nullptr},
        // Every other name is a file name.
        {{"qel32", "-h"}, Action::kConvert, none, 0, "w", "-h", nullptr},
        {{"qel32", "help"}, Action::kConvert, none, 0, "w", "help", nullptr},
        {{"qel32", "--helpme"}, Action::kConvert, none, 0, "w", "--helpme", nullptr},
        {{"qel32", "in.bin", "--version"}, Action::kConvert, none, 0, "w", "in.bin", "--version"},
        {{"qel32", "a", "b", "c"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/h16", "in.bin"}, Action::kConvert, none, 0, std::string(16, 'h'), "in.bin", nullptr},
        {{"qel32", "/??", "in.bin"}, Action::kConvert, none, 0, "??", "in.bin", nullptr},
        {{"qel32", "/"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/w"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/w", "/in.bin"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        // The input name is checked before the format text is looked at.
        {{"qel32", "/3w"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/w4097"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "/", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/3w", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/w4097", "in.bin"}, Action::kRefuse, messages::kFormatError, 1, "", nullptr, nullptr},
        {{"qel32", "/w4098", "in.bin", "out"}, Action::kConvert, none, 1, "w", "in.bin", "out"},
        // A glob: refused after the restarts are told, before any file is touched.
        {{"qel32", "/WwL", "a.bin", "b.bin", "c.bin"}, Action::kRefuse, messages::kFormatError, 0, "WwL", nullptr, nullptr},
        {{"qel32", "/w4098", "a.bin", "b.bin", "c.bin"}, Action::kRefuse, messages::kFormatError, 1, "w", nullptr, nullptr},
        {{"qel32", "/w", "/a.bin", "b.bin", "c.bin"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        // Formats that read nothing would loop forever.
        {{"qel32", "/e", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "e", nullptr, nullptr},
        {{"qel32", "/sS2", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "sSS", nullptr, nullptr},
        // "-" is a standard stream; the output is standard output when "-"
        // stands where it goes, or nothing does and "-" is the input.
        {{"qel32", "-"}, Action::kConvert, none, 0, "w", "-", nullptr, true, true},
        {{"qel32", "-", "out"}, Action::kConvert, none, 0, "w", "-", "out", true, false},
        {{"qel32", "in.bin", "-"}, Action::kConvert, none, 0, "w", "in.bin", nullptr, false, true},
        {{"qel32", "/h", "-", "-", "x"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr, false, true},
        {{"qel32", "/w4098", "in.bin", "-"}, Action::kConvert, none, 1, "w", "in.bin", nullptr, false, true},
        {{"qel32", "a", "-", "c"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr, false, true},
        {{"qel32", "/w", "/in.bin", "-"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr, false, true},
        {{"qel32", "/e", "-"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr, false, true},
        {{"qel32", "-", "--"}, Action::kConvert, none, 0, "w", "-", "--", true, false},
        {{"qel32", "--", "-w"}, Action::kConvert, none, 0, "w", "--", "-w"},
        // An absolute path is the input, first or after a format.
        {{"qel32", QEL32_TEST_DATA "/usage.txt"}, Action::kConvert, none, 0, "w", QEL32_TEST_DATA "/usage.txt", nullptr},
        {{"qel32", QEL32_TEST_DATA "/usage.txt", "/hx"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", QEL32_TEST_DATA "/usage.txt", "a", "b"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/h", QEL32_TEST_DATA "/usage.txt", "-"}, Action::kConvert, none, 0, "h", QEL32_TEST_DATA "/usage.txt", nullptr,
         false, true},
        // Whether it exists or not: the open reports a missing one by name.
        {{"qel32", "/h", QEL32_TEST_DATA "/none.txt"}, Action::kConvert, none, 0, "h", QEL32_TEST_DATA "/none.txt", nullptr},
        {{"qel32", "/h", QEL32_TEST_DATA}, Action::kConvert, none, 0, "h", QEL32_TEST_DATA, nullptr},
        {{"qel32", "/nosuch/x.bin", "out.txt"}, Action::kConvert, none, 0, "w", "/nosuch/x.bin", "out.txt"},
        {{"qel32", "/etc/"}, Action::kConvert, none, 0, "w", "/etc/", nullptr},
        // One "/" only, or the second right after the first: formats.
        {{"qel32", "/h", "/x"}, Action::kRefuse, messages::kNoInputName, 0, "", nullptr, nullptr},
        {{"qel32", "//w", "in.bin"}, Action::kConvert, none, 0, "/w", "in.bin", nullptr},
        {{"qel32", "/", "in.bin"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        // A whole format in the output position, in either form: letters
        // and counts after "/", the first no digit.
        {{"qel32", "in.bin", "/h16"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/w", "in.bin", "/seLw2"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "in.bin", "/bed"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/h", "in.bin", "/lLwWuUdDxX-bBhH_eEsS0123456789"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        {{"qel32", "/w4098", "in.bin", "/h"}, Action::kRefuse, messages::kFormatError, 1, "", nullptr, nullptr},
        {{"qel32", "/h", "in.bin", "/e"}, Action::kRefuse, messages::kFormatError, 0, "", nullptr, nullptr},
        // Any other character, or a digit first, keeps it a name.
        {{"qel32", "in.bin", "/dev"}, Action::kConvert, none, 0, "w", "in.bin", "/dev"},
        {{"qel32", "in.bin", "/out.txt"}, Action::kConvert, none, 0, "w", "in.bin", "/out.txt"},
        {{"qel32", "/h", "in.bin", "/4w"}, Action::kConvert, none, 0, "h", "in.bin", "/4w"},
        {{"qel32", "/h", "in.bin", "/"}, Action::kConvert, none, 0, "h", "in.bin", "/"},
        {{"qel32", "/h", "in.bin", "/h?"}, Action::kConvert, none, 0, "h", "in.bin", "/h?"},
        {{"qel32", "/h", "in.bin", "/h16 "}, Action::kConvert, none, 0, "h", "in.bin", "/h16 "},
        {{"qel32", "/h", "in.bin", "h16"}, Action::kConvert, none, 0, "h", "in.bin", "h16"},
        {{"qel32", "/h", "in.bin", "//h"}, Action::kConvert, none, 0, "h", "in.bin", "//h"},
        {{"qel32", "/h", "in.bin", "/h\xc3\xa9"}, Action::kConvert, none, 0, "h", "in.bin", "/h\xc3\xa9"},
    };
    // clang-format on
    for (const Arguments& c : cases) {
        // The vector has no null entry after the last argument, unlike the argv of main, so the
        // count alone marks the end. A reader that looked for a terminating null would run past
        // the array.
        const CommandLine got = read_command_line(static_cast<int>(c.argv.size()), c.argv.data());
        std::string line;
        for (const char* arg : c.argv) line += std::string(arg) + " ";
        // Names the failing row in the output of the checks below, up to the end of this pass of
        // the loop.
        SCOPED_TRACE(line);
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.refusal, c.refusal);
        EXPECT_EQ(got.restarts, c.restarts);
        // In the other rows the format column is not an expectation about the program, so it is
        // not compiled.
        if (c.action == Action::kConvert) {
            // The result holds a compiled program and not the text, so the expected text is
            // compiled too. For "/w4098" the steps must equal those of a plain "w".
            EXPECT_EQ(got.program.steps, compile_format(c.format.c_str()).steps);
        }
        // Compares the characters and not the pointers; null matches null and nothing else, not
        // even "".
        EXPECT_STREQ(got.input, c.input);
        EXPECT_STREQ(got.output, c.output);
        EXPECT_EQ(got.standard_input, c.standard_input);
        // Checked for refusals as well, since it decides which stream the message goes to: "/h",
        // "-", "-", "x" is refused and must still report standard output.
        EXPECT_EQ(got.standard_output, c.standard_output);
    }
}

// One row for the leading options. The members from offsets on have defaults, so a row spells them
// out as far as the last one it changes.
struct OptionLine {
    std::vector<const char*> argv;
    Action action;
    const char* input;
    const char* output;
    // In bytes, after the unit is applied: K, M and G multiply by 2 to the power 10, 20 and 30, so
    // "--skip=3G" is 3 << 30.
    std::uint64_t skip;
    // Empty means no limit was given. That is not the same as 0, which "--length=0" must give.
    std::optional<std::uint64_t> length;
    // A bare "--offsets" selects kDecimal and "--offsets=x" kHex; "=d" and "=X" are refused.
    Offsets offsets = Offsets::kNone;
    // True expects lines to end in "\n", false in "\r\n".
    bool line_feed = false;
    bool standard_output = false;
    // Compared in kRefuse rows only, so the default does no harm elsewhere. One row overrides it:
    // "--lf" then "/w" has a good option but no input name.
    std::string_view refusal = messages::kFormatError;
};

// Leading options: their values, and the rest read as if they were absent.
TEST(CommandLine, LeadingOptions) {
    // The largest value accepted, 2^63 - 1, applied after the unit. 8589934591G is (2^33 - 1) *
    // 2^30 = 2^63 - 2^30, which still fits and is written in the table as kMax - 2^30 + 1. One
    // more G makes exactly 2^63 and is refused.
    constexpr std::uint64_t kMax = INT64_MAX;
    const auto refused = Action::kRefuse;
    const auto convert = Action::kConvert;
    // No length limit: an optional without a value.
    const std::optional<std::uint64_t> all;
    // clang-format off
    const OptionLine cases[] = {
        {{"qel32", "--skip=10", "in"}, convert, "in", nullptr, 10, all},
        {{"qel32", "--skip=007", "in"}, convert, "in", nullptr, 7, all},
        {{"qel32", "--length=0", "in"}, convert, "in", nullptr, 0, 0},
        {{"qel32", "--skip=0x1fF", "--length=2K", "in"}, convert, "in", nullptr, 0x1ff, 2048},
        {{"qel32", "--length=0x10M", "--skip=3G", "in"}, convert, "in", nullptr, std::uint64_t{3} << 30, std::uint64_t{16} << 20},
        {{"qel32", "--skip=9223372036854775807", "in"}, convert, "in", nullptr, kMax, all},
        {{"qel32", "--skip=0x7fffffffffffffff", "in"}, convert, "in", nullptr, kMax, all},
        {{"qel32", "--length=8589934591G", "in"}, convert, "in", nullptr, 0, kMax - (std::uint64_t{1} << 30) + 1},
        {{"qel32", "--offsets", "in"}, convert, "in", nullptr, 0, all, Offsets::kDecimal},
        {{"qel32", "--offsets=x", "--lf", "in"}, convert, "in", nullptr, 0, all, Offsets::kHex, true},
        {{"qel32", "--lf", "/h", "in", "out"}, convert, "in", "out", 0, all, Offsets::kNone, true},
        // Not of the option's form, past the limit, or given twice.
        {{"qel32", "--skip", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=-0", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=+1", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=12Q", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=1KK", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=1k", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=0x", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=0X10", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=K", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=9223372036854775808", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=0x8000000000000000", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=99999999999999999999999", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--length=8589934592G", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--length=1 ", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--lf=1", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--lf=", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--offsets=d", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--offsets=", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--offsets=X", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=1", "--skip=1", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--offsets", "--offsets=x", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--lf", "--lf", "in"}, refused, nullptr, nullptr, 0, all},
        // Before everything else, and in the stream the rest chooses.
        {{"qel32", "--skip=x", "--help"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--lf=1"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--length=", "in", "-"}, refused, nullptr, nullptr, 0, all, Offsets::kNone, false, true},
        // The first other argument ends them; the rest is today's command line.
        {{"qel32", "--lf"}, Action::kUsage, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=1", "--length=2", "--offsets", "--lf"}, Action::kUsage, nullptr, nullptr, 0, all},
        {{"qel32", "--lf", "--help"}, Action::kHelp, nullptr, nullptr, 0, all},
        {{"qel32", "--lf", "/?"}, Action::kUsage, nullptr, nullptr, 0, all},
        {{"qel32", "--lf", "--version"}, Action::kVersion, nullptr, nullptr, 0, all},
        {{"qel32", "--skip=1", "--x"}, convert, "--x", nullptr, 1, all},
        {{"qel32", "--skp=10", "in"}, convert, "--skp=10", "in", 0, all},
        {{"qel32", "--skip=1", "--skip", "in"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "in", "--skip=1"}, convert, "in", "--skip=1", 0, all},
        {{"qel32", "--lf", "-"}, convert, "-", nullptr, 0, all, Offsets::kNone, true, true},
        {{"qel32", "--lf", "-", "out"}, convert, "-", "out", 0, all, Offsets::kNone, true},
        {{"qel32", "--lf", "/h", "-", "-"}, convert, "-", nullptr, 0, all, Offsets::kNone, true, true},
        // Counted after the options: a fourth argument is refused as ever.
        {{"qel32", "--lf", "/w", "a", "b", "c"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--lf", "a", "b", "c"}, refused, nullptr, nullptr, 0, all},
        {{"qel32", "--lf", "/w"}, refused, nullptr, nullptr, 0, all, Offsets::kNone, false, false, messages::kNoInputName},
        // Refused before a restart is told.
        {{"qel32", "--skip=x", "/w4097", "in"}, refused, nullptr, nullptr, 0, all},
    };
    // clang-format on
    for (const OptionLine& c : cases) {
        std::string line;
        for (const char* arg : c.argv) line += std::string(arg) + " ";
        // Set before the call, so that a failure reported while the line is being read would name
        // the row too.
        SCOPED_TRACE(line);
        const CommandLine got = read_command_line(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(got.action, c.action);
        EXPECT_STREQ(got.input, c.input);
        EXPECT_STREQ(got.output, c.output);
        // Outside the branches below because a refused option must still find the stream:
        // "--length=" with "in" and "-" expects true.
        EXPECT_EQ(got.standard_output, c.standard_output);
        if (c.action == Action::kRefuse) {
            EXPECT_EQ(got.refusal, c.refusal);
            // A bad option is refused before the format is looked at. "/w4097" with an input
            // counts one restart on its own, but after "--skip=x" it must count none.
            EXPECT_EQ(got.restarts, 0U);
        }
        // Usage and help rows list 0 and no limit even where options were given, as in "--skip=1",
        // "--length=2" with no file, so their values must not be compared.
        if (c.action != Action::kConvert) continue;
        EXPECT_EQ(got.skip, c.skip);
        // Compares two optionals: an empty one equals only another empty one, so a limit of 0
        // cannot pass for no limit.
        EXPECT_EQ(got.length, c.length);
        // The offsets and the line end are read from the compiled program, while skip and length
        // are members of the command line itself.
        EXPECT_EQ(got.program.offsets, c.offsets);
        EXPECT_EQ(got.program.line_end, c.line_feed ? "\n" : "\r\n");
    }
}

// --skip=-N: a count of 1 or more after the "-", in the forms of any count.
TEST(CommandLine, SkipFromTheEnd) {
    // The same limit as for a skip from the start: 9223372036854775807 passes after the "-", and
    // one more is refused.
    constexpr std::uint64_t kMax = INT64_MAX;
    const struct {
        const char* option;
        // Zero is free to mark a refusal because no accepted option yields it: "-0", "-00", "-0x0"
        // and "-0G" are all refused.
        std::uint64_t last;  // 0: refused
    } cases[] = {
        {"--skip=-1", 1},
        {"--skip=-8", 8},
        {"--skip=-0x10", 16},
        {"--skip=-2K", 2048},
        {"--skip=-9223372036854775807", kMax},
        {"--skip=-0", 0},
        {"--skip=-00", 0},
        {"--skip=-0x0", 0},
        {"--skip=-0G", 0},
        {"--skip=-", 0},
        {"--skip=--1", 0},
        {"--skip=-+1", 0},
        {"--skip=- 1", 0},
        {"--skip=-9223372036854775808", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The format and the input name are good by themselves, so a refusal can come only from
        // the option under test.
        const char* const argv[] = {"qel32", c.option, "/h", "in"};
        // The 4 is the number of entries in argv and has to change with them.
        const CommandLine got = read_command_line(4, argv);
        if (c.last == 0) {
            EXPECT_EQ(got.action, Action::kRefuse);
            EXPECT_EQ(got.refusal, messages::kFormatError);
            // A refused line has no count to compare.
            continue;
        }
        EXPECT_EQ(got.action, Action::kConvert);
        EXPECT_EQ(got.last, c.last);
        // A count from the end goes into last and leaves skip at 0: "--skip=-8" gives last 8 and
        // skip 0. Without this check a value stored in both members would pass.
        EXPECT_EQ(got.skip, 0U);
    }
    // Reading back, from the end as any skip.
    const char* const reverse[] = {"qel32", "--skip=-1", "--reverse", "/h", "t.txt", "out"};
    // The 6 counts the entries of reverse, program name included. Only the action is compared
    // here, not the message.
    EXPECT_EQ(read_command_line(6, reverse).action, Action::kRefuse);
}

}  // namespace
}  // namespace qel32
