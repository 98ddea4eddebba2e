#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/messages.hpp"
#include "format/expand.hpp"

namespace qel32 {
namespace {

using Action = CommandLine::Action;

struct Arguments {
    std::vector<const char*> argv;
    Action action;
    std::string_view refusal;
    std::size_t restarts;
    std::string format;
    const char* input;
    const char* output;
    bool standard_input = false;
    bool standard_output = false;  // and the messages on standard error
};

TEST(CommandLine, WhichArgumentIsWhat) {
    const std::string_view none;
    // clang-format off
    const Arguments cases[] = {
        {{"qel32"}, Action::kUsage, none, 0, "", nullptr, nullptr},
        {{"qel32", "/?", "a", "b", "c"}, Action::kUsage, none, 0, "", nullptr, nullptr},
        {{"qel32", "in.bin"}, Action::kConvert, none, 0, "w", "in.bin", nullptr},
        {{"qel32", "in.bin", "/out"}, Action::kConvert, none, 0, "w", "in.bin", "/out"},
        {{"qel32", "--help", "in.bin"}, Action::kUsage, none, 0, "", nullptr, nullptr},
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
        {{"qel32", QEL32_TEST_DATA "/usage.txt", "/h"}, Action::kConvert, none, 0, "w", QEL32_TEST_DATA "/usage.txt", "/h"},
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
    };
    // clang-format on
    for (const Arguments& c : cases) {
        const CommandLine got = read_command_line(static_cast<int>(c.argv.size()), c.argv.data());
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "(none)");
        EXPECT_EQ(got.action, c.action);
        EXPECT_EQ(got.refusal, c.refusal);
        EXPECT_EQ(got.restarts, c.restarts);
        if (c.action == Action::kConvert) {
            EXPECT_EQ(got.program.steps, compile_format(c.format.c_str()).steps);
        }
        EXPECT_STREQ(got.input, c.input);
        EXPECT_STREQ(got.output, c.output);
        EXPECT_EQ(got.standard_input, c.standard_input);
        EXPECT_EQ(got.standard_output, c.standard_output);
    }
}

}  // namespace
}  // namespace qel32
